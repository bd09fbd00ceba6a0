// The nearest point of an outline given as chroma every `step` of lightness from `low` (one
// hue's gamut boundary in the L*, C* plane) to a colour beyond it: the walk over every step from
// the lowest, which keeps the first of equally near points, and the same search from the step
// at the colour's own lightness, whose near point lets the boxes of most other steps pass them
// over unread. Both give the same point to the bit.
#ifndef KRO311_PROFILEGEN_PRINTER_MODELLED_OUTLINE_NEAREST_POINT_H
#define KRO311_PROFILEGEN_PRINTER_MODELLED_OUTLINE_NEAREST_POINT_H

#include <algorithm>
#include <cstddef>

namespace kro {

struct OutlinePoint {
    double lightness, chroma;
};

namespace outline_detail {

// A step lies clearly farther from the colour than the nearest point so far when its box does
// by this share and these squared units more (past the rounding of a foot point on the step).
constexpr double kFartherShare = 1e-9, kFartherSlack = 1e-12;

struct NearestSearch {
    const double* chroma;
    double low, step, l, c;
    double best = 1e300;
    OutlinePoint point;
    size_t bestStep = size_t(-1);

    // Step k's nearest point offered; with `bounded`, passed over when its box is clearly
    // farther than the best.
    void Offer(size_t k, bool bounded) {
        const double la = low + double(k) * step, lb = la + step;
        const double ca = chroma[k], cb = chroma[k + 1];
        if (bounded && bestStep != size_t(-1)) {
            const double dx = std::max({0.0, la - l, l - lb});
            const double dy = std::max({0.0, std::min(ca, cb) - c, c - std::max(ca, cb)});
            if (dx * dx + dy * dy > best * (1.0 + kFartherShare) + kFartherSlack) return;
        }
        const double dl = lb - la, dc = cb - ca;
        const double w =
            std::clamp(((l - la) * dl + (c - ca) * dc) / (dl * dl + dc * dc), 0.0, 1.0);
        const double pl = la + w * dl, pc = ca + w * dc;
        const double d = (pl - l) * (pl - l) + (pc - c) * (pc - c);
        if (d < best || (d == best && k < bestStep)) {
            best = d;
            point = {pl, pc};
            bestStep = k;
        }
    }
};

} // namespace outline_detail

// Over `steps` chroma values (at least 2); `none` when no step gives a finite distance.
inline OutlinePoint NearestOnOutlineWalk(const double* chroma, size_t steps, double low,
                                         double step, double l, double c, OutlinePoint none) {
    outline_detail::NearestSearch search{chroma, low, step, l, c, 1e300, none};
    for (size_t k = 0; k + 1 < steps; ++k)
        search.Offer(k, false);
    return search.point;
}

// The same point, searched from step `first` (below steps - 1).
inline OutlinePoint NearestOnOutlineFrom(const double* chroma, size_t steps, double low,
                                         double step, double l, double c, size_t first,
                                         OutlinePoint none) {
    outline_detail::NearestSearch search{chroma, low, step, l, c, 1e300, none};
    search.Offer(first, true);
    for (size_t k = 0; k + 1 < steps; ++k)
        if (k != first) search.Offer(k, true);
    return search.point;
}

} // namespace kro

#endif

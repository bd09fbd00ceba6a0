// The spacings the Lab grid axes are made of, one axis at a time, before the final rounding.
#include "kro311/gamut/mapping/grid_axes_spacing.h"

#include <algorithm>
#include <cmath>

namespace kro {

namespace {

// The recurrence of the plain a*, b* spacing: an interval of r (1.4 + 0.05 (x + x')).
constexpr double kGrowthBase = 1.4;
constexpr double kGrowthSlope = 0.05;
// The rate at which 1 - 0.05 r reaches 0: the searches end there.
constexpr double kLargestRate = 20.0;
// A search lands when the outermost node comes this close to the axis end.
constexpr double kLanding = 0.5;
// Search steps of the signed range: rate j is 8 j / (1000 n) round an odd count's centre and
// 16 j / (1000 n) outward; the byte range's is j / 1000.
constexpr double kCentreStep = 8.0;
constexpr double kOutwardStep = 16.0;
constexpr double kByteStep = 1.0;
constexpr double kRateDivisor = 1000.0;
// Anchors closer than this would make segments of no width.
constexpr double kSameAnchor = 0.01;
// The companding of the anchored a*, b* axes (the float nearest 2/3) and its inverse.
constexpr double kCompand = double(0.6666666865f);
constexpr double kExpand = 1.5;

double Grow(double x, double r) {
    return (x * (1 + kGrowthSlope * r) + kGrowthBase * r) / (1 - kGrowthSlope * r);
}

double RunGrowth(double from, int32_t steps, double r) {
    double x = from;
    for (int32_t s = 0; s < steps; ++s)
        x = Grow(x, r);
    return x;
}

// The first rate j * step for which `steps` growths from `from` land within kLanding of `goal`.
// The outermost node grows with the rate, so the first landing step is the first step that
// reaches the window, found by bisection; when that step jumps past the window no step lands and
// the nearer of it and the step before is taken. Rates stop below kLargestRate.
double SearchRate(double numerator, double divisor, int32_t steps, double from, double goal) {
    auto rate = [&](int64_t j) { return numerator * double(j) / divisor; };
    auto outermost = [&](int64_t j) { return RunGrowth(from, steps, rate(j)); };
    int64_t last = int64_t(std::ceil(kLargestRate * divisor / numerator)) - 1;
    while (last > 1 && !(rate(last) < kLargestRate))
        --last;
    if (last < 1) return rate(1);
    if (outermost(last) < goal - kLanding) return rate(last); // never reaches it
    int64_t lo = 1, hi = last; // the first j whose node reaches goal - kLanding lies in lo..hi
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (outermost(mid) >= goal - kLanding)
            hi = mid;
        else
            lo = mid + 1;
    }
    const double reached = outermost(lo);
    if (reached <= goal + kLanding || lo == 1) return rate(lo);
    const double before = outermost(lo - 1);
    return std::fabs(before - goal) <= std::fabs(reached - goal) ? rate(lo - 1) : rate(lo);
}

double Compand(double v, double low, double high, double exponent) {
    const double scale = v < 0 ? low : high;
    const double magnitude = scale * std::pow(std::fabs(v) / scale, exponent);
    return v < 0 ? -magnitude : magnitude;
}

// Sorted anchors without near-duplicates.
std::vector<double> SortedAnchors(std::vector<double> anchors) {
    std::sort(anchors.begin(), anchors.end());
    std::vector<double> kept;
    for (double v : anchors)
        if (kept.empty() || v - kept.back() > kSameAnchor) kept.push_back(v);
    return kept;
}

// Two anchors nearer than this share of an even interval make a cell of the Lab-to-device table
// a few tenths of L* or a* wide (two primaries' lightness, a primary's a* beside the neutral)
// whose corners may lie either side of the gamut's surface and carry colours mapped apart: a
// table that steep is one an 8-bit transform's resampling misses by more than 1 dE00 across the
// cell. Such an anchor gives way to the one kept before it; the fixed anchors (the ends, the
// neutral, the black and the white) always stay.
constexpr double kLeastAnchorGapShare = 0.5;

// The sorted anchors (no near-duplicates) without the movable ones nearer than `least` to a kept
// one, the fixed ones first, then the movable ones in order.
std::vector<double> SpreadAnchors(const std::vector<double>& fixed,
                                  const std::vector<double>& movable, double least) {
    std::vector<double> kept = SortedAnchors(fixed);
    for (double v : SortedAnchors(movable)) {
        const bool clear = std::all_of(kept.begin(), kept.end(),
                                       [&](double k) { return std::fabs(v - k) >= least; });
        if (clear) kept.push_back(v);
    }
    return SortedAnchors(kept);
}

// The count's intervals over the gaps between anchors: one each, the rest one by one to the gap
// with the widest intervals (the first on ties); equally spaced nodes in each gap. With
// keepOuterGaps the two outer gaps count as width 0 and keep their one interval.
std::vector<double> FillGaps(const std::vector<double>& anchors, int32_t count,
                             bool keepOuterGaps) {
    const auto gaps = int32_t(anchors.size()) - 1;
    std::vector<int32_t> intervals(size_t(gaps), 1);
    auto width = [&](int32_t g) {
        if (keepOuterGaps && (g == 0 || g == gaps - 1)) return 0.0;
        return anchors[size_t(g) + 1] - anchors[size_t(g)];
    };
    for (int32_t extra = count - gaps; extra > 0; --extra) {
        int32_t widest = 0;
        for (int32_t g = 1; g < gaps; ++g)
            if (width(g) / intervals[size_t(g)] > width(widest) / intervals[size_t(widest)])
                widest = g;
        ++intervals[size_t(widest)];
    }
    std::vector<double> nodes;
    for (int32_t g = 0; g < gaps; ++g) {
        const double lo = anchors[size_t(g)], hi = anchors[size_t(g) + 1];
        const int32_t n = intervals[size_t(g)];
        for (int32_t k = 0; k < n; ++k)
            nodes.push_back(lo + (hi - lo) * double(k) / double(n));
    }
    nodes.push_back(anchors.back());
    return nodes;
}

// L* nodes below the last onto the power law.
void ApplyLightnessGamma(std::vector<double>* axis, double gamma) {
    for (size_t i = 0; i + 1 < axis->size(); ++i)
        (*axis)[i] = 100.0 * std::pow((*axis)[i] / 100.0, gamma);
}

std::vector<double> SignedChromaAxis(int32_t n) {
    std::vector<double> nodes(size_t(n) + 1, 0.0);
    const int32_t half = n / 2;
    const bool odd = n % 2 != 0;
    double c0 = 0.0;
    if (odd) {
        const double r = SearchRate(kCentreStep, kRateDivisor * n, n, 0.0, kChromaEnd);
        c0 = kGrowthBase * r / (1 - kGrowthSlope * r);
    }
    const double ra = SearchRate(kOutwardStep, kRateDivisor * n, half, -c0, kChromaEnd);
    const double rb = SearchRate(kOutwardStep, kRateDivisor * n, half, c0, kChromaEnd);
    const double r = (ra + rb) / 2;
    if (odd) {
        nodes[size_t(half)] = -c0;
        nodes[size_t(half) + 1] = c0;
    }
    double x = c0;
    for (int32_t k = 1; k < half; ++k) {
        x = Grow(x, r);
        nodes[size_t(half - k)] = -x;
        nodes[size_t(odd ? half + 1 + k : half + k)] = x;
    }
    nodes.front() = -kChromaEnd;
    nodes.back() = kChromaEnd;
    return nodes;
}

std::vector<double> ByteChromaAxis(int32_t n) {
    std::vector<double> nodes(size_t(n) + 1, 0.0);
    const int32_t half = n / 2;
    // Each side's rate lands its outermost step on that side's end; the upper side of an odd
    // count has one step more than the lower.
    const double rn = SearchRate(kByteStep, kRateDivisor, half, 0.0, kByteChromaLow);
    const double rp = SearchRate(kByteStep, kRateDivisor, n - half, 0.0, kByteChromaHigh);
    double x = 0.0;
    for (int32_t k = 1; k < half; ++k) {
        x = Grow(x, rn);
        nodes[size_t(half - k)] = -x;
    }
    x = 0.0;
    for (int32_t k = 1; half + k < n; ++k) {
        x = Grow(x, rp);
        nodes[size_t(half + k)] = x;
    }
    nodes.front() = -kByteChromaLow;
    nodes.back() = kByteChromaHigh;
    return nodes;
}

} // namespace

double UsableGamma(float gamma) {
    return std::isfinite(gamma) && gamma > 0.0f ? double(gamma) : 1.0;
}

std::vector<double> PlainLightnessAxis(int32_t count, double gamma) {
    if (count == 0) return {100.0};
    std::vector<double> nodes(size_t(count) + 1);
    for (int32_t i = 0; i <= count; ++i)
        nodes[size_t(i)] = double(i) * (100.0 / double(count));
    nodes.back() = 100.0;
    ApplyLightnessGamma(&nodes, gamma);
    return nodes;
}

std::vector<double> PlainChromaAxis(int32_t count, ChromaRange range) {
    const double low = range == ChromaRange::Byte ? kByteChromaLow : kChromaEnd;
    const double high = range == ChromaRange::Byte ? kByteChromaHigh : kChromaEnd;
    if (count == 0) return {0.0};
    if (count == 1) return {-low, high};
    if (count == 2) return {-low, 0.0, high};
    return range == ChromaRange::Byte ? ByteChromaAxis(count) : SignedChromaAxis(count);
}

std::vector<double> AnchoredLightnessAxis(int32_t count, double gamma, float black, float white,
                                          const float* primaries) {
    const double range = double(white) - black;
    auto relative = [&](double l) {
        double t = range > 0 ? (l - black) / range : 0.0;
        t = std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0;
        return 100.0 * std::pow(t, 1.0 / gamma);
    };
    std::vector<double> lightnesses;
    for (int32_t i = 0; i < 6; ++i)
        lightnesses.push_back(relative(primaries[3 * i]));
    if (count <= 0) return PlainLightnessAxis(count, gamma);
    const std::vector<double> anchors =
        SpreadAnchors({0.0, 100.0, relative(black), relative(white)}, lightnesses,
                      kLeastAnchorGapShare * 100.0 / count);
    if (count < int32_t(anchors.size()) - 1) return PlainLightnessAxis(count, gamma);
    std::vector<double> nodes = FillGaps(anchors, count, false);
    nodes.back() = 100.0;
    ApplyLightnessGamma(&nodes, gamma);
    return nodes;
}

std::vector<double> AnchoredChromaAxis(int32_t count, std::vector<double> anchors,
                                       bool keepOuterGaps, ChromaRange range) {
    const double low = range == ChromaRange::Byte ? kByteChromaLow : kChromaEnd;
    const double high = range == ChromaRange::Byte ? kByteChromaHigh : kChromaEnd;
    // The ends and the neutral are fixed; the others spread on the companded scale the gaps are
    // filled on.
    std::vector<double> fixed, movable;
    for (double v : anchors) {
        if (!std::isfinite(v)) continue;
        const double c = Compand(std::clamp(v, -low, high), low, high, kCompand);
        (v <= -low || v >= high || v == 0.0 ? fixed : movable).push_back(c);
    }
    if (count <= 0) return PlainChromaAxis(count, range);
    const double span = Compand(high, low, high, kCompand) - Compand(-low, low, high, kCompand);
    const std::vector<double> usable =
        SpreadAnchors(fixed, movable, kLeastAnchorGapShare * span / count);
    if (count < int32_t(usable.size()) - 1) return PlainChromaAxis(count, range);
    std::vector<double> nodes = FillGaps(usable, count, keepOuterGaps);
    nodes.back() = high;
    for (size_t i = 0; i + 1 < nodes.size(); ++i)
        nodes[i] = Compand(nodes[i], low, high, kExpand);
    return nodes;
}

void RoundInnerNodes(std::vector<double>* axis, NodeRounding rounding) {
    std::vector<double>& nodes = *axis;
    for (size_t i = 1; i + 1 < nodes.size(); ++i) {
        const double v = nodes[i];
        double rounded = v;
        if (rounding == NodeRounding::Up || v > 0)
            rounded = std::floor(100.0 * v + 0.5) / 100.0 + 0.005;
        else if (v < 0)
            rounded = std::ceil(100.0 * v - 0.5) / 100.0 - 0.005;
        // Nodes closer than a hundredth would merge: the grid's curves need them apart.
        // (compared as the floats the axes are stored in).
        if (!(float(rounded) > float(nodes[i - 1]))) rounded = nodes[i - 1] + 0.01;
        nodes[i] = rounded;
    }
}

} // namespace kro

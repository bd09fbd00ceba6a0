// Fitting selective-colour node extents to sample pixels: the extents around the samples' mean
// colour are narrowed or widened so that the samples' grid cells fall inside or at the edge.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/transform/selective/selective_color.h"

namespace kro {

namespace {

// Fits a node's extents to sample pixels over separate calls. Mode 0 averages the samples and
// writes starting extents with default flanks; a negative mode then pulls the extents in and a
// positive one pushes them out. In both, each sample, or the vertices of the grid simplex around
// it, is converted to Hls252, compared with the mean and passed to Narrow or Widen. The extents
// are kept as integers in one Extents value during the loop and written back at the end, so when
// widening, the order of the samples can matter.
constexpr int32_t kRecordFloats = 8;

struct Differences {
    int32_t d[3]; // hue (wrapped), saturation, lightness
};

Differences DifferencesTo(const Hls252& mean, const Hls252& colour) {
    Differences out{};
    // If either colour has no hue, the hue difference stays 0 and saturation and lightness decide
    // alone.
    if (mean.hue != kHls252NoHue && colour.hue != kHls252NoHue) {
        int32_t h = colour.hue - mean.hue;
        // Hue is a circle of 252 steps: from a mean of 240 to a colour of 10 the plain difference
        // is -230, which wraps to 22.
        if (h > 126) h -= 252;
        if (h < -126) h += 252;
        out.d[0] = h;
    }
    out.d[1] = colour.saturation - mean.saturation;
    out.d[2] = colour.lightness - mean.lightness;
    return out;
}

// The sample itself, or the corner of its grid cell and the vertices of the simplex holding it.
int32_t CellColours(const int32_t* v, int32_t channels, bool cell, int32_t out[5][4]) {
    if (!cell) {
        std::copy(v, v + channels, out[0]);
        return 1;
    }
    const int32_t cells = channels == 4 ? 16 : 32;
    int32_t corner[4] = {}, next[4] = {}, fraction[4] = {}, order[4] = {0, 1, 2, 3};
    for (int32_t c = 0; c < channels; ++c) {
        // The division is only a first guess, because the levels are rounded. With 32 cells, 103
        // gives cell 12, but level 13 is already 103, so the loop below moves it to cell 13. The
        // top value 255 stays in the last cell.
        int32_t i = std::min(v[c] * cells / 255, cells - 1);
        const auto level = [cells](int32_t n) {
            return cells == 32 ? n * 255 / 32 : static_cast<int32_t>(n * 255.0 / 16 + 0.499);
        };
        while (i < cells - 1 && level(i + 1) <= v[c])
            ++i;
        while (i > 0 && level(i) > v[c])
            --i;
        corner[c] = level(i);
        next[c] = level(i + 1);
        fraction[c] = v[c] - corner[c];
    }
    // Stepping from the lower corner along the channels with the largest fraction first visits the
    // vertices of the simplex that holds the sample. Fractions 1, 5, 3 step channel 1, then 2,
    // then 0; ties keep channel order.
    std::stable_sort(order, order + channels,
                     [&](int32_t a, int32_t b) { return fraction[a] > fraction[b]; });
    std::copy(corner, corner + channels, out[0]);
    for (int32_t k = 1; k <= channels; ++k) {
        std::copy(out[k - 1], out[k - 1] + channels, out[k]);
        out[k][order[k - 1]] = next[order[k - 1]];
    }
    return channels + 1;
}

struct Extents {
    int32_t lower[3];
    int32_t upper[3];
};

// Cuts at most one side per colour, in the coordinate that stands out most with hue weighted by 6
// and lightness by 2. Differences 5, 40, 10 weigh 30, 40, 20, so saturation is chosen and an upper
// extent of 60 becomes 40. On a tie the earlier coordinate wins.
bool Narrow(const Differences& diff, Extents& e) {
    int32_t choice = 0;
    int32_t best = std::abs(6 * diff.d[0]);
    if (std::abs(diff.d[1]) > best) {
        choice = 1;
        best = std::abs(diff.d[1]);
    }
    if (std::abs(2 * diff.d[2]) > best) choice = 2;
    const int32_t d = diff.d[choice];
    if (d >= 0 && e.upper[choice] > d) {
        e.upper[choice] = d;
        return true;
    }
    if (d < 0 && e.lower[choice] > -d) {
        e.lower[choice] = -d;
        return true;
    }
    return false;
}

bool Widen(const Differences& diff, int32_t f, Extents& e) {
    bool changed = false;
    for (int32_t c = 0; c < 3; ++c) {
        // The factor f counts in 1/256, and the shift rounds down: with f = 284, 40 becomes 44 and
        // -40 becomes -45. The product is formed in 64 bits so that it cannot overflow.
        const int32_t t = static_cast<int32_t>((int64_t{f} * diff.d[c]) >> 8);
        if (t < -e.lower[c]) {
            e.lower[c] = -t;
            changed = true;
        } else if (diff.d[c] > e.upper[c]) {
            e.upper[c] = t;
            changed = true;
        }
    }
    return changed;
}

// Widens the side, among those the colour lies towards, that has the least room left.
void WidenTightest(const Differences& diff, int32_t step, Extents& e) {
    int32_t best = -1;
    bool upper = false;
    int64_t margin = 0;
    for (int32_t c = 0; c < 3; ++c) {
        const int32_t d = diff.d[c];
        if (d == 0) continue;
        // Room is the distance from the colour to the edge on its side, negative when the colour
        // lies outside: a lower extent of 20 and a difference of -30 leave -10.
        const int64_t room = d > 0 ? int64_t{e.upper[c]} - d : int64_t{e.lower[c]} + d;
        if (best < 0 || room < margin) {
            best = c;
            margin = room;
            upper = d > 0;
        }
    }
    // No side was found because all three differences are 0: the colour coincides with the mean
    // and lies towards no side.
    if (best < 0) {
        std::fputs("error with mini\n", stdout);
        return;
    }
    (upper ? e.upper : e.lower)[best] += step;
}

} // namespace

void FitSelectiveColor(const SelectiveColorFit& fit, LibraryContext* context) {
    const bool cmyk = fit.colorSpace == color_space::kCMYK;
    const int32_t channels = cmyk ? 4 : 3;
    if (fit.samples == nullptr || fit.means == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSelectiveFitNoSamples);
    if (fit.lower == nullptr || fit.upper == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSelectiveFitNoBounds);
    if (fit.sampleCount < 0)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSelectiveFitNegativeCount);

    for (int32_t c = 0; c < 3; ++c)
        if (fit.lower[c] == nullptr || fit.upper[c] == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kSelectiveFitNoBounds);
    // Sample rows may be null when the count is 0, since none is read then.
    for (int32_t c = 0; c < channels; ++c)
        if (fit.samples[c] == nullptr && fit.sampleCount > 0)
            RaiseError(kKroErrorBadArgument, context, Refusal::kSelectiveFitNoSamples);
    // The widening factor is 100 / (100 - percentage): 100 and more have none.
    if (fit.mode > 0 && fit.percentage >= 100)
        RaiseError(kKroErrorBadArgument, context, Refusal::kSelectiveFitPercentage);

    if (fit.mode == 0) {
        for (int32_t c = 0; c < channels; ++c) {
            // A 64-bit sum holds even the largest sample count at 255 each.
            int64_t sum = 0;
            for (int32_t i = 0; i < fit.sampleCount; ++i)
                sum += fit.samples[c][i];
            fit.means[c] = fit.sampleCount > 0 ? static_cast<float>(sum) / fit.sampleCount : 0.0f;
        }
        static constexpr float kRising[6] = {0, 0, 0.5f, 0.5f, 1, 1};
        static constexpr float kFalling[6] = {0, 1, 0.5f, 0.5f, 1, 0};
        for (int32_t c = 0; c < 3; ++c) {
            fit.lower[c][0] = static_cast<float>(fit.startExtent);
            fit.upper[c][0] = static_cast<float>(fit.startExtent);
            std::copy(kRising, kRising + 6, fit.lower[c] + 1);
            std::copy(kFalling, kFalling + 6, fit.upper[c] + 1);
            fit.lower[c][kRecordFloats - 1] = 0;
            fit.upper[c][kRecordFloats - 1] = 0;
        }
        return;
    }

    int32_t mean[4] = {};
    // Clamping comes before the cast, which is undefined for a float outside the integer range.
    // Fractions are dropped: 127.8 becomes 127.
    for (int32_t c = 0; c < channels; ++c)
        mean[c] = static_cast<int32_t>(std::clamp(fit.means[c], 0.0f, 255.0f));
    const Hls252 meanHls = Hls252OfDevice(cmyk, mean);
    Extents e{};
    for (int32_t c = 0; c < 3; ++c) {
        e.lower[c] = static_cast<int32_t>(std::clamp(fit.lower[c][0], 0.0f, 255.0f));
        e.upper[c] = static_cast<int32_t>(std::clamp(fit.upper[c][0], 0.0f, 255.0f));
    }
    // The inner division is in integers: 10 percent gives 10000 / 90 = 111, times 2.56 is 284, and
    // 0 percent gives exactly 256, a factor of one. Narrowing does not use it.
    const int32_t f =
        fit.mode > 0 ? static_cast<int32_t>((10000 / (100 - fit.percentage)) * 2.56) : 0;
    for (int32_t i = 0; i < fit.sampleCount; ++i) {
        int32_t v[4] = {};
        for (int32_t c = 0; c < channels; ++c)
            v[c] = fit.samples[c][i];
        int32_t colours[5][4] = {};
        const int32_t n = CellColours(v, channels, fit.cellFlag > 0, colours);
        bool changed = false;
        for (int32_t k = 0; k < n; ++k) {
            const Differences diff = DifferencesTo(meanHls, Hls252OfDevice(cmyk, colours[k]));
            // The call stands left of the || so that it runs for each vertex; the other way round,
            // the first change would skip the rest.
            changed = (fit.mode < 0 ? Narrow(diff, e) : Widen(diff, f, e)) || changed;
        }
        // A sample that moved nothing still widens one side by step, judged by the sample itself
        // even when the vertices of its cell were tried.
        if (fit.mode > 0 && !changed)
            WidenTightest(DifferencesTo(meanHls, Hls252OfDevice(cmyk, v)), fit.step, e);
    }
    for (int32_t c = 0; c < 3; ++c) {
        fit.lower[c][0] = static_cast<float>(e.lower[c]);
        fit.upper[c][0] = static_cast<float>(e.upper[c]);
    }
}

} // namespace kro

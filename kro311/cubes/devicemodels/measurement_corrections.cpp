// The monotonicity passes over the measured patches: more colorant never measures lighter.
// Pass 1 spreads the corner patches of the chart at least 5 % apart in Y; pass 2 grades every
// ordered pair by how far apart their stimuli are. Both take one full scale for every stimulus
// test (1, or the largest stimulus of percent or 8-bit tables).
#include <algorithm>

#include "kro311/cubes/devicemodels/measured_cube.h"

namespace kro {

namespace {

constexpr double kCornerRatioLimit = 1.0489999523162843; // a corner pair this close is spread
constexpr double kCornerRatio = 1.05;
constexpr double kMarginPerStimulus = 1.0 / 40.0; // pass 2: per full scale of stimulus apart
constexpr double kMarginCap = 1.025;
constexpr double kMarginShare = 0.99;

struct PassState {
    const MeasurementPatches* p;
    double whiteX, whiteZ; // X/Y and Z/Y of the white: a patch of Y = 0 takes these ratios
};

bool OnFullScale(const MeasurementPatches& p, int32_t i, int32_t c) {
    const float s = p.stimuli[c][i];
    return s == 0.0f || double(s) == p.scale;
}

bool IsCorner(const MeasurementPatches& p, int32_t i) {
    for (int32_t c = 0; c < p.channels; ++c)
        if (!OnFullScale(p, i, c)) return false;
    return true;
}

// Whether `dark` carries at least the colorant of `light` on every channel, and they differ.
bool Darker(const MeasurementPatches& p, int32_t dark, int32_t light) {
    bool differs = false;
    for (int32_t c = 0; c < p.channels; ++c) {
        const float d = p.stimuli[c][dark], l = p.stimuli[c][light];
        if (p.space == kRGB ? d > l : d < l) return false;
        differs = differs || d != l;
    }
    return differs;
}

void ScaleToLuminance(const PassState& state, int32_t i, float luminance) {
    float* const* xyz = state.p->colors;
    const double y = xyz[1][i];
    if (y != 0.0) {
        xyz[0][i] = float(xyz[0][i] * luminance / y);
        xyz[2][i] = float(xyz[2][i] * luminance / y);
    } else {
        xyz[0][i] = float(state.whiteX * luminance);
        xyz[2][i] = float(state.whiteZ * luminance);
    }
    xyz[1][i] = luminance;
}

// Pass 1 for the pair (i, j): i the darker corner, j the lighter. Answers the patch changed.
int32_t SpreadCorners(const PassState& state, int32_t i, int32_t j) {
    const MeasurementPatches& p = *state.p;
    if (i == j || !IsCorner(p, i) || !IsCorner(p, j) || !Darker(p, i, j)) return -1;
    const double yi = p.colors[1][i];
    if (!(p.colors[1][j] < kCornerRatioLimit * yi)) return -1;
    ScaleToLuminance(state, j, float(kCornerRatio * yi));
    return j;
}

bool TakesPartOnChart(const MeasurementPatches& p, int32_t i) {
    if (i >= kIt873WhitePatch) return true;
    for (int32_t c = 0; c < 3; ++c)
        if (!OnFullScale(p, i, c)) return false;
    return double(p.stimuli[3][i]) == p.scale;
}

// Pass 2 for the pair (i, j): the darker i must measure at most the lighter j over a margin
// that grows with how far apart they are. Answers the patch changed.
int32_t GradePair(const PassState& state, int32_t i, int32_t j, bool chart) {
    const MeasurementPatches& p = *state.p;
    if (i == j || !Darker(p, i, j)) return -1;
    if (chart && (!TakesPartOnChart(p, i) || !TakesPartOnChart(p, j))) return -1;
    double apart = 0.0;
    for (int32_t c = 0; c < p.channels; ++c)
        apart += std::abs(double(p.stimuli[c][i]) - double(p.stimuli[c][j]));
    const auto margin =
        float(std::min(1.0 + apart * kMarginPerStimulus / p.scale, kMarginCap)); // single
    const double yi = p.colors[1][i], yj = p.colors[1][j];
    if (!(yj < yi * (1.0 + kMarginShare * (double(margin) - 1.0)))) return -1;
    ScaleToLuminance(state, i, float(yj / margin));
    return i;
}

// Sweeps the ordered pairs (i outer, j inner) and changes at the first failing pair; after every
// change the sweep starts again from the first pair, and it ends after a sweep without change.
// Every pair before a change had passed, and the change touched one patch, so a new sweep can
// fail before that point only at a pair involving that patch: those are tested in sweep order,
// then the full sweep resumes where the change was made. That gives the changes of the
// restarted sweep, in the same order.
template <class Test> void SweepPairs(int32_t n, Test&& test) {
    int32_t changed = -1;
    int64_t resume = 0;
    for (;;) {
        int64_t failedAt = -1;
        int32_t next = -1;
        for (int32_t i = 0; changed >= 0 && i < n && failedAt < 0; ++i) {
            if (i == changed) {
                for (int32_t j = 0; j < n && failedAt < 0; ++j) {
                    const int64_t at = int64_t{i} * n + j;
                    if (at >= resume) break;
                    if ((next = test(i, j)) >= 0) failedAt = at;
                }
                continue;
            }
            const int64_t at = int64_t{i} * n + changed;
            if (at >= resume) break;
            if ((next = test(i, changed)) >= 0) failedAt = at;
        }
        for (int64_t at = resume; failedAt < 0 && at < int64_t{n} * n; ++at)
            if ((next = test(int32_t(at / n), int32_t(at % n))) >= 0) failedAt = at;
        if (failedAt < 0) return;
        changed = next;
        resume = failedAt;
    }
}

} // namespace

void CorrectMonotonicity(const MeasurementPatches& patches, int32_t target, int32_t white) {
    const double yw = patches.colors[1][white];
    const PassState state{&patches, patches.colors[0][white] / yw, patches.colors[2][white] / yw};
    SweepPairs(patches.count, [&](int32_t i, int32_t j) { return SpreadCorners(state, i, j); });
    // The chart's own grading needs the IT8.7/3 order, whose paper is patch 182; a chart in
    // another order is graded as any measurement set.
    const bool chart =
        patches.space == kCMYK && target == kTargetIt873 && white == kIt873WhitePatch;
    const int32_t n = chart ? std::min(patches.count, kIt873Patches) : patches.count;
    SweepPairs(n, [&](int32_t i, int32_t j) { return GradePair(state, i, j, chart); });
}

} // namespace kro

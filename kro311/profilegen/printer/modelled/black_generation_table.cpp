// The grey-axis table of a printer's black generation.
#include "kro311/profilegen/printer/modelled/black_generation_table.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/inversion/device_values.h"
#include "kro311/profilegen/printer/separation_parameters.h"

namespace kro {

namespace {

namespace e = separation_entry;

// Turns a 21-point black curve into a table of the grey axis, written back into the parameter
// array p as L, a and b per step from black to paper. The curve is spread over the steps, the
// device model is inverted for a neutral at each inner step, and black is then raised where the
// colour inks do not fall towards the paper. The final inks go forward through the model to give
// the stored colours.
constexpr int32_t kLastStep = kGreyAxisSteps - 1;
constexpr int32_t kCurvePoints = 21;
constexpr int32_t kUpsampling = 3; // three steps per curve segment
constexpr float kFullBlack = 100.0f;
constexpr int32_t kBlackChannel = 3;
constexpr int32_t kColourChannels[3] = {0, 1, 2};

using Inks = GreyAxisInks;

struct GreyAxisSolver {
    kroobject* model;
    const float* p;
    bool cubeSolver;
    const DeviceModelRecord* record;

    // The inks of a neutral at lightness l with black at fraction f of its range; the previous
    // inks stay where the solve writes nothing.
    Inks Solve(float l, float f, const Inks& previous) const {
        const float target[3] = {l, 0.0f, 0.0f};
        // Starts from the previous inks, so a channel the solver leaves alone keeps its earlier
        // value.
        float out[4] = {previous[0], previous[1], previous[2], previous[3]};
        const auto solve = cubeSolver ? FindDeviceValuesInCube : FindDeviceValuesInCubeAlt;
        const int32_t found =
            solve(model, &p[e::kInkMinima], &p[e::kInkMaxima], p[e::kMinTotalInk],
                  p[e::kMaxTotalInk], f, kBlackChannel, kColourChannels, target, out);
        if (found == kNoDeviceValues) return previous;
        Inks inks{out[0], out[1], out[2], out[3]};
        if (AxesLinearised(*record)) {
            AxisCoordinatesToDeviceValues(*record, out, inks.data());
            // With black alone solved, the colours in out are still the previous device values.
            // The axis conversion has just been applied to them as if they were coordinates, so
            // they are put back.
            if (found == kBlackOnly)
                std::copy(previous.begin(), previous.begin() + 3, inks.begin());
        }
        return inks;
    }
};

bool ColoursFall(const Inks& before, const Inks& at) {
    // Written as a negated >= so that a NaN counts as not falling.
    for (int32_t c : kColourChannels)
        if (!(before[size_t(c)] >= at[size_t(c)] + kInkFallMargin)) return false;
    return true;
}

} // namespace

void BuildBlackGenerationTable(ColorTagData* tag, kroobject* model, float* p, int32_t base,
                               float lblack, float lpaper, std::span<GreyAxisInks> inksOut) {
    LibraryContext* context = tag->owner->context;
    const DeviceModelRecord* record = model != nullptr ? DeviceModelOf(model) : nullptr;
    const double d = double(lpaper) - double(lblack);
    // Equal end lightnesses would divide by zero below, and the negated test also catches NaN. The
    // curve takes p[base + 1] to p[base + 21], hence the limit on base.
    if (p == nullptr || record == nullptr || record->channels != 4 || !(std::fabs(d) > 0.0) ||
        !std::isfinite(d) || base < 0 || base + kCurvePoints >= kSeparationParameterRows)
        RaiseError(kKroErrorBadArgument, context);
    const GreyAxisSolver solver{model, p, p[e::kInversionVariant] >= 0.5f, record};
    // The curve on the 61 steps.
    std::array<float, kGreyAxisSteps> up{};
    // Each segment gives its start and two points between: from 30 to 60 the steps are 30, 40 and
    // 50. The last curve point is set after the loop.
    for (int32_t j = 0; j + 1 < kCurvePoints; ++j) {
        const float a = p[base + 1 + j];
        const float b = p[base + 2 + j];
        for (int32_t k = 0; k < kUpsampling; ++k)
            up[size_t(kUpsampling * j + k)] = float(a - k * ((b - a) / -3.0));
    }
    up[kLastStep] = p[base + kCurvePoints];
    std::array<Inks, kGreyAxisSteps> inks{};
    inks[0] = DarkestInkFractions(p);
    // Even steps in lightness: with lblack 10 and lpaper 94 a step is 1.4, and step 30 aims at 52.
    const auto targetAt = [&](int32_t i) { return float(lblack - i * d / -60.0); };
    // Runs upwards because each solve falls back on the inks of the step before it.
    for (int32_t i = 1; i < kLastStep; ++i)
        inks[size_t(i)] = solver.Solve(targetAt(i), up[size_t(i)] / 100.0f, inks[size_t(i - 1)]);
    const float* reference = &p[e::kAdjustReferenceLab];
    const double lastShare = (lpaper - targetAt(kLastStep - 1)) / d;
    p[e::kGreyAxisL] = reference[0];
    p[e::kGreyAxisA] = float(reference[1] * lastShare);
    p[e::kGreyAxisB] = float(reference[2] * lastShare);
    for (int32_t i = 1; i < kLastStep; ++i) {
        const float target = targetAt(i);
        Inks& at = inks[size_t(i)];
        // The step before has already been raised in this pass, so a change there carries on to
        // this comparison. The loop ends when all three colours fall by the margin or black
        // reaches 100.
        while (!ColoursFall(inks[size_t(i - 1)], at)) {
            if (up[size_t(i)] >= kFullBlack) break;
            up[size_t(i)] = std::min(up[size_t(i)] + kBlackRaiseStep, kFullBlack);
            at = solver.Solve(target, up[size_t(i)] / 100.0f, at);
        }
        float lab[3] = {};
        EvaluateDeviceModel(model, at.data(), lab);
        // Weighs the reference's a and b by the lightness the model really gave, not the target: 0
        // at paper, 1 at black, 0.5 for L 52 between 10 and 94.
        const double share = (lpaper - lab[0]) / d;
        p[e::kGreyAxisL + i] = lab[0];
        p[e::kGreyAxisA + i] = float(lab[1] + reference[1] * share);
        p[e::kGreyAxisB + i] = float(lab[2] + reference[2] * share);
    }
    // A span of another length, such as an empty one, is skipped without an error. The last step's
    // inks are all zero.
    if (inksOut.size() == inks.size()) std::copy(inks.begin(), inks.end(), inksOut.begin());
    p[e::kGreyAxisL + kLastStep] = lpaper;
    p[e::kGreyAxisA + kLastStep] = 0.0f;
    p[e::kGreyAxisB + kLastStep] = 0.0f;
}

} // namespace kro

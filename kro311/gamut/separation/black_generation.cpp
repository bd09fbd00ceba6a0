// The black target, the black curve and the light-black fade.
#include "kro311/gamut/separation/black_generation.h"

#include <algorithm>
#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/inversion/device_values.h"
#include "kro311/gamut/separation/lean_black_point.h"

namespace kro {

namespace {

// Where each selector's block lies: P0 (P1..P4 follow), the curve flag, the curve index i0, the
// fade flag.
struct BlackBlockRows {
    int32_t ramp;
    int32_t curveFlag;
    int32_t curveIndex;
    int32_t fadeFlag;
};
// Turns the first row of a block into absolute rows by adding the same offsets for each block; the
// grid entry of the table below names its absolute rows directly.
constexpr BlackBlockRows BlockBlackRows(int32_t block) {
    namespace e = separation_entry;
    return {block + e::kBlockBlackRamp, block + e::kBlockBlackCurveOn, block + e::kBlockBlackCurve,
            block + e::kBlockLightBlackFade};
}
// Indexed directly by the selector, so the order of the entries must follow BlackSettingsSelector.
constexpr BlackBlockRows kBlackBlocks[] = {
    BlockBlackRows(separation_entry::kMethod2Block), // PCS2Signal0
    BlockBlackRows(separation_entry::kMethod1Block), // PCS2Signal1
    BlockBlackRows(separation_entry::kMethod1Block), // as selector 1
    BlockBlackRows(separation_entry::kMethod3Block), // PCS2Signal2
    {separation_entry::kBlackRamp, separation_entry::kBlackCurveOn, separation_entry::kBlackCurve,
     separation_entry::kLightBlackFade}, // the single grid table
};

// Ramp ends closer than this take their mean.
constexpr float kFlatRamp = 0.01f;
// How much each colour ink must fall from one curve entry to the next, and the black added to an
// entry until it does.
constexpr float kCurveFall = 0.001f;
// In percent points, the unit of the curve entries, not a fraction.
constexpr float kCurveRaise = 0.5f;
constexpr float kFullBlack = 100.0f;
// The fade's share of the lightness range: full black up to the first, none from the second.
constexpr double kFadeStart = 0.4;
constexpr double kFadeEnd = 0.6;

constexpr int32_t kBlackChannel = 3;
constexpr int32_t kColourChannels[3] = {0, 1, 2};

} // namespace

BlackSettings BlackSettingsOf(SeparationParameterView parameters, int32_t selector,
                              LibraryContext* context) {
    // Must precede the lookup, which indexes the five-entry table without a check of its own.
    if (selector < kBlackSettingsPcs2Signal0 || selector > kBlackSettingsGrid)
        RaiseError(kKroErrorBadArgument, context);
    const BlackBlockRows& rows = kBlackBlocks[selector];
    BlackSettings settings{};
    settings.start = parameters[rows.ramp] / 100.0f;
    settings.end = parameters[rows.ramp + 1] / 100.0f;
    settings.colour = parameters[rows.ramp + 2] / 100.0f;
    settings.knee = parameters[rows.ramp + 3];
    settings.chroma = parameters[rows.ramp + 4];
    settings.curve = parameters.Code(rows.curveFlag) != 0;
    settings.fade = parameters.Code(rows.fadeFlag) != 0;
    // The row number itself, not the value stored there; BuildBlackCurve reads its points relative
    // to it.
    settings.curveIndex = rows.curveIndex;
    return settings;
}

// Works in two stages: a black from lightness alone, then a blend toward the saturated black by
// chroma. With start 1, end 0, knee 50 and a range of 10 to 90, the knee lies at L* 50, and L* 30
// gives a ramp of 0.5. Chroma 10 against a setting of 40 with colour 0.1 then gives 0.5 - 0.4 * 10
// / 40 = 0.4.
float BlackTarget(const BlackSettings& settings, float lightnessBlack, float lightnessWhite,
                  const float* lab) {
    float ramp;
    // The ends are fractions by now, so the tolerance is one percentage point of black.
    if (std::fabs(settings.start - settings.end) <= kFlatRamp) {
        ramp = (settings.start + settings.end) / 2.0f;
    } else {
        const float knee =
            lightnessBlack + (lightnessWhite - lightnessBlack) * settings.knee / 100.0f;
        ramp = lab[0] < knee
                   ? settings.start + (settings.end - settings.start) * (lab[0] - lightnessBlack) /
                                          (knee - lightnessBlack)
                   : settings.end;
    }
    const float chroma = std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
    // A chroma setting of 0 never reaches this division, because a chroma is not below 0; the
    // saturated black then applies to neutrals too.
    if (chroma < settings.chroma) return ramp + (settings.colour - ramp) * chroma / settings.chroma;
    return settings.colour;
}

int32_t SolveCmykTarget(kroobject* model, const SeparationRange& range, float fraction,
                        const float* lab, float* out) {
    const int32_t result = (range.cubeSolver ? FindDeviceValuesInCube : FindDeviceValuesInCubeAlt)(
        model, range.lowest, range.highest, range.lowestSum, range.highestSum, fraction,
        kBlackChannel, kColourChannels, lab, out);
    const DeviceModelRecord& record = *DeviceModelOf(model);
    if (!AxesLinearised(record)) return result;
    if (result == kAllDeviceValues) {
        // The solver's axis coordinates are copied first because the conversion writes its results
        // into the same array.
        const float axes[4] = {out[0], out[1], out[2], out[3]};
        AxisCoordinatesToDeviceValues(record, axes, out);
    } else if (result == kBlackOnly) {
        // With black alone solved, only that channel is converted; the colour entries stay as the
        // solver left them.
        out[kBlackChannel] = float(AxisCoordinateToDeviceValue(
            record, kBlackChannel, record.gridCounts[kBlackChannel], out[kBlackChannel]));
    }
    return result;
}

void BuildBlackCurve(ColorTagData* tag, kroobject* model, SeparationParameterView parameters,
                     int32_t curveIndex, float* curve) {
    // The tag may be null; errors then go through the model's context.
    LibraryContext* context =
        tag != nullptr && tag->owner != nullptr ? tag->owner->context : model->context;
    const SeparationRange range = CmykSeparationRangeOf(parameters, model, context);
    // Twenty segments of five entries fill 0 to 99, and the last point is stored separately as
    // entry 100. Points 80 and 70 give 80, 78, 76, 74, 72, and the next segment starts at 70.
    for (int32_t s = 0; s + 1 < kBlackCurvePoints; ++s) {
        const float p = parameters[curveIndex + 1 + s];
        const float next = parameters[curveIndex + 2 + s];
        for (int32_t u = 0; u < 5; ++u)
            curve[5 * s + u] = p + (next - p) * float(u) / 5.0f;
    }
    curve[kBlackCurveEntries - 1] = parameters[curveIndex + kBlackCurvePoints];
    // The colour inks of the neutral separation at each entry; entry 0 is the black point.
    float inks[kBlackCurveEntries][4] = {};
    std::copy_n(range.blackPoint, 3, inks[0]);
    const float span = range.whiteLightness - range.blackLightness;
    // Solves the neutral at entry n's lightness with the current curve value as black, so it must
    // run again whenever that value changes.
    auto solve = [&](int32_t n) {
        const float lab[3] = {range.blackLightness + float(n) * span / 100.0f, 0.0f, 0.0f};
        float out[4] = {};
        SolveCmykTarget(model, range, curve[n] / 100.0f, lab, out);
        std::copy_n(out, 4, inks[n]);
    };
    for (int32_t n = 1; n < kBlackCurveEntries - 1; ++n)
        solve(n);
    // Ascending order matters: raising an entry changes its inks, and the next entry must be
    // compared with the final ones. Entries 0 and 100 are never raised.
    for (int32_t n = 1; n < kBlackCurveEntries - 1; ++n) {
        // True as soon as one colour ink fails to fall by the margin: 0.4000 followed by 0.3995
        // still counts as a rise.
        auto rises = [&] {
            for (int32_t c = 0; c < 3; ++c)
                if (inks[n - 1][c] < inks[n][c] + kCurveFall) return true;
            return false;
        };
        // The cap at full black ends the loop even if the inks still do not fall; an entry
        // starting at 60 is solved again at most 80 times.
        while (rises() && curve[n] < kFullBlack) {
            curve[n] = std::min(curve[n] + kCurveRaise, kFullBlack);
            solve(n);
        }
    }
}

float BlackFromCurve(const BlackCurve& curve, float lightnessBlack, float lightnessWhite,
                     float lightness) {
    // Rounds to the nearest entry without interpolating: for a range of 10 to 90, L* 30.5 gives
    // 25.625 and so entry 26.
    const float position = std::floor(0.5f + 100.0f * (lightness - lightnessBlack) /
                                                 (lightnessWhite - lightnessBlack));
    // Clamped before the integer conversion, so lightnesses outside the range use the first or
    // last entry.
    const auto n = int32_t(std::clamp(position, 0.0f, float(kBlackCurveEntries - 1)));
    return curve[size_t(n)] / 100.0f;
}

float LightBlackFade(float lightnessBlack, float lightnessWhite, float lightness) {
    // In double precision, so that the ends of the fade fall on their lightness exactly.
    const double span = double(lightnessWhite) - lightnessBlack;
    const double start = lightnessBlack + kFadeStart * span, end = lightnessBlack + kFadeEnd * span;
    // The negated comparison also gives 1 for a NaN lightness.
    if (!(lightness > start)) return 1.0f;
    // For a range of 0 to 100, L* 45 gives (60 - 45) / 20 = 0.75. A zero span never divides here,
    // since start and end then coincide.
    if (lightness <= end) return float((end - lightness) / ((kFadeEnd - kFadeStart) * span));
    return 0.0f;
}

} // namespace kro

// The two methods of the colour-negative correction. Both work on a copy of the caller's
// record and hand it back only when nothing was refused, so a raise leaves the record as it
// was.
#include "kro311/photofinishing/negatives/negative_correction.h"

#include <algorithm>
#include <cmath>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/tables/table.h"
#include "kro311/photofinishing/negatives/negative_curves.h"
#include "kro311/photofinishing/negatives/negative_table.h"

namespace kro {

namespace {

// Exposure at which a sigmoid film must still be 0.1 above its upper reference density.
constexpr double kSigmoidCheckExposure = 10.0;
constexpr double kSigmoidCheckMargin = 0.1;
// Linear slopes of a sigmoid film that fails the check and carries none of its own.
constexpr double kFallbackSlopes[3] = {0.55, 0.65, 0.8};
// Only the first fallback slope, entry 4 of the fourth response array, is compared with this;
// below it all three built-in slopes are used together.
constexpr float kFallbackSlopeMinimum = 0.1F;
// Decades of exposure spread over the output range when the slope is computed.
constexpr double kComputedSlopeDecades = 4.32;
// OutputSlope[0] above this asks for the computed slope.
constexpr float kGivenSlopeLimit = 10.0F;
// The knee: enabled by a density range longer than this on the second channel.
constexpr float kAutoKneeRange = 0.95F;
// Added to the second channel's low density to place the knee. With a low density of 0.2 the
// automatic knee needs a high density above 1.15 and sits at 1.1, so it stays inside the range.
constexpr float kAutoKneeOffset = 0.9F;
constexpr float kAutoKneeLevel = 220.0F;
// The second method keeps a truncated minimum at most this.
constexpr float kGreyMinimumLimit = 2.0F;
// Search starts of the common range and the lower exposure.
constexpr float kRangeSearchMinimum = 100.0F;
// Equal to the upper edge value of the sigmoid inverse, so a channel that answers that edge leaves
// the search where it was.
constexpr double kExposureSearchStart = 100.0;

// Cuts toward zero: 0.37 becomes 0.3, and -0.37 becomes -0.3, so a negative minimum moves up.
float TruncatedToTenths(float d) {
    return float(std::trunc(10.0 * d) / 10.0);
}

// The curve function must return the pointer it was given, since the value is read through that
// pointer while the local is still alive.
double Apply(CurveFunction function, double v, const double* block) {
    double result = 0.0;
    return *function(v, &result, block);
}

// One pair serves all three channels, so linear and sigmoid channels are never mixed in one
// correction. The blocks start zeroed, and each curve shape reads only its own entries.
struct ChannelModels {
    CurvePair pair = kLinearCurve;
    double blocks[3][8] = {};
};

// The first method's curve model of a model-path table (lengths 5 and 8).
ChannelModels ModelsOf(const NegativeTableView& table, const NegativeCorrection& record,
                       const double base[3]) {
    ChannelModels models;
    const float* const* s = table.stimulus;
    const float* const* r = table.response;
    if (table.model == NegativeModel::kSigmoid) {
        models.pair = kSigmoidCurve;
        bool fallsBack = false;
        for (int c = 0; c < 3; ++c) {
            double* block = models.blocks[c];
            block[0] = r[c][0];
            // The table is transposed here: the parameter number picks the stimulus array and the
            // channel picks the entry in it, from 4 to 6. They land in block entries 1 to 4 as
            // lower level, upper level, slope and shift.
            for (int p = 0; p < 4; ++p)
                block[1 + p] = s[p][4 + c];
            // Only the difference from the table's own base is added to the curve. A base of 0.25
            // against a table value of 0.20 raises the whole curve by 0.05; equal values leave it
            // unshifted.
            block[5] = base[c] - r[c][0];
            // With a high density of 2.0 the curve must reach at least 2.1 at exposure 10. One
            // failing channel is enough to turn all three to the linear model.
            if (Apply(EvaluateSigmoidCurve, kSigmoidCheckExposure, block) - kSigmoidCheckMargin <
                record.highDensity[c])
                fallsBack = true;
        }
        if (!fallsBack) return models;
        models.pair = kLinearCurve;
        // The sigmoid blocks are reused: entries 0 and 1 become offset and slope, and the sigmoid
        // values left behind them are not read by the linear functions.
        for (int c = 0; c < 3; ++c) {
            models.blocks[c][0] = base[c];
            models.blocks[c][1] =
                r[3][4] < kFallbackSlopeMinimum ? kFallbackSlopes[c] : double(r[3][4 + c]);
        }
        return models;
    }
    for (int c = 0; c < 3; ++c) {
        models.blocks[c][0] = base[c];
        models.blocks[c][1] = r[c][4];
    }
    return models;
}

// Densities and the exposures that belong to them. The model path mostly finds exposures first and
// evaluates the densities from them; the measured path starts from preset densities and looks the
// exposures up.
struct ExposureRangeResult {
    float minimum[3], maximum[3];
    double lower[3], upper[3];
};

// The computed density range and the lower and upper exposures of a model-path film.
ExposureRangeResult ComputeNegativeDensityRange(const NegativeCorrection& record,
                                                const ChannelModels& models) {
    const uint32_t flags = record.flags;
    const bool mids = (flags & kNegMidDensity) != 0;
    const bool weights = mids && (flags & kNegChannelWeights) != 0;
    // Mid densities take precedence over the preset high density. With the mid flag set but no mid
    // density above zero, the plain search over the high densities runs, not the preset.
    const bool presetHigh = !mids && (flags & kNegPresetHigh) != 0;
    auto inverse = [&](int c, double y) { return Apply(models.pair.invert, y, models.blocks[c]); };
    auto evaluate = [&](int c, double x) {
        return float(Apply(models.pair.evaluate, x, models.blocks[c]));
    };
    ExposureRangeResult range{};
    const bool anyMid = mids && std::any_of(record.midDensity, record.midDensity + 3,
                                            [](float m) { return m > 0.0F; });
    if (anyMid) {
        double t[3], u[3];
        // Weights count only when all three are positive, because each one is a divisor inside a
        // logarithm.
        const bool allWeights =
            weights && std::all_of(record.channelWeight, record.channelWeight + 3,
                                   [](float w) { return w > 0.0F; });
        const float wmax =
            std::max({record.channelWeight[0], record.channelWeight[1], record.channelWeight[2]});
        for (int c = 0; c < 3; ++c) {
            t[c] = inverse(c, record.midDensity[c]);
            // The heaviest channel stays put and the lighter ones move up in exposure: weights 1,
            // 0.5 and 0.25 add 0, 0.301 and 0.602.
            if (allWeights) t[c] += std::log10(wmax / record.channelWeight[c]);
            u[c] = inverse(c, record.highDensity[c]);
        }
        // The distance from mid to high density on the second channel is applied to all three,
        // which keeps their mid points aligned. Mid exposures 1.0, 1.1, 1.2 and a second high
        // exposure of 2.3 give a shift of 1.2 and upper exposures 2.2, 2.3, 2.4.
        double shift = u[1] - t[1];
        if ((flags & kNegLargestExposure) != 0)
            shift = std::max({u[0] - t[0], u[1] - t[1], u[2] - t[2]});
        for (int c = 0; c < 3; ++c) {
            range.upper[c] = t[c] + shift;
            range.maximum[c] = evaluate(c, range.upper[c]);
        }
    } else if (presetHigh && record.presetHighDensity[0] > 0.5F) {
        // The first channel alone decided that the presets are used; the other two are taken as
        // they are. Here the density is given and the exposure derived from it.
        for (int c = 0; c < 3; ++c) {
            range.maximum[c] = record.presetHighDensity[c];
            range.upper[c] = inverse(c, record.presetHighDensity[c]);
        }
    } else {
        double v[3];
        for (int c = 0; c < 3; ++c)
            v[c] = inverse(c, record.highDensity[c]);
        // All channels share one upper exposure, the second channel's unless the largest is asked
        // for. Only the largest is kept from falling below zero.
        double x = v[1];
        if ((flags & kNegLargestExposure) != 0) x = std::max({0.0, v[0], v[1], v[2]});
        for (int c = 0; c < 3; ++c) {
            range.upper[c] = x;
            range.maximum[c] = evaluate(c, x);
        }
    }
    // The smallest of the three exposures becomes the lower one for every channel: 0.3, 0.1 and
    // 0.2 give 0.1. Each minimum is then the channel's density at that shared exposure, which can
    // lie below its own low density.
    double y = kExposureSearchStart;
    for (int c = 0; c < 3; ++c)
        y = std::min(y, inverse(c, record.lowDensity[c]));
    for (int c = 0; c < 3; ++c) {
        range.lower[c] = y;
        range.minimum[c] = evaluate(c, y);
    }
    return range;
}

// Flags kNegCommonRange, kNegPresetMin, kNegPresetMax and kNegTruncateMin over a computed range,
// stored in the record.
void SetDensitiesInEffect(NegativeCorrection& record, const ExposureRangeResult& range) {
    const uint32_t flags = record.flags;
    // The maximum search starts at zero, so the common maximum is never negative.
    float commonMin = kRangeSearchMinimum, commonMax = 0.0F;
    for (int c = 0; c < 3; ++c) {
        commonMin = std::min(commonMin, range.minimum[c]);
        commonMax = std::max(commonMax, range.maximum[c]);
    }
    // The order sets the precedence: a preset replaces the common or computed value, and
    // truncation comes last, so it also cuts a preset minimum. The computed range itself is left
    // untouched for the curve builders.
    for (int c = 0; c < 3; ++c) {
        float dmin = (flags & kNegCommonRange) != 0 ? commonMin : range.minimum[c];
        float dmax = (flags & kNegCommonRange) != 0 ? commonMax : range.maximum[c];
        if ((flags & kNegPresetMin) != 0) dmin = record.presetDensityMin[c];
        if ((flags & kNegPresetMax) != 0) dmax = record.presetDensityMax[c];
        if ((flags & kNegTruncateMin) != 0) dmin = TruncatedToTenths(dmin);
        record.densityMin[c] = dmin;
        record.densityMax[c] = dmax;
    }
}

// Reads the record's exposure range, which must be filled before this runs. Without the slope
// flag, or when the widest range is zero, the slopes stay at 1.0.
void SetOutputSlopes(const NegativeCorrection& record, double slope[3]) {
    const uint32_t flags = record.flags;
    for (int c = 0; c < 3; ++c)
        slope[c] = 1.0;
    if ((flags & kNegOutputSlope) == 0) return;
    // The first slope decides for all three whether the given values are used.
    if (record.outputSlope[0] <= kGivenSlopeLimit) {
        for (int c = 0; c < 3; ++c)
            slope[c] = record.outputSlope[c];
        return;
    }
    // One slope for all channels, taken from the widest range: 4.32 decades over a range of 2.16
    // give 2.0.
    const float widest =
        std::max({record.exposureRange[0], record.exposureRange[1], record.exposureRange[2]});
    if (widest != 0.0F)
        for (int c = 0; c < 3; ++c)
            slope[c] = kComputedSlopeDecades / widest;
}

// Gathers what the curve builders need. SetDensitiesInEffect and the exposure ranges must come
// first, since the limits and slopes are read back from the record.
NegativeCurveRange CurveRangeOf(const NegativeCorrection& record,
                                const ExposureRangeResult& range) {
    NegativeCurveRange curves{};
    const bool unit = (record.flags & kNegUnitGradation) != 0;
    for (int c = 0; c < 3; ++c) {
        curves.minimum[c] = record.densityMin[c];
        curves.maximum[c] = record.densityMax[c];
        curves.computedMinimum[c] = range.minimum[c];
        curves.computedMaximum[c] = range.maximum[c];
        curves.upperExposure[c] = range.upper[c];
        curves.shape[c] = DensityShapeOf(record.flags, unit ? 1.0F : record.gradation[c]);
    }
    SetOutputSlopes(record, curves.slope);
    return curves;
}

// Measured path: the presets are the range, and the exposures come from the measured table.
ExposureRangeResult MeasuredRange(NegativeCorrection& record, bool spline,
                                  LibraryContext* context) {
    // Both preset flags are required, not just one, because this path has no other source for its
    // density limits.
    if ((record.flags & (kNegPresetMin | kNegPresetMax)) != (kNegPresetMin | kNegPresetMax))
        RaiseError(kKroErrorBadArgument, context);
    // The table evaluation raises through the table's own context: a caller's table of no or
    // another library is refused here instead.
    auto usable = [context](const kroobject& table) {
        return table.typeId == kTableTypeId && table.context == context &&
               table.lockedData != nullptr;
    };
    // The second curve is checked only when the spline will use it.
    if (!usable(record.measuredCurve) || (spline && !usable(record.measuredCurveSecond)))
        RaiseError(kKroErrorBadArgument, context);
    ExposureRangeResult range{};
    std::copy(record.presetDensityMin, record.presetDensityMin + 3, range.minimum);
    std::copy(record.presetDensityMax, record.presetDensityMax + 3, range.maximum);
    float lower[3], upper[3];
    MeasuredExposures(record, spline, range.minimum, lower);
    MeasuredExposures(record, spline, range.maximum, upper);
    for (int c = 0; c < 3; ++c) {
        range.lower[c] = lower[c];
        range.upper[c] = upper[c];
    }
    return range;
}

void ComputeNegativeCorrectionCurves(const NegativeTableView& table, NegativeCorrection& record,
                                     LibraryContext* context) {
    // The spline and knee bits set below steer this run only. The caller's flags are put back at
    // the end, while an automatic knee's level and density stay in the record.
    const uint32_t kept = record.flags;
    if (AsksForSpline(table)) record.flags |= kNegSpline;
    double base[3];
    // A preset base wins, then entry 1 of the channel's stimulus array if the table has base
    // densities, then the first response entry. Only the model path uses the result.
    for (int c = 0; c < 3; ++c) {
        if ((kept & kNegPresetBase) != 0)
            base[c] = record.presetBaseDensity[c];
        else
            base[c] = HasTableBaseDensities(table) ? table.stimulus[c][1] : table.response[c][0];
    }
    // An explicitly requested knee keeps the caller's level and density.
    if ((kept & kNegAutoKnee) != 0 && (kept & kNegKnee) == 0 &&
        record.highDensity[1] - record.lowDensity[1] > kAutoKneeRange) {
        record.kneeLevel = kAutoKneeLevel;
        record.kneeDensity = record.lowDensity[1] + kAutoKneeOffset;
        record.flags |= kNegKnee;
    }
    if (table.model == NegativeModel::kMeasured) {
        const bool spline = (record.flags & kNegSpline) != 0;
        const ExposureRangeResult range = MeasuredRange(record, spline, context);
        SetDensitiesInEffect(record, range);
        for (int c = 0; c < 3; ++c)
            record.exposureRange[c] = float(range.upper[c] - range.lower[c]);
        BuildMeasuredNegativeCurves(record, CurveRangeOf(record, range), spline);
    } else {
        const ChannelModels models = ModelsOf(table, record, base);
        const ExposureRangeResult range = ComputeNegativeDensityRange(record, models);
        // Has to precede CurveRangeOf, whose computed slopes divide by these ranges.
        for (int c = 0; c < 3; ++c)
            record.exposureRange[c] = float(range.upper[c] - range.lower[c]);
        SetDensitiesInEffect(record, range);
        BuildModelNegativeCurves(record, CurveRangeOf(record, range), models.pair.invert,
                                 models.blocks);
    }
    // Stretching and tone curves rework the curves just built, in this order, so neither can move
    // ahead of the build.
    if ((record.flags & kNegNoStretch) == 0) StretchNegativeCurves(record);
    if ((record.flags & kNegToneCurve) != 0) ApplyToneCurves(record);
    record.flags = kept;
}

// The single-channel counterpart: it reads the fourth stimulus and response arrays, or entry 7 of
// the sigmoid parameters, and uses only element 0 of the record's densities, gradation and slope.
void ComputeGreyNegativeCorrection(const NegativeTableView& table, NegativeCorrection& record,
                                   LibraryContext* context) {
    if (table.model == NegativeModel::kMeasured) RaiseError(kKroErrorBadArgument, context);
    const uint32_t flags = record.flags;
    double base = table.response[3][0];
    if ((flags & kNegPresetBase) != 0)
        base = record.presetBaseDensity[0];
    else if (HasTableBaseDensities(table))
        base = table.stimulus[3][1];
    GreyCurveInputs inputs{};
    inputs.low = record.lowDensity[0];
    inputs.high = record.highDensity[0];
    inputs.dmin = (flags & kNegPresetMin) != 0 ? record.presetDensityMin[0] : inputs.low;
    inputs.dmax = (flags & kNegPresetMax) != 0 ? record.presetDensityMax[0] : inputs.high;
    // Truncated first, then limited: 2.57 becomes 2.5 and ends as 2.0. The limit applies only
    // together with truncation.
    if ((flags & kNegTruncateMin) != 0)
        inputs.dmin = std::min(TruncatedToTenths(inputs.dmin), kGreyMinimumLimit);
    record.densityMin[0] = inputs.dmin;
    record.densityMax[0] = inputs.dmax;
    inputs.shape =
        DensityShapeOf(flags, (flags & kNegUnitGradation) != 0 ? 1.0F : record.gradation[0]);
    CurvePair pair = kLinearCurve;
    double block[8] = {base, table.response[3][4], 0, 0, 0, 0, 0, 0};
    if (table.model == NegativeModel::kSigmoid) {
        pair = kSigmoidCurve;
        block[0] = table.response[3][0];
        for (int p = 0; p < 4; ++p)
            block[1 + p] = table.stimulus[p][7];
        // No base shift is applied to the sigmoid, so the base chosen above enters the linear
        // block only.
        block[5] = 0.0;
    }
    inputs.slope = 1.0;
    if ((flags & kNegOutputSlope) != 0) {
        // The span runs between the exposures of the low and high density, not of the presets. A
        // flat curve inverts both to the same value, and the zero span leaves the slope at 1.0.
        const double span =
            Apply(pair.invert, inputs.high, block) - Apply(pair.invert, inputs.low, block);
        if (record.outputSlope[0] <= kGivenSlopeLimit)
            inputs.slope = record.outputSlope[0];
        else if (span != 0.0)
            inputs.slope = kComputedSlopeDecades / span;
    }
    BuildGrayNegativeCurve(record, inputs, pair.invert, block);
    if ((flags & kNegNoStretch) == 0) StretchGrayNegativeCurve(record);
    if ((flags & kNegToneCurve) != 0) ApplyGrayToneCurve(record);
}

} // namespace

void ComputeNegativeCorrection(kroobject* negative, NegativeCorrection* correction,
                               LibraryContext* context) {
    if (correction == nullptr) RaiseError(kKroErrorBadArgument, context);
    const NegativeTableView table = ViewNegativeTable(negative, context);
    // Later steps change flags and densities before they can still raise, so they work on this
    // copy and the caller's record is assigned only at the very end.
    NegativeCorrection work = *correction;
    if ((work.flags & kNegGrey) != 0) {
        ComputeGreyNegativeCorrection(table, work, context);
    } else {
        // A black-and-white table is refused for the three-channel method; the grey method above
        // does not make this check.
        if (table.stimulusColorSpace == color_space::kBW) RaiseError(kKroErrorWrongClass, context);
        ComputeNegativeCorrectionCurves(table, work, context);
    }
    *correction = work;
}

void ReleaseNegativeCorrection(kroobject* negative, NegativeCorrection* correction,
                               LibraryContext* context) {
    if (negative == nullptr || negative->typeId != kTableTypeId || negative->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
    // The table's length is read here, so the negative itself must be released last. Measured
    // curves are released only for tables longer than the linear form, and a type id of 0 marks a
    // handle that holds nothing.
    if (correction != nullptr && TableDataOf(negative)->arraylength > kLinearNegativeLength) {
        if (correction->measuredCurve.typeId != 0)
            ReleaseObject(&correction->measuredCurve, context);
        if (correction->measuredCurveSecond.typeId != 0)
            ReleaseObject(&correction->measuredCurveSecond, context);
    }
    ReleaseObject(negative, context);
}

void SetNegativeCurveValues(kroobject* negative, float a, float b, float c, float d,
                            LibraryContext* context) {
    // The minimum length guarantees that entry 1 exists in the arrays written below. That entry is
    // where both correction methods look for the base density of a table that has one.
    ViewNegativeArrays(negative, kMeasuredNegativeMinLength, context); // entry 1 of each
    float* const* stimulus = TableDataOf(negative)->stimulusArrays;
    // The first value decides for all three channels; the second and third are stored without a
    // range check. Both bounds are exclusive, so passing 0 leaves the entries as they were.
    if (a > 0.0F && a < 5.0F) {
        stimulus[0][1] = a;
        stimulus[1][1] = b;
        stimulus[2][1] = c;
    }
    if (d > 0.0F && d < 5.0F) stimulus[3][1] = d;
    // Set even when neither range test passed and no entry was changed.
    TableDataOf(negative)->info.generalCodes[0] = 1;
}

} // namespace kro

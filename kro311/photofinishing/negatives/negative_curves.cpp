// Building, stretching and toning the correction curves. Every float-to-index conversion is
// guarded first, so curve values from any film description stay defined.
#include "kro311/photofinishing/negatives/negative_curves.h"

#include <algorithm>
#include <cmath>

#include "kro311/objects/tables/table_curves.h"
#include "kro311/photofinishing/negatives/negative_correction.h"
#include "kro311/transform/formulas/tone_functions.h"

namespace kro {

namespace {

// The input and output arrays of a curve both have this many nodes, so the last valid index is
// kNodes - 1, and an interpolation between nodes k and k + 1 may start no higher than 254.
constexpr int kNodes = kNegativeCurveNodes;
constexpr double kMaxLevel = 255.0;
// Channels 1-3 of the measured table, density in and exposure out.
constexpr TableChannelMask kMeasuredChannels = 7;
// Densities closer than this to a reference drop the middle stretch anchor.
constexpr float kMidDensityMargin = 0.1F;
// The fixed tone curve: knee points and slopes of its three segments.
constexpr float kToneShadowEnd = 15.0F;
// The segments meet at their ends: 15 * 2/3 = 10, then 10 + 225 * 1.0444444 = 245, then 245 + 15 *
// 2/3 = 255. Changing one of these values without the others leaves a jump in the curve or moves
// its end away from 255.
constexpr float kToneHighlightStart = 240.0F;
constexpr float kToneOuterSlope = 0.6666667F;
constexpr float kToneMiddleSlope = 1.0444444F;
constexpr float kToneShadowLevel = 10.0F;
constexpr float kToneHighlightLevel = 245.0F;

// A fixed point of the stretch: a curve output of in becomes out.
struct Anchor {
    double in;
    double out;
};

// Node k of the value v when v lies in 0..254 (the node just below it), else -1.
int NodeBelow(double v) {
    // The comparison fails for NaN, so the conversion to int sees only values it can hold. At 255
    // and above there is no node to move, which keeps the last input node at 255.
    return v >= 0.0 && v < kMaxLevel ? int(v) : -1;
}

float ClampToLevels(double v) {
    // Written as a negation so that NaN gives 0 as well.
    if (!(v > 0.0)) return 0.0F;
    return float(std::min(v, kMaxLevel));
}

// 255 10^(-u) of a knee-free or compressed exposure distance u; negatives to 0, and above 255
// to 255 when the record is not stretched later.
float EncodeExposure(double distance, uint32_t flags) {
    // Distance 0 encodes as 255 and distance 1 as 25.5. A negative distance, an exposure beyond
    // the upper one, goes above 255: -0.1 gives about 321. Without kNegNoStretch that excess is
    // kept, so the stretch can still tell such values apart when it takes its anchors.
    double out = kMaxLevel * PowerOfTen(-distance);
    if (!(out >= 0.0)) out = 0.0;
    if ((flags & kNegNoStretch) != 0 && out > kMaxLevel) out = kMaxLevel;
    return float(out);
}

struct Knee {
    bool on = false;
    double a = 0.0;
    double b = 0.0;
};

// Turns the knee point into distances: a is where the knee exposure lies below the upper exposure,
// b the distance that encodes as kneeLevel. A kneeLevel of 25.5 gives b = log10(10) = 1. With the
// knee on, slope must not be zero and kneeLevel must be positive.
Knee KneeOf(const NegativeCorrection& record, double upperExposure, double kneeExposure,
            double slope) {
    Knee knee;
    knee.on = (record.flags & kNegKnee) != 0;
    if (knee.on) {
        knee.a = (upperExposure - kneeExposure) / slope;
        knee.b = std::log10(kMaxLevel / record.kneeLevel);
    }
    return knee;
}

// The distance is 0 at the upper exposure and, for a positive slope, grows as x falls. The knee
// works on this distance, before encoding, so it bends the curve on the logarithmic scale.
double Distance(const Knee& knee, double upperExposure, double x, double slope) {
    const double u = (upperExposure - x) / slope;
    return knee.on ? double(KneeCompress(u, knee.a, knee.b)) : u;
}

double Inverse(CurveFunction inverse, double y, const double* block) {
    double x = 0.0;
    return *inverse(y, &x, block);
}

// Entries below the lower anchor take its output, from the upper anchor on its output, between
// them the line through the anchors (and the middle one when given).
void RemapCurve(float* curve, Anchor lower, const Anchor* middle, Anchor upper) {
    // Anchors that share an input leave no line to draw: the curve stays as built.
    if (upper.in == lower.in) return;
    // A middle anchor on either end would make one of the two segments zero wide and the division
    // below would fail.
    if (middle != nullptr && (middle->in == lower.in || middle->in == upper.in)) return;
    for (int i = 0; i < kNodes; ++i) {
        const double r = curve[i];
        double v;
        if (r < lower.in)
            v = lower.out;
        else if (r >= upper.in)
            v = upper.out;
        else {
            // The middle anchor replaces the far end for outputs below it and the near end for the
            // rest. With anchors 50 to 0, 100 to 170 and 200 to 255, an output of 75 becomes 25 *
            // 170 / 50 = 85 and one of 150 becomes 170 + 50 * 85 / 100 = 212.5.
            Anchor from = lower, to = upper;
            if (middle != nullptr) (r < middle->in ? to : from) = *middle;
            v = from.out + (r - from.in) * (to.out - from.out) / (to.in - from.in);
        }
        curve[i] = ClampToLevels(v);
    }
}

float ToneOf(const NegativeCorrection& record, float f) {
    if ((record.flags & kNegToneNodes) == 0) {
        if (f < kToneShadowEnd) return f * kToneOuterSlope;
        if (f < kToneHighlightStart)
            return kToneShadowLevel + (f - kToneShadowEnd) * kToneMiddleSlope;
        return kToneHighlightLevel + (f - kToneHighlightStart) * kToneOuterSlope;
    }
    if (f > 255.0F) return 255.0F;
    const float inputs[5] = {0.0F, 63.75F, 127.5F, 191.25F, 255.0F};
    const float outputs[5] = {0.0F, record.toneNodes[0], record.toneNodes[1], record.toneNodes[2],
                              255.0F};
    int k = 0;
    // Stops at k = 3, so an input of 255 uses the last segment and k + 1 stays inside the arrays.
    // For f = 100 the loop ends at k = 1; with toneNodes 50 and 130 at that segment's ends the
    // result is 50 + 36.25 * 80 / 63.75, about 95.5.
    while (k < 3 && f >= inputs[k + 1])
        ++k;
    return outputs[k] +
           (f - inputs[k]) * (outputs[k + 1] - outputs[k]) / (inputs[k + 1] - inputs[k]);
}

} // namespace

// One number sets either gain or gamma; the other keeps its neutral 1.0.
DensityShape DensityShapeOf(uint32_t flags, float gradation) {
    DensityShape shape;
    if ((flags & kNegGradationIsGamma) != 0)
        shape.gamma = gradation;
    else
        shape.gain = gradation;
    return shape;
}

float KneeCompress(double u, double a, double b) {
    // Distances below a are scaled by b / a, those from a on are shifted by b - a, and both give b
    // at a, so the curve has no jump. With a = 0.2 and b = 0.1, 0.1 becomes 0.05 and 0.5 becomes
    // 0.4. When a is 0 the shift is used, which avoids the division.
    return float(u < a && a != 0.0 ? b * u / a : b + u - a);
}

// The node is found from the integer part of v, without a search. This relies on input node k
// holding k or a value between k and k + 1, as the builders leave it. NaN fails both tests and
// starts at node 0.
double LookupCurve(const float* in, const float* out, double v) {
    int k = 0;
    if (v >= 254.0)
        k = 254;
    else if (v > 0.0)
        k = int(v);
    const double step = double(in[k + 1]) - in[k];
    // A moved input node can round to the value of the next one when stored as float, which leaves
    // a step of zero.
    if (step == 0.0) return out[k];
    return out[k] + (v - in[k]) * (double(out[k + 1]) - out[k]) / step;
}

void BuildModelNegativeCurves(NegativeCorrection& record, const NegativeCurveRange& range,
                              CurveFunction inverse, const double (*blocks)[8]) {
    record.curveLength = kNodes;
    // The knee is worked out from channel 1 and used for all three channels, so equal distances
    // are compressed equally.
    const Knee knee = KneeOf(record, range.upperExposure[1],
                             Inverse(inverse, record.kneeDensity, blocks[1]), range.slope[1]);
    for (int i = 0; i < kNodes; ++i) {
        for (int c = 0; c < 3; ++c) {
            record.inputCurves[c][i] = float(i);
            float d = float(DensityFromValue(i, range.minimum[c], range.maximum[c],
                                             range.shape[c].gain, range.shape[c].gamma));
            // Densities are limited before the inversion, so the curve is flat beyond the computed
            // range.
            if (d < range.computedMinimum[c])
                d = range.computedMinimum[c];
            else if (d > range.computedMaximum[c])
                d = range.computedMaximum[c];
            const double x = Inverse(inverse, d, blocks[c]);
            record.outputCurves[c][i] = EncodeExposure(
                Distance(knee, range.upperExposure[c], x, range.slope[c]), record.flags);
        }
    }
    // The density limit is usually reached between two whole scan values. The input node just
    // below that point is moved onto it: a limit at 40.3 makes input node 40 read 40.3, while its
    // output stays. LookupCurve then interpolates from the moved node.
    for (int c = 0; c < 3; ++c) {
        const double v =
            ValueFromDensity(range.computedMaximum[c], range.minimum[c], range.maximum[c],
                             range.shape[c].gain, range.shape[c].gamma);
        const int k = NodeBelow(v);
        if (k >= 0) record.inputCurves[c][k] = float(v);
    }
}

void MeasuredExposures(NegativeCorrection& record, bool spline, const float density[3],
                       float exposure[3]) {
    // The table works on four channels; the fourth is passed as 0 and left out by the mask.
    float stimulus[4] = {0.0F, 0.0F, 0.0F, 0.0F};
    float response[4] = {density[0], density[1], density[2], 0.0F};
    if (spline)
        EvaluateTableSpline(&record.measuredCurve, &record.measuredCurveSecond, stimulus, response,
                            kMeasuredChannels);
    else
        EvaluateTableLinear(&record.measuredCurve, stimulus, response, kMeasuredChannels);
    for (int c = 0; c < 3; ++c)
        exposure[c] = stimulus[c];
}

// Exposure distances are encoded directly here, without Distance and EncodeExposure: the knee has
// no effect, and values are held to 0..255 even when a stretch follows.
void BuildMeasuredNegativeCurves(NegativeCorrection& record, const NegativeCurveRange& range,
                                 bool spline) {
    record.curveLength = kNodes;
    for (int i = 0; i < kNodes; ++i) {
        float density[3], exposure[3];
        for (int c = 0; c < 3; ++c) {
            record.inputCurves[c][i] = float(i);
            float d = float(DensityFromValue(i, range.minimum[c], range.maximum[c],
                                             range.shape[c].gain, range.shape[c].gamma));
            // std::clamp requires the computed minimum not to exceed the computed maximum.
            density[c] = std::clamp(d, range.computedMinimum[c], range.computedMaximum[c]);
        }
        // The table takes the three densities of a node together, so the exposures come after the
        // loop over the channels.
        MeasuredExposures(record, spline, density, exposure);
        for (int c = 0; c < 3; ++c)
            record.outputCurves[c][i] = ClampToLevels(
                kMaxLevel * PowerOfTen((exposure[c] - range.upperExposure[c]) / range.slope[c]));
    }
}

void BuildGrayNegativeCurve(NegativeCorrection& record, const GreyCurveInputs& inputs,
                            CurveFunction inverse, const double* block) {
    record.curveLength = kNodes;
    // The exposure of the highest density is the reference, so without a knee that density encodes
    // as 255.
    const double upper = Inverse(inverse, inputs.high, block);
    const Knee knee =
        KneeOf(record, upper, Inverse(inverse, record.kneeDensity, block), inputs.slope);
    for (int i = 0; i < kNodes; ++i) {
        record.inputCurves[0][i] = float(i);
        float d = float(
            DensityFromValue(i, inputs.dmin, inputs.dmax, inputs.shape.gain, inputs.shape.gamma));
        if (d > inputs.high) d = inputs.high;
        if (d < inputs.low) d = inputs.low;
        const double x = Inverse(inverse, d, block);
        record.outputCurves[0][i] =
            EncodeExposure(Distance(knee, upper, x, inputs.slope), record.flags);
    }
    // As in the model curves, the input node below the scan value of the upper density limit moves
    // onto that value.
    const double v = ValueFromDensity(inputs.high, inputs.dmin, inputs.dmax, inputs.shape.gain,
                                      inputs.shape.gamma);
    const int k = NodeBelow(v);
    if (k >= 0) record.inputCurves[0][k] = float(v);
}

void StretchNegativeCurves(NegativeCorrection& record) {
    const uint32_t flags = record.flags;
    const float* high =
        (flags & kNegPresetHigh) != 0 ? record.presetHighDensity : record.highDensity;
    const float* low = record.lowDensity;
    bool useMiddle = (flags & kNegMidDensity) != 0;
    // A single channel with too little room drops the middle anchor for all three: a low density
    // of 0.2 and a middle of 0.28 are enough.
    for (int c = 0; c < 3 && useMiddle; ++c)
        if (record.midDensity[c] - low[c] < kMidDensityMargin ||
            high[c] - record.midDensity[c] < kMidDensityMargin)
            useMiddle = false;
    useMiddle = useMiddle && (flags & (kNegUpperPerChannel | kNegLowerPerChannel)) != 0;
    double rL[3], rH[3], rM[3];
    for (int c = 0; c < 3; ++c) {
        // ValuesForDensities: the stored gradation, kNegUnitGradation does not apply.
        const DensityShape shape = DensityShapeOf(flags, record.gradation[c]);
        auto lookup = [&](float density) {
            const double v = ValueFromDensity(density, record.presetDensityMin[c],
                                              record.presetDensityMax[c], shape.gain, shape.gamma);
            return LookupCurve(record.inputCurves[c], record.outputCurves[c], v);
        };
        // All anchors are read before a curve is changed, so the common ones come from the curves
        // as built.
        rL[c] = lookup(low[c]);
        rH[c] = lookup(high[c]);
        rM[c] = useMiddle ? lookup(record.midDensity[c]) : 0.0;
    }
    const double maxH = std::max({rH[0], rH[1], rH[2]});
    const double minL = std::min({rL[0], rL[1], rL[2]});
    // Middle anchors scale by the common span: without one nothing is stretched.
    if (useMiddle && maxH == minL) return;
    for (int c = 0; c < 3; ++c) {
        // Common anchors map the three channels by one line and keep their differences. With minL
        // = 10 and maxH = 250, a channel whose own upper value is 240 reaches 230 * 255 / 240,
        // about 244, where an anchor of its own would take it to 255.
        const Anchor upper{(flags & kNegUpperPerChannel) != 0 ? rH[c] : maxH, kMaxLevel};
        const Anchor lower{(flags & kNegLowerPerChannel) != 0 ? rL[c] : minL, 0.0};
        const Anchor middle{rM[c], rM[c] * kMaxLevel / (maxH - minL)};
        RemapCurve(record.outputCurves[c], lower, useMiddle ? &middle : nullptr, upper);
    }
}

void StretchGrayNegativeCurve(NegativeCorrection& record) {
    float* curve = record.outputCurves[0];
    // Moves the last node to 0 while 255 stays in place. With a last node of 51, w is 204 and an
    // output of 153 becomes 255 - 102 * 255 / 204 = 127.5. The last node is read here, before the
    // loop overwrites it.
    const float w = 255.0F - curve[kNodes - 1];
    // NaN, or a last node above 254, leaves the curve as built; dividing by so small a w would
    // blow up its differences.
    if (!(w >= 1.0F)) return;
    for (int i = 0; i < kNodes; ++i)
        curve[i] = 255.0F - (255.0F - curve[i]) * 255.0F / w;
}

void ApplyToneCurve(const NegativeCorrection& record, float* values, int count) {
    // Works in place, so a second call would apply the tone curve twice.
    for (int i = 0; i < count; ++i)
        values[i] = ToneOf(record, values[i]);
}

void ApplyToneCurves(NegativeCorrection& record) {
    for (float* curve : record.outputCurves)
        ApplyToneCurve(record, curve, kNodes);
}

void ApplyGrayToneCurve(NegativeCorrection& record) {
    // The grey method keeps its one curve in channel 0; the other two are not touched.
    ApplyToneCurve(record, record.outputCurves[0], kNodes);
}

} // namespace kro

// The auto tone correction: the tone LUT set (or, for some colour images, a colour-adjustment
// transform carrying the tone curve), highlight points against a colour cast, and the
// selective colour nodes; and their application to a target image.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kro311/analysis/autotone/auto_tone.h"
#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/transform/luts/lut_set.h"
#include "kro311/transform/selective/hls252.h"
#include "kro311/transform/selective/selective_color.h"
#include "kro311/transform/transform.h"
#include "kro311/transform/transform_dispatch.h"

namespace kro {

namespace {

// Turns the analysis of a source image into corrections and runs them on a target.
// ComputeAutoToneCorrection drops the earlier corrections, then BuildCorrections makes an identity
// tone LUT, analyses the source, writes the tone curve and highlight points, and collects colour
// nodes in the record through UpdateSCCNode. The nodes become one selective colour transform at
// the end, so all of them must be added before it is made. ApplyAutoToneCorrection later runs the
// LUT from source to target and the transforms in place on the target.
constexpr uint32_t kToneCurveKind = 2;
constexpr int32_t kNeutralCastMinimum = 11; // castStrength from which the balance nodes come
// The grey target of a hue node has chroma 0, so this minimum keeps the node's source colour apart
// from its target.
constexpr int32_t kHueNodeMinChroma = 10;
// The neutral-balance and hue nodes reach 30 degrees of hue; the skin node 80.
constexpr double kNodeHueWidth = 30.0, kNodeWidthP8 = 30.0, kNodeWidthP9 = 100.0;
constexpr double kSkinHueWidth = 80.0, kSkinWidthP8 = 128.0, kSkinWidthP9 = 128.0;
// Hue counted in 252 steps to the circle, so 15 is about 21 degrees.
constexpr int32_t kSkinTargetHue = 15;

// The parameter records of a node; records 3 and 7 stay 0. Column 0 is the node's width.
constexpr float kNodeRecordTails[2][7] = {{0.25f, 0.1f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f},
                                          {0.0f, 1.0f, 0.5f, 0.5f, 0.75f, 0.1f, 0.0f}};

void CreateToneLut(kroobject* autoTone, AutoToneRecord& record, bool colour) {
    const uint32_t kinds[4] = {kToneCurveKind, kToneCurveKind, kToneCurveKind, kToneCurveKind};
    // Channel 0 carries the tone curve; channels 1 to 3 are two-point lines, one for each colour,
    // used later against a cast. A grey set has channel 0 alone.
    const int32_t counts[4] = {kToneCurvePoints, 2, 2, 2};
    AutoToneLut& lut = record.toneLut;
    LutSetAddresses addresses;
    addresses.stimulus = &lut.stimulus;
    addresses.response = &lut.response;
    addresses.changed = &lut.changed;
    if (CreateLutSet(autoTone, &lut.handle, colour ? color_space::kRGB : color_space::kGray,
                     colour ? 3 : 0, kinds, counts, addresses, "auto tone lut",
                     "auto tone corr") != 0)
        RaiseError(kKroErrorNoMemory, autoTone->context);
    lut.present = 1;
    // Grey sets have no channels 1 to 3, hence the colour test in the loop condition.
    for (int32_t c = 1; colour && c < 4; ++c) {
        lut.stimulus[c][0] = lut.response[c][0] = 0.0f;
        lut.stimulus[c][1] = lut.response[c][1] = 255.0f;
    }
    // The identity, with points 255/16 apart: point 8 lies at 127.5 and point 16 at 255. Steps
    // switched off by the options therefore leave the tones unchanged.
    for (int32_t k = 0; k < kToneCurvePoints; ++k)
        lut.stimulus[0][k] = lut.response[0][k] = float(k * 255.0 / 16.0);
    for (int32_t c = 0; c < (colour ? 4 : 1); ++c)
        lut.changed[c] = 1;
}

// cum(k): the tone curve's output at the start of sixteenth k, 0..1.
double CumulativeIncrement(const ToneAnalysis& analysis, int32_t k) {
    double sum = 0.0;
    for (int32_t i = 0; i < k; ++i)
        sum += analysis.toneIncrements[i];
    return sum;
}

void CreateAdjustment(kroobject* autoTone, AutoToneRecord& record, const float* points) {
    AttributeArguments keys;
    keys.Word(kTransformFlavorKey).Int(kFlavorAdjustment);
    keys.Word(kAdjustCurveCountKey).Int(kToneCurvePoints);
    keys.Word(kAdjustCurvePointsKey).Pointer(points);
    AttributeList list = keys.List();
    // A failed creation raises: the tone curve would reach the image nowhere otherwise.
    CreateObject(autoTone, kTransformTypeId, &record.adjustment, &list);
    // The flag below is set only after this check, so a transform that was not made is never
    // released or run.
    if (record.adjustment.typeId != kTransformTypeId)
        RaiseError(kKroErrorNoMemory, autoTone->context);
    record.adjustmentPresent = 1;
}

void BuildToneCurve(kroobject* autoTone, AutoToneRecord& record, bool colour) {
    // The gamma is passed in whole thousandths, so 1.5 becomes 1500. The call fills the increments
    // and the adjustment decision that are read below.
    ComputeToneParameters(record, int32_t(record.gamma * 1000.0f),
                          (record.options & kAutoToneSkin) != 0);
    float points[kToneCurvePoints];
    for (int32_t k = 0; k < kToneCurvePoints; ++k)
        points[k] = float(CumulativeIncrement(record.analysis, k) * 255.0);
    // Here the adjustment transform carries the curve and the tone LUT keeps its identity.
    // Returning early matters: with the curve in both, the target would receive it twice.
    if (colour && (record.options & kAutoToneNoAdjustment) == 0 &&
        record.analysis.adjustmentEnable != 0) {
        if (record.adjustmentPresent == 0) CreateAdjustment(autoTone, record, points);
        return;
    }
    AutoToneLut& lut = record.toneLut;
    for (int32_t k = 0; k < kToneCurvePoints; ++k) {
        lut.stimulus[0][k] = float(k * 255.0 / 16.0);
        lut.response[0][k] = points[k];
    }
    lut.changed[0] = 1;
}

// Brings 8-bit colours to the 0..1 range UpdateSCCNode expects; it multiplies by 255 again when
// storing them.
void ScaledColour(const Rgb8& rgb, double out[3]) {
    out[0] = rgb.r / 255.0;
    out[1] = rgb.g / 255.0;
    out[2] = rgb.b / 255.0;
}

// Highlight points against the cast, and two nodes that pull the cast light greys to grey.
void AddNeutralBalance(AutoToneRecord& record) {
    double x[3];
    for (int32_t c = 0; c < 3; ++c) {
        // The ratios are percentages. A ratio of 92 gives 0.92 and puts the top of that colour's
        // line at 234.6 instead of 255. The changed marks are still set from CreateToneLut, as the
        // set is not applied before the computation ends.
        x[c] = record.analysis.castRatios[c] / 100.0;
        record.toneLut.response[c + 1][1] = float(x[c] * 255.0);
    }
    // With ratios of 100, 95 and 90 the node at 0.8 takes the source (0.8, 0.76, 0.72) to the grey
    // (0.8, 0.8, 0.8).
    for (double level : {0.8, 0.9}) {
        const double source[3] = {level * x[0], level * x[1], level * x[2]};
        const double target[3] = {level, level, level};
        UpdateSCCNode(record, source, target, kNodeHueWidth, kNodeWidthP8, kNodeWidthP9);
    }
}

// Bright near-neutral colours of a used hue are moved to the grey of their lightness.
void AddHueNodes(AutoToneRecord& record) {
    for (const HueNode& node : record.analysis.hueNodes) {
        // A negative hue marks an unused entry.
        if (node.hue < 0) continue;
        const int32_t chroma = std::clamp(node.chroma, kHueNodeMinChroma, 255);
        const int32_t light = std::clamp(node.lightness, 0, 255);
        double source[3], target[3];
        ScaledColour(Hls252ToRgb(node.hue, chroma, light), source);
        ScaledColour(Hls252ToRgb(node.hue, 0, light), target);
        UpdateSCCNode(record, source, target, kNodeHueWidth, kNodeWidthP8, kNodeWidthP9);
    }
}

// The skin colour as the tone curve leaves it, moved towards a lighter, warmer skin tone.
void AddSkinNode(AutoToneRecord& record) {
    const ToneAnalysis& analysis = record.analysis;
    // Kept within 1..255, the lightness divided by 16 gives a sixteenth from 0 to 15.
    const int32_t l0 = std::clamp(analysis.skinLightness, 1, 255);
    const int32_t at = l0 / 16;
    // Interpolates the tone curve linearly inside its sixteenth. Lightness 100 is sixteenth 6 with
    // remainder 4, so the result is the sum of increments 0 to 5 plus a quarter of increment 6.
    const double curve = CumulativeIncrement(analysis, at) +
                         (at < kSixteenths ? analysis.toneIncrements[at] * (l0 % 16) / 16.0 : 0.0);
    int32_t m = int32_t(curve * 255.0);
    double source[3], target[3];
    ScaledColour(Hls252ToRgb(std::clamp(analysis.skinHue, 0, 252),
                             std::clamp(analysis.skinChroma, 0, 255), std::clamp(m, 0, 255)),
                 source);
    // The wanted lightness of skin, bent by the gamma: a gamma of 3.6 gives an exponent of 0.5 and
    // a result of 182.
    const auto t = int32_t(255.0 * std::pow(130.0 / 255.0, 1.8 / record.gamma));
    // Darker skin is raised by at most 30 percent and never beyond t. With t = 182, a value of 100
    // becomes 130 and 150 becomes 182, while 200 stays as it is.
    if (m < t) m = m <= t * 100 / 130 ? m * 130 / 100 : t;
    ScaledColour(Hls252ToRgb(kSkinTargetHue, std::clamp(analysis.skinLightness * 7 / 10, 0, 255),
                             std::clamp(m, 0, 255)),
                 target);
    UpdateSCCNode(record, source, target, kSkinHueWidth, kSkinWidthP8, kSkinWidthP9);
}

void CreateSelectiveNodes(kroobject* autoTone, AutoToneRecord& record) {
    SelectiveNodes& nodes = record.nodes;
    const float *base[4], *target[4], *stimulus[4], *response[4];
    // Nodes are stored by component, one array for each. Of the eight parameter arrays the first
    // four go in as stimulus and the last four as response.
    for (int32_t c = 0; c < 4; ++c) {
        base[c] = nodes.source[c];
        target[c] = nodes.target[c];
        stimulus[c] = nodes.parameters[c];
        response[c] = nodes.parameters[4 + c];
    }
    CreateSelectiveColorTransform(
        autoTone, &record.selectiveColor,
        {color_space::kRGB, color_space::kRGB, nodes.count, base, target, stimulus, response});
}

void BuildCorrections(kroobject* autoTone, AutoToneRecord& record) {
    const bool colour = record.sourceImage->channelCount == 3;
    // The LUT set comes first because the curve and the cast correction write into it, and the
    // analysis comes before both because they read its results.
    CreateToneLut(autoTone, record, colour);
    AnalyzeAutoToneImage(record.sourceImage, autoTone);
    if ((record.options & kAutoToneCurve) != 0) BuildToneCurve(autoTone, record, colour);
    if ((record.options & kAutoToneNeutralBalance) != 0 &&
        record.analysis.castStrength >= kNeutralCastMinimum)
        AddNeutralBalance(record);
    if ((record.options & kAutoToneHueNodes) != 0) AddHueNodes(record);
    if ((record.options & kAutoToneSkin) != 0 && record.analysis.skinWeight > 0)
        AddSkinNode(record);
    // Without nodes no transform is made, which agrees with a count of 0 meaning that there is
    // none to release or run.
    if (record.nodes.count <= 0) return;
    // Any failure inside the frame is reported as lack of memory; the raise then reaches
    // ComputeAutoToneCorrection, which resets the node count.
    if (!RunInFrame(autoTone->context, [&] { CreateSelectiveNodes(autoTone, record); }))
        RaiseError(kKroErrorNoMemory, autoTone->context);
}

} // namespace

void ComputeAutoToneCorrection(kroobject* autoTone) {
    LibraryContext* context = autoTone->context;
    AutoToneRecord& record = RequireAutoTone(autoTone);
    // The old corrections go before the source is checked, so a call without a source raises and
    // leaves none behind. Resetting the count also makes the new nodes start at index 0.
    if (record.nodes.count > 0) {
        ReleaseObject(&record.selectiveColor, context);
        record.nodes.count = 0;
    }
    if (record.toneLut.present != 0) {
        ReleaseObject(&record.toneLut.handle, context);
        record.toneLut.present = 0;
    }
    if (record.adjustmentPresent != 0) {
        ReleaseObject(&record.adjustment, context);
        record.adjustmentPresent = 0;
    }
    if (record.sourceImage == nullptr) RaiseError(kKroErrorBadArgument, context);
    // The bits are cleared in the record itself, so the options key answers the reduced set
    // afterwards.
    if (record.sourceImage->channelCount != 3) record.options &= ~kAutoToneColourOnlyOptions;
    // A failure releases every sub-object; the stretch set comes back at the next source.
    if (record.densityLut.present == 0) CreateDensityLut(autoTone, record);
    if (!RunInFrame(context, [&] { BuildCorrections(autoTone, record); })) {
        // The code is read before the releases and raised again after them, so the caller still
        // gets the cause of the failure.
        const int32_t code = ContextErrorCode(context);
        record.nodes.count = 0; // the nodes' transform was not made
        ReleaseAutoToneObjects(record, context);
        RaiseError(code, context);
    }
}

void UpdateSCCNode(AutoToneRecord& record, const double source[3], const double target[3],
                   double hueWidth, double widthP8, double widthP9) {
    SelectiveNodes& nodes = record.nodes;
    const int32_t n = nodes.count;
    // A node beyond the capacity is dropped with a message and the computation goes on with those
    // already stored, since writing it would run past the arrays.
    if (n < 0 || n >= kAutoToneMaxNodes) {
        std::fputs("/!Index out of range. (UpdateSCCNode)", stdout);
        return;
    }
    for (int32_t c = 0; c < 3; ++c) {
        nodes.source[c][n] = float(source[c] * 255.0);
        nodes.target[c][n] = float(target[c] * 255.0);
    }
    // RGB nodes use three components; the fourth is set to 0 so nothing from an earlier
    // computation remains in it.
    nodes.source[3][n] = nodes.target[3][n] = 0.0f;
    nodes.count = n + 1;
    if (hueWidth < 0.0) hueWidth += 360.0;
    // The hue width is turned from degrees into 252 steps and truncated: 30 degrees gives 21 and
    // 80 gives 56.
    const double widths[3] = {double(int32_t(hueWidth * 252.0 / 360.0)), widthP8, widthP9};
    for (int32_t group = 0; group < 2; ++group)
        for (int32_t w = 0; w < 3; ++w) {
            // Each node has its own stretch of kSccRecordFloats values in the array, starting with
            // the width and followed by seven fixed ones. Both groups receive the same widths and
            // differ only in that tail.
            float* at = nodes.parameters[4 * group + w] + kSccRecordFloats * n;
            at[0] = float(widths[w]);
            std::copy(std::begin(kNodeRecordTails[group]), std::end(kNodeRecordTails[group]),
                      at + 1);
        }
}

void ApplyAutoToneCorrection(kroobject* autoTone) {
    AutoToneRecord& record = RequireAutoTone(autoTone);
    // Nothing happens, and nothing is raised, while an image or the tone LUT is absent.
    if (record.sourceImage == nullptr || record.targetImage == nullptr ||
        record.toneLut.present == 0)
        return;
    // The tone tables would leave a target of another colour space alone, but the transforms
    // after them would still rewrite it: it is refused, as other unfit targets are.
    const ImageBufferDescriptor& source = *record.sourceImage;
    const ImageBufferDescriptor& target = *record.targetImage;
    if (target.colorSpace != source.colorSpace || target.channelCount != source.channelCount)
        RaiseError(kKroErrorBadArgument, autoTone->context);
    // This is the one step that reads the source. It has to come first even when the tone LUT is
    // the identity, because it fills the target that the later transforms rewrite in place.
    ApplyLutSet(&record.toneLut.handle, record.sourceImage, record.targetImage);
    if (record.adjustmentPresent != 0 && (record.options & kAutoToneNoAdjustment) == 0 &&
        record.analysis.adjustmentEnable != 0)
        ExecuteTransform(&record.adjustment, record.targetImage, record.targetImage);
    // Runs last, so the node colours are matched against the target after its tones have been
    // corrected.
    if (record.nodes.count >= 1)
        ExecuteTransform(&record.selectiveColor, record.targetImage, record.targetImage);
}

} // namespace kro

// The separation of one colour, of a tag's colour and of a tag's sample arrays.
#include "kro311/profilegen/separation/separation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/profilegen/held_object.h"
#include "kro311/profilegen/separation/curve_cubes.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "kro311/transform/formulas/tone_functions.h"

namespace kro {

namespace {

// Turns device colours into separated inks, for one colour or a whole sample array.
// SeparateOneColor is the core: it blends near-neutrals onto the grey balance, passes the
// lightness found there to the black generation as its target, and applies the output curves last.
// Small arrays go through it sample by sample; large ones go through a grid whose nodes call it on
// demand, except HexaChrome arrays, which then get the output curves alone. All steps share one
// SeparationSettings, which must outlive any grid built on it.
constexpr double kSeparationPi = 3.14159265358979323846;
// Chroma (per unit of the grey's own round-trip error, plus one) from which a colour is left
// out of the grey blending.
constexpr double kGreyBlendChroma = 6.0;
// Below these the power curves give 0.
constexpr double kPowerFloor = 0.0001;
// Black amounts at or below this generate no black.
constexpr double kLeastBlack = 0.001;
// The chromatic spread (per percent of ink distance) that strengthens the chromatic part
// under black, and the scale of that distance.
constexpr double kSpreadGain = 0.000833;
// This is 1/80, so an ink distance of 80 percent already reaches the full spread of 1, where
// GenerateBlack caps it.
constexpr double kSpreadScale = 0.0125;
constexpr int kBlackHalvings = 8;

using Inks = std::array<double, kMaxSeparationInks>;

// The colour's Lab through the tag, mapped onto the black..white lightness range.
std::array<float, 3> MappedLabOf(const SeparationSettings& s, const Inks& c) {
    float inks[kMaxSeparationInks];
    for (int32_t i = 0; i < s.inkCount; ++i)
        inks[i] = float(c[size_t(i)]);
    float lab[kColorTagResultFloats];
    SeparationDeviceToLab(s, inks, lab);
    MapSeparationLightness(s, lab);
    return {lab[0], lab[1], lab[2]};
}

double MappedLightnessOf(const SeparationSettings& s, const Inks& c) {
    return MappedLabOf(s, c)[0];
}

// How far the device misses the neutral of lightness L: the chroma of the neutral taken to the
// device and back.
double GreyRoundTripError(const SeparationSettings& s, float l) {
    const float lab[3] = {l, 0.0f, 0.0f};
    float inks[kMaxSeparationInks + kColorTagResultFloats] = {};
    SeparationLabToDevice(s, lab, inks);
    float back[kColorTagResultFloats];
    SeparationDeviceToLab(s, inks, back);
    MapSeparationLightness(s, back);
    // With a back at 3 and b at 4 the error is 5, and BlendTowardsGrey then widens its chroma
    // limit from 6 to 6 * (5 + 1) = 36.
    return std::sqrt(double(back[1]) * back[1] + double(back[2]) * back[2]);
}

int32_t LeastOfThree(const double* m) {
    int32_t k = 0;
    // The start lies above the percent range, so the first ink normally replaces it. Equal values
    // keep the lower index: 40, 30, 30 answers 1.
    double least = 200.0;
    for (int32_t i = 0; i < 3; ++i)
        if (m[i] < least) {
            least = m[i];
            k = i;
        }
    return k;
}

// Near-neutral colours blended onto the grey balance of their lightness; answers that lightness.
double BlendTowardsGrey(const SeparationSettings& s, Inks& c) {
    const std::array<float, 3> lab = MappedLabOf(s, c);
    double chroma = 0.0, hue = 0.0;
    LabToLch(lab[1], lab[2], &chroma, &hue);
    // A negative lightness counts as 0, which keeps the darkness given to the grey balance at or
    // below 100.
    const double lm = lab[0] >= 0.0f ? lab[0] : 0.0;
    const double limit = kGreyBlendChroma * (GreyRoundTripError(s, lab[0]) + 1.0);
    const double t = chroma < limit ? chroma / limit : 1.0;
    // The weight of the colour rises from 0 at the neutral axis to 1 at the limit, slowly at
    // first. Chroma 3 at limit 6 gives t 0.5 and w about 0.29, so about 71 percent comes from the
    // grey balance.
    const double w = 1.0 - std::cos(t * kSeparationPi / 2.0);
    double grey[kMaxSeparationInks];
    s.grey.Forward(100.0 - lm, grey);
    // Black is blended like the other inks, so GenerateBlack starts from the blended black.
    for (int32_t i = 0; i < s.inkCount; ++i)
        c[size_t(i)] = w * double(float(c[size_t(i)])) + (1.0 - w) * grey[i];
    return lm;
}

// Chromatic inks of the grey part under black amount b, plus the chromatic part spread.
void ChromaticUnderBlack(const double* grey, const double* d, double b, double spread, Inks& c) {
    // Black replaces the grey part in proportion, while the chromatic part grows slightly. With b
    // 50 and spread 1, u is 0.5 and v about 1.042, so grey 40 and chromatic 20 give 20 + 20.8 =
    // 40.8. Black itself is left alone.
    const double u = 1.0 - b / 100.0;
    const double v = 1.0 + kSpreadGain * b * spread;
    for (int32_t i = 0; i < 3; ++i)
        c[size_t(i)] = grey[i] * u + d[i] * v;
}

// Splits C, M and Y into a grey and a chromatic part, reads the black amount from a curve, thins
// the grey part by it, and then searches for the black that brings the colour down to lightness
// lm. The inks change in place, and each step builds on the ones before it.
void GenerateBlack(const SeparationSettings& s, double lm, Inks& c) {
    const double f = 1.0 - lm * 0.01;
    // A lightness of 100 or more makes f zero or negative; g is then 0, which also brings the
    // black cap below to 0.
    const double g = f < kPowerFloor ? 0.0 : ApplyGamma(f, 1.0, 0.5);
    double m[kMaxSeparationInks];
    s.grey.Inverse(c.data(), m);
    double grey[kMaxSeparationInks];
    // The ink with the least equivalent darkness limits how much grey the colour contains; the
    // balance at that darkness gives the grey part.
    s.grey.Forward(m[LeastOfThree(m)], grey);
    // The colour's own black goes along, because the Skeleton branch copies all four grey values
    // when it measures lightness.
    grey[3] = c[3];
    double d[3];
    for (int32_t i = 0; i < 3; ++i) {
        d[i] = c[size_t(i)] - grey[i];
        // Where the balance asks for more ink than the colour has, the grey part is lowered to
        // fit, so grey plus d still adds up to the ink: ink 30 against grey 32 becomes grey 30 and
        // d 0.
        if (d[i] < 0.0) {
            d[i] = 0.0;
            grey[i] = c[size_t(i)];
        }
    }
    const double spread =
        std::min(1.0, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * kSpreadScale);
    // Only the third curve uses this damping. A spread of 0.5 gives q about 0.41, so strongly
    // coloured inks get less black than neutral ones.
    const double q = 1.0 - (spread < kPowerFloor ? 0.0 : std::pow(spread, 0.75));
    // The curve is read at the ink the settings fixed, not at the colour's own least ink.
    const float at = float(grey[s.limitingInk]);
    const double b = s.modifier == black_modifier::kThirdCurve
                         ? q * EvaluateCurve(&s.blackCurveBank[2], at)
                         : EvaluateCurve(&s.blackCurveBank[0], at);
    // Leaving here keeps the blended inks, including any black they already have; the ink limits
    // below are not applied. The negated test also catches a result that is not a number.
    if (!(b > kLeastBlack)) return;
    // Light colours use the curve's amount nearly in full, dark ones move towards blackRatio times
    // it. With b 60, lm 30 and ratio 0.5 this is 18 + 21 = 39.
    const double b1 = b * (1.0 - f) + double(s.blackRatio) * f * b;
    ChromaticUnderBlack(grey, d, b1, spread, c);
    // More black means less grey ink, so the search raises the amount between b1 and 100 until C,
    // M and Y come down to the budget. Each try rebuilds the three inks from grey and d, so errors
    // do not add up.
    if (c[0] + c[1] + c[2] > s.cmyBudget) {
        double lo = b1, hi = 100.0;
        for (int k = 0; k < kBlackHalvings; ++k) {
            const double mid = (lo + hi) / 2.0;
            ChromaticUnderBlack(grey, d, mid, spread, c);
            if (c[0] + c[1] + c[2] > s.cmyBudget)
                lo = mid;
            else
                hi = mid;
        }
    }
    if (s.modifier == black_modifier::kSkeleton) {
        // The grey part is measured before black thins it, with any inks past the fourth kept from
        // the colour. Its darkness picks the Skeleton black, which becomes the lower end of the
        // lightness search.
        Inks greyInks = c;
        std::copy(grey, grey + 4, greyInks.begin());
        const double lg = MappedLightnessOf(s, greyInks);
        c[3] = EvaluateCurve(&s.blackCurveBank[1], float(100.0 - lg));
    }
    const double kmax = double(s.maxBlack) * g;
    const double room = double(s.totalInkLimit) - c[0] - c[1] - c[2];
    // Black is held by the smaller of two limits. With totalInkLimit 300, C, M and Y summing to
    // 250 and kmax 76, the room of 50 wins; a negative room becomes 0.
    const double kcap = std::max(0.0, kmax < room ? kmax : room);
    if (c[3] >= kcap) {
        c[3] = kcap;
        return;
    }
    // Black goes no higher than the colour's lightness needs.
    double lo = c[3], hi = kcap;
    // A try that is dark enough lowers the upper end, one that is too light raises the lower end.
    for (int k = 0; k < kBlackHalvings; ++k) {
        const double mid = (lo + hi) / 2.0;
        c[3] = mid;
        if (MappedLightnessOf(s, c) <= lm)
            hi = mid;
        else
            lo = mid;
    }
    // The upper end is the least amount found dark enough, or the cap if none was, so the result
    // errs towards dark.
    c[3] = hi;
}

// Empty slots must be skipped, since EvaluateCurve answers 0 for them and would wipe the ink out.
void ApplyOutputCurves(const SeparationSettings& s, double* c) {
    for (int32_t i = 0; i < s.inkCount; ++i)
        if (HoldsCurve(s.outputCurveBank[i]))
            c[i] = EvaluateCurve(&s.outputCurveBank[i], float(c[i]));
}

void RequireFloatSamples(const ArrayDescriptor* samples, int32_t channels,
                         LibraryContext* context) {
    // An array of no samples passes. The pointer table is tested before the loop reads its
    // entries, and channels past the required ones are not looked at.
    if (samples == nullptr || samples->channels < channels || samples->sampleType != kArrayFloat ||
        samples->channelPointers == nullptr || samples->samples < 0 || samples->stride < 1)
        RaiseError(kKroErrorBadArgument, context);
    for (int32_t c = 0; c < channels; ++c)
        if (samples->channelPointers[c] == nullptr) RaiseError(kKroErrorBadArgument, context);
}

float& SeparationSampleAt(ArrayDescriptor* samples, int32_t channel, int64_t sample) {
    // The stride counts floats, not bytes: with stride 4, sample 3 is float 12. The 64-bit index
    // keeps the product from being computed in 32 bits.
    return static_cast<float*>(samples->channelPointers[channel])[sample * samples->stride];
}

// One sample of four signed channels: opened into six inks, separated or only through the output
// curves, and folded back.
void SeparateHexaChromeSample(ArrayDescriptor* samples, int64_t i, SeparationSettings* s,
                              bool outputCurvesOnly) {
    float channels[4];
    for (int32_t c = 0; c < 4; ++c)
        channels[c] = SeparationSampleAt(samples, c, i);
    float inks[6];
    OpenHexaChromeChannels(channels, inks);
    double values[kMaxSeparationInks] = {};
    for (int32_t k = 0; k < 6; ++k)
        values[k] = inks[k];
    if (outputCurvesOnly)
        ApplyOutputCurves(*s, values);
    else
        SeparateOneColor(values, values, s);
    for (int32_t k = 0; k < 6; ++k)
        inks[k] = float(values[k]);
    FoldHexaChromeInks(inks, channels);
    for (int32_t c = 0; c < 4; ++c)
        SeparationSampleAt(samples, c, i) = channels[c];
}

void SeparateSampleBySample(ArrayDescriptor* samples, SeparationSettings* s, bool hexaChrome,
                            LibraryContext* context) {
    ProgressPhase phase;
    // The total is at least 1, so an empty array does not begin a phase of zero steps.
    BeginProgress(&phase, std::max(samples->samples, 1), context);
    for (int64_t i = 0; i < samples->samples; ++i) {
        if (hexaChrome) {
            SeparateHexaChromeSample(samples, i, s, false);
        } else {
            double values[kMaxSeparationInks] = {};
            for (int32_t c = 0; c < s->inkCount; ++c)
                values[c] = SeparationSampleAt(samples, c, i);
            SeparateOneColor(values, values, s);
            for (int32_t c = 0; c < s->inkCount; ++c)
                SeparationSampleAt(samples, c, i) = float(values[c]);
        }
        StepProgress(context);
    }
    EndProgress(&phase, context);
}

void SeparateNode(const double* in, double* out, void* settings) {
    SeparateOneColor(in, out, static_cast<SeparationSettings*>(settings));
}

// A grid of nine nodes per axis over 0..100 whose nodes are separated when first reached.
void BuildArraySeparationCube(kroobject* owner, kroobject* cube, SeparationSettings* s) {
    const int32_t n = s->inkCount;
    // Nine nodes over 0..100 lie 12.5 percent apart. Four inks make 9^4 = 6561 nodes, half of
    // kArraySeparationCubeSamples.
    const std::vector<int32_t> sides(size_t(n), kArraySeparationCubeNodes);
    const std::vector<float> lo(size_t(n), 0.0f);
    const std::vector<float> hi(size_t(n), 100.0f);
    AttributeArguments keys;
    keys.Word(kCubeStimulusDimensionKey).Int(n).Word(kCubeResponseDimensionKey).Int(n);
    keys.Word(kCubeLutTypeKey).Word(kCubePlanar | kCubeLazyGrid);
    keys.Word(kCubeSidesKey).Int(n).Pointer(sides.data());
    keys.Word(kCubeLutLengthKey).Int(-1);
    keys.Word(kCubeStimulusMinimaKey).Int(n).Pointer(lo.data());
    keys.Word(kCubeStimulusMaximaKey).Int(n).Pointer(hi.data());
    keys.Word(kCubeResponseMinimaKey).Int(n).Pointer(lo.data());
    keys.Word(kCubeResponseMaximaKey).Int(n).Pointer(hi.data());
    // The cast drops the function's signature, so the compiler will not notice if SeparateNode
    // stops matching what the Cube calls.
    keys.Word(kCubeNodeFunctionKey).Pointer(reinterpret_cast<const void*>(&SeparateNode));
    // The Cube gets the bare pointer and hands it to SeparateNode during evaluation, so the
    // settings must stay alive until the Cube is gone.
    keys.Word(kCubeNodeFunctionDataKey).Pointer(s);
    AttributeList list = keys.List();
    CreateObject(owner, kCubeTypeId, cube, &list);
}

void SeparateThroughCube(ArrayDescriptor* samples, SeparationSettings* s, bool hexaChrome,
                         LibraryContext* context) {
    ProgressPhase phase;
    // Two steps in all: one inside the chosen branch and one after it, so a new branch must also
    // step once.
    BeginProgress(&phase, 2, context);
    if (hexaChrome) {
        // Large HexaChrome arrays only go through the output curves.
        StepProgress(context);
        for (int64_t i = 0; i < samples->samples; ++i)
            SeparateHexaChromeSample(samples, i, s, true);
    } else {
        HeldObject cube(context);
        BuildArraySeparationCube(s->tag, &cube.object, s);
        StepProgress(context);
        // The copied descriptor narrows the channel count without changing the caller's, but still
        // points at the same samples, so evaluation writes in place.
        ArrayDescriptor view = *samples;
        view.channels = s->inkCount;
        EvaluateObjectBuffers(&cube.object, 0, &view, &view);
    }
    StepProgress(context);
    EndProgress(&phase, context);
}

} // namespace

void SeparateOneColor(const double* in, double* out, SeparationSettings* s) {
    Inks c{};
    // All inputs are copied before any output is written, which is what lets in and out be the
    // same array. Going through float gives callers with doubles the same precision as float
    // samples.
    for (int32_t i = 0; i < s->inkCount; ++i)
        c[size_t(i)] = double(float(in[i]));
    // Coverage skips the blending and leaves the target at 0, so black ink is raised to its cap
    // unless the mapped lightness falls to 0 earlier.
    double lm = 0.0;
    if (!s->coverage) lm = BlendTowardsGrey(*s, c);
    if (s->blackGeneration) GenerateBlack(*s, lm, c);
    // The curves come last because the blending, the lightness search and the ink limits all work
    // on inks before the curves.
    ApplyOutputCurves(*s, c.data());
    for (int32_t i = 0; i < s->inkCount; ++i)
        out[i] = c[size_t(i)];
}

void SeparateTagInks(kroobject* tag, float* values) {
    if (!TagAsksForSeparation(tag)) return;
    LibraryContext* context = tag->context;
    if (ColorTagDataOf(tag)->signalSpace != color_space::kCMYK)
        RaiseError(kKroErrorBadArgument, context);
    SetContextErrorCode(context, 0);
    ScopedSeparationSettings settings(tag);
    SeparationSettings* s = settings.get();
    double c[kMaxSeparationInks] = {};
    for (int32_t i = 0; i < s->inkCount; ++i)
        c[i] = values[i];
    SeparateOneColor(c, c, s);
    for (int32_t i = 0; i < s->inkCount; ++i)
        values[i] = float(c[i]);
}

void SeparateTagInkArray(ArrayDescriptor* samples, kroobject* tag) {
    if (!TagAsksForSeparation(tag)) return;
    LibraryContext* context = tag->context;
    // The ink count is known only once the settings exist, so four channels are required first and
    // the full count after that.
    RequireFloatSamples(samples, 4, context);
    SetContextErrorCode(context, 0);
    ScopedSeparationSettings settings(tag);
    SeparationSettings* s = settings.get();
    const bool hexaChrome = s->deviceSpace == color_space::kHexaChrome && s->inkCount >= 6;
    // HexaChrome is exempt because its six inks travel in four signed channels, which the first
    // check already covers.
    if (!hexaChrome) RequireFloatSamples(samples, s->inkCount, context);
    if (samples->samples < kArraySeparationCubeSamples)
        SeparateSampleBySample(samples, s, hexaChrome, context);
    else
        SeparateThroughCube(samples, s, hexaChrome, context);
}

} // namespace kro

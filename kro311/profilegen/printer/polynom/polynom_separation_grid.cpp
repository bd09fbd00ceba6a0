// The polynom path's PCS side: the Luv grid of the separation with its shaping curves, and the
// lightness Cubes between the device's black..white and 0..100 in both directions.
#include <array>
#include <cmath>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/arrays/array_appliers.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/printer/printer_table_builder.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/formulas/tone_functions.h"
#include "kro311/transform/pointops/parameter_point_functions.h"
#include "kro311/transform/pointops/point_ops.h"

namespace kro {

namespace {

constexpr int32_t kGridOutputs = 5;
constexpr uint32_t kGridInfoCode = 2;
constexpr int32_t kShapingEntries = 65;
// The shaping curves' a* and b* switch branches at the middle entry.
constexpr int32_t kShapingMiddle = 33;
constexpr double kLightnessShaping = 1.5;

// The numbers are intervals between nodes, not nodes; the axis counts are taken from the index
// lists made from them. A higher chroma shaping crowds the a* and b* nodes more towards neutral,
// and 1.0 spaces them evenly.
struct QualityGrid {
    uint32_t code;
    int32_t lightnessIntervals;
    int32_t chromaIntervals;
    double chromaShaping;
};
constexpr QualityGrid kQualityGrids[] = {
    {kLowQuality, 8, 8, 1.0},    {kMediumQuality, 16, 8, 1.0},     {kRegularQuality, 16, 16, 1.0},
    {kHighQuality, 32, 16, 1.3}, {kExcellentQuality, 32, 32, 1.3},
};

// A code outside the five has no grid of its own: it gets the regular one.
const QualityGrid& GridOfQuality(uint32_t code) {
    for (const QualityGrid& grid : kQualityGrids)
        if (grid.code == code) return grid;
    // The fallback is found by position, so the regular row has to stay third in the table.
    return kQualityGrids[2];
}

// The polynomial grid's Lab curves run over the signed byte range of a* and b*.
constexpr float kPolynomLabMinima[3] = {0.0f, -128.0f, -128.0f};
constexpr float kPolynomLabMaxima[3] = {100.0f, 127.0f, 127.0f};

// Fills curves whose response side runs in even steps while the stimulus side carries the shaped
// values. The separation grid is then sent through them, which moves its nodes to where more
// precision is wanted.
void CreateShapingCurves(ColorTagData* d, kroobject* curves, const ShapingCurveRanges& r,
                         double g) {
    const uint32_t pcs = d->pcs2Signal.space;
    CreatePcsShapingCurves(d, curves, kShapingEntries, r.minima, r.maxima, kShapingCurvesInfoCode);
    TableData* t = TableDataOf(curves);
    const bool lab = IsLabLikeSpace(pcs);
    // Other spaces keep what CreatePcsShapingCurves wrote. sRGB goes through the loop but takes
    // none of the shaping, so it gets a straight line over its ranges.
    if (!lab && pcs != color_space::kSRGB) return;
    for (int32_t i = 0; i < kShapingEntries; ++i) {
        const double x = double(i) / (kShapingEntries - 1);
        for (int32_t c = 0; c < 3; ++c) {
            const double lo = r.minima[c], span = double(r.maxima[c]) - lo;
            t->responseArrays[c][i] = float(lo + x * span);
            double y = x;
            // Gives the dark colours more room: at x = 0.25 the stimulus is 0.125, so on a 0..100
            // range lightness 12.5 answers to 25.
            if (lab && c == 0) y = std::pow(x, kLightnessShaping);
            // Two mirrored halves around the middle, each raising a base that is not negative; a
            // negative base with a broken exponent would give NaN. With g = 1.3, x = 0.25 gives (1
            // - 0.406) / 2 = 0.297, nearer to neutral than 0.25. With g = 1 both halves return x.
            if (lab && c > 0)
                y = i < kShapingMiddle ? (1.0 - std::pow(1.0 - 2.0 * x, g)) / 2.0
                                       : (std::pow(2.0 * x - 1.0, g) + 1.0) / 2.0;
            t->stimulusArrays[c][i] = float(lo + y * span);
        }
    }
}

// One lightness Cube: L through the curve of `points` pairs, a* and b* passing.
struct LightnessCurve {
    // x and y hold the pairs of the lightness curve and must be of equal length, with at least two
    // points: the chroma ramps built beside them divide by the number of points less one.
    uint32_t infoCode;
    std::vector<float> x, y;
};

constexpr float kLabMinima[3] = {0, -128, -128};
constexpr float kLabMaxima[3] = {100, 127, 127};
constexpr int32_t kRampPoints = 256;
constexpr uint32_t kPairCurves = kCubeStageOn | kCubePlanar | kCubeCurvePairs;

// Builds a three-channel Cube whose stage holds one pair curve per channel. One length serves all
// the curves, so the chroma ramps take as many points as the lightness curve.
void MakeLightnessCube(kroobject* tag, kroobject* slot, const LightnessCurve& curve) {
    const int32_t points = int32_t(curve.x.size());
    std::array<std::vector<float>, 2> chroma;
    for (int32_t c = 0; c < 2; ++c) {
        // An even ramp from -128 to 127, used as both input and output of its channel, so a* and
        // b* come out as they went in. Two points give just the ends; 256 points give steps of 1.
        chroma[size_t(c)].resize(size_t(points));
        for (int32_t i = 0; i < points; ++i)
            chroma[size_t(c)][size_t(i)] =
                kLabMinima[c + 1] +
                float(i) * (kLabMaxima[c + 1] - kLabMinima[c + 1]) / (points - 1);
    }
    void* arrays[6] = {const_cast<float*>(curve.x.data()), chroma[0].data(), chroma[1].data(),
                       const_cast<float*>(curve.y.data()), chroma[0].data(), chroma[1].data()};
    AttributeArguments keys;
    keys.Word(kCubeStimulusDimensionKey).Int(3).Word(kCubeResponseDimensionKey).Int(3);
    keys.Word(kCubeItrcLengthKey).Int(points).Word(kCubeItrcTypeKey).Word(kPairCurves);
    keys.Word(kCubeStimulusMinimaKey).Int(3).Pointer(kLabMinima);
    keys.Word(kCubeStimulusMaximaKey).Int(3).Pointer(kLabMaxima);
    keys.Word(kCubeResponseMinimaKey).Int(3).Pointer(kLabMinima);
    keys.Word(kCubeResponseMaximaKey).Int(3).Pointer(kLabMaxima);
    // The input curves through their stage's data key (three inputs, then three outputs): the
    // descriptor key beside it is a set and get key only, which a create would skip.
    keys.Word(CubeStageDataKey(kCubeInputCurves)).Int(6).Pointer(arrays);
    AttributeList list = keys.List();
    kroobject made{};
    // The new Cube is made in a local and moved into the slot only when complete, so a raise
    // during creation leaves the slot's former Cube in place.
    CreateObject(tag, kCubeTypeId, &made, &list);
    SetObjectAttributes(3, &made, kInfoCodeKey, curve.infoCode);
    ReleaseObject(slot, tag->context);
    *slot = made;
}

LightnessCurve StraightCurve(uint32_t infoCode, float x0, float x1, float y0, float y1) {
    return {infoCode, {x0, x1}, {y0, y1}};
}

// The exponent is a function of lightness and is asked again at each of the 256 points, so the
// curve need not be a pure power.
template <class Exponent> LightnessCurve GammaCurve(uint32_t infoCode, Exponent&& exponent) {
    LightnessCurve curve{infoCode, std::vector<float>(kRampPoints),
                         std::vector<float>(kRampPoints)};
    for (int32_t i = 0; i < kRampPoints; ++i) {
        const double l = 100.0 * i / (kRampPoints - 1);
        curve.x[size_t(i)] = float(l);
        curve.y[size_t(i)] = float(ApplyGamma(l, 100.0, exponent(l)));
    }
    return curve;
}

} // namespace

// Sets up the separation's grid in a fixed order: nodes, shaping, then the fitting to the medium
// and to the device's black and white. The penalty search later replaces the colours with inks, so
// all of these steps must be done before it runs.
void BuildPolynomSeparationGrid(ColorTagData* d, uint32_t quality, float black, float white) {
    kroobject* tag = d->owner;
    LibraryContext* context = tag->context;
    const QualityGrid& q = GridOfQuality(quality);
    // The shape points into these lists, so they have to outlive CreatePrinterGrid. The two chroma
    // axes share one list.
    const std::vector<int32_t> lightness = IntervalIndexValues(q.lightnessIntervals);
    const std::vector<int32_t> chroma = IntervalIndexValues(q.chromaIntervals);
    const float minima[kGridOutputs] = {0, 0, 0, 0, 0};
    // The ranges are those of the finished separation, in percent, although the nodes carry PCS
    // values until then.
    const float maxima[kGridOutputs] = {100, 100, 100, 100, 100};
    PrinterGridShape shape;
    shape.inputs = 3;
    shape.indexValues[0] = lightness.data();
    shape.indexValues[1] = shape.indexValues[2] = chroma.data();
    shape.counts[0] = int32_t(lightness.size());
    shape.counts[1] = shape.counts[2] = int32_t(chroma.size());
    shape.outputs = kGridOutputs;
    shape.minima = minima;
    shape.maxima = maxima;
    kroobject* grid = &d->pcs2Signal.grid;
    CreatePrinterGrid(tag, grid, shape);
    uint32_t pcs = d->pcs2Signal.space;
    StampGeneratedObject(&Table4dDataOf(grid)->info, kGridInfoCode, device_class::kSystem, pcs,
                         d->deviceClass, d->signalSpace);
    // Starts each node from its own position in the PCS. The steps after this one change the
    // colours in place, so running one of them twice would apply it twice.
    WalkTable4dGrid(grid, DecodeSignalNode, &pcs);
    StepProgress(context);
    kroobject* curves = &d->pcs2Signal.inputCurves;
    // Curves and grid must use the same ranges and shaping; the curves stay in the tag as its
    // input curves, and the grid's nodes are moved by these very curves right after.
    CreateShapingCurves(d, curves, ShapingRangesOfSpace(pcs, kPolynomLabMinima, kPolynomLabMaxima),
                        q.chromaShaping);
    ApplyTableToTable4d(curves, grid, kLinearInterpolation, 1);
    StepProgress(context);
    if (d->mode == kTransparentMedium)
        ApplyPointFunction1ToTable4d(grid, PointChromaDependentLightness, white);
    StepProgress(context);
    // Lightness has to end up within what the device can print. Lab-like spaces and sRGB each have
    // their own function for this; a grid in another space is left unscaled.
    if (IsLabLikeSpace(pcs)) ApplyPointFunction2ToTable4d(grid, PointPercentToRange, black, white);
    if (pcs == color_space::kSRGB) ApplyPointFunction2ToTable4d(grid, PointToneCurve, black, white);
    StepProgress(context);
    CopyDeviceCurvesAsOutputCurves(d, kShapingCurvesInfoCode);
}

// Also rescales the forward grid itself between b and w, so it must run once per grid, with values
// read before the change. b must stay below 100 and differ from w, or the curves lose their width.
void BuildLightnessCubes(ColorTagData* d, float b, float w) {
    kroobject* tag = d->owner;
    if (IsLabLikeSpace(d->signal2Pcs.space) && d->signal2Pcs.grid.typeId == kTable4dTypeId)
        ApplyPointFunction2ToTable4d(&d->signal2Pcs.grid, PointPercentOfRange, b, w);
    // With b = 10 and w = 90, this curve takes lightness 55 to 50, as white stays at 100; the next
    // one takes 30 to 25, as both ends move.
    MakeLightnessCube(tag, &d->preVariants[0], StraightCurve(0x200a, b, 100, 0, 100));
    MakeLightnessCube(tag, &d->preVariants[1], StraightCurve(0x400a, b, w, 0, 100));
    // The exponent falls as lightness rises: for b = 10 it is 1.235 at 0 and 1.111 at 100. A black
    // of 0 gives 1 throughout. w plays no part here.
    MakeLightnessCube(tag, &d->preVariants[2], GammaCurve(0x100a, [&](double l) {
                          return (10000.0 / (100.0 - b)) / (100.0 - (1.0 - l / 100.0) * b);
                      }));
}

// The way back, slot by slot: the two straight curves are the exact inverses of those in
// preVariants, with the axes exchanged. No grid is touched here.
void BuildReverseLightnessCubes(ColorTagData* d, float b, float w) {
    kroobject* tag = d->owner;
    MakeLightnessCube(tag, &d->postVariants[0], StraightCurve(0x2009, 0, 100, b, 100));
    MakeLightnessCube(tag, &d->postVariants[1], StraightCurve(0x4009, 0, 100, b, w));
    // For w = 100 this exponent is the reciprocal of the forward one at the same lightness: with b
    // = 10 it is 0.81 at 0 and 0.9 at 100. A lower white makes it smaller, unless b is 0, where it
    // stays 1. w must not be 0.
    MakeLightnessCube(tag, &d->postVariants[2], GammaCurve(0x1009, [&](double l) {
                          return ((w - b) + l * b / 100.0) * (w - b) / (double(w) * w);
                      }));
}

} // namespace kro

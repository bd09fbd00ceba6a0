// The polynom path's models and forward table: the measured grid, the printer polynomial, the
// nine-node forward table with its ink cost, and the black and white read through it.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_curves.h"
#include "kro311/objects/tables/table_utilities.h"
#include "kro311/profilegen/devices/scanner_profile.h"
#include "kro311/profilegen/printer/printer_table_builder.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/pointops/point_ops.h"

namespace kro {

namespace {

constexpr int32_t kGridModelSteps = 5;
constexpr int32_t kPolynomModelSteps = 6;
constexpr int32_t kForwardTableSteps = 3;
// The two info codes go into StampGeneratedObject: 2 marks the fitted polynomial, 3 the forward
// table, whichever kind of model that table came from.
constexpr uint32_t kPolynomInfoCode = 2;
constexpr uint32_t kForwardTableInfoCode = 3;
constexpr int32_t kPolynomOutputs = 3;
// Degrees per input. A three-input device gets cubic terms and leaves the fourth input at degree
// 0, so that input adds no powers; a four-input device is held to degree 2 on each input.
constexpr int32_t kThreeInputDegrees[kPolynomMaxInputs] = {3, 3, 3, 0};
constexpr int32_t kFourInputDegrees[kPolynomMaxInputs] = {2, 2, 2, 2};
// The nine nodes of the forward table on every axis.
constexpr int32_t kForwardIndexValues[kForwardTableNodes] = {0,   32,  64,  96, 128,
                                                             160, 192, 224, 255};
constexpr int32_t kLastIndexValue = 255;
// The cost output's range, after the three colour outputs'.
constexpr float kForwardMinima[4] = {0, 0, 0, 0};
// The fourth pair belongs to the ink cost. A table built without costs has three outputs, and the
// grid shape then leaves this last entry unused.
constexpr float kForwardMaxima[4] = {1, 1, 1, 100};
// The cost walk: chroma limited to this, the weighted sum divided by the cost scale.
constexpr double kCostChromaLimit = 128.0;
// Brings the weighted sum onto the cost output's range: four inputs of 255 at a weight of 1 sum to
// 1020, and 1020 / 10.2 = 100. The chroma and hue parts are added together, so with both tables
// present the sum can go beyond that.
constexpr double kCostScale = 10.2;
constexpr TableChannelMask kAllCostChannels = kTableMaskForward | kTableMaskChannels;

// Runs the builder on a prepared work table, releasing it and dropping the progress phases on
// a raise.
template <class Build> void WithWorkTable(ColorTagData* d, int32_t steps, Build&& build) {
    // Owns the work table for the whole build. The builder gets an empty object to fill, and both
    // ways out of this function release it, so a builder must not keep a pointer into the table.
    LibraryContext* context = d->owner->context;
    kroobject work{};
    ProgressPhase phase;
    BeginProgress(&phase, steps, context);
    RunWithCleanup(
        context, [&] { build(&work); },
        [&] {
            ReleaseObject(&work, context);
            // The phase is a local of this function. Once the raise leaves the frame, a progress
            // stack still leading to it would point at dead memory.
            context->progressStack = nullptr;
        });
    // Before the phase ends: its last step polls the cancel, which would skip the release.
    ReleaseObject(&work, context);
    EndProgress(&phase, context);
}

// The measurements on the nodes of the grid: which nodes they reached.
std::vector<bool> PlaceMeasurements(const TableData& work, Table4dData* grid, int32_t n,
                                    bool* anyBlack) {
    // Each sample goes to the node nearest its device values, without interpolation. The node
    // number is built with the first channel running fastest, each further channel weighing n
    // times the one before.
    const int32_t channels = work.stimulusDimension;
    std::vector<bool> reached(size_t(grid->arrayLength), false);
    int64_t blackSamples = 0;
    for (int32_t s = 0; s < work.arraylength; ++s) {
        int64_t node = 0;
        int64_t stride = 1;
        bool inside = true;
        for (int32_t c = 0; c < channels; ++c, stride *= n) {
            const double lo = work.stimulusMinima[c];
            const double range = double(work.stimulusMaxima[c]) - lo;
            // A channel whose range is empty would divide by zero; its samples all count as level
            // 0 instead.
            const double t = range > 0.0 ? (work.stimulusArrays[c][s] - lo) / range : 0.0;
            // Written as a negated test so that a NaN fails it too. A sample outside the range on
            // one channel is dropped whole, not clamped to the edge.
            if (!(t >= 0.0 && t <= 1.0)) {
                inside = false;
                break;
            }
            // Channel 3 is the last one, so a sample counted here has passed the range test on all
            // its channels. A black that later rounds down to level 0 still counts as black.
            if (c == 3 && t > 0.0) ++blackSamples;
            // Adding 0.5 before the floor rounds to the nearest level: with n = 9, t = 0.3 gives
            // 2.4, then 2.9, so level 2.
            node += int64_t(std::floor(t * (n - 1) + 0.5)) * stride;
        }
        if (!inside) continue;
        // Samples that land on the same node are not averaged; the last one in table order stays.
        for (int32_t o = 0; o < grid->responseDimension; ++o)
            grid->dataArrays[o][node] = work.responseArrays[o][s];
        reached[size_t(node)] = true;
    }
    *anyBlack = blackSamples > 0;
    return reached;
}

// Black level 0 into every higher black level of a four-axis grid.
void CopyBlackLevelZero(Table4dData* grid, std::vector<bool>* reached, int32_t n) {
    // Black is the slowest axis, so one black level is a block of n x n x n consecutive nodes.
    // With n = 9 a block has 729 nodes and level k starts at node 729 k.
    const int64_t level = int64_t{n} * n * n;
    for (int64_t k = 1; k < n; ++k)
        for (int64_t i = 0; i < level; ++i) {
            // The reached flags travel with the colours. A hole in level 0 thus shows up in every
            // level, and the completeness test in FillGridModel still finds it.
            for (int32_t o = 0; o < grid->responseDimension; ++o)
                grid->dataArrays[o][k * level + i] = grid->dataArrays[o][i];
            (*reached)[size_t(k * level + i)] = (*reached)[size_t(i)];
        }
}

void FillGridModel(ColorTagData* d, kroobject* work) {
    LibraryContext* context = d->owner->context;
    const PrinterTargetCodes codes = ReadPrinterTargetCodes(d);
    const int64_t n = codes.gridLevels;
    // Tested in 64 bits before the narrowing to int32_t, and before the work table is prepared, so
    // an absurd level count from the target list cannot wrap into a valid one.
    if (n < kLeastGridLevels || n > kMostGridLevels) RaiseError(kKroErrorBadArgument, context);
    const int32_t levels = int32_t(n);
    PrepareMeasurementWorkTable(d, work, WorkTableSteps{true, true, false});
    const TableData& t = RequireLockedFloatTable(work, context);
    if (t.stimulusDimension < 3 || t.stimulusDimension > 4 || t.responseDimension < 1 ||
        t.responseDimension > kTable4dMaxOutputs)
        RaiseError(kKroErrorBadArgument, context);
    // The shape holds bare pointers into this vector and into the work table's ranges, so both
    // must stay alive until CreatePrinterGrid returns. All axes share the one list of index
    // values.
    std::vector<int32_t> index(static_cast<size_t>(levels));
    for (int32_t k = 0; k < levels; ++k)
        index[size_t(k)] = GridIndexValue(k, levels);
    PrinterGridShape shape;
    shape.inputs = t.stimulusDimension;
    for (int32_t axis = 0; axis < shape.inputs; ++axis) {
        shape.indexValues[axis] = index.data();
        shape.counts[axis] = levels;
    }
    shape.outputs = t.responseDimension;
    shape.minima = t.responseMinima;
    shape.maxima = t.responseMaxima;
    CreatePrinterGrid(d->owner, &d->forwardModel, shape);
    Table4dData* grid = Table4dDataOf(&d->forwardModel);
    bool anyBlack = false;
    std::vector<bool> reached = PlaceMeasurements(t, grid, levels, &anyBlack);
    StepProgress(context);
    // A four-ink chart printed without any black leaves the higher black levels empty. Filling
    // them from level 0 gives a model in which black changes nothing, instead of failing the test
    // below.
    if (t.stimulusDimension == 4 && !anyBlack) CopyBlackLevelZero(grid, &reached, levels);
    // A node without a measurement holds no colour the separation could use; the grid is not
    // left as the tag's model.
    if (std::find(reached.begin(), reached.end(), false) != reached.end()) {
        ReleaseObject(&d->forwardModel, context);
        RaiseError(kKroErrorBadArgument, context);
    }
}

} // namespace

// Spreads n levels over 0..255, both ends exact: the quotient 255 k / (n - 1) rounded up. For n =
// 9, k = 1 gives (255 + 7) / 8 = 32 and k = 8 gives 2047 / 8 = 255, the same nodes as
// kForwardIndexValues. n must be at least 2, or the division is by zero.
int32_t GridIndexValue(int32_t k, int32_t n) {
    return (255 * k + n - 2) / (n - 1);
}

// A space not in the list counts as a four-input one, CMYK among them, and so gets the quadratic
// degrees in CreatePrinterPolynom.
bool UsesThreeInputPolynom(uint32_t space) {
    namespace cs = color_space;
    for (uint32_t three : {cs::kCMY, cs::kXYZ, cs::kRGB, cs::kXYy, cs::kLab, cs::kLabHNU, cs::kLch,
                           cs::kLuv, cs::kAtd})
        if (space == three) return true;
    return false;
}

void BuildGridTableFromMeasurements(ColorTagData* d) {
    WithWorkTable(d, kGridModelSteps, [&](kroobject* work) { FillGridModel(d, work); });
}

// Fits the polynomial to the prepared measurements and stores it as the tag's forward model. No
// earlier polynomial is handed in, so mode 0 applies and no coefficient is carried over.
void BuildPolynomModel(ColorTagData* d) {
    LibraryContext* context = d->owner->context;
    WithWorkTable(d, kPolynomModelSteps, [&](kroobject* work) {
        PrepareMeasurementWorkTable(d, work, WorkTableSteps{false, true, false});
        // Only CMYK devices get input curves here, and the work table's device side passes through
        // them before the fit, so the polynomial describes values behind the curves. The curves
        // are rescaled to 0..100 only after they have been applied; the other order would apply
        // them with different ranges.
        if (d->signalSpace == color_space::kCMYK) {
            kroobject* curves = &d->signal2Pcs.inputCurves;
            CreateIdentityDeviceCurves(d, curves);
            StepProgress(context);
            ScopedObjectLock lock(curves);
            ApplyTableToTable(curves, work, kDeviceSide, kLinearInterpolation, 0);
            StepProgress(context);
            RescaleBothSidesTo100(curves);
            StepProgress(context);
        }
        CreatePrinterPolynom(d, work, nullptr, 0, &d->forwardModel);
    });
}

void CreatePrinterPolynom(ColorTagData* d, kroobject* work, kroobject* source, int32_t mode,
                          kroobject* out) {
    kroobject* tag = d->owner;
    const bool three = UsesThreeInputPolynom(d->signalSpace);
    AttributeArguments keys;
    keys.Word(kPolynomTypeId).Pointer(out);
    const int32_t* degrees = three ? kThreeInputDegrees : kFourInputDegrees;
    keys.Word(kPolynomDegreesKey);
    for (int32_t input = 0; input < kPolynomMaxInputs; ++input)
        keys.Int(degrees[input]);
    keys.Word(kPolynomDimensionKey).Int(kPolynomOutputs);
    AttributeList list = keys.List();
    // When the caller passes the same object as source and output, it is not released here, and
    // the carry-over of coefficients further down is skipped as well.
    if (source != out) ReleaseObject(out, tag->context);
    CreateObjectFromList(tag, &list);
    PolynomData* p = PolynomDataOf(out);
    // Gives each coefficient a defined value before the fit, including those the carry-over below
    // leaves alone.
    for (int32_t o = 0; o < p->dimension; ++o)
        std::fill(p->coefficients[o], p->coefficients[o] + p->terms, 1.0f);
    StampGeneratedObject(&p->info, kPolynomInfoCode, d->deviceClass, d->signalSpace,
                         device_class::kSystem, color_space::kXYZ);
    if (source != nullptr && source != out && source->typeId == kPolynomTypeId &&
        (mode == 1 || mode == 2)) {
        ScopedObjectLock lock(source);
        const PolynomData* from = PolynomDataOf(source);
        // Terms match by position only if both polynomials are laid out alike. With another shape
        // the loop below does not run, and the coefficients stay at 1.
        const bool sameShape = from->terms == p->terms && from->termCounts[0] == p->termCounts[0] &&
                               from->termCounts[1] == p->termCounts[1];
        for (int32_t t = 0; sameShape && t < p->terms; ++t) {
            // The term number is split like a mixed-radix number, first input fastest. With term
            // counts of 4 and 4, term 20 has first = 0 and second = 1: mode 1 copies it, mode 2
            // does not. Mode 1 thus keeps the terms free of the first input, mode 2 those free of
            // the second.
            const int32_t first = t % p->termCounts[0];
            const int32_t second = (t / p->termCounts[0]) % p->termCounts[1];
            if ((mode == 1 ? first : second) != 0) continue;
            for (int32_t o = 0; o < std::min(p->dimension, from->dimension); ++o)
                p->coefficients[o][t] = from->coefficients[o][t];
        }
    }
    FitPolynomToTable(work, out);
}

void BuildPolynomForwardTable(ColorTagData* d, kroobject* model, kroobject* out) {
    kroobject* tag = d->owner;
    LibraryContext* context = tag->context;
    const bool grid = model->typeId == kTable4dTypeId;
    // Any other kind of model leaves the output untouched and raises nothing. The return comes
    // before the progress phase begins, so no phase is left open.
    if (!grid && model->typeId != kPolynomTypeId) return;
    const bool costs = d->inkPerHueCost.typeId != 0 || d->inkPerChromaCost.typeId != 0;
    const int32_t outputs = costs ? 4 : 3;
    ProgressPhase phase;
    BeginProgress(&phase, kForwardTableSteps, context);
    if (grid) {
        // A measured grid is taken over with its own nodes and outputs. It gets no cost output,
        // even when cost tables exist, which is why the cost walk below also tests for it.
        CopyObject(model, out);
    } else {
        PrinterGridShape shape;
        // The sampled table has four axes even for a three-input polynomial, so later readers can
        // address a point with four inks in either case.
        shape.inputs = 4;
        for (int32_t axis = 0; axis < 4; ++axis) {
            shape.indexValues[axis] = kForwardIndexValues;
            shape.counts[axis] = kForwardTableNodes;
        }
        shape.outputs = outputs;
        shape.minima = kForwardMinima;
        shape.maxima = kForwardMaxima;
        CreatePrinterGrid(tag, out, shape);
        SamplePolynomToGrid(model, out);
    }
    RequireFloatTable4d(out);
    // The stamp names XYZ as the response space, so it belongs before the conversion, which turns
    // the outputs into the tag's own PCS.
    StampGeneratedObject(&Table4dDataOf(out)->info, kForwardTableInfoCode, d->deviceClass,
                         d->signalSpace, device_class::kSystem, color_space::kXYZ);
    StepProgress(context);
    ConvertResponseColorSpace(out, d->signal2Pcs.space);
    Table4dData* table = Table4dDataOf(out);
    const uint32_t pcs = d->signal2Pcs.space;
    if ((pcs == color_space::kLab || pcs == color_space::kLuv) && table->responseDimension >= 3) {
        // Paper must come out exactly neutral, and a fitted model rarely gives that. White is node
        // 0 for CMY and CMYK, and the last node of the first three axes for RGB, with the fourth
        // left at 0; other spaces keep -1 and are not corrected. Lightness stays as modelled.
        int64_t white = -1;
        if (d->signalSpace == color_space::kCMY || d->signalSpace == color_space::kCMYK) white = 0;
        if (d->signalSpace == color_space::kRGB) {
            int32_t at[kTable4dMaxAxes] = {};
            for (int32_t axis = 0; axis < 3; ++axis)
                at[axis] = table->stimuliNumbers[axis] - 1;
            white = Table4dNodeIndex(*table, at);
        }
        if (white >= 0) table->dataArrays[1][white] = table->dataArrays[2][white] = 0.0f;
    }
    StepProgress(context);
    if (!grid && outputs == 4) {
        // Either cost table may be absent, so each lock exists only when its table does, and both
        // hold until the walk is over. The walk has to follow the conversion, because
        // ComputeInkCost takes its chroma and hue from the second and third outputs.
        std::unique_ptr<ScopedObjectLock> hue, chroma;
        if (d->inkPerHueCost.typeId != 0)
            hue = std::make_unique<ScopedObjectLock>(&d->inkPerHueCost);
        if (d->inkPerChromaCost.typeId != 0)
            chroma = std::make_unique<ScopedObjectLock>(&d->inkPerChromaCost);
        WalkTable4dGrid(out, ComputeInkCost, d);
    }
    EndProgress(&phase, context);
}

// Called for each node of the walk; writes the node's cost from its four inputs and its colour.
// The colour outputs are only read.
void ComputeInkCost(int32_t i1, int32_t i2, int32_t i3, int32_t i4, float*, float* out2,
                    float* out3, float* out4, float*, void* user) {
    auto* d = static_cast<ColorTagData*>(user);
    const double in[4] = {double(i1), double(i2), double(i3), double(i4)};
    const double a = *out2, b = *out3;
    const double chroma = std::min(std::sqrt(a * a + b * b), kCostChromaLimit);
    double sum = 0.0;
    if (d->inkPerChromaCost.typeId != 0) {
        // The same chroma goes into all four channels, because each ink has its own curve in the
        // table and all four weights are read in one evaluation.
        float x[4] = {float(chroma), float(chroma), float(chroma), float(chroma)};
        float w[4] = {};
        EvaluateTableLinear(&d->inkPerChromaCost, x, w, kAllCostChannels);
        for (int32_t k = 0; k < 4; ++k)
            sum += std::fabs(in[k]) * w[k];
    }
    if (d->inkPerHueCost.typeId != 0) {
        // atan2 gives -180..180 degrees and the hue table is read on 0..360: a = 0, b = -10 gives
        // -90, read as 270. A colour without chroma has no hue and is read at 0.
        double h = a == 0.0 && b == 0.0 ? 0.0 : std::atan2(b, a) * 180.0 / std::numbers::pi;
        if (h < 0.0) h += 360.0;
        float x[4] = {float(h), float(h), float(h), float(h)};
        float u[4] = {};
        EvaluateTableLinear(&d->inkPerHueCost, x, u, kAllCostChannels);
        // The hue part grows with chroma, so it vanishes on the neutral axis, where hue means
        // nothing. An input of 255 with weight 1 at chroma 32 adds 255 x 32 / 128 = 63.75, which
        // is 6.25 after the scale.
        for (int32_t k = 0; k < 4; ++k)
            sum += in[k] * u[k] * chroma / kCostChromaLimit;
    }
    *out4 = float(sum / kCostScale);
}

// Reads the table at its two extreme corners and returns the first output of each, which is
// lightness when the PCS is Lab or Luv. Call it before BuildLightnessCubes, which rescales this
// same grid.
void GetForwardTableBlackWhite(ColorTagData* d, float* black, float* white) {
    kroobject* table = &d->signal2Pcs.grid;
    ScopedObjectLock lock(table);
    RequireFloatTable4d(table);
    float full[5] = {}, none[5] = {};
    const float top = kLastIndexValue;
    EvaluateTable4dPoint(table, top, top, top, top, &full[0], &full[1], &full[2], &full[3],
                         &full[4]);
    EvaluateTable4dPoint(table, 0, 0, 0, 0, &none[0], &none[1], &none[2], &none[3], &none[4]);
    // On a subtractive device all inks at full give black and none gives white; on any other
    // device the two corners trade places.
    const uint32_t space = d->signalSpace;
    const bool subtractive = space == color_space::kCMYK || space == color_space::kCMY ||
                             space == color_space::kHexaChrome;
    *black = subtractive ? full[0] : none[0];
    *white = subtractive ? none[0] : full[0];
}

} // namespace kro

// The device-side grids of a modelled printer tag: the unspecified method's device-to-Lab grid
// and Lab grid with its shaping and output curves, and the analytical method's identity grids.
#include "kro311/profilegen/printer/modelled/device_tables.h"

#include <cstdint>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/gamut/mapping/grid_axes.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/objects/arrays/array_appliers.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/device_model_grid.h"
#include "kro311/profilegen/printer/modelled/lightness_mapping.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/pointops/point_ops.h"

namespace kro {

namespace {

namespace e = separation_entry;

// The blocks the unspecified method's GamutMappingMethod 1, 2 and 3 take their mapping from.
constexpr int32_t kMethodBlocks[3] = {e::kMethod1Block, e::kMethod2Block, e::kMethod3Block};
// The variant whose grid spans the whole lightness range, and the range mode it takes.
constexpr int32_t kFullRangeVariant = 3;
constexpr int32_t kFullRangeAxisMode = 4;
constexpr int32_t kHighestLabMappingVariant = 4;

// The identity grids carry the two codes the other way round: Signal2PCS is stamped 3 by
// BuildDeviceToLabTable but 2 as an identity grid, and PCS2Signal 2 by BuildLabGridTables but 3 as
// an identity grid.
constexpr uint32_t kDeviceToLabInfoCode = 3;
constexpr uint32_t kLabGridInfoCode = 2;
constexpr uint32_t kIdentityDeviceInfoCode = 2;
constexpr uint32_t kIdentityPcsInfoCode = 3;

// Each step count equals the number of StepProgress calls in its builder, so a step added or
// removed there needs the count changed with it.
constexpr int32_t kDeviceToLabSteps = 3;
constexpr int32_t kLabGridSteps = 4;
constexpr int32_t kDeviceToLabIntervals = 8;
// The first three outputs hold the node's Lab colour; FillLabGridNodes sets the other two to 0.
constexpr int32_t kLabGridOutputs = 5;
constexpr int32_t kLabOutputs = 3;
constexpr int32_t kIndexEnd = 256; // the 8-bit index scale the node colours divide by

// The entry is a float and loses its fraction, so 3.9 reads as 3 inks.
int32_t InkChannels(const float* p) {
    return TruncatedParameter(p[e::kInkCount]);
}

// Every node's colour through the lightness mapping (device-to-Lab grid) or its inverse
// (Lab-to-device grid, whose nodes the separation reads on the model's scale).
using LightnessStep = void (*)(const LightnessMapping&, const LightnessReference&, float*);
// Works in place, one node at a time. The step's direction is the caller's choice: MapLightness
// for colours the model gave, UnmapLightness for colours that are to be read against the model.
void MapGridLightness(kroobject* grid, const LightnessMapping& mapping,
                      const LightnessReference& reference, LightnessStep step) {
    ScopedObjectLock lock(grid);
    RequireFloatTable4d(grid);
    Table4dData& table = *Table4dDataOf(grid);
    // Three response arrays are read and written below, so a grid with fewer is refused before its
    // first node is touched; arrays past the third keep their values.
    if (table.responseDimension < kLabOutputs) RaiseError(kKroErrorBadArgument, grid->context);
    for (int32_t node = 0; node < table.arrayLength; ++node) {
        float lab[3] = {table.dataArrays[0][node], table.dataArrays[1][node],
                        table.dataArrays[2][node]};
        step(mapping, reference, lab);
        for (int32_t c = 0; c < kLabOutputs; ++c)
            table.dataArrays[c][node] = lab[c];
    }
}

// Node colours of the Lab grid, the first axis fastest: L* = index / 2.56, a* and b* the index
// on -127.5..127.5; the last node of each axis at the top of its range.
void FillLabGridNodes(kroobject* grid) {
    ScopedObjectLock lock(grid);
    Table4dData& table = *Table4dDataOf(grid);
    // An index of 128 gives L* 50 and a* or b* 0. The last node has index 255, which the formulas
    // would put at L* 99.6 and a* 126.5; it is set to 100 and 127.5 instead, so that the grid
    // reaches the ends of its ranges.
    const auto value = [&](int32_t axis, int32_t at) {
        const int32_t index = table.indexArrays[axis][at];
        const bool last = at == table.stimuliNumbers[axis] - 1;
        if (axis == 0) return last ? 100.0 : index / (kIndexEnd / 100.0);
        return last ? 127.5 : double(index) / kIndexEnd * 255.0 - 127.5;
    };
    int32_t at[kTable4dMaxAxes] = {};
    for (at[2] = 0; at[2] < table.stimuliNumbers[2]; ++at[2])
        for (at[1] = 0; at[1] < table.stimuliNumbers[1]; ++at[1])
            for (at[0] = 0; at[0] < table.stimuliNumbers[0]; ++at[0]) {
                // The position comes from Table4dNodeIndex and not from a running counter, so the
                // loops need not repeat the table's node order.
                const int64_t node = Table4dNodeIndex(table, at);
                for (int32_t c = 0; c < 3; ++c)
                    table.dataArrays[c][node] = float(value(c, at[c]));
                for (int32_t c = 3; c < kLabGridOutputs; ++c)
                    table.dataArrays[c][node] = 0.0f;
            }
}

// Writes intervals + 1 values, both ends included, so the array needs that many places and
// intervals must be at least 1. Four intervals over 0..255 give 0, 63.75, 127.5, 191.25 and 255.
void FillEvenRamp(float* values, int32_t intervals, float lo, float hi) {
    for (int32_t i = 0; i <= intervals; ++i)
        values[i] = float(lo + i * (double(hi) - lo) / intervals);
}

// Lab and Luv: the stimulus sides are the device model's grid axes, the responses even ramps,
// so the inverse lookup puts the grid's evenly spaced nodes onto the axes.
void FillLabShapingCurves(ColorTagData* d, kroobject* curves, int32_t intervals,
                          const ShapingCurveRanges& r, const float* p) {
    LibraryContext* context = d->owner->context;
    const int32_t variant = TruncatedParameter(p[e::kLabMappingVariant]);
    // The request below points straight into this table's stimulus arrays, so the lock has to be
    // held until ComputeLabGridAxes has returned and the response ramps are written.
    ScopedObjectLock lock(curves);
    TableData& table = *TableDataOf(curves);
    LabGridAxesRequest request{};
    for (int32_t k = 0; k < 3; ++k) {
        // The request takes the number of intervals, while the curves were created with one point
        // more.
        request.counts[k] = uint32_t(intervals);
        request.axes[k] = table.stimulusArrays[k];
    }
    request.gamma = p[e::kAxisGamma];
    for (int32_t k = 0; k < 4; ++k)
        request.blackDevice[k] = p[e::kBlackPointInks + k];
    // Variant 3 overrides the stored range mode; the other variants use the AxisRangeMode entry
    // with its fraction dropped.
    request.rangeMode = variant == kFullRangeVariant ? kFullRangeAxisMode
                                                     : TruncatedParameter(p[e::kAxisRangeMode]);
    request.deviceModel = &d->forwardModel;
    request.useAnchors = 1;
    request.keepOuterGaps = 0;
    request.separationParameters = p;
    request.separationParameterCount = WorkingParameterCountOf(d);
    ComputeLabGridAxes(&request, context);
    for (int32_t k = 0; k < 3; ++k)
        FillEvenRamp(table.responseArrays[k], intervals, r.minima[k], r.maxima[k]);
}

// Stimuli and responses are the same ramp, so these curves leave the node values where they are.
void FillSrgbShapingCurves(kroobject* curves, int32_t intervals) {
    ScopedObjectLock lock(curves);
    TableData& table = *TableDataOf(curves);
    for (int32_t k = 0; k < 3; ++k) {
        FillEvenRamp(table.stimulusArrays[k], intervals, 0.0f, 255.0f);
        FillEvenRamp(table.responseArrays[k], intervals, 0.0f, 255.0f);
    }
}

// The model's channel count; a tag without a DeviceModel has none.
int32_t ModelChannels(kroobject* model) {
    // The type is tested before the record is read, as DeviceModelOf is meant for device models
    // only. The 0 returned here makes BuildIdentityGrid leave without creating a grid.
    if (model->typeId != kDeviceModelTypeId) return 0;
    ScopedObjectLock lock(model);
    return int32_t(DeviceModelOf(model)->channels);
}

// A two-node grid over the model's channels that answers its input on 0..100.
void BuildIdentityGrid(ColorTagData* d, kroobject* grid, uint32_t infoCode) {
    const int32_t channels = ModelChannels(&d->forwardModel);
    if (channels != 3 && channels != 4) return;
    static constexpr int32_t kEnds[2] = {0, 255};
    const float minima[4] = {0, 0, 0, 0};
    const float maxima[4] = {100, 100, 100, 100};
    PrinterGridShape shape;
    shape.inputs = shape.outputs = channels;
    for (int32_t k = 0; k < channels; ++k) {
        shape.indexValues[k] = kEnds;
        shape.counts[k] = 2;
    }
    shape.minima = minima;
    shape.maxima = maxima;
    CreatePrinterGrid(d->owner, grid, shape);
    ScopedObjectLock lock(grid);
    Table4dData& table = *Table4dDataOf(grid);
    // Input and output are both stamped with the signal space, because the grid answers device
    // values with device values.
    StampGeneratedObject(&table.info, infoCode, d->deviceClass, d->signalSpace,
                         device_class::kSystem, d->signalSpace);
    // With two nodes per axis and the first axis fastest, bit k of the node number tells which end
    // of channel k the node sits on. Node 5 (binary 101) of a three-channel grid holds 100, 0,
    // 100.
    for (int32_t node = 0; node < table.arrayLength; ++node)
        for (int32_t k = 0; k < channels; ++k)
            table.dataArrays[k][node] = ((node >> k) & 1) != 0 ? 100.0f : 0.0f;
}

} // namespace

// Both grid builders take their mapping from here, one to apply it and the other to undo it. A
// method handled differently in only one of them would stop the Lab grid from inverting the
// device-to-Lab grid's lightness.
LightnessMapping DeviceToLabMapping(const float* p) {
    const int32_t method = TruncatedParameter(p[e::kGamutMappingMethod]);
    if (method == 0) return SwitchesMapping(true, false);
    if (method >= 1 && method <= 3)
        return BlockLightnessMapping(p, kMethodBlocks[method - 1], SwitchRule::OnFromHalf);
    // A method below 0 or above 3 raises no error and gets the default mapping.
    return {};
}

void BuildDeviceToLabTable(ColorTagData* d) {
    LibraryContext* context = d->owner->context;
    const float* p = RequireWorkingParameters(d);
    // Read before the progress phase opens and before the grid is replaced, so an error raised
    // here leaves the tag's grid as it was.
    const LightnessReference reference = ReadLightnessReference(&d->forwardModel, p, context);
    const int32_t channels = InkChannels(p);
    ProgressPhase phase;
    BeginProgress(&phase, kDeviceToLabSteps, context);
    kroobject* grid = &d->signal2Pcs.grid;
    if (channels == 3 || channels == 4) {
        // The shape only points at these index values, so the vector must live until
        // CreatePrinterGrid has returned. Nine nodes per axis make 729 nodes for three inks and
        // 6561 for four.
        const std::vector<int32_t> index = IntervalIndexValues(kDeviceToLabIntervals);
        const float minima[3] = {0, 0, 0};
        const float maxima[3] = {1, 1, 1};
        PrinterGridShape shape;
        shape.inputs = channels;
        for (int32_t k = 0; k < channels; ++k) {
            shape.indexValues[k] = index.data();
            shape.counts[k] = int32_t(index.size());
        }
        shape.outputs = kLabOutputs;
        shape.minima = minima;
        shape.maxima = maxima;
        CreatePrinterGrid(d->owner, grid, shape);
    }
    SampleDeviceModelGrid(&d->forwardModel, grid);
    StepProgress(context);
    // The mapping expects Lab on the model's scale, so it runs after the sampling and before the
    // conversion to the tag's PCS.
    MapGridLightness(grid, DeviceToLabMapping(p), reference, MapLightness);
    {
        ScopedObjectLock lock(grid);
        // ConvertResponseColorSpace is given only the target space, so the grid is stamped as Lab
        // beforehand, while its responses still are Lab.
        StampGeneratedObject(&Table4dDataOf(grid)->info, kDeviceToLabInfoCode, d->deviceClass,
                             d->signalSpace, device_class::kSystem, color_space::kLab);
    }
    StepProgress(context);
    ConvertResponseColorSpace(grid, d->signal2Pcs.space);
    StepProgress(context);
    EndProgress(&phase, context);
}

void BuildLabGridTables(ColorTagData* d) {
    kroobject* tag = d->owner;
    LibraryContext* context = tag->context;
    const float* p = RequireWorkingParameters(d);
    const int32_t intervals = LabGridIntervalsOfQuality(ReadPrinterTargetCodes(d).quality);
    const uint32_t pcs = d->pcs2Signal.space;
    // Lab axes exist for the five variants only; another would leave the grid on no axes.
    const int32_t variant = TruncatedParameter(p[e::kLabMappingVariant]);
    // Tested before anything is created, so a refused variant leaves the tag's present tables in
    // place. Under other spaces the variant is not checked.
    if (IsLabLikeSpace(pcs) && (variant < 0 || variant > kHighestLabMappingVariant))
        RaiseError(kKroErrorBadArgument, context);
    ProgressPhase phase;
    BeginProgress(&phase, kLabGridSteps, context);
    const std::vector<int32_t> index = IntervalIndexValues(intervals);
    const float minima[kLabGridOutputs] = {0, 0, 0, 0, 0};
    const float maxima[kLabGridOutputs] = {100, 100, 100, 100, 100};
    PrinterGridShape shape;
    shape.inputs = 3;
    for (int32_t k = 0; k < 3; ++k) {
        shape.indexValues[k] = index.data();
        shape.counts[k] = int32_t(index.size());
    }
    shape.outputs = kLabGridOutputs;
    shape.minima = minima;
    shape.maxima = maxima;
    kroobject* grid = &d->pcs2Signal.grid;
    CreatePrinterGrid(tag, grid, shape);
    {
        ScopedObjectLock lock(grid);
        StampGeneratedObject(&Table4dDataOf(grid)->info, kLabGridInfoCode, device_class::kSystem,
                             pcs, d->deviceClass, d->signalSpace);
    }
    // The nodes start evenly spaced in Lab; the shaping curves then move them onto the axes, and
    // the lightness step after that takes them to the model's scale. Each stage rewrites the
    // result of the one before, so their order matters.
    FillLabGridNodes(grid);
    StepProgress(context);
    const ShapingCurveRanges ranges =
        ShapingRangesOfSpace(pcs, kPrinterLabMinima, kPrinterLabMaxima);
    kroobject* curves = &d->pcs2Signal.inputCurves;
    // One point more than there are intervals, as the ramps write both ends. The same ranges go to
    // the response ramps under Lab and Luv.
    CreatePcsShapingCurves(d, curves, intervals + 1, ranges.minima, ranges.maxima,
                           kShapingCurvesInfoCode);
    // A space that is neither Lab-like nor sRGB gets no filling here and keeps the curves as
    // CreatePcsShapingCurves made them.
    if (IsLabLikeSpace(pcs))
        FillLabShapingCurves(d, curves, intervals, ranges, p);
    else if (pcs == color_space::kSRGB)
        FillSrgbShapingCurves(curves, intervals);
    StepProgress(context);
    // Needs both the filled nodes and the finished curves, so it follows the two of them.
    ApplyTableToTable4d(curves, grid, kLinearInterpolation, 1);
    // The grid's input is what the device-to-Lab grid gives out: its nodes go back through that
    // table's lightness mapping before the separation reads them against the model.
    if (IsLabLikeSpace(pcs))
        MapGridLightness(grid, DeviceToLabMapping(p),
                         ReadLightnessReference(&d->forwardModel, p, context), UnmapLightness);
    StepProgress(context);
    CopyDeviceCurvesAsOutputCurves(d, kShapingCurvesInfoCode);
    StepProgress(context);
    EndProgress(&phase, context);
}

void BuildOutputDeviceTables(ColorTagData* d) {
    BuildIdentityGrid(d, &d->signal2Pcs.grid, kIdentityDeviceInfoCode);
}

// This grid too has the model's channels as its inputs, not three PCS axes; it differs from the
// Signal2PCS one only in its handle and InfoCode.
void BuildOutputPcsTables(ColorTagData* d) {
    BuildIdentityGrid(d, &d->pcs2Signal.grid, kIdentityPcsInfoCode);
}

} // namespace kro

// The printer builders' working copy of the measurements, their stamps and device curves.
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/transform/correction_grid.h"

#include <ctime>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/cubes/cube.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/held_object.h"
#include "kro311/profilegen/layouts/measurement_tables.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "kro311/profilegen/table_sides.h"
#include "kro311/transform/pointops/point_ops.h"

namespace kro {

namespace {

// Turns a tag's raw measurements into the XYZ working table the printer builders read, and makes
// the curve tables, grids and cubes they fill. The creators gather their settings in an
// AttributeArguments list and pass it to a create call. Curve tables and Table4d grids are made
// straight into a handle that is emptied first, while CreatePrinterCube builds its Cube beside the
// slot and swaps it in at the end. Curve tables are locked before their info is stamped. Bad input
// is raised through the library context, so a caller must hold whatever it needs to release on a
// raise.
constexpr float kWorkUnitMaxima[4] = {1, 1, 1, 1};
// The XYZ responses keep their fourth channel's range.
constexpr float kWorkXyzMaxima[4] = {1, 1, 1, 0};
constexpr float kWorkPercentMaxima[4] = {100, 100, 100, 100};
constexpr int32_t kDeviceCurveEntries = 256;
constexpr uint32_t kDeviceCurvesInfoCode = 2;

// A float Table of `channels` curves of `entries` each, both sides on the same ranges, into
// `curves` (what it held is released).
void CreateCurveTable(kroobject* tag, kroobject* curves, int32_t channels, int32_t entries,
                      const float* minima, const float* maxima) {
    // The ranges are listed by pointer and `curves` is released before the create reads the list,
    // so `minima` and `maxima` must not point into the table that `curves` still holds.
    AttributeArguments keys;
    keys.Word(kTableTypeId).Pointer(curves);
    keys.Word(kTableStimulusDimensionKey).Int(channels);
    keys.Word(kTableResponseDimensionKey).Int(channels);
    keys.Word(kTableArraylengthKey).Int(entries);
    keys.Word(kTableStimulusMinimaKey).Int(channels).Pointer(minima);
    keys.Word(kTableStimulusMaximaKey).Int(channels).Pointer(maxima);
    keys.Word(kTableResponseMinimaKey).Int(channels).Pointer(minima);
    keys.Word(kTableResponseMaximaKey).Int(channels).Pointer(maxima);
    AttributeList list = keys.List();
    ReleaseObject(curves, tag->context);
    CreateObjectFromList(tag, &list);
}

} // namespace

PrinterTargetCodes ReadPrinterTargetCodes(ColorTagData* d) {
    PrinterTargetCodes codes;
    // A handle of another type is not read as a list: the codes keep their zeros, which
    // LabGridIntervalsOfQuality later answers with its regular interval count.
    kroobject* list = &d->parameterList;
    if (list->typeId != kVarListClassId) return codes;
    // `info` refers into the list's own storage, so the lock has to last until the codes are
    // copied out.
    ScopedObjectLock lock(list);
    const ColorInfo& info = VarListDataOf(list)->info;
    codes.target = info.useCodes[0];
    codes.model = info.useCodes[2];
    codes.method = info.useCodes[3];
    codes.quality = info.useCodes[4];
    codes.gridLevels = info.throughCodes[0];
    codes.blackOption = info.modifierCodes[0];
    return codes;
}

// Works on a copy, so the tag's measurements stay as they were measured. The order matters: the
// responses must be in XYZ before AdaptMeasurements runs, whichever branch brought them there.
void PrepareMeasurementWorkTable(ColorTagData* d, kroobject* work, WorkTableSteps steps) {
    LibraryContext* context = d->owner->context;
    if (d->measurements[0].typeId != kTableTypeId) RaiseError(kKroErrorBadArgument, context);
    CopyObject(&d->measurements[0], work);
    RescaleStimulusMaxima(work, kWorkUnitMaxima);
    if (steps.afterRescale) StepProgress(context);
    // Without a describing ColorInfo the responses are not taken to be XYZ, and the conversion
    // branch runs.
    const bool xyz = d->tagInfo != nullptr &&
                     d->tagInfo->responseCodes[kColorInfoSpaceCode] == color_space::kXYZ;
    if (xyz)
        RescaleResponseMaxima(work, kWorkXyzMaxima);
    else
        ConvertResponseColorSpace(work, color_space::kXYZ);
    if (steps.afterResponses) StepProgress(context);
    AdaptMeasurements(work, d->signalSpace);
    if (steps.afterAdapt) StepProgress(context);
}

// Only the first and fifth codes of each side are written; the other codes stay as the object has
// them, so a caller may set those before or after.
void StampGeneratedObject(ColorInfo* info, uint32_t infoCode, uint32_t stimulusClass,
                          uint32_t stimulusSpace, uint32_t responseClass, uint32_t responseSpace) {
    CopyFieldText(info->objectVersion, kColorInfoVersionSize, kLibraryObjectVersion);
    CopyFieldText(info->generalName, kColorInfoTextSize, kVersionText);
    info->infoCode = infoCode;
    info->dateCode = static_cast<int32_t>(std::time(nullptr));
    info->stimulusCodes[kColorInfoClassCode] = stimulusClass;
    info->stimulusCodes[kColorInfoSpaceCode] = stimulusSpace;
    info->responseCodes[kColorInfoClassCode] = responseClass;
    info->responseCodes[kColorInfoSpaceCode] = responseSpace;
}

// The table must exist before the ramp is written, and the stamp comes last, under a lock on the
// finished table. With 256 entries the ramp reaches exactly 1 at entry 255, and entry 51 holds 51
// / 255 = 0.2.
void CreateIdentityDeviceCurves(ColorTagData* d, kroobject* curves) {
    const float minima[4] = {0, 0, 0, 0};
    CreateCurveTable(d->owner, curves, 4, kDeviceCurveEntries, minima, kWorkUnitMaxima);
    BuildIdentityRampTable(d->owner, curves);
    ScopedObjectLock lock(curves);
    StampGeneratedObject(&TableDataOf(curves)->info, kDeviceCurvesInfoCode, d->deviceClass,
                         d->signalSpace, d->deviceClass, d->signalSpace);
}

// The null test comes first because the others read the handle. The record returned lies in the
// table's locked data, so the caller must keep its lock for as long as it uses the reference.
TableData& RequireLockedFloatTable(kroobject* table, LibraryContext* context) {
    if (table == nullptr || table->typeId != kTableTypeId || table->lockedData == nullptr ||
        TableIsPacked(table->flags))
        RaiseError(kKroErrorBadArgument, context);
    return *TableDataOf(table);
}

void RescaleBothSidesTo100(kroobject* table) {
    RescaleStimulusMaxima(table, kWorkPercentMaxima);
    RescaleResponseMaxima(table, kWorkPercentMaxima);
}

// `inputs` must be at least 1, as the index array key is worked out from `inputs` - 1. The index
// values and ranges are passed by pointer and must not belong to the grid being replaced, which is
// released before the create.
void CreatePrinterGrid(kroobject* tag, kroobject* grid, const PrinterGridShape& shape) {
    AttributeArguments keys;
    keys.Word(kTable4dTypeId).Pointer(grid);
    keys.Word(kTable4dStimulusDimensionKey).Int(shape.inputs);
    keys.Word(kTable4dResponseDimensionKey).Int(shape.outputs);
    keys.Word(kTable4dStimuliNumbersKey);
    // Axes past `inputs` are given a count of 1 whatever shape.counts holds for them.
    for (int32_t axis = 0; axis < kTable4dMaxAxes; ++axis)
        keys.Int(axis < shape.inputs ? shape.counts[axis] : 1);
    // The key depends on the number of axes, in steps of 0x1001: one axis uses the base key, three
    // axes the base plus 0x2002. One count and pointer pair per axis must follow it.
    keys.Word(kTable4dIndexArrays1Key + static_cast<uint32_t>(shape.inputs - 1) * 0x1001);
    for (int32_t axis = 0; axis < shape.inputs; ++axis)
        keys.Int(shape.counts[axis]).Pointer(shape.indexValues[axis]);
    keys.Word(kTable4dArrayLengthKey).Int(-1);
    keys.Word(kTable4dResponseMinimaKey).Int(shape.outputs).Pointer(shape.minima);
    keys.Word(kTable4dResponseMaximaKey).Int(shape.outputs).Pointer(shape.maxima);
    AttributeList list = keys.List();
    ReleaseObject(grid, tag->context);
    CreateObjectFromList(tag, &list);
}

void CreatePcsShapingCurves(ColorTagData* d, kroobject* curves, int32_t entries,
                            const float* minima, const float* maxima, uint32_t infoCode) {
    const uint32_t pcs = d->pcs2Signal.space;
    CreateCurveTable(d->owner, curves, 3, entries, minima, maxima);
    ScopedObjectLock lock(curves);
    StampGeneratedObject(&TableDataOf(curves)->info, infoCode, device_class::kSystem, pcs,
                         device_class::kSystem, pcs);
}

// With 16 intervals the step is 16, giving 0, 16, ... 240 and then 255, so the last interval is 15
// wide. A count that does not divide 256 widens the last one: 10 intervals step by 25 and end 225,
// 255. The values rise strictly up to 255 intervals; at 256 the last two would both be 255.
std::vector<int32_t> IntervalIndexValues(int32_t intervals) {
    std::vector<int32_t> values(size_t(intervals) + 1);
    for (int32_t i = 0; i < intervals; ++i)
        values[size_t(i)] = i * (256 / intervals);
    values[size_t(intervals)] = 255;
    return values;
}

void CopyDeviceCurvesAsOutputCurves(ColorTagData* d, uint32_t infoCode) {
    kroobject* deviceCurves = &d->signal2Pcs.inputCurves;
    // This test precedes the release, so the output curves are given up only when there are curves
    // to replace them.
    if (deviceCurves->typeId != kTableTypeId) return;
    kroobject* swapped = &d->pcs2Signal.outputCurves;
    ReleaseObject(swapped, d->owner->context);
    // Exchanging the sides makes the inverse curve: an entry that took device value x to y now
    // takes y to x.
    CopyTableSidesSwapped(deviceCurves, swapped);
    ScopedObjectLock lock(swapped);
    ColorInfo& info = TableDataOf(swapped)->info;
    info.infoCode = infoCode;
    info.dateCode = static_cast<int32_t>(std::time(nullptr));
}

// The old object in `slot` lives until the new Cube is made and filled, so `fill` and the layout's
// pointers may still read from it.
void CreatePrinterCube(kroobject* tag, kroobject* slot, const PrinterCubeLayout& layout,
                       const std::function<void(kroobject* cube)>& fill) {
    // The grid's nodes interleaved; the input curves point pairs, one array per channel and side.
    constexpr uint32_t kGridWord = kCubeStageOn;
    constexpr uint32_t kCurvesWord = kCubeStageOn | kCubePlanar | kCubeCurvePairs;
    LibraryContext* context = tag->context;
    // The grid length is the product of the sides: three sides of 17 give 4913 nodes. It is kept
    // in 32 bits, so the sides must be small enough for that.
    int32_t nodes = 1;
    for (int32_t k = 0; k < layout.inputs; ++k)
        nodes *= layout.sides[k];
    AttributeArguments keys;
    keys.Word(kCubeStimulusDimensionKey).Int(layout.inputs);
    keys.Word(kCubeResponseDimensionKey).Int(layout.outputs);
    keys.Word(kCubeSidesKey).Int(layout.inputs).Pointer(layout.sides);
    keys.Word(kCubeLutLengthKey).Int(nodes).Word(kCubeLutTypeKey).Word(kGridWord);
    keys.Word(kCubeItrcLengthKey).Int(layout.curveLength).Word(kCubeItrcTypeKey).Word(kCurvesWord);
    keys.Word(kCubeStimulusMinimaKey).Int(layout.inputs).Pointer(layout.stimulusMinima);
    keys.Word(kCubeStimulusMaximaKey).Int(layout.inputs).Pointer(layout.stimulusMaxima);
    // With `responseRanges` at 0 the two response range keys are left out of the list altogether.
    if (layout.responseRanges > 0) {
        keys.Word(kCubeResponseMinimaKey).Int(layout.responseRanges).Pointer(layout.responseMinima);
        keys.Word(kCubeResponseMaximaKey).Int(layout.responseRanges).Pointer(layout.responseMaxima);
    }
    // Three inputs need six pointers here, x0, x1, x2, y0, y1, y2, which is why the count is
    // doubled.
    keys.Word(CubeStageDataKey(kCubeInputCurves)).Int(2 * layout.inputs).Pointer(layout.curves);
    AttributeList list = keys.List();
    // The holder owns the new Cube while the attribute call and `fill` can still raise.
    HeldObject made(context);
    CreateObject(tag, kCubeTypeId, &made.object, &list);
    SetObjectAttributes(3, &made.object, kInfoCodeKey, layout.infoCode);
    if (fill) fill(&made.object);
    ReleaseObject(slot, context);
    *slot = made.object;
    // Ownership has passed to `slot`; emptying the holder keeps its destructor from releasing the
    // Cube the slot now uses.
    made.object = kroobject{};
}

void FillPrinterCubeGrid(kroobject* cube, std::span<const float> colours, int32_t outputs) {
    const ArrayDescriptor& grid = CubeDataOf(cube)->stages[kCubeGrid].arrays;
    // The product is taken in 64 bits so that a large grid cannot wrap round and match by chance.
    // A grid of 4913 nodes with 3 outputs needs exactly 14739 values.
    if (outputs < 1 || grid.channels != outputs ||
        int64_t(grid.samples) * outputs != int64_t(colours.size()))
        RaiseError(kKroErrorBadArgument, cube->context);
    for (int32_t c = 0; c < outputs; ++c) {
        auto* values = static_cast<float*>(grid.channelPointers[c]);
        // The source is packed by node and the target steps by the grid's own stride: with 3
        // outputs, channel 1 of node 2 comes from colours[7].
        for (int64_t node = 0; node < grid.samples; ++node)
            values[node * grid.stride] = colours[size_t(node * outputs + c)];
    }
}

int32_t LabGridIntervalsOfQuality(uint32_t quality) {
    struct QualityIntervals {
        uint32_t code;
        int32_t intervals;
    };
    static constexpr QualityIntervals kQualityIntervals[] = {{kLowQuality, 4},
                                                             {kMediumQuality, 8},
                                                             {kRegularQuality, 16},
                                                             {kHighQuality, 32},
                                                             {kExcellentQuality, 64}};
    constexpr int32_t kRegularIntervals = 16;
    for (const QualityIntervals& q : kQualityIntervals)
        if (q.code == quality) return q.intervals;
    // The quality is also 0 when the tag has no target list, so this fallback serves that case as
    // well as unknown codes.
    return kRegularIntervals;
}

// After this check a caller can index any row below kSeparationParameterRows without testing the
// count again.
const float* RequireWorkingParameters(ColorTagData* d) {
    const float* p = WorkingParametersOf(d);
    if (p == nullptr || WorkingParameterCountOf(d) < kSeparationParameterRows)
        RaiseError(kKroErrorBadArgument, d->owner->context);
    return p;
}

void CreateLabVariantCube(kroobject* tag, kroobject* slot, const int32_t* sides,
                          int32_t curveLength, const void* const* curves,
                          std::span<const float> colours, uint32_t infoCode) {
    constexpr int32_t kLab = 3;
    const PrinterCubeLayout layout{.inputs = kLab,
                                   .outputs = kLab,
                                   .sides = sides,
                                   .curveLength = curveLength,
                                   .curves = curves,
                                   .stimulusMinima = kPrinterLabMinima,
                                   .stimulusMaxima = kPrinterLabMaxima,
                                   .responseRanges = kLab,
                                   .responseMinima = kPrinterLabMinima,
                                   .responseMaxima = kPrinterLabMaxima,
                                   .infoCode = infoCode};
    // Capturing by reference is sound because CreatePrinterCube calls the function before it
    // returns. A colour count that does not fit the grid raises there, before `slot` is touched.
    CreatePrinterCube(tag, slot, layout,
                      [&](kroobject* made) { FillPrinterCubeGrid(made, colours, kLab); });
}

} // namespace kro

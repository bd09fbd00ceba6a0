// Filling target layouts from measurements, Tables back from layouts, and the lists of
// scanner and printer charts.
#include "kro311/profilegen/layouts/target_layouts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/layouts/measurement_tables.h"
#include "kro311/profilegen/layouts/target_list.h"
#include "kro311/profilegen/table_sides.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "kro311/transform/pointops/point_ops.h"

namespace kro {

namespace cs = color_space;

namespace {

// An absolute difference per channel, on the percent scale PrepareMeasurementCopy brings the Table
// to: 50.00005 matches a layout value of 50, 50.001 does not.
constexpr float kDeviceMatchTolerance = 0.0001f;
// Written to the patches without a measurement, together with kEmptyPatch, so the mark and not the
// colour tells them from a measured white.
constexpr float kUnmatchedLab[3] = {100, 0, 0};
constexpr float kPercentMaxima[4] = {100, 100, 100, 100};
constexpr float kUnitMaxima[4] = {1, 1, 1, 1};
constexpr float kEmptyScannerDevice = 100;

// The scanner chart: 12 rows of 22 columns; rows 0-7 hold the chromatic columns.
constexpr int32_t kChartRows = 12;
constexpr int32_t kChartColumns = 22;
constexpr int32_t kChromaticRows = 8;
// 12 x 22 = 264 places, the sample count of each entry in a scanner list.
constexpr int32_t kChartPatches = kChartRows * kChartColumns;

// One printer chart: the device space that selects it, the layout to load, and for each of its
// sheets the order that MatchLayout applies. Orders past the sheet count are not used.
struct LayoutFile {
    uint32_t deviceSpace;
    const char* name;
    int32_t sheets;
    LayoutChannelOrder orders[3];
};
constexpr LayoutFile kLayoutFiles[] = {
    {cs::kCMYK, "IT873.lay", 1, {{0, 1, 2, 3, 4, 5}}},
    // The second and third sheets are measured as four-colour files whose first, respectively
    // second, channel is the fifth, respectively sixth, ink.
    {cs::kHexaChrome, "HIFI.lay", 3, {{0, 1, 2, 3, 4, 5}, {4, 1, 2, 3, 0, 5}, {0, 5, 2, 3, 4, 1}}},
};

// The Table's record; kKroErrorBadArgument for one that is no locked float Table.
TableData& MeasurementTableOf(kroobject* table, LibraryContext* context) {
    if (table == nullptr || table->typeId != kTableTypeId || TableIsPacked(table->flags) ||
        table->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    return *TableDataOf(table);
}

// The measurements as percent device values and Lab, in the work handle.
void PrepareMeasurementCopy(kroobject* table, kroobject* work) {
    CopyObject(table, work);
    ScopedObjectLock lock(work);
    MeasurementTableOf(work, table->context);
    // FindMeasurement compares with an absolute tolerance, so the device values must be on the
    // percent scale before any matching.
    RescaleStimulusMaxima(work, kPercentMaxima);
    if (TableDataOf(work)->info.responseCodes[kColorInfoSpaceCode] == cs::kXYZ)
        RescaleResponseMaxima(work, kUnitMaxima);
    ConvertResponseColorSpace(work, cs::kLab);
}

// Linear search that returns the first matching row, or -1. Only the Table's own channels are
// compared: for a four-channel Table the key places 4 and 5 have no influence.
int32_t FindMeasurement(const TableData& t, const float (&key)[kLayoutKeyChannels]) {
    for (int32_t i = 0; i < t.arraylength; ++i) {
        bool equal = true;
        for (int32_t c = 0; c < t.stimulusDimension && equal; ++c)
            equal = std::fabs(t.stimulusArrays[c][i] - key[c]) <= kDeviceMatchTolerance;
        if (equal) return i;
    }
    return -1;
}

// The pointers lead into the list's record, so they may be used only while the list is locked. One
// patch index addresses all the entries. BuildTableFromLayout leaves lab null and passes its
// colours separately, as they may be XYZ.
struct LayoutEntries {
    ArrayDescriptor* location;
    ArrayDescriptor* device;
    ArrayDescriptor* lab;
    ArrayDescriptor* marks;
    int32_t patches;
};

// Demands all the entries a fill reads or writes, each for the same patch count, so that a layout
// lacking one is refused before any patch is changed.
LayoutEntries FillEntries(VarListData* list, uint32_t deviceSpace, LibraryContext* context) {
    LayoutEntries e{};
    e.patches = TargetPatchCount(*list);
    e.location = RequireListEntry(list, kLocationCode, 3, e.patches, context);
    e.device = RequireListEntry(list, deviceSpace, 1, e.patches, context);
    e.lab = RequireListEntry(list, cs::kLab, 3, e.patches, context);
    e.marks = RequireListEntry(list, kPatchMarkCode, 1, e.patches, context);
    // The key that matches device values has six places.
    if (e.device->channels > kLayoutKeyChannels) RaiseError(kKroErrorBadArgument, context);
    return e;
}

// Gives each patch of the sheet the Lab of its measurement, or the unmatched colour and an empty
// mark. A negative sheet takes in all patches. The returned count includes the patches of other
// sheets, which are left unchanged. Each patch writes only its own sample, so the direction of the
// walk does not affect the result.
int32_t MatchLayout(const LayoutEntries& e, const TableData& t, int32_t sheet,
                    const LayoutChannelOrder& order) {
    int32_t matched = 0;
    for (int32_t i = e.patches - 1; i >= 0; --i) {
        if (sheet >= 0 && ListWord(*e.location, 0, i) != uint32_t(sheet)) {
            ++matched;
            continue;
        }
        float key[kLayoutKeyChannels] = {};
        // order[c] is the key place of layout channel c. On sheet 1 of the six-ink chart the order
        // is 4, 1, 2, 3, 0, 5, so a patch with 60 in channel 4 and 0 elsewhere gives a key of 60,
        // 0, 0, 0, 0, 0 and matches the Table row 60, 0, 0, 0. Places no channel fills stay 0.
        for (int32_t c = 0; c < e.device->channels; ++c)
            key[order[c]] = ListSample(*e.device, c, i);
        const int32_t found = FindMeasurement(t, key);
        for (int32_t c = 0; c < 3; ++c)
            SetListSample(*e.lab, c, i, found >= 0 ? t.responseArrays[c][found] : kUnmatchedLab[c]);
        SetListWord(*e.marks, 0, i, found >= 0 ? kGoodPatch : kEmptyPatch);
        if (found >= 0) ++matched;
    }
    return matched;
}

// The stimulus channels and full scale of a layout's device space for a Table.
struct TableDevice {
    int32_t channels;
    float maximum;
};
// Six-ink layouts yield four channels because each of their sheets is measured as a four-colour
// file; LayoutChannelFor picks the channels. Other device spaces are refused.
TableDevice TableDeviceOf(uint32_t space, LibraryContext* context) {
    switch (space) {
    case cs::kCMY:
        return {3, 100};
    case cs::kRGB:
        return {3, 255};
    case cs::kCMYK:
    case cs::kHexaChrome:
        return {4, 100};
    default:
        RaiseError(kKroErrorBadArgument, context);
    }
}

// The layout channel of table channel c for a patch of the sheet.
int32_t LayoutChannelFor(uint32_t space, uint32_t sheet, int32_t c) {
    // The reverse of the orders in kLayoutFiles: there layout channel 4 of sheet 1 goes to place
    // 0, so here table channel 0 reads layout channel 4. Sheet 2 pairs table channel 1 with layout
    // channel 5 likewise. The two must be changed together.
    if (space != cs::kHexaChrome) return c;
    if (sheet == 1 && c == 0) return 4;
    if (sheet == 2 && c == 1) return 5;
    return c;
}

// Packs the wanted patches to the front of the Table's arrays in layout order, leaving out empty
// ones and, for a sheet of 0 or more, those of other sheets. The arrays must have room for
// e.patches rows. On return arraylength is the number of rows written, which may be 0.
void CopyLayoutPatches(const LayoutEntries& e, const ArrayDescriptor& colors, uint32_t space,
                       int32_t sheet, TableData* t, LibraryContext* context) {
    const TableDevice device = TableDeviceOf(space, context);
    int32_t copied = 0;
    for (int32_t i = 0; i < e.patches; ++i) {
        const uint32_t patchSheet = ListWord(*e.location, 0, i);
        if (sheet >= 0 && patchSheet != uint32_t(sheet)) continue;
        if (ListWord(*e.marks, 0, i) == kEmptyPatch) continue;
        for (int32_t c = 0; c < device.channels; ++c) {
            const int32_t from = LayoutChannelFor(space, patchSheet, c);
            // A layout with fewer device channels than its space calls for is refused here, before
            // the missing channel is read.
            if (from >= e.device->channels) RaiseError(kKroErrorBadArgument, context);
            t->stimulusArrays[c][copied] = ListSample(*e.device, from, i);
        }
        for (int32_t c = 0; c < 3; ++c)
            t->responseArrays[c][copied] = ListSample(colors, c, i);
        ++copied;
    }
    t->arraylength = copied;
}

// The list is a member of the tag's locked record, so the tag must be locked on entry and stay so
// while the pointer is in use.
kroobject* TargetListOf(kroobject* tag) {
    if (tag == nullptr || tag->typeId != kColorTagClassId || tag->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, tag != nullptr ? tag->context : nullptr);
    return &ColorTagDataOf(tag)->parameterList;
}

// Lays the table rows into the chart in reading order, one for each used place. Rows 0-7 use only
// the first columns places; rows 8-11 use the full width. The remaining places are marked empty.
void FillScannerList(VarListData* list, const TableData& work, uint32_t deviceSpace,
                     LibraryContext* context) {
    ArrayDescriptor* location = RequireListEntry(list, kLocationCode, 3, kChartPatches, context);
    ArrayDescriptor* device = RequireListEntry(list, deviceSpace, 1, kChartPatches, context);
    ArrayDescriptor* lab = RequireListEntry(list, cs::kLab, 3, kChartPatches, context);
    ArrayDescriptor* marks = RequireListEntry(list, kPatchMarkCode, 1, kChartPatches, context);
    // Stops at the smaller channel count, since the list has at least one device channel even when
    // the Table has none.
    for (int32_t c = 0; c < device->channels && c < work.stimulusDimension; ++c) {
        device->minima[c] = work.stimulusMinima[c];
        device->maxima[c] = work.stimulusMaxima[c];
    }
    for (int32_t c = 0; c < 3; ++c) {
        lab->minima[c] = work.responseMinima[c];
        lab->maxima[c] = work.responseMaxima[c];
    }
    // Column and row counts go in as maxima because DrawTargetImages takes its geometry from them;
    // the single sheet has number 0.
    const float locationMaxima[3] = {0, kChartColumns, kChartRows};
    std::copy(locationMaxima, locationMaxima + 3, location->maxima);
    int32_t columns = work.arraylength / kChartRows;
    // 240 rows fill the chart exactly with 19 chromatic columns: 8 x 19 + 4 x 22 = 152 + 88 = 240.
    // With the quotient 20 there would be 248 places, and the last 8 would stay empty. 264 rows
    // give 22 columns and fill all 176 + 88 places.
    if (columns == 20) columns = 19;
    // The next table row to place. It advances only when a place takes a row, so skipped columns
    // do not use up measurements.
    int32_t used = 0;
    for (int32_t r = 0; r < kChartRows; ++r) {
        for (int32_t c = 0; c < kChartColumns; ++c) {
            const int32_t entry = kChartColumns * r + c;
            SetListWord(*location, 0, entry, 0);
            SetListWord(*location, 1, entry, uint32_t(c));
            SetListWord(*location, 2, entry, uint32_t(r));
            // Positions past the table's end are never read: they stay empty.
            const bool usedPlace = (r < kChromaticRows && c < columns) || r >= kChromaticRows;
            if (usedPlace && used < work.arraylength) {
                SetListWord(*marks, 0, entry, kGoodPatch);
                for (int32_t k = 0; k < 3 && k < device->channels; ++k)
                    SetListSample(*device, k, entry,
                                  k < work.stimulusDimension ? work.stimulusArrays[k][used] : 0);
                for (int32_t k = 0; k < 3; ++k)
                    SetListSample(*lab, k, entry, work.responseArrays[k][used]);
                ++used;
                continue;
            }
            SetListWord(*marks, 0, entry, kEmptyPatch);
            for (int32_t k = 0; k < 3 && k < device->channels; ++k)
                SetListSample(*device, k, entry, kEmptyScannerDevice);
            if (usedPlace) // Past the end: the white of an empty place.
                for (int32_t k = 0; k < 3; ++k)
                    SetListSample(*lab, k, entry, kEmptyScannerDevice);
        }
    }
}

// The scanner list's header: Location, the device space, Lab and PatchMark.
VarListData ScannerListHeader(uint32_t deviceSpace, int32_t deviceChannels) {
    VarListData header{};
    std::snprintf(header.info.objectVersion, sizeof header.info.objectVersion, "%s", "2.0.1R");
    header.info.infoCode = kSetupNameKey;
    header.count = 4;
    // Eight bits are enough for Location: the sheet is 0, the column at most 21 and the row at
    // most 11.
    const struct {
        uint32_t code;
        int32_t channels;
        uint32_t type;
        uint32_t bits;
    } entries[] = {{kLocationCode, 3, kArrayUInt8, 8},
                   {deviceSpace, deviceChannels, kArrayFloat, 32},
                   {cs::kLab, 3, kArrayFloat, 32},
                   {kPatchMarkCode, 1, kArrayUInt32, 32}};
    for (int32_t i = 0; i < 4; ++i) {
        header.keys[i] = entries[i].code;
        header.arrays[i].channels = entries[i].channels;
        header.arrays[i].samples = kChartPatches;
        header.arrays[i].stride = 1;
        header.arrays[i].sampleType = entries[i].type;
        header.arrays[i].bits = entries[i].bits;
    }
    return header;
}

// Loads the chart's layout into the tag's list, then fills it sheet by sheet, measurement slot n
// for sheet n. An error can leave the list partly filled; LoadTargetLayout releases it in that
// case.
void FillPrinterLayout(kroobject* tag, const LayoutFile& file) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    kroobject* list = &d->parameterList;
    // The chart's layout is the library's own read: a refusal of the fill names the measurements.
    const KeptLastPath measured(context);
    LoadSetupList(tag, list, file.name);
    measured.Restore();
    ScopedObjectLock listLock(list);
    for (int32_t sheet = 0; sheet < file.sheets; ++sheet) {
        kroobject* table = &d->measurements[sheet];
        // A type id of 0 is an empty slot. A chart of several sheets needs a measurement for each
        // one.
        if (table->typeId == 0) RaiseError(kKroErrorBadArgument, context);
        // The fill works on its own copy: the tag's tables stay as measured.
        FillLayoutFromMeasurements(list, file.deviceSpace, table, file.sheets > 1 ? sheet : -1,
                                   file.orders[sheet]);
    }
    // Reached only after every sheet has been filled, so the name is not recorded for a chart that
    // was refused. A name too long for the field is cut short.
    if (d->tagInfo != nullptr)
        std::snprintf(d->tagInfo->useName, sizeof d->tagInfo->useName, "%s", file.name);
}

} // namespace

// Checks the order and the layout's entries, makes a percent and Lab copy of the measurements,
// merges its repeated rows and matches each patch against it. Only the layout's Lab and mark
// entries change; the caller's Table does not.
void FillLayoutFromMeasurements(kroobject* layout, uint32_t deviceSpace, kroobject* table,
                                int32_t sheet, const LayoutChannelOrder& order) {
    LibraryContext* context = layout->context;
    // The positions index the six-place key in MatchLayout, so one outside it would write past the
    // array.
    for (int32_t position : order)
        if (position < 0 || position >= kLayoutKeyChannels)
            RaiseError(kKroErrorBadArgument, context);
    ScopedObjectLock layoutLock(layout);
    LayoutEntries entries = FillEntries(TargetListData(layout), deviceSpace, context);
    kroobject work{};
    RunWithCleanup(
        context,
        [&] {
            PrepareMeasurementCopy(table, &work);
            // Repeated measurements of one device value count as one patch of their mean
            // colour, as a profile builder reading the file sees them.
            MergeRepeatedTableRows(&work, cs::kLab);
            ScopedObjectLock workLock(&work);
            TableData& t = *TableDataOf(&work);
            // Taken after the merge, so that repeated measurements do not raise the number of
            // patches the layout has to match.
            const int32_t distinct = t.arraylength;
            // A patch matches at most one row, so fewer matches than distinct rows prove that some
            // measurement has no patch. The Lab and mark entries are already overwritten when this
            // raises.
            if (MatchLayout(entries, t, sheet, order) < distinct)
                RaiseError(kKroErrorTooFewPatches, context, Refusal::kMeasurementNotOnLayout);
        },
        [&] { ReleaseObject(&work, context); });
    ReleaseObject(&work, context);
}

// Makes the result with room for all patches, copies the measured ones of the sheet, or of all
// sheets when it is negative, and cuts the Table to that number. The device space comes from the
// list's own info record.
void BuildTableFromLayout(kroobject* layout, kroobject* result, int32_t sheet) {
    LibraryContext* context = layout->context;
    ScopedObjectLock layoutLock(layout);
    VarListData* list = TargetListData(layout);
    const uint32_t space = list->info.stimulusCodes[kColorInfoSpaceCode];
    const TableDevice device = TableDeviceOf(space, context);
    // Filled by hand because FillEntries insists on a Lab entry, while here a layout with only XYZ
    // is accepted as well.
    LayoutEntries e{};
    e.patches = TargetPatchCount(*list);
    e.location = RequireListEntry(list, kLocationCode, 3, e.patches, context);
    e.marks = RequireListEntry(list, kPatchMarkCode, 1, e.patches, context);
    e.device = RequireListEntry(list, space, 1, e.patches, context);
    uint32_t colorSpace = cs::kLab;
    // Lab is preferred when the list has both; XYZ is required only when Lab is absent. colorSpace
    // records the choice for the result's response code.
    const ArrayDescriptor* colors = FindListEntry(list, cs::kLab, 3, e.patches, context);
    if (colors == nullptr) {
        colorSpace = cs::kXYZ;
        colors = RequireListEntry(list, cs::kXYZ, 3, e.patches, context);
    }
    // Earlier contents of the result are dropped only after the layout's entries have been found,
    // so a layout refused above leaves the result as it was.
    ReleaseObject(result, context);
    CreateObjectKeys(9, layout, kTableTypeId, result, kTableStimulusDimensionKey, device.channels,
                     kTableResponseDimensionKey, 3, kTableArraylengthKey, e.patches);
    ScopedObjectLock resultLock(result);
    TableData* t = TableDataOf(result);
    // The colours are copied unscaled, so the ranges of their entry have to come along with them.
    for (int32_t c = 0; c < 3; ++c) {
        t->responseMinima[c] = colors->minima[c];
        t->responseMaxima[c] = colors->maxima[c];
    }
    for (int32_t c = 0; c < device.channels; ++c) {
        t->stimulusMinima[c] = 0;
        t->stimulusMaxima[c] = device.maximum;
    }
    const int32_t allocated = t->arraylength;
    CopyLayoutPatches(e, *colors, space, sheet, t, context);
    // CopyLayoutPatches leaves the kept count in arraylength. It is read out and the allocated
    // length put back, so that ShrinkTable meets a record that agrees with its arrays and gets the
    // new length as an argument. With 264 patches of which 250 are kept, it goes from 264 to 250.
    const int32_t copied = t->arraylength;
    t->arraylength = allocated;
    // The whole info record is copied first and the response codes set afterwards; the other way
    // round the copy would overwrite them.
    t->info = list->info;
    t->info.responseCodes[kColorInfoClassCode] = device_class::kSystem;
    t->info.responseCodes[kColorInfoSpaceCode] = colorSpace;
    ShrinkTable(result, {device.channels, 3, copied});
}

// Converts in place: the XYZ entry keeps its position and storage, and its key and ranges become
// those of Lab. Without an XYZ entry nothing happens, so a second call on a converted layout
// changes nothing.
void ConvertLayoutXyzToLab(kroobject* layout) {
    LibraryContext* context = layout->context;
    ScopedObjectLock layoutLock(layout);
    VarListData* list = TargetListData(layout);
    const int32_t index = FindVarListEntry(*list, cs::kXYZ);
    if (index < 0) return;
    ArrayDescriptor* xyz = FindListEntry(list, cs::kXYZ, 3, 0, context);
    // The Lab values go back into the same samples and can be negative or fractional, so only
    // float storage is accepted.
    if (xyz->sampleType != kArrayFloat) RaiseError(kKroErrorBadArgument, context);
    const float zeros[3] = {0, 0, 0};
    const float ones[3] = {1, 1, 1};
    // The samples must be on the 0..1 scale before the loop, which passes them to XyzToLab as they
    // stand.
    RescaleArrays(xyz, zeros, ones);
    for (int32_t i = 0; i < xyz->samples; ++i) {
        // All three results are collected before any is stored, since the Lab values replace the
        // XYZ samples they are computed from.
        double lab[3];
        XyzToLab(ListSample(*xyz, 0, i), ListSample(*xyz, 1, i), ListSample(*xyz, 2, i),
                 kD50White[0], kD50White[1], kD50White[2], &lab[0], &lab[1], &lab[2]);
        for (int32_t c = 0; c < 3; ++c)
            SetListSample(*xyz, c, i, float(lab[c]));
    }
    // Key and ranges change only after every sample is converted, so that they describe the values
    // now stored.
    list->keys[index] = cs::kLab;
    const float minima[3] = {0, -128, -128};
    const float maxima[3] = {100, 127, 127};
    std::copy(minima, minima + 3, xyz->minima);
    std::copy(maxima, maxima + 3, xyz->maxima);
}

// Builds the scanner list from the tag's first measurement, once: a list already present is
// returned unchanged, even if the measurements have changed since. The measurement holds the
// device values on its response side, so the sides are swapped in a work copy before scaling and
// filling.
kroobject* BuildMeasurementList(kroobject* tag) {
    kroobject* list = TargetListOf(tag);
    if (list->typeId != 0) return list;
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    kroobject* measurements = &d->measurements[0];
    kroobject work{};
    RunWithCleanup(
        context,
        [&] {
            {
                // This lock serves the check alone and ends with the inner block, before the
                // swapped copy is made.
                ScopedObjectLock lock(measurements);
                MeasurementTableOf(measurements, context);
            }
            CopyTableSidesSwapped(measurements, &work);
            ScopedObjectLock workLock(&work);
            RescaleStimulusMaxima(&work, kPercentMaxima);
            RescaleResponseMaxima(&work, kUnitMaxima);
            ConvertResponseColorSpace(&work, cs::kLab);
            const TableData& t = *TableDataOf(&work);
            // A Table without stimulus channels still gets one device channel, which
            // FillScannerList sets to 0 in the used places.
            const int32_t channels = std::max<int32_t>(t.stimulusDimension, 1);
            MakeTargetList(tag, list, ScannerListHeader(d->signalSpace, channels));
            ScopedObjectLock listLock(list);
            FillScannerList(VarListDataOf(list), t, d->signalSpace, context);
        },
        [&] {
            // On failure the list is released along with the work copy, so no half-filled list
            // stays in the tag for a later call to return.
            ReleaseObject(&work, context);
            ReleaseObject(list, context);
        });
    // The locks on the work copy and the list ended with the step above, so the copy is unlocked
    // when it is released here.
    ReleaseObject(&work, context);
    return list;
}

// Returns the list the tag already has, or loads and fills the chart whose device space equals the
// tag's signal space. Null means that no printer chart exists for that space; a failed load or
// fill raises an error instead, after the list is released.
kroobject* LoadTargetLayout(kroobject* tag) {
    kroobject* list = TargetListOf(tag);
    if (list->typeId != 0) return list;
    const ColorTagData* d = ColorTagDataOf(tag);
    for (const LayoutFile& file : kLayoutFiles) {
        if (file.deviceSpace != d->signalSpace) continue;
        RunWithCleanup(
            tag->context, [&] { FillPrinterLayout(tag, file); },
            [&] { ReleaseObject(list, tag->context); });
        return list;
    }
    return nullptr;
}

} // namespace kro

// The printer builder: the creation keys or the fixed form, the measurement and scan paths,
// the stamping of the measurement tables.
#include "kro311/profilegen/printer/printer_profile.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/held_object.h"
#include "kro311/profilegen/layouts/measurement_tables.h"
#include "kro311/profilegen/layouts/patch_checks.h"
#include "kro311/profilegen/layouts/scanned_targets.h"
#include "kro311/profilegen/layouts/target_layouts.h"
#include "kro311/profilegen/layouts/target_list.h"
#include "kro311/profilegen/printer/printer_tag_attributes.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_description.h"
#include "kro311/profiles/colortag/color_tag_sampling.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/pointops/point_ops.h"

namespace kro {

namespace {

// Builds a printer tag from measurements. BuildPrinterProfile reads the caller's arguments into a
// PrinterCreation and fills the tag's measurement tables in one of three ways: from a scanned
// sheet, through a layout, or straight from measurement files. Whichever way is taken, the first
// table must exist afterwards, because the stamping takes the tag's mode and signal space from it.
// Model setup, tag slots and the profile step follow in that order, and the device setup comes
// last unless it is deferred. Errors leave through RaiseError, and the code after such a call
// relies on it not returning.
constexpr uint32_t kRenderStyleGroup = 0xc00002;
// The scanner's colorimetry of a sheet: Signal2PCS, relative colorimetric variant.
constexpr uint32_t kScanDirection = 0x2002;
// Most sheets a layout may hold.
constexpr int32_t kMaxLayoutSheets = 20;
// Steps beyond the one per sheet: after the measuring, after the model setup, after the profile
// step, and one that is left out when the device setup is deferred.
constexpr int32_t kMeasurementSteps = 4;
constexpr int32_t kScanSteps = 8;
// The identity order: the device channels are passed on without being swapped.
constexpr LayoutChannelOrder kDeviceOrder = {0, 1, 2, 3, 4, 5};
// Words of the fixed form that still name one measurement file.
constexpr int32_t kShortFixedForm = 3;

// What either argument form asks for. The object and text pointers are borrowed from the caller
// and have to stay valid until the build ends; only the measurement file names are copied.
struct PrinterCreation {
    uint32_t fillSpace = 0;
    bool defer = false;
    uint32_t mode = kPhotoGraphicStyle;
    std::vector<std::string> files;
    // Being set at all is what selects the scan path, ahead of layouts and measurement files.
    const char* sheetFile = nullptr;
    const char* layoutName = nullptr;
    // Goes before layoutName when both are given.
    kroobject* layoutTag = nullptr;
    int32_t sheetSize[2] = {0, 0};
    kroobject* scannerTag = nullptr;
};

// A null text becomes an empty name, which RequireFolderLocalName later refuses, so a missing file
// name ends in an error and not in a null access.
std::string TextOf(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

void ReadPrinterKeys(AttributeList* list, PrinterCreation* c) {
    using namespace printer_creation;
    while (list->HasMore()) {
        // Each key is followed directly by its value or values, so every case must take exactly as
        // many as its key has; otherwise the next value would be read as a key.
        const uint32_t key = list->TakeWord();
        switch (key) {
        case kFillSpace:
            c->fillSpace = list->TakeWord();
            break;
        case kDefer:
            // Only 1 defers; any other number counts as no.
            c->defer = list->TakeInt() == 1;
            break;
        case kMeasurementFile:
            // The one key that adds up: repeated, it names the files of sheet after sheet.
            // Repeating any other key replaces its earlier value.
            c->files.push_back(TextOf(list->TakeText()));
            break;
        case kRenderStyle:
            c->mode = list->TakeWord();
            break;
        case kSheetFile:
            c->sheetFile = list->TakeText();
            break;
        case kLayoutFile:
            c->layoutName = list->TakeText();
            break;
        case kLayoutOfTag:
            c->layoutTag = static_cast<kroobject*>(list->TakePointer());
            break;
        case kSheetSize:
            c->sheetSize[0] = list->TakeInt();
            c->sheetSize[1] = list->TakeInt();
            break;
        case kScannerTag:
            c->scannerTag = static_cast<kroobject*>(list->TakePointer());
            break;
        default:
            // The value of an unknown key has to be stepped over so that the loop finds the next
            // key.
            SkipKeyValue(key, list);
            break;
        }
    }
}

// The fixed form: a measurement file name, or a scanner tag, layout, sheet file and size; then
// optionally the defer flag and the mode.
void ReadFixedForm(AttributeList* list, PrinterCreation* c) {
    // The length decides the form: up to three words are file name, defer flag and mode, while the
    // scan form already needs seven before those two.
    if (list->left <= kShortFixedForm) {
        // An empty list adds no file at all, which is different from a null name, added as an
        // empty one.
        if (list->HasMore()) c->files.push_back(TextOf(list->TakeText()));
    } else {
        c->scannerTag = static_cast<kroobject*>(list->TakePointer());
        c->layoutName = list->TakeText();
        c->sheetFile = list->TakeText();
        c->sheetSize[0] = list->TakeInt();
        c->sheetSize[1] = list->TakeInt();
        list->TakeInt(); // columns and rows of the sheet are not read further
        list->TakeInt();
    }
    // Both forms end the same way, and either trailing word may be missing; the default then
    // stands.
    if (list->HasMore()) c->defer = list->TakeInt() == 1;
    if (list->HasMore()) c->mode = list->TakeWord();
}

// Names a file of the reference folder may have: no folder part, no way up. A refused name is
// the file the refusal names (GetLastFileName), since no path is made for it.
void RequireFolderLocalName(const std::string& name, LibraryContext* context) {
    // The colon is refused along with the separators, as it can introduce a drive. Dots within a
    // name are fine: a..b passes, while the name .. alone does not.
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." ||
        name == "..") {
        RememberGivenPath(name.c_str(), context);
        RaiseError(kKroErrorBadArgument, context, Refusal::kMeasurementNameNotInReferences);
    }
}

// Works on the table's ColorInfo with the table locked.
template <class F> void EditTableInfo(kroobject* table, F&& edit) {
    // The reference handed to the callback holds only while the lock does, so callbacks copy out
    // what they need.
    ScopedObjectLock lock(table);
    edit(TableDataOf(table)->info);
}

void RequirePrinterTable(kroobject* table, LibraryContext* context) {
    // Stays 0 for an object that is not a table, so that case is refused by the same comparison as
    // a table of another device class.
    uint32_t deviceClass = 0;
    if (table->typeId == kTableTypeId)
        EditTableInfo(
            table, [&](ColorInfo& info) { deviceClass = info.stimulusCodes[kColorInfoClassCode]; });
    if (deviceClass != device_class::kPrinter)
        RaiseError(kKroErrorWrongClass, context, Refusal::kMeasurementNotPrinterTable);
}

// The layout's sheets: one more than the largest sheet number of its Location entry.
int32_t LayoutSheetCount(kroobject* layout, LibraryContext* context) {
    ScopedObjectLock lock(layout);
    VarListData* list = TargetListData(layout);
    const ArrayDescriptor* location = RequireListEntry(list, color_space::kLocation, 3, 1, context);
    // Starts at 0, so a Location entry without samples counts as one sheet.
    float top = 0.0f;
    for (int32_t i = 0; i < location->samples; ++i)
        top = std::max(top, ListSample(*location, 0, i));
    // Sheet numbers start at 0: a largest number of 2 means three sheets.
    const int32_t sheets = int32_t(top) + 1;
    if (sheets < 1 || sheets > kMaxLayoutSheets) RaiseError(kKroErrorOutOfRange, context);
    return sheets;
}

void LoadLayout(kroobject* tag, const PrinterCreation& c, std::string* layoutName) {
    ColorTagData* d = ColorTagDataOf(tag);
    LibraryContext* context = tag->context;
    if (c.layoutTag != nullptr) {
        ColorTagData* other = ColorTagDataOf(c.layoutTag);
        if (other == nullptr || other->parameterList.typeId == 0)
            RaiseError(kKroErrorBadArgument, context);
        // The tag's previous list is given up before the other tag's list is copied into the same
        // handle.
        ReleaseObject(&d->parameterList, context);
        CopyObject(&other->parameterList, &d->parameterList);
        if (d->parameterList.typeId != kVarListClassId) RaiseError(kKroErrorWrongClass, context);
        RequireLoadedTargetList(&d->parameterList);
        // The other tag's use name stands in for a layout file name and is later stamped into the
        // measurement tables.
        if (other->tagInfo != nullptr) *layoutName = other->tagInfo->useName;
        return;
    }
    ReleaseObject(&d->parameterList, context);
    LoadSetupObjectByName(tag, &d->parameterList, c.layoutName);
    if (d->parameterList.typeId != kVarListClassId) {
        // An object of the wrong kind is not left behind in the tag when the error is raised.
        ReleaseObject(&d->parameterList, context);
        RaiseError(kKroErrorWrongClass, context);
    }
    RequireLoadedTargetList(&d->parameterList);
    *layoutName = TextOf(c.layoutName);
}

void LoadMeasurementTable(kroobject* tag, kroobject* table, const std::string& name) {
    // The name is checked before anything is loaded, so a refused name never reaches the file
    // system through this call.
    RequireFolderLocalName(name, tag->context);
    // The 8 counts the arguments after it, the tag and the table included, and must follow any
    // change to the key pairs.
    LoadObjectKeys(8, tag, table, kObjectNameKey, name.c_str(), kFileFormKey, int32_t{kFormIt8},
                   kObjectKindKey, int32_t{kKindTargets});
    RequirePrinterTable(table, tag->context);
    // A chart measured more than once: each patch is the mean of its rows, as through a layout.
    MergeRepeatedTableRows(table);
}

// Reads into the layout the tag already has, so calls for several sheets add up in one list. The
// device class is not tested here but on the table later built from the layout.
void ReadFileIntoLayout(kroobject* tag, kroobject* layout, const std::string& name) {
    RequireFolderLocalName(name, tag->context);
    LoadObjectKeys(8, tag, layout, kObjectNameKey, name.c_str(), kFileFormKey, int32_t{kFormIt8},
                   kObjectKindKey, int32_t{kKindTargets});
}

// Measurement files without a layout: up to four tables, each filling the target list's sheet
// of its number when the tag has one.
void MeasureWithoutLayout(kroobject* tag, const PrinterCreation& c) {
    ColorTagData* d = ColorTagDataOf(tag);
    // Files beyond the number of measurement slots are ignored.
    const int32_t n = std::min<int32_t>(int32_t(c.files.size()), kPrinterMeasurementFiles);
    for (int32_t k = 0; k < n; ++k) {
        LoadMeasurementTable(tag, &d->measurements[k], c.files[size_t(k)]);
        // This path loads no layout itself; the list is one the tag had before, and file k fills
        // its sheet k.
        if (d->parameterList.typeId != 0)
            FillLayoutFromMeasurements(&d->parameterList, c.fillSpace, &d->measurements[k], k,
                                       kDeviceOrder);
        StepProgress(tag->context);
    }
}

// Measured colours outside the Lab range the profile's tables encode (L* 0..100, a* and b*
// -128..127) are no print's: an offset column or a swapped field. They are refused, since the
// gamut they describe has no bound the builders could work to.
constexpr float kLabLimits[3][2] = {{0.0f, 100.0f}, {-128.0f, 127.0f}, {-128.0f, 127.0f}};

// Expects the layout's colours to be Lab by now, which is why MeasureIntoLayout converts them
// first.
void RequireMeasuredLabInRange(kroobject* layout, LibraryContext* context) {
    ScopedObjectLock lock(layout);
    VarListData* list = TargetListData(layout);
    const int32_t n = TargetPatchCount(*list);
    const ArrayDescriptor* lab = RequireListEntry(list, color_space::kLab, 3, n, context);
    const ArrayDescriptor* marks = RequireListEntry(list, kPatchMarkCode, 1, n, context);
    for (int32_t i = 0; i < n; ++i) {
        // A patch marked empty has no measurement, and whatever its Lab fields hold must not lead
        // to a refusal.
        if (ListWord(*marks, 0, i) == kEmptyPatch) continue;
        for (int32_t c = 0; c < 3; ++c) {
            const float v = ListSample(*lab, c, i);
            // The limits themselves pass: a* of 127 is accepted, 127.5 refused. The negated form
            // also refuses a value that is not a number, which would pass a plain test for too
            // small or too large.
            if (!(v >= kLabLimits[c][0] && v <= kLabLimits[c][1]))
                RaiseError(kKroErrorOutOfRange, context, Refusal::kMeasurementLabOutOfRange);
        }
    }
}

void MeasureIntoLayout(kroobject* tag, const PrinterCreation& c, int32_t sheets) {
    ColorTagData* d = ColorTagDataOf(tag);
    LibraryContext* context = tag->context;
    std::vector<std::string> files = c.files;
    // One name for several sheets stands for a numbered series; several names are taken as given,
    // even if they are fewer than the sheets.
    if (files.size() == 1 && sheets > 1) files = SheetFileNames(files[0], sheets, context);
    // Names beyond the layout's sheets are dropped, so they are neither checked nor opened.
    if (int32_t(files.size()) > sheets) files.resize(size_t(sheets));
    // All sheets are read before any table is built, since outside HexaChrome the one table covers
    // the whole layout.
    for (const std::string& name : files) {
        ReadFileIntoLayout(tag, &d->parameterList, name);
        StepProgress(context);
    }
    uint32_t space = 0;
    {
        ScopedObjectLock lock(&d->parameterList);
        space = TargetListData(&d->parameterList)->info.stimulusCodes[kColorInfoSpaceCode];
    }
    // HexaChrome keeps one table per file, in the slot of the same number. With no files none is
    // built here, and the class check below then tests whatever the first slot holds.
    if (space == color_space::kHexaChrome) {
        const int32_t n = std::min<int32_t>(int32_t(files.size()), kPrinterMeasurementFiles);
        for (int32_t k = 0; k < n; ++k)
            BuildTableFromLayout(&d->parameterList, &d->measurements[k], k);
    } else {
        BuildTableFromLayout(&d->parameterList, &d->measurements[0], -1);
    }
    RequirePrinterTable(&d->measurements[0], context);
    EditTableInfo(&d->measurements[0], [](ColorInfo& info) { info.throughCodes[0] = 0; });
    // Done after the tables are built, so they come from the layout as it was read. The range
    // check that follows needs this conversion for layouts measured in XYZ.
    ConvertLayoutXyzToLab(&d->parameterList);
    RequireMeasuredLabInRange(&d->parameterList, context);
}

void MeasureScannedSheet(kroobject* tag, const PrinterCreation& c) {
    ColorTagData* d = ColorTagDataOf(tag);
    LibraryContext* context = tag->context;
    // Without a scanner tag the readings could not be turned into colours, so this is tested
    // before any file is opened.
    if (c.scannerTag == nullptr || c.scannerTag->typeId != kColorTagClassId)
        RaiseError(kKroErrorBadArgument, context);
    kroobject* table = &d->measurements[0];
    {
        // The layout serves only to make the table and is released at the end of this block; the
        // tag's own parameter list is not touched on this path.
        HeldObject layout(context);
        LoadSetupObjectByName(tag, &layout.object, c.layoutName);
        const char* names[1] = {c.sheetFile};
        CreateStampedResultObject(&layout.object, table, 1, names, c.sheetSize);
        StepProgress(context);
        // The scanner readings are brought to a maximum of 100 before they are put through the
        // scanner tag below.
        RescaleResponseMaxima(table, {100.0f, 100.0f, 100.0f, 100.0f});
        StepProgress(context);
    }
    SamplingRequest request{};
    request.directionCode = kScanDirection;
    // Works on the table in place: the sheet's scanner readings go in and the scanner tag's
    // colours replace them. The conversion to XYZ must therefore come afterwards.
    SampleColorTag(table, c.scannerTag, &request);
    StepProgress(context);
    ConvertResponseColorSpace(table, color_space::kXYZ);
    StepProgress(context);
}

void StampMeasurementTables(kroobject* tag, uint32_t mode, const std::string& layoutName) {
    ColorTagData* d = ColorTagDataOf(tag);
    d->deviceClass = device_class::kPrinter;
    d->renderStyle = mode;
    // Read once, so that all tables of one build carry the same date code.
    const int32_t now = ToDateCode(std::time(nullptr));
    for (kroobject& table : d->measurements) {
        // Unused measurement slots are passed over; how many are filled depends on the path and
        // the number of files.
        if (table.typeId != kTableTypeId) continue;
        EditTableInfo(&table, [&](ColorInfo& info) {
            info.generalCodes[kColorInfoGroupCode] = kRenderStyleGroup;
            info.generalCodes[kColorInfoSpaceCode] = mode;
            info.infoCode = 1;
            info.dateCode = now;
            // Clearing the field and copying one character less than its size keeps the name
            // terminated; a longer layout name is cut off. Without a layout the name is left
            // empty.
            std::memset(info.useName, 0, sizeof info.useName);
            std::strncpy(info.useName, layoutName.c_str(), sizeof info.useName - 1);
        });
    }
    // Needs a table in the first slot, which BuildPrinterProfile makes sure of before it calls
    // this.
    EditTableInfo(&d->measurements[0], [&](ColorInfo& first) {
        d->mode = first.stimulusCodes[kColorInfoModeCode];
        d->signalSpace = first.stimulusCodes[kColorInfoSpaceCode];
    });
}

} // namespace

std::vector<std::string> SheetFileNames(const std::string& first, int32_t sheets,
                                        LibraryContext* context) {
    // The last 1 in the name is the sheet digit: run1_sheet1.txt goes on with run1_sheet2.txt. A
    // name without a 1 is returned alone, and then only that one file is read.
    const size_t at = first.rfind('1');
    if (at == std::string::npos) return {first};
    // One digit per sheet: past nine the names would run into ':' and beyond.
    if (sheets > kMaxNamedSheets) RaiseError(kKroErrorBadArgument, context);
    std::vector<std::string> names;
    for (int32_t k = 0; k < sheets; ++k) {
        std::string name = first;
        // Counting up from the character 1 gives 1, 2, 3 for k = 0, 1, 2, so the first name equals
        // the one given.
        name[at] = char('1' + k);
        names.push_back(name);
    }
    return names;
}

// With fresh set the arguments are read as the fixed form, otherwise as keys and values.
void BuildPrinterProfile(kroobject* tag, bool fresh, uint32_t, AttributeList* list) {
    LibraryContext* context = tag->context;
    PrinterCreation c;
    if (fresh)
        ReadFixedForm(list, &c);
    else
        ReadPrinterKeys(list, &c);
    ColorTagData* d = ColorTagDataOf(tag);
    std::string layoutName;
    ProgressPhase phase;
    if (c.sheetFile != nullptr) {
        BeginProgress(&phase, c.defer ? kScanSteps - 1 : kScanSteps, context);
        MeasureScannedSheet(tag, c);
        layoutName = TextOf(c.layoutName);
    } else {
        const bool withLayout = c.layoutName != nullptr || c.layoutTag != nullptr;
        if (withLayout) LoadLayout(tag, c, &layoutName);
        // Without a layout the number of measurement slots stands for the sheets, which makes the
        // progress total an upper estimate when fewer files are given.
        const int32_t sheets =
            withLayout ? LayoutSheetCount(&d->parameterList, context) : kPrinterMeasurementFiles;
        BeginProgress(&phase, sheets + (c.defer ? kMeasurementSteps - 1 : kMeasurementSteps),
                      context);
        if (withLayout)
            MeasureIntoLayout(tag, c, sheets);
        else
            MeasureWithoutLayout(tag, c);
        StepProgress(context);
    }
    // Catches a call that named no measurement at all, as well as a path that produced no table;
    // everything below reads the first one.
    if (d->measurements[0].typeId != kTableTypeId) RaiseError(kKroErrorBadArgument, context);
    StampMeasurementTables(tag, c.mode, layoutName);
    // Measurements that name nothing: the tag is called after the file they came from.
    const char* source = !c.files.empty() ? c.files[0].c_str() : c.sheetFile;
    EditTableInfo(&d->measurements[0], [&](ColorInfo& info) {
        DescribeFromSource(&info, device_class::kPrinter, source);
    });
    // Runs after the stamping, which has set the tag's device class, render style, mode and signal
    // space.
    SetUpColorTagModel(tag);
    StepProgress(context);
    InstallPrinterTagSlots(tag);
    RunProfileStep(tag);
    StepProgress(context);
    // Set before the device setup is built, so a deferred build ends with its first measurement
    // table marked this way.
    EditTableInfo(&d->measurements[0],
                  [](ColorInfo& info) { info.useCodes[0] = kTablesToGenerate; });
    if (!c.defer) BuildDeviceSetup(tag);
    EndProgress(&phase, context);
}

} // namespace kro

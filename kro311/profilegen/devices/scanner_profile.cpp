// Building scanner, PhotoCD and camera tags from a reference file and a scan of the target.
#include "kro311/profilegen/devices/scanner_profile.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_utilities.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/layouts/patch_checks.h"
#include "kro311/profilegen/layouts/scanned_targets.h"
#include "kro311/profilegen/layouts/target_image.h"
#include "kro311/profilegen/layouts/target_layouts.h"
#include "kro311/profilegen/setup/setup_file.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_description.h"
#include "kro311/profiles/it8/it8_reader.h"

namespace kro {

namespace {

// Turns a reference file, alone or with a scan of its target, into the measurement Table of an
// input device tag, then runs the profile step and the device setup on it. The argument list,
// fixed or keyed, is first read into one InputRequest. Without a scan the loaded reference becomes
// measurements[0]; with one, the reference is cut to the chart's patch count and merged with the
// stamped scan. The tag's mode, signal space and tagInfo are then taken from that Table's header,
// so it must be in place before them. RunWithCleanup's second function runs only when a step
// raises, so normal paths release their own temporaries.
constexpr int32_t kInputBuildSteps = 3;

struct InputRequest {
    std::string name; // empty: none given, the tag is called after its reference
    bool defer = false;
    uint32_t responseCode = 0;
    uint32_t deviceSpace = color_space::kRGB; // when nothing names one
    uint32_t renderStyle = kPhotoGraphicStyle;
    // Held as the pointer TakeText returned, while name is a copy; the text must last until
    // DescribeFromSource reads it, after the measurements are made.
    const char* reference = nullptr;
    // Null selects the build from the reference alone.
    const char* scan = nullptr;
    ScanGeometry geometry{};
};

void TakePair(AttributeList* list, int32_t* a, int32_t* b) {
    *a = list->TakeInt();
    *b = list->TakeInt();
}

// Folds an empty text into null, so later code has one test for a file or name that was not given.
const char* TextOrNull(const char* text) {
    return text != nullptr && text[0] != '\0' ? text : nullptr;
}

// Keys may come in any order and a repeated key overrides the earlier one. An empty text differs
// by key: it clears a reference or scan already read, but leaves an earlier name standing.
void ReadInputKeys(AttributeList* list, InputRequest* r) {
    ScanGeometry& g = r->geometry;
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        switch (key) {
        case kInputProfileNameKey:
            if (const char* name = TextOrNull(list->TakeText())) r->name = name;
            break;
        case kColorTagCommandKey:
            r->defer = list->TakeInt() == kInputDeferSetup;
            break;
        case kInputResponseCodeKey:
            r->responseCode = uint32_t(list->TakeInt());
            break;
        case kInputDeviceSpaceKey:
            r->deviceSpace = uint32_t(list->TakeInt());
            break;
        case kInputRenderStyleKey:
            r->renderStyle = uint32_t(list->TakeInt());
            break;
        case kInputReferenceFileKey:
            r->reference = TextOrNull(list->TakeText());
            break;
        case kInputScanFileKey:
            r->scan = TextOrNull(list->TakeText());
            break;
        case kInputScanSizeKey:
            TakePair(list, &g.width, &g.height);
            break;
        case kInputPatchCountsKey:
            TakePair(list, &g.columns, &g.rows);
            break;
        case kInputWindowKey:
            TakePair(list, &g.windowWidth, &g.windowHeight);
            break;
        case kInputCornersKey:
            for (ScanPoint* p : {&g.a, &g.b, &g.c, &g.d})
                TakePair(list, &p->x, &p->y);
            break;
        default:
            SkipKeyValue(key, list);
            break;
        }
    }
}

// Values are known by position alone, so the order of the reads is the format. Size, counts,
// window, codes and name are present only after a scan name; without one the list goes straight on
// to the defer command. The corners have no place in this form and keep their defaults.
void ReadFixedForm(AttributeList* list, InputRequest* r, bool camera) {
    r->reference = TextOrNull(list->TakeText());
    r->scan = TextOrNull(list->TakeText());
    if (r->scan != nullptr) {
        ScanGeometry& g = r->geometry;
        TakePair(list, &g.width, &g.height);
        TakePair(list, &g.columns, &g.rows);
        TakePair(list, &g.windowWidth, &g.windowHeight);
        r->responseCode = uint32_t(list->TakeInt());
        r->deviceSpace = uint32_t(list->TakeInt());
        if (const char* name = TextOrNull(list->TakeText())) r->name = name;
        // The camera form has one more word here; it is dropped so that the next value read is the
        // defer command.
        if (camera) list->TakeWord();
    }
    if (list->HasMore()) r->defer = list->TakeInt() == kInputDeferSetup;
    // The render style can be given only after a defer value, since the first remaining value is
    // taken as that command.
    if (list->HasMore()) r->renderStyle = uint32_t(list->TakeInt());
}

void LoadInputReference(kroobject* owner, kroobject* into, const char* name) {
    LibraryContext* context = owner->context;
    if (name == nullptr) RaiseError(kKroErrorBadArgument, context);
    // The 8 counts the arguments after it: owner, into and three key and value pairs. Another pair
    // makes it 10.
    LoadObjectKeys(8, owner, into, kObjectNameKey, name, kFileFormKey, int32_t{kFormIt8},
                   kObjectKindKey, int32_t{kKindTargets});
    auto* t = static_cast<TableData*>(into->lockedData);
    if (into->typeId != kTableTypeId || t == nullptr) RaiseError(kKroErrorWrongClass, context);
    // A printer's measurements describe no input device.
    if (t->info.stimulusCodes[kColorInfoClassCode] == device_class::kPrinter)
        RaiseError(kKroErrorWrongClass, context);
}

// The second ':'-separated field of a text, or the whole text without one.
std::string SecondField(const char* text) {
    const std::string s(text);
    const size_t colon = s.find(':');
    // A text without a colon gives an empty field.
    if (colon == std::string::npos) return "";
    // The field stops at the next colon or at the end of the text: "a:b:c" and "a:b" both give
    // "b".
    const size_t end = s.find(':', colon + 1);
    return s.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
}

void StampLibraryObject(ColorInfo* info, LibraryContext* context) {
    CopyFieldText(info->objectVersion, kColorInfoVersionSize, kLibraryObjectVersion);
    CopyFieldText(info->creator, kColorInfoTextSize, context->identification);
    info->dateCode = ToDateCode(std::time(nullptr));
}

void CheckScannerLimits(kroobject* tag, kroobject* scan, uint32_t medium, uint32_t deviceClass) {
    LibraryContext* context = tag->context;
    // Any medium code other than kTransparentCode, 0 included, selects the reflective limits.
    const bool transparent = medium == kTransparentCode;
    kroobject lower{}, upper{};
    RunWithCleanup(
        context,
        [&] {
            // One filter serves both loads; only its infoCode changes in between. The loads run
            // for each class that gets here, so one that raises ends a PhotoCD build too.
            SetupEntryFilter filter;
            filter.infoCode = transparent ? setup_entry::kTransparentLowerLimits
                                          : setup_entry::kReflectiveLowerLimits;
            LoadSetupFileEntry(tag, &lower, filter);
            filter.infoCode = transparent ? setup_entry::kTransparentUpperLimits
                                          : setup_entry::kReflectiveUpperLimits;
            LoadSetupFileEntry(tag, &upper, filter);
            // PhotoCD scans come through the disc's own encoding: no scanner limits apply.
            if (deviceClass == device_class::kScanner) CheckScanLimits(scan, &lower, &upper);
        },
        [&] {
            ReleaseObject(&lower, context);
            ReleaseObject(&upper, context);
        });
    ReleaseObject(&lower, context);
    ReleaseObject(&upper, context);
}

void StampScan(kroobject* scan, const TableData& reference, const InputRequest& r,
               uint32_t deviceClass) {
    // The scan must already hold its Table data, so this follows ReadScannedTarget.
    ColorInfo& info = static_cast<TableData*>(scan->lockedData)->info;
    info.responseCodes[kColorInfoClassCode] = deviceClass;
    info.responseCodes[1] = r.responseCode;
    info.responseCodes[2] = 0;
    // The same word of the reference that chose between transparent and reflective limits.
    info.responseCodes[kColorInfoModeCode] = reference.info.stimulusCodes[kColorInfoModeCode];
    info.responseCodes[kColorInfoSpaceCode] = r.deviceSpace;
    CopyFieldText(info.stimulusName, kColorInfoTextSize, nullptr);
    // Without a name the tag gets its default description once the measurements are made.
    const std::string name = r.name.empty() ? std::string()
                                            : (r.name == "none" ? std::string() : r.name) + ":" +
                                                  SecondField(reference.info.stimulusName);
    // With the name "Desk" and a reference stimulusName of "IT8:Batch7:2" this writes
    // "Desk:Batch7"; the name "none" writes ":Batch7", and an empty name writes an empty text.
    CopyFieldText(info.responseName, kColorInfoTextSize, name.c_str());
}

// The measurement table of a reference and a scan of its target.
void MeasureScannedTarget(kroobject* tag, InputRequest* r, uint32_t deviceClass, bool camera) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    kroobject reference{}, scan{};
    auto release = [&] {
        ReleaseObject(&reference, context);
        ReleaseObject(&scan, context);
    };
    RunWithCleanup(
        context,
        [&] {
            LoadInputReference(tag, &reference, r->reference);
            TableData* ref = TableDataOf(&reference);
            // Multiplied in 64 bits, as a grid of 70000 by 70000 is 4900000000 patches, past an
            // int32_t.
            const int64_t patches =
                camera ? int64_t(r->geometry.columns) * r->geometry.rows : kScannerTargetPatches;
            if (patches < 1) RaiseError(kKroErrorBadArgument, context);
            // Only ever shortens: a camera grid of 6 by 4 cuts a reference of 288 entries to 24,
            // while a reference of 20 entries stays at 20.
            ref->arraylength = int32_t(std::min<int64_t>(ref->arraylength, patches));
            ReadScannedTarget(tag, &scan, r->scan, &r->geometry);
            if (!camera)
                CheckScannerLimits(tag, &scan, ref->info.stimulusCodes[kColorInfoModeCode],
                                   deviceClass);
            StampScan(&scan, *ref, *r, deviceClass);
            // The old measurements go only after the reference and scan are loaded and checked, so
            // a failure up to here leaves them in the tag.
            ReleaseObject(&d->measurements[0], context);
            MergeMeasurementTables(&reference, &scan, &d->measurements[0]);
            DropInvalidSamples(&d->measurements[0]);
            StampLibraryObject(&TableDataOf(&d->measurements[0])->info, context);
        },
        release);
    release();
}

void BuildInputProfile(kroobject* tag, bool fresh, uint32_t deviceClass, AttributeList* list,
                       bool camera) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    ProgressPhase phase;
    // The step count must match the StepProgress calls below: after the measurements, after the
    // profile step and after the setup, which counts even when deferred.
    BeginProgress(&phase, kInputBuildSteps, context);
    RunWithCleanup(
        context,
        [&] {
            InputRequest r;
            if (fresh)
                ReadFixedForm(list, &r, camera);
            else
                ReadInputKeys(list, &r);
            // On the path without a scan the request's name and response code have no effect,
            // since only StampScan uses them.
            if (r.scan == nullptr) {
                // The load writes straight into the slot, so the old Table is released first; if
                // the load raises, the previous measurements are already gone.
                ReleaseObject(&d->measurements[0], context);
                LoadInputReference(tag, &d->measurements[0], r.reference);
                DropInvalidSamples(&d->measurements[0]);
            } else {
                MeasureScannedTarget(tag, &r, deviceClass, camera);
            }
            StepProgress(context);
            d->deviceClass = deviceClass;
            d->renderStyle = r.renderStyle;
            ColorInfo& info = TableDataOf(&d->measurements[0])->info;
            DescribeFromSource(&info, deviceClass, r.reference);
            // Set after DescribeFromSource, so the requested style stands whatever that call wrote
            // to the header.
            info.generalCodes[kColorInfoSpaceCode] = r.renderStyle;
            info.infoCode = 1;
            d->mode = info.responseCodes[kColorInfoModeCode];
            d->signalSpace = info.responseCodes[kColorInfoSpaceCode];
            // A header that names no space falls back to the request's, which is RGB unless the
            // caller gave another.
            if (d->signalSpace == 0) d->signalSpace = r.deviceSpace;
            // Points into the data of measurements[0] and is no copy: whoever releases or replaces
            // that Table must set tagInfo again.
            d->tagInfo = &info;
            if (!camera) {
                tag->get = ScannerTagGetAttributes;
                tag->set = ScannerTagSetAttributes;
            }
            RunProfileStep(tag);
            StepProgress(context);
            // Deferring skips only this call; the measurements, the tag's fields and the profile
            // step are done either way.
            if (!r.defer) BuildDeviceSetup(tag);
            StepProgress(context);
        },
        [&] {
            // A raise skips EndProgress, and phase is a local of this function, so the context's
            // progress state is cleared here.
            context->progressStack = nullptr;
            // A missing entry of a file read past its end: the step found nothing to match.
            if (ContextErrorCode(context) == kKroErrorReadPastEnd)
                SetContextErrorCode(context, kKroErrorSamplingData);
        });
    EndProgress(&phase, context);
}

} // namespace

// Scanner and PhotoCD tags share this path with its fixed kScannerTargetPatches;
// CheckScannerLimits tells them apart by deviceClass.
void BuildScannerProfile(kroobject* tag, bool fresh, uint32_t deviceClass, AttributeList* list) {
    BuildInputProfile(tag, fresh, deviceClass, list, false);
}

// The camera flag changes four things: the extra word of the fixed form, a patch count taken from
// the grid, no scan limits, and get and set slots left as they are.
void BuildCameraProfile(kroobject* tag, bool fresh, uint32_t deviceClass, AttributeList* list) {
    BuildInputProfile(tag, fresh, deviceClass, list, true);
}

// Answers target image keys only while they lead the list. The first other key goes with the rest
// of the list to GetColorTagAttributes, which therefore also meets any image key that comes after
// it.
uint32_t ScannerTagGetAttributes(kroobject* tag, uint32_t* currentKey, AttributeList* list) {
    uint32_t key = *currentKey;
    while (key == kTagTargetImageKey) {
        // The sheet word is taken; a scanner chart has the one sheet.
        list->TakeInt();
        auto* device = static_cast<ImageBufferDescriptor*>(list->TakePointer());
        auto* lab = static_cast<ImageBufferDescriptor*>(list->TakePointer());
        DrawTargetImages(BuildMeasurementList(tag), 0, device, lab);
        // The list ended on an image key, so nothing is left to pass on and currentKey keeps its
        // value.
        if (!list->HasMore()) return 0;
        key = list->TakeWord();
    }
    *currentKey = key;
    return GetColorTagAttributes(tag, currentKey, list);
}

// Takes no key itself; the whole list goes to the ColorTag's setter.
void ScannerTagSetAttributes(kroobject* tag, AttributeList* list) {
    SetColorTagAttributes(tag, list);
}

} // namespace kro

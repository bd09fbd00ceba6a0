// The ColorTag's commands (key ColorTagCommand): rebuilding its working objects with the
// current settings or by its class, turning its transform sets into Cubes and thinning those,
// and rebuilding from creation keys. The Cube services and the class builders belong to
// profile generation and are reached through the context's hooks.
#include <cmath>
#include <ctime>

#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/cubes/cube.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_commands.h"
#include "kro311/profiles/icc/icc_profile.h"

namespace kro {

namespace {

constexpr uint32_t kCoverageModifier = 0xc07005;
constexpr uint32_t kCompositeClassId = class_id::kDataBlock;

void BuildDeviceSetupOf(kroobject* tag) {
    LibraryContext* context = tag->context;
    if (context->hooks.buildDeviceSetup == nullptr) RaiseError(kKroErrorNotSupported, context);
    context->hooks.buildDeviceSetup(tag);
}

bool IsCoverageTag(const ColorTagData* d) {
    return d->tagInfo != nullptr && d->tagInfo->modifierCodes[0] == kCoverageModifier;
}

// Step 1 of the rebuild with the current settings: brings the coverage codes and the parameter
// rows into agreement; false when they agree already and nothing is to be rebuilt. A tag
// without a ParameterList has no rows to agree with and is rebuilt.
bool ReconcileCoverage(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    if (!IsCoverageTag(d) || d->parameterList.typeId == 0) return true;
    ColorInfo* info = d->tagInfo;
    const double k = double(info->modifierCodes[2]) / 100.0;
    const double t = double(info->modifierCodes[3]) / 100.0;
    const double p = GetColorTagParameterCell(tag, separation_entry::kMaxBlack);
    const double q = GetColorTagParameterCell(tag, separation_entry::kMaxTotalInk);
    const double s = GetColorTagParameterCell(tag, separation_entry::kTablesBuilt);
    if (std::fabs(k - p) < 0.001 && std::fabs(t - q) < 0.001) return false;
    if (s > 0.5) {
        SetColorTagParameterCell(tag, separation_entry::kMaxBlack, k);
        SetColorTagParameterCell(tag, separation_entry::kMaxTotalInk, t);
    } else {
        info->modifierCodes[2] = uint32_t(std::lround(p * 100.0));
        info->modifierCodes[3] = uint32_t(std::lround(q * 100.0));
    }
    return true;
}

// What the rebuild starts from in the temporary copy.
void StripForRebuild(kroobject* temp) {
    LibraryContext* context = temp->context;
    ColorTagData* d = ColorTagDataOf(temp);
    if (!IsCoverageTag(d)) {
        d->pcs2Pcs.space = 0;
        for (kroobject* h : {&d->pcs2Pcs.inputCurves, &d->pcs2Pcs.matrix, &d->pcs2Pcs.grid,
                             &d->pcs2Pcs.outputCurves})
            ReleaseObject(h, context);
        return;
    }
    ReleaseObject(&d->gamut, context);
    for (kroobject& h : d->preVariants)
        ReleaseObject(&h, context);
    for (kroobject& h : d->postVariants)
        ReleaseObject(&h, context);
    for (TransformSet* s : {&d->pcs2Signal, &d->signal2Pcs, &d->pcs2Pcs})
        for (kroobject* h : {&s->inputCurves, &s->matrix, &s->grid, &s->outputCurves})
            ReleaseObject(h, context);
    for (kroobject* h : {&d->forwardModel, &d->reserved, &d->chromaticities, &d->inkList})
        ReleaseObject(h, context);
    for (int32_t bank = kInkCurveBank; bank < kColorTagBankCount; ++bank)
        for (kroobject& h : d->curveBanks[bank])
            ReleaseObject(&h, context);
    d->tagInfo->useCodes[0] = 3;
}

void RebuildWithCurrentSettings(kroobject* tag) {
    LibraryContext* context = tag->context;
    if (!ReconcileCoverage(tag)) return;
    kroobject temp{};
    RunWithCleanup(
        context,
        [&] {
            CopyObject(tag, &temp);
            StripForRebuild(&temp);
            BuildDeviceSetupOf(&temp);
            ColorTagData* d = ColorTagDataOf(&temp);
            // The profile no longer matches the tag: the next build makes it anew.
            if (d->profile.typeId == kIccProfileClassId)
                SetObjectAttributes(3, &d->profile, kColorTagCommandKey, 2);
            SetUpColorTagModel(&temp);
            RefreshColorTagProfile(&temp);
            if (d->tagInfo != nullptr) {
                d->tagInfo->dateCode = ToDateCode(std::time(nullptr));
                if (d->profile.typeId == kIccProfileClassId)
                    SetObjectAttributes(3, &d->profile, kDateCodeKey, d->tagInfo->dateCode);
            }
            CopyObject(&temp, tag);
        },
        [&] { ReleaseObject(&temp, context); });
    ReleaseObject(&temp, context);
}

void RebuildByClass(kroobject* tag) {
    BuildDeviceSetupOf(tag);
    SetUpColorTagModel(tag);
    RefreshColorTagProfile(tag);
}

// One transform set as a single Cube in its grid slot; a set that is absent or already a Cube
// is left as it is.
void ConvertTransformSetToCube(kroobject* tag, TransformSet* set) {
    LibraryContext* context = tag->context;
    if (set->space == 0 || set->grid.typeId == kCubeTypeId) return;
    if (context->hooks.convertToCube == nullptr) RaiseError(kKroErrorNotSupported, context);
    // The composite's data are the set's four handles, in their record order.
    kroobject composite{};
    composite.typeId = kCompositeClassId;
    composite.context = context;
    composite.data = set;
    composite.lockedData = set;
    composite.dataSize = int32_t(4 * sizeof(kroobject));
    kroobject cube{};
    RunWithCleanup(
        context, [&] { context->hooks.convertToCube(&composite, &cube); },
        [&] { ReleaseObject(&cube, context); });
    for (kroobject* h : {&set->inputCurves, &set->matrix, &set->grid, &set->outputCurves})
        ReleaseObject(h, context);
    set->grid = cube;
}

void SetInfoCodeOf(kroobject* member, uint32_t code) {
    if (member->typeId != 0) SetObjectAttributes(3, member, kInfoCodeKey, code);
}

void ConvertColorTagSetsToCubes(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    const bool printer = d->deviceClass == device_class::kPrinter;
    ConvertTransformSetToCube(tag, &d->signal2Pcs);
    if (printer) SetInfoCodeOf(&d->signal2Pcs.grid, 2);
    ConvertTransformSetToCube(tag, &d->pcs2Signal);
    if (printer) SetInfoCodeOf(&d->pcs2Signal.grid, 3);
    ConvertTransformSetToCube(tag, &d->pcs2Pcs);
}

void RebuildColorTagCubes(kroobject* tag, float tolerance) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    const struct {
        TransformSet* set;
        int32_t count;
    } sets[] = {{&d->signal2Pcs, 3}, {&d->pcs2Signal, d->pcs2Signal.outChannels}, {&d->pcs2Pcs, 3}};
    for (const auto& s : sets) {
        if (s.set->space == 0 || s.set->grid.typeId != kCubeTypeId) continue;
        if (context->hooks.rebuildCube == nullptr) RaiseError(kKroErrorNotSupported, context);
        context->hooks.rebuildCube(&s.set->grid, tolerance, s.count);
    }
}

} // namespace

void RunColorTagCommand(kroobject* tag, AttributeList* list) {
    LibraryContext* context = tag->context;
    SetContextErrorCode(context, 0);
    const int32_t command = list->TakeInt();
    switch (command) {
    case kColorTagRebuildWithCurrentSettings:
        RebuildWithCurrentSettings(tag);
        break;
    case kColorTagRebuildByClass:
        RebuildByClass(tag);
        break;
    case kColorTagConvertSetsToCubes:
        ConvertColorTagSetsToCubes(tag);
        break;
    case kColorTagRebuildCubes:
        RebuildColorTagCubes(tag, float(list->TakeDouble()));
        break;
    case kColorTagSetUpByClass:
        SetObjectAttributes(3, tag, kUseCode1Key, 3);
        if (context->hooks.setupColorTagByClass == nullptr)
            RaiseError(kKroErrorNotSupported, context);
        context->hooks.setupColorTagByClass(tag, list);
        break;
    default:
        break;
    }
}

} // namespace kro

// The lightness, hue and clipping checks over a tag's target list.
#include "kro311/profilegen/layouts/patch_checks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/profilegen/layouts/target_layouts.h"
#include "kro311/profilegen/layouts/target_list.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

namespace cs = color_space;

namespace {

constexpr float kDarkerBy = 2.0f;
// Chroma is normalised by 127.5 squared; a product above this marks a tint.
constexpr double kChromaNormal = 162.5625;
constexpr int32_t kTintLimit = 10;
constexpr float kClipMargin = 0.1f;

struct CheckedList {
    ArrayDescriptor* device;
    ArrayDescriptor* lab;
    ArrayDescriptor* marks;
    int32_t patches;
};

CheckedList ListForCheck(VarListData* list, uint32_t deviceSpace, bool withLab,
                         LibraryContext* context) {
    CheckedList c{};
    c.patches = TargetPatchCount(*list);
    c.marks = RequireListEntry(list, kPatchMarkCode, 1, c.patches, context);
    if (deviceSpace != 0) c.device = RequireListEntry(list, deviceSpace, 1, c.patches, context);
    if (withLab) c.lab = RequireListEntry(list, cs::kLab, 3, c.patches, context);
    return c;
}

bool IsEmpty(const CheckedList& c, int32_t i) {
    return ListWord(*c.marks, 0, i) == kEmptyPatch;
}

// -1: every value of i below or equal j's (not all equal); 1: above or equal; 0 otherwise.
int32_t CompareDevice(const ArrayDescriptor& device, int32_t i, int32_t j) {
    bool atMost = true, atLeast = true, allEqual = true;
    for (int32_t c = 0; c < device.channels; ++c) {
        const float vi = ListSample(device, c, i);
        const float vj = ListSample(device, c, j);
        atMost = atMost && vi <= vj;
        atLeast = atLeast && vi >= vj;
        allEqual = allEqual && vi == vj;
    }
    if (allEqual) return 0;
    return atMost ? -1 : (atLeast ? 1 : 0);
}

// A name the setup folder holds: no folder part, no parent reference.
bool IsPlainFileName(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (std::strpbrk(name, "/\\:") != nullptr) return false;
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

double HueFraction(float a, float b) {
    return std::atan2(double(b), double(a)) / std::numbers::pi;
}

// False when the reference ends early: the check then ends quietly.
bool LoadReference(kroobject* list, kroobject* reference, const char* name) {
    LibraryContext* context = list->context;
    if (!IsPlainFileName(name)) RaiseError(kKroErrorSetupFile, context);
    const KeptLastPath measured(context);
    if (!RunInFrame(context, [&] { LoadSetupList(list, reference, name); })) {
        const int32_t code = ContextErrorCode(context);
        if (code == kKroErrorReadPastEnd) {
            SetContextErrorCode(context, 0);
            return false;
        }
        RaiseError(code == kKroErrorFileOpen ? kKroErrorSetupFile : code, context);
    }
    measured.Restore();
    return true;
}

void CompareHues(const CheckedList& c, const ArrayDescriptor& nominal, LibraryContext* context) {
    ProgressPhase phase{};
    BeginProgress(&phase, std::max<int32_t>(c.patches, 1), context);
    for (int32_t i = c.patches - 1; i >= 0; --i) {
        if (i < nominal.samples && !IsEmpty(c, i)) {
            const float ra = ListSample(nominal, 1, i), rb = ListSample(nominal, 2, i);
            const float ma = ListSample(*c.lab, 1, i), mb = ListSample(*c.lab, 2, i);
            double dh = std::fabs(HueFraction(ra, rb) - HueFraction(ma, mb));
            while (dh > 2)
                dh -= 2;
            if (dh > 1) dh = 2 - dh;
            const double chroma = std::max((double(ra) * ra + double(rb) * rb) / kChromaNormal,
                                           (double(ma) * ma + double(mb) * mb) / kChromaNormal);
            const double product = dh * chroma;
            if (std::trunc(product) > kTintLimit) SetListWord(*c.marks, 0, i, kTintPatch);
        }
        StepProgress(context);
    }
    EndProgress(&phase, context);
}

} // namespace

void MarkLightnessInversions(kroobject* list, uint32_t deviceSpace) {
    LibraryContext* context = list->context;
    ScopedObjectLock lock(list);
    const CheckedList c = ListForCheck(TargetListData(list), deviceSpace, true, context);
    const bool subtractive = IsSubtractiveSpace(deviceSpace);
    ProgressPhase phase{};
    BeginProgress(&phase, std::max<int32_t>(c.patches, 1), context);
    for (int32_t i = c.patches - 1; i >= 0; --i) {
        if (!IsEmpty(c, i)) {
            const float li = ListSample(*c.lab, 0, i);
            for (int32_t j = i - 1; j >= 0; --j) {
                if (IsEmpty(c, j)) continue;
                if (!(li <= ListSample(*c.lab, 0, j) - kDarkerBy)) continue;
                const int32_t order = CompareDevice(*c.device, i, j);
                if (subtractive && order < 0) {
                    SetListWord(*c.marks, 0, j, kLightPatch);
                    SetListWord(*c.marks, 0, i, kDarkPatch);
                } else if (!subtractive && order > 0) {
                    SetListWord(*c.marks, 0, j, kDarkPatch);
                    SetListWord(*c.marks, 0, i, kLightPatch);
                }
            }
        }
        StepProgress(context);
    }
    EndProgress(&phase, context);
}

void MarkHueDeviations(kroobject* list, const char* referenceName) {
    LibraryContext* context = list->context;
    ScopedObjectLock lock(list);
    const CheckedList c = ListForCheck(TargetListData(list), 0, true, context);
    kroobject reference{};
    if (!LoadReference(list, &reference, referenceName)) return;
    RunWithCleanup(
        context,
        [&] {
            ScopedObjectLock referenceLock(&reference);
            const ArrayDescriptor* nominal =
                RequireListEntry(VarListDataOf(&reference), cs::kLab, 3, 0, context);
            CompareHues(c, *nominal, context);
        },
        [&] { ReleaseObject(&reference, context); });
    ReleaseObject(&reference, context);
}

void MarkClippedPatches(kroobject* list, uint32_t deviceSpace) {
    LibraryContext* context = list->context;
    ScopedObjectLock lock(list);
    const CheckedList c = ListForCheck(TargetListData(list), deviceSpace, false, context);
    const float low = c.device->minima[0] + kClipMargin;
    const float high = c.device->maxima[0] - kClipMargin;
    ProgressPhase phase{};
    BeginProgress(&phase, std::max<int32_t>(c.patches, 1), context);
    for (int32_t i = 0; i < c.patches; ++i) {
        if (!IsEmpty(c, i)) {
            int32_t clipped = 0;
            for (int32_t k = 0; k < c.device->channels; ++k) {
                const float v = ListSample(*c.device, k, i);
                if (v > high || v < low) ++clipped;
            }
            if (clipped > 1) SetListWord(*c.marks, 0, i, kClippingPatch);
        }
        StepProgress(context);
    }
    EndProgress(&phase, context);
}

void RunProfileStep(kroobject* tag) {
    if (tag == nullptr || tag->typeId != kColorTagClassId || tag->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, tag != nullptr ? tag->context : nullptr);
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    if (d->deviceClass == device_class::kPrinter) {
        kroobject* layout = LoadTargetLayout(tag);
        // A printer without a layout has nothing to check.
        if (layout == nullptr) return;
        ProgressPhase phase{};
        BeginProgress(&phase, 2, context);
        MarkLightnessInversions(layout, d->signalSpace);
        StepProgress(context);
        char name[kColorInfoTextSize + 1] = {};
        if (d->tagInfo != nullptr) std::memcpy(name, d->tagInfo->useName, kColorInfoTextSize);
        MarkHueDeviations(layout, name);
        EndProgress(&phase, context);
    } else if (d->deviceClass == device_class::kScanner) {
        kroobject* list = BuildMeasurementList(tag);
        ProgressPhase phase{};
        BeginProgress(&phase, 1, context);
        MarkClippedPatches(list, d->signalSpace);
        EndProgress(&phase, context);
    }
}

} // namespace kro

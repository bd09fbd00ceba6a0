// The ColorTag set-up by device class: the dispatcher of the rebuild steps, the release of the
// derived sets before a rebuild, and the choice of the describing member.
#include "kro311/profilegen/color_tag_setup.h"

#include <initializer_list>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/profilegen/color_tag_class_steps.h"
#include "kro311/profilegen/separation/separation.h"

namespace kro {

namespace {

// The ColorInfo of a member; an empty handle answers nothing and leaves `into` as it was.
void InfoOfMember(kroobject* member, ColorInfo** into) {
    if (member->typeId == 0) return;
    GetObjectAttributes(3, member, kKroKeyColorInfo, into);
}

// The hook hands over a tag handle, while GetColorTagInfo works on the data record behind it.
void GetColorTagInfoOfTag(kroobject* tag) {
    GetColorTagInfo(ColorTagDataOf(tag));
}

} // namespace

// The class comes from the tag's own record, not from the creation keys, so deviceClass must
// already be set there. A Link tag, for example, has no row in the step table and passes through
// unchanged.
void BuildDeviceSetup(kroobject* tag) {
    const ColorTagClassSteps* steps = FindColorTagClassSteps(ColorTagDataOf(tag)->deviceClass);
    if (steps != nullptr && steps->rebuildStep != nullptr) steps->rebuildStep(tag);
}

// A nonzero space marks a transform set as present. Each set is released and its space zeroed
// before the class's step runs, so that step starts without the old derived objects. Members
// outside these sets, such as the measurements, are kept as its input.
void RebuildColorTagSetup(kroobject* tag) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    auto release = [&](std::initializer_list<kroobject*> members) {
        for (kroobject* member : members)
            ReleaseObject(member, context);
    };
    // A monitor's PCS2Signal set is made from its own data, not derived: it stays.
    if (d->pcs2Signal.space != 0 && d->deviceClass != device_class::kMonitor) {
        TransformSet& set = d->pcs2Signal;
        release({&set.inputCurves, &set.matrix, &set.grid, &set.outputCurves});
        set.space = 0;
    }
    if (d->signal2Pcs.space != 0) {
        TransformSet& set = d->signal2Pcs;
        // The device model goes together with this set, so it is released only when signal2Pcs has
        // a space.
        release({&set.inputCurves, &set.matrix, &d->forwardModel, &set.grid, &set.outputCurves});
        set.space = 0;
    }
    if (d->pcs2Pcs.space != 0) {
        TransformSet& set = d->pcs2Pcs;
        release({&set.inputCurves, &set.matrix, &set.grid, &set.outputCurves});
        set.space = 0;
    }
    // The chromaticities have no space code to test, so they are released for every class,
    // monitors included.
    ReleaseObject(&d->chromaticities, context);
    BuildDeviceSetup(tag);
}

// The order of the tests sets the priority: a printer tag with measurements is described by them
// even if its signal2Pcs grid is loaded too. A class without a case keeps its tagInfo.
void GetColorTagInfo(ColorTagData* d) {
    switch (d->deviceClass) {
    case device_class::kSystem:
        if (d->measurements[0].typeId != 0) {
            // For an RGB signal space only the response code is read and signal2Pcs.space stays as
            // it was; otherwise the stimulus code goes there as well. The leading 3 or 5 counts
            // the arguments that follow it.
            if (d->signalSpace == color_space::kRGB) {
                GetObjectAttributes(3, &d->measurements[0], kFifthResponseCodeKey,
                                    &d->pcs2Signal.space);
            } else {
                GetObjectAttributes(5, &d->measurements[0], kFifthStimulusCodeKey,
                                    &d->signal2Pcs.space, kFifthResponseCodeKey,
                                    &d->pcs2Signal.space);
            }
        }
        // A System tag still needs its describing member, which it picks by the same priority as
        // the classes below.
        [[fallthrough]];
    case device_class::kPrinter:
    case device_class::kScanner:
    case device_class::kPhotoCD:
    case device_class::kColorBook:
    case device_class::kCamera:
        if (d->measurements[0].typeId != 0)
            InfoOfMember(&d->measurements[0], &d->tagInfo);
        else if (d->signal2Pcs.grid.typeId != 0)
            InfoOfMember(&d->signal2Pcs.grid, &d->tagInfo);
        else
            // A colour-space tag keeps its forward table as PCS to PCS.
            InfoOfMember(&d->pcs2Pcs.grid, &d->tagInfo);
        break;
    case device_class::kMonitor:
        // A monitor is described by its build parameters, whether or not it has measurements or
        // grids.
        InfoOfMember(&d->buildParameters, &d->tagInfo);
        break;
    case device_class::kAbstract:
    case device_class::kLink:
        InfoOfMember(&d->pcs2Pcs.grid, &d->tagInfo);
        break;
    default:
        break;
    }
}

void SeparateColor(kroobject* tag, float* values) {
    SeparateTagInks(tag, values);
}

void SeparateColorArray(ArrayDescriptor* samples, kroobject* tag) {
    SeparateTagInkArray(samples, tag);
}

// These hooks are how code holding only the context reaches the set-up, so they must be filled
// before such a call. As with the service hooks, a library without a context is ignored.
void RegisterColorTagSetupHooks(kroobject* library) {
    LibraryContext* context = library != nullptr ? library->context : nullptr;
    if (context == nullptr) return;
    context->hooks.setupColorTagByClass = SetupColorTagByClass;
    context->hooks.buildDeviceSetup = BuildDeviceSetup;
    context->hooks.getColorTagInfo = GetColorTagInfoOfTag;
    context->hooks.separateColor = SeparateColor;
    context->hooks.separateColorArray = SeparateColorArray;
}

} // namespace kro

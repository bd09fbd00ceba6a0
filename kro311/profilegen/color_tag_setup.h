// Profile generation's entry points for the ColorTag class: filling a tag by device class from
// its creation keys, the per-class rebuild of its working objects, and its describing member.
#ifndef KRO311_PROFILEGEN_COLOR_TAG_SETUP_H
#define KRO311_PROFILEGEN_COLOR_TAG_SETUP_H

#include "kro311/core/runtime/attribute_list.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// The device-class builders are not in the library yet: a tag created or rebuilt from keys
// raises this code.
constexpr int32_t kColorTagBuildersMissing = kKroErrorNotSupported;

// Reads the creation keys and fills the tag by its device class.
void SetupColorTagByClass(kroobject* tag, AttributeList* list);
// Runs the rebuild step of the tag's device class; classes without one are left alone.
void BuildDeviceSetup(kroobject* tag);
// Points TagInfo at the ColorInfo of the member that describes the tag for its class (System
// tags also take their two space codes from the primary member). A member that is absent
// leaves TagInfo as it was.
void GetColorTagInfo(ColorTagData* data);

// Separation of device colours through the tag's separation settings. A tag that asks for none
// (no describing ColorInfo, or its first ModifierCodes value 0) leaves the colours alone. One
// that asks for it raises kKroErrorBadArgument for a device space other than CMYK (one colour)
// or fewer than four channels (arrays); the separation itself is not in the library yet and
// raises kColorTagBuildersMissing.
void SeparateColor(kroobject* tag, float* values);
void SeparateColorArray(ArrayDescriptor* samples, kroobject* tag);

// Fills the context's ColorTag set-up hooks.
void RegisterColorTagSetupHooks(kroobject* library);

} // namespace kro

#endif

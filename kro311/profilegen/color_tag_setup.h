// Profile generation's entry points for the ColorTag class: filling a tag by device class from
// its creation keys, the per-class rebuild of its working objects, and its describing member.
#ifndef KRO311_PROFILEGEN_COLOR_TAG_SETUP_H
#define KRO311_PROFILEGEN_COLOR_TAG_SETUP_H

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Reads the creation keys and fills the tag by its device class: a plain list (class word, then
// a file to save to; a Device tag is loaded from it), the creation prefix with the caller's
// handle (the tag in the handle is rebuilt, not loaded), the device-class key (the builder sees
// every key after the class) or a setup name. Finishes with the model set-up, the embedded
// profile and the time stamp, and saves the tag when a file was named. A class that creation keys
// do not build (System, ColorBook, Link, the instruments) raises kKroErrorLayoutUnsupported.
void SetupColorTagByClass(kroobject* tag, AttributeList* list);
// Releases the derived transform sets (a monitor keeps its PCS2Signal set), the device model
// and the chromaticities, then runs BuildDeviceSetup.
void RebuildColorTagSetup(kroobject* tag);
// The Device form's work: the tag stored at the path (a name in the tags folder, or a full path)
// takes the place of the record in the caller's handle, only once it loaded whole, and is
// rebuilt (RebuildColorTagSetup). kKroErrorBadArgument without a path, kKroErrorWrongClass for
// a file that holds no ColorTag.
void RebuildStoredColorTag(kroobject* tag, const char* path);
// Runs the rebuild step of the tag's device class; classes without one are left alone.
void BuildDeviceSetup(kroobject* tag);
// Loads the object stored under the name in the setup folder into the target handle (the
// owner gives the context). A name with a folder part is refused with kKroErrorBadArgument.
void LoadSetupObjectByName(kroobject* owner, kroobject* target, const char* name);
// Points TagInfo at the ColorInfo of the member that describes the tag for its class (System
// tags also take their two space codes from the primary member). A member that is absent
// leaves TagInfo as it was.
void GetColorTagInfo(ColorTagData* data);

// Separation of device colours through the tag's separation settings (separation/separation.h).
// A tag that asks for none (no describing ColorInfo, or its first ModifierCodes value 0) leaves
// the colours alone. One that asks for it raises kKroErrorBadArgument for a device space other
// than CMYK (one colour) or fewer than four channels (arrays).
void SeparateColor(kroobject* tag, float* values);
void SeparateColorArray(ArrayDescriptor* samples, kroobject* tag);

// Fills the context's ColorTag set-up hooks.
void RegisterColorTagSetupHooks(kroobject* library);

} // namespace kro

#endif

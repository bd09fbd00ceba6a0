// The one rule of which sets leave a tag's embedded profile stale: every set that changes what
// the profile says of the tag, its colours (the monitor's gammas, primaries and white, the
// printer's curves, black settings and separation limits, the commands that rebuild or convert
// the transform sets) or its description (any ColorInfo text, code or date). Every set slot of a
// ColorTag, the class's own and those the device builders install, applies it before its keys;
// the next build or save then writes the tag as it stands.
#ifndef KRO311_PROFILES_COLORTAG_COLOR_TAG_CHANGES_H
#define KRO311_PROFILES_COLORTAG_COLOR_TAG_CHANGES_H

#include <cstdint>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/kro311.h"

namespace kro {

// Whether setting the key changes the profile; `values` is the list at the key's values (read
// from a copy: the command key is decided by its code).
bool SetChangesProfile(uint32_t key, AttributeList values);

// Marks the embedded profile stale (its built mark cleared, as command 2 does) when a key of
// the list changes it. The list is only read.
void MarkProfileStaleBeforeSet(kroobject* tag, AttributeList list);

} // namespace kro

#endif

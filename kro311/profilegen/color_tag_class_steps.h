// The device classes of profile generation, one row each: the builder that fills a new tag of
// the class from its creation keys, and the rebuild step that makes the working objects of a
// created or read tag. Every builder of a later device class plugs into its row here.
#ifndef KRO311_PROFILEGEN_COLOR_TAG_CLASS_STEPS_H
#define KRO311_PROFILEGEN_COLOR_TAG_CLASS_STEPS_H

#include <cstdint>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/kro311.h"

namespace kro {

// A builder takes the tag, whether it is created from a plain creation list (fresh) or from the
// device-class key, its class code, and the rest of the list, which it consumes itself.
using ColorTagBuilder = void (*)(kroobject* tag, bool fresh, uint32_t deviceClass,
                                 AttributeList* list);
using ColorTagRebuildStep = void (*)(kroobject* tag);

struct ColorTagClassSteps {
    uint32_t deviceClass;
    bool generated;                  // a class that creation keys build (the others raise 17)
    ColorTagBuilder builder;         // null: the builder is not in the library yet
    ColorTagRebuildStep rebuildStep; // null: nothing to rebuild (or not in the library yet)
};

// The row of a class, or null for a class profile generation does not build.
const ColorTagClassSteps* FindColorTagClassSteps(uint32_t deviceClass);

} // namespace kro

#endif

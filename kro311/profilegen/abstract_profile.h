// Abstract colour tags: a colour space mapped onto itself as an adjustment of lightness and
// chroma. The PCS2PCS table is a 17 x 17 x 17 grid over the signal space whose node colours go
// to LCh, through the lightness and chroma curves (optionally weighted), and back.
#ifndef KRO311_PROFILEGEN_ABSTRACT_PROFILE_H
#define KRO311_PROFILEGEN_ABSTRACT_PROFILE_H

#include <cstdint>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/kro311.h"

namespace kro {

// Nodes per axis of the abstract table.
constexpr int32_t kAbstractGridNodes = 17;

// The builder of the Abstract class. Keys: the four curve banks (slot index, curve type, point
// count, inputs, outputs; an index outside 0..15 raises kKroErrorBadArgument) and Signal (the
// signal colour space); other keys are stepped over.
void BuildAbstractProfile(kroobject* tag, bool fresh, uint32_t deviceClass, AttributeList* list);

// Adjusts every LCh node of the table: L by curve slot 0 at L, C by curve slot 1 at C, each
// weighted by two weight curves when a weight bank is given. Missing curves count as 0.
void ApplyAbstractCurves(kroobject* curves, kroobject* weights, kroobject* table);

} // namespace kro

#endif

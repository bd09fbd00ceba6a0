// The two steps of merging Table4d files: a further table applied to the node data of the first,
// or, for a first table that has no node data, the first table's grid sampled afresh through
// the further one.
#ifndef KRO311_PROFILES_LINKS_TABLE4D_MERGE_H
#define KRO311_PROFILES_LINKS_TABLE4D_MERGE_H

#include "kro311/kro311.h"

namespace kro {

// With node data, each node of `first` runs through `second` in place and `first` takes over
// the response description of `second` (its name, codes and the ranges of the channels both
// have); without, ResampleTable4dFrom. Both are locked float Table4d (kKroErrorBadArgument).
void ComposeTable4dWith(kroobject* first, kroobject* second);

// Gives `first` node data for every node of its first three axes (the third outermost) and fills
// them with `second` at the node's index values, taken into the input space of `second` (RGB as
// they are; XYZ and Lab between each other through the D50 white); nodes of a `second` with
// another input space stay 0. Only the channels of `first` are written. Then `first` takes the
// header of `second` with its own input space. One progress step per node.
void ResampleTable4dFrom(kroobject* first, kroobject* second);

} // namespace kro

#endif

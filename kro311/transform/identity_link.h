// Identity links: Table4d tables whose nodes answer their own positions, on which a list of
// transforms is run to flatten it into one table. The RGB, CMYK and Lab links are built once and
// kept in the setup folder as "flrgb", "flcmyk" and "fllab".
#ifndef KRO311_TRANSFORM_IDENTITY_LINK_H
#define KRO311_TRANSFORM_IDENTITY_LINK_H

#include <cstdint>

#include "kro311/core/image/color_space.h"
#include "kro311/kro311.h"

namespace kro {

// Node level i of an axis of `cells` cells: trunc(0.499 + i x 255 / cells).
int32_t IdentityNodeLevel(int32_t i, int32_t cells);

// Empties the link handle and fills it with the identity link of the colour space: loaded from
// the setup folder, or built and stored there when no usable file is found (a failed save is
// ignored). Spaces other than RGB, CMYK and Lab get a three-input link with the space in its
// codes, neither looked up nor stored. 0 on success; 1 when building failed, with the code in
// the context and the handle empty. Raises nothing.
int32_t LoadOrCreateFlatLink(kroobject* library, kroobject* link, ColorSpaceCode space);

} // namespace kro

#endif

// The gamut-mapped tables of a printer tag: every node of a Lab grid moved into the printer's
// gamut, so that separation only inverts colours the printer reaches. A node ends as a colour
// (L*, a*, b*) or as the device values of the boundary point it landed on (the first value 255 or
// more), with its a*b* displacement in the fifth value. Profile generation calls the builders
// directly; the separation driver picks one by the gamut-mapping method entry.
#ifndef KRO311_GAMUT_MAPPEDTABLES_MAPPED_TABLES_H
#define KRO311_GAMUT_MAPPEDTABLES_MAPPED_TABLES_H

#include <cstdint>

#include "kro311/core/runtime/parameter_values.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Methods 1 and 2: the lightness mapping of the method's block, then the nearest boundary point
// near the hue. The grid source is entry 203: 0 the PCS2Signal grid Table4d, 1 the method's
// variant Cube (PCS2Signal1 for method 1, PCS2Signal0 for method 2). kKroErrorBadArgument before
// anything is written for a missing model, boundary or grid, a grid source outside 0..1, or a
// grid whose counts do not fit its data; kKroErrorCancelled through the progress steps.
void BuildMappedTableMethod1(ColorTagData* tag);
// Method 2 adds the chroma compression, the hue remapping, a source gamut of the three-dye model
// for the compression between contours, and the black-ink reduction.
void BuildMappedTableMethod2(ColorTagData* tag);

// Method 0: the grid Table4d mapped in place by the sub-mode of entry 340 (0 onto the slice
// contour, 1 near the hue in the slice, 2 the method-2 mapping, 3 the two-stage mapping through
// the hue tables, 4 the dark-lightness correction and the nearest point); nodes inside the
// gamut stay. The same raises as methods 1 and 2.
void BuildMappedTableMethod0(kroobject* owner, kroobject* model, kroobject* boundary,
                             kroobject* grid, SeparationParameterView parameters);

} // namespace kro

#endif

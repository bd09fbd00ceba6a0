// The gamut-mapped tables that map from the sRGB gamut into a printer's through per-hue cusp
// tables: the PCS2Signal0 variant by the two-stage mapping, and method 3 (the PCS2Signal2
// variant or the PCS2Signal grid). Each takes the printer tag's record; a missing model,
// boundary, table or parameters, a grid source other than 0 or 1, or a table whose node counts
// do not match its data raise kKroErrorBadArgument before a node is written. The sRGB gamut and
// the cusp tables are released on every way out, a cancel included.
#ifndef KRO311_GAMUT_MAPPEDTABLES_HUE_TABLE_BUILDERS_H
#define KRO311_GAMUT_MAPPEDTABLES_HUE_TABLE_BUILDERS_H

#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Fills the PCS2Signal0 variant Cube (PreVariants[2]), node colours from its axis positions.
// Reports no progress.
void BuildMappedTableHueTables(ColorTagData* tag);

// Fills, by the grid source (row 203), the PCS2Signal grid Table4d (0) or the PCS2Signal2
// variant Cube (1, PreVariants[3]) with mapped colours only; one progress step per b* plane.
void BuildMappedTableMethod3(ColorTagData* tag);

} // namespace kro

#endif

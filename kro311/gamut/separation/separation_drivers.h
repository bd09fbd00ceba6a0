// The two drivers that fill a printer tag's Lab-to-device separation tables once profile
// generation has built the tag's forward model and device gamut boundary. The first fills the
// PCS2Signal grid Table4d: gamut-mapped targets by the mapping method, then the separation by
// mode and model kind. The analytical driver separates the variant Cubes whose build flags are
// set (their targets already mapped) by mode and the tag's model code, and copies the PCS2Signal1
// Cube into the fourth variant.
//
// Both check the mode, the model choice and the fourth variant's counts before any table is
// changed and raise kKroErrorBadArgument when they would build nothing they were asked for. A
// raise below (no memory, cancelled at a progress step, the builders' errors) drops the context's
// progress phases and comes back with its code; tables built before it stay as they are.
#ifndef KRO311_GAMUT_SEPARATION_SEPARATION_DRIVERS_H
#define KRO311_GAMUT_SEPARATION_SEPARATION_DRIVERS_H

#include <cstdint>

#include "kro311/gamut/mappedtables/ink_range.h" // SeparationMode
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

void BuildSeparationTables(ColorTagData* tag);
void BuildSeparationTablesAnalytical(ColorTagData* tag);

} // namespace kro

#endif

// The analytical method's gamut-mapped Lab-to-device Cubes of a modelled printer tag, one per
// enabled table block, each on a Lab grid that follows the device's gamut.
#ifndef KRO311_PROFILEGEN_PRINTER_GAMUT_MAPPED_TABLES_H
#define KRO311_PROFILEGEN_PRINTER_GAMUT_MAPPED_TABLES_H

#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Not in the library yet: raises kKroErrorNotSupported.
void BuildGamutMappedTables(ColorTagData* tag);

} // namespace kro

#endif

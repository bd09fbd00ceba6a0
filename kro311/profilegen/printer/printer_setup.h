// The device setup of printer tags: the inks named, the separation tables generated when the
// tag is flagged for it, the curve banks completed, the gamut characterised, the printer slots
// installed.
#ifndef KRO311_PROFILEGEN_PRINTER_PRINTER_SETUP_H
#define KRO311_PROFILEGEN_PRINTER_PRINTER_SETUP_H

#include "kro311/kro311.h"

namespace kro {

void RebuildPrinterSetup(kroobject* tag);

// The HexaChrome tables come from BuildPenaltySeparationTables (hexachrome_separation.h), the
// other tags' tables from ChoosePrinterTableBuilder (printer_table_builder.h); the inks are
// named by NameInks (ink_names.h) and the curve banks completed by EnsurePrinterCurveBanks
// (curve_banks.h).
void BuildPenaltySeparationTables(kroobject* tag);

// White and black point of the tag, and the outline of its gamut in the xy chromaticity
// diagram, into the tag's characterisation table (printer_gamut_outline.cpp).
void CharacterizePrinterGamut(kroobject* tag);

} // namespace kro

#endif

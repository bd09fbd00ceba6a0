// The device setup of printer tags: the inks named, the separation tables generated when the
// tag is flagged for it, the curve banks completed, the gamut characterised, the printer slots
// installed. The steps that later builders provide are seams here.
#ifndef KRO311_PROFILEGEN_PRINTER_PRINTER_SETUP_H
#define KRO311_PROFILEGEN_PRINTER_PRINTER_SETUP_H

#include "kro311/kro311.h"

namespace kro {

void RebuildPrinterSetup(kroobject* tag);

// Seams of the printer table builders. Naming the inks and completing the curve banks leave the
// tag as it is until their builders land; the HexaChrome tables raise kKroErrorNotSupported.
// The other tags' tables come from ChoosePrinterTableBuilder (printer_table_builder.h).
void NameInks(kroobject* tag);
void EnsurePrinterCurveBanks(kroobject* tag);
void BuildPenaltySeparationTables(kroobject* tag);

// White and black point of the tag, and the outline of its gamut in the xy chromaticity
// diagram, into the tag's characterisation table (printer_gamut_outline.cpp).
void CharacterizePrinterGamut(kroobject* tag);

} // namespace kro

#endif

// The analytical method's gamut-mapped Lab-to-device Cubes of a modelled printer tag, one per
// enabled table block, each on a Lab grid that follows the device's gamut.
#ifndef KRO311_PROFILEGEN_PRINTER_GAMUT_MAPPED_TABLES_H
#define KRO311_PROFILEGEN_PRINTER_GAMUT_MAPPED_TABLES_H

#include <cstdint>

#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// The Lab grid's nodes per axis by the quality code of the target list (the fifth UseCodes code);
// a code outside the five qualities gets the regular grid.
int32_t MappedGridNodesOfQuality(uint32_t quality);

// Which builder fills the table of block 600 (entry 760).
enum MappedHueTableBuilder : int32_t {
    kHueTableBuilderMethod2 = 0,   // the second gamut-mapping method
    kHueTableBuilderHueTables = 1, // the mapping through the per-hue cusp tables
};

// For every enabled table block (entries 800, 600, 1000 above 0.5, in that order) a Cube of
// n x n x n Lab nodes (n by quality) replaces the block's PreVariants handle: its input curves
// put the block's grid axes (from the device model and the block's axis entries) on the grid
// positions, five float outputs with InkCount ranges of 0..100, grid filled by the block's
// builder; block 800 also lays out the fourth handle (its grid filled later by the separation
// driver). One progress step per enabled block (one when none is). Needs the working parameters
// (kKroErrorBadArgument without them, or when block 600 is enabled with a builder other than
// the two, before any handle is touched); a builder's raise leaves unchanged, the Cubes made
// before it kept.
void BuildGamutMappedTables(ColorTagData* tag);

} // namespace kro

#endif

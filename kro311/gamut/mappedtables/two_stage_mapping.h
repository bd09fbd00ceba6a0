// The mapping of one node colour from the sRGB gamut into a printer's through the cusp tables,
// as the hue-table builders, method 3 and method 0's two-stage sub-mode take it; and the two-stage
// mapping of the PCS2Signal0 table, which carries a colour outside the printer's gamut over from
// the sRGB gamut first and then gives every colour the printer mapping of method 2's block and
// the nearest boundary point.
#ifndef KRO311_GAMUT_MAPPEDTABLES_TWO_STAGE_MAPPING_H
#define KRO311_GAMUT_MAPPEDTABLES_TWO_STAGE_MAPPING_H

#include <cstdint>

#include "kro311/core/runtime/parameter_values.h"
#include "kro311/gamut/mappedtables/hue_boundary_tables.h"
#include "kro311/gamut/mappedtables/lightness_methods.h"
#include "kro311/gamut/mapping/hue_tables.h"

namespace kro {

// Which builder maps: the first stage's chroma compression (switch and factors), its hue
// remapping (six anchors, or six and the extra pairs) and the gamut-to-gamut form differ.
enum class HueTableForm : int32_t {
    kTwoStage, // PCS2Signal0: rows 630 and 631..636, six anchors, no rotation between gamuts
    kMethod3,  // rows 1030 and 1031..1036, the extra pairs of row 1047, rotation by row 1120
    kMethod0,  // rows 630 and 631..636, six anchors, rotation by row 1120
};

// Everything the per-node mapping reads, set up once per table.
struct HueTableMapping {
    const kroobject* destination; // the printer's gamut
    const kroobject* source;      // the sRGB gamut of FillHueBoundaryTables
    const HueBoundaryTables* tables;
    float black, white; // rows 310, 311
    LightnessMapping sourceLightness;
    bool compress;
    float chromaKnee, chromaTarget, chromaBlend; // rows 1020..1022
    float chromaFactors[2 * kHueAnchors];
    bool remapHues; // row 1040
    int32_t remapCount;
    float remapSource[kMostRemapHues];
    float remapDestination[kMostRemapHues];
    bool rotate; // MapColorBetweenGamuts between the primaries' hues and the anchors
    float printerAnchors[kHueAnchors];
    float fractions[3]; // knee, rotation start, hue tolerance
    float exponents[3]; // dark, light, chroma
    // kTwoStage only: method 2's block with the hue-table remapping and the nearest point.
    LightnessMethodSettings printer;
};

// The model is read for the printer settings' highlight rotation (kTwoStage only).
HueTableMapping HueTableMappingOf(HueTableForm form, SeparationParameterView parameters,
                                  const kroobject* destination, const kroobject* source,
                                  const HueBoundaryTables* tables, kroobject* model);

// The colour from the sRGB gamut into the printer's (L* on 0..100 in, on the printer's range
// out): the source lightness mapping, the chroma compression, the hue remapping and the
// cusp-to-cusp mapping.
void MapColorFromSourceGamut(const HueTableMapping& mapping, float* lab);

// A colour outside the gamut clipped onto the contour of its slice (L* kept), the boundary
// point's device values into the extras; in the first and last slice a* and b* become 0.
void ClipIntoGamut(const kroobject* gamut, float* lab, float* extras);

// One node colour of the PCS2Signal0 table (L* on 0..100). The extras receive the device values
// of the boundary point the colour lands on; the first stays -1 otherwise.
void MapColorTwoStage(const HueTableMapping& mapping, float* lab, float* extras);

} // namespace kro

#endif

// The choice of a printer tag's table builder by its model code, and the polynom path the
// measured-grid and polynomial models take: the forward model, a nine-node forward table with
// an optional ink-cost output, the Luv grid and shaping curves of the separation, the penalty
// separation when the method asks for it and six lightness Cubes. All PCS values of the path
// are Luv.
#ifndef KRO311_PROFILEGEN_PRINTER_PRINTER_TABLE_BUILDER_H
#define KRO311_PROFILEGEN_PRINTER_PRINTER_TABLE_BUILDER_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Unspecified, Neugebauer and linear models: GenerateOutputProfileTables; the measured grid and
// the polynomial: BuildPolynomPrinterTables; any other model code leaves the tag as it is.
void ChoosePrinterTableBuilder(ColorTagData* tag);
// Whether the target list's model code is one of those five.
bool HasPrinterTableBuilder(ColorTagData* tag);
void BuildPolynomPrinterTables(ColorTagData* tag);

// The measured-grid model: the measurements placed on the nodes of an n-level grid (n the
// target list's first ThroughCodes code, 2..33, else kKroErrorBadArgument). Samples outside the
// work table's device ranges are skipped; a chart without black fills every black level from
// level 0; a node no sample reaches raises kKroErrorBadArgument and leaves no model.
void BuildGridTableFromMeasurements(ColorTagData* tag);
constexpr int32_t kLeastGridLevels = 2;
constexpr int32_t kMostGridLevels = 33;
// The index value of level k of n on the 0..255 scale (255 k / (n - 1) rounded up).
int32_t GridIndexValue(int32_t k, int32_t n);

// The polynomial model: identity device curves for CMYK devices, then the printer polynomial
// fitted to the work table.
void BuildPolynomModel(ColorTagData* tag);
// A printer Polynom in `out` (three inputs of degrees 3, 3, 3 or four of degree 2), its
// coefficients 1.0 but those copied from `source` by mode (1: first-input exponent 0, 2:
// second-input exponent 0), then fitted to the work table.
void CreatePrinterPolynom(ColorTagData* tag, kroobject* work, kroobject* source, int32_t mode,
                          kroobject* out);
// Whether a device space gets the three-input polynomial.
bool UsesThreeInputPolynom(uint32_t deviceSpace);

// The nine-node forward table of a Polynom model, or a copy of a Table4d model, in `out`; with
// cost tables a fourth output holds the ink cost. Other models build nothing.
void BuildPolynomForwardTable(ColorTagData* tag, kroobject* model, kroobject* out);
constexpr int32_t kForwardTableNodes = 9;
// The node callback of the cost walk: `user` is the tag's record.
void ComputeInkCost(int32_t i1, int32_t i2, int32_t i3, int32_t i4, float* out1, float* out2,
                    float* out3, float* out4, float* out5, void* user);
// L of the device black and white through the forward table.
void GetForwardTableBlackWhite(ColorTagData* tag, float* black, float* white);

// The Luv grid (intervals by quality; a code outside the five counts as RegularQuality) and
// its shaping curves in the PCS2Signal set, and the device curves' side exchange.
void BuildPolynomSeparationGrid(ColorTagData* tag, uint32_t quality, float black, float white);
// The three lightness Cubes of each direction (PreVariants and PostVariants).
void BuildLightnessCubes(ColorTagData* tag, float black, float white);
void BuildReverseLightnessCubes(ColorTagData* tag, float black, float white);

} // namespace kro

#endif

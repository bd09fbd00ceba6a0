// The colorimetric directions of a grey-balanced printer tag. The grey balance pulls every
// patch's a*, b* toward neutral by its darkness before the model is built, so that the
// perceptual and saturation tables print a neutral grey in the press's own black hue. The
// relative and absolute colorimetric directions must still say what the press prints: their
// variants undo the balance on the way out of the device-to-Lab grid and apply it on the way
// into the Lab grid, so A2B1 describes the measurements and B2A1 inverts A2B1.
#ifndef KRO311_PROFILEGEN_PRINTER_MODELLED_COLORIMETRIC_VARIANTS_H
#define KRO311_PROFILEGEN_PRINTER_MODELLED_COLORIMETRIC_VARIANTS_H

#include "kro311/cubes/devicemodels/measured_cube.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// The unspecified method's relative and colorimetric variants (Lab to Lab Cubes, pre and post):
// released first, then made when the anchors say the measurements were balanced. Reads the
// working separation parameters and the tag's model for the device-to-Lab lightness mapping.
void BuildColorimetricVariants(ColorTagData* tag, const GreyBalanceAnchors& anchors);

} // namespace kro

#endif

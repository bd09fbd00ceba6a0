// The output tables of a modelled printer tag (unspecified, Neugebauer or linear model): the
// separation parameters prepared, the model probed for the measured-cube adjustment and the
// grey axis, the forward model built, the primary hues and the black and white points found,
// the gamut boundary made, and the device tables filled by the unspecified method (one
// gamut-mapped separation table) or the analytical one (up to three, with device-to-Lab twins).
#ifndef KRO311_PROFILEGEN_PRINTER_OUTPUT_TABLES_H
#define KRO311_PROFILEGEN_PRINTER_OUTPUT_TABLES_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// The GamutShrink above which the model's own boundary is the tag's.
constexpr float kOwnBoundaryShrink = 0.99995f;
constexpr int32_t kBoundaryLevels = 101;

// Refuses a SeparationMethod other than 0 and 1, a SeparationMode outside 0..3 and a
// MeasuredAdjustMode outside 0..5 (kKroErrorBadArgument) once the working copy is made, before
// any table of the tag is replaced. A raise drops every progress phase and comes back
// unchanged; tables built before it stay in the tag.
void GenerateOutputProfileTables(ColorTagData* tag);
// The steps of its progress phase: 6 for the unspecified method and 8 for the analytical one,
// one more when the boundary is derived (GamutShrink at most kOwnBoundaryShrink).
int32_t OutputTableSteps(const float* parameters);

// PrimaryHues from the model's six chromatic corners, the three blocks' HueOffsets made
// absolute, the black and white point (BlackPointInks, BlackPointL, WhitePointL) by the mode's
// list separation, and the blocks' BlackTarget rescaled to the device's lightness range.
void SeparateColorLists(kroobject* owner, kroobject* model, float* parameters);

// Of the unspecified method: nothing to do.
void FinishUnspecifiedTablesA(ColorTagData* tag);
void FinishUnspecifiedTablesB(ColorTagData* tag);

} // namespace kro

#endif

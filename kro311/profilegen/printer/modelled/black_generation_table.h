// The grey axis of a printer: for 61 lightness steps from the device black to the paper white,
// the CMYK values of a neutral grey whose black follows the tag's black curve, the black raised
// where the chromatic inks would not fall steadily toward white, and the Lab colour reached.
// The table lies in the separation parameters (GreyAxisL, GreyAxisA, GreyAxisB), where the
// measured-cube adjustment and the table builders read it.
#ifndef KRO311_PROFILEGEN_PRINTER_BLACK_GENERATION_TABLE_H
#define KRO311_PROFILEGEN_PRINTER_BLACK_GENERATION_TABLE_H

#include <array>
#include <cstdint>
#include <span>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

constexpr int32_t kGreyAxisSteps = 61;
// The black raised per re-solve, in percent, and the least fall of each chromatic ink per step.
constexpr float kBlackRaiseStep = 0.5f;
constexpr float kInkFallMargin = 0.001f;

// Fills the 3 x 61 entries of the grey axis in `parameters` from the locked four-channel model;
// the black curve's 21 points are entries base + 1 .. base + 21 (percent). lblack and lpaper are
// the model's L* at the darkest inks (DarkestInkFractions) and at no ink; equal ones leave no
// axis to divide (kKroErrorBadArgument). The darkest inks are step 0 of the solves; a step whose
// solve finds no device values keeps the previous step's inks. On a linearised model the solver's
// axis coordinates are taken back to device values.
// `inks`, when it holds 61 entries, receives the inks of every step (the table keeps none).
using GreyAxisInks = std::array<float, 4>;
void BuildBlackGenerationTable(ColorTagData* tag, kroobject* model, float* parameters, int32_t base,
                               float lblack, float lpaper, std::span<GreyAxisInks> inks = {});

} // namespace kro

#endif

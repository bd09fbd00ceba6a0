// The penalty method's separation of a printer tag: every node of the tag's Luv grid gets the
// inks whose colour through the forward table comes closest, found by the penalty search in its
// two-stage form. The search picks cyan, magenta and yellow; one of two model callbacks, chosen
// by the target list's black option, decides the black: solved for the target's lightness, or
// none at all.
#ifndef KRO311_PROFILEGEN_PRINTER_PENALTY_SEPARATION_H
#define KRO311_PROFILEGEN_PRINTER_PENALTY_SEPARATION_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Black options (the first ModifierCodes code of the target list).
constexpr uint32_t kPenaltyDefaultBlack = 0xc020a9;
constexpr uint32_t kPenaltyNoBlack = 0xc020e9;

// Percent of black to the forward table's index scale, and the scale's top.
constexpr float kBlackPercentToIndex = 2.55f;
constexpr float kForwardIndexTop = 255.0f;
// Halvings of the black interval.
constexpr int32_t kBlackHalvings = 16;

// Separates the third PCS2Signal grid through the third Signal2PCS (forward) table: inks in
// percent in its first three outputs, black in the fourth, the colour distance in the fifth.
// `PENDefaultBlack` solves black for lightness, `PENNoBlack` keeps it at 0; the black modifier
// written (DefaultBlack or NoBlack) goes into the describing ColorInfo and the grid's. Any other
// black option raises kKroErrorBadArgument before a node is touched. The search's raises
// (kKroErrorNoMemory, kKroErrorCancelled) leave the rows separated before them.
void SeparateByPenaltyMethod(ColorTagData* tag);

// Model callbacks of the two-stage search (PenaltyModelCallback). Both read the three inks on
// the forward table's index scale and write the predicted L* into response[0].
// Black by bisection over the index interval 0 .. black x 2.55 for a black of 0 or more, or
// -black x 2.55 .. 255 for a negative one (a lower bound, in percent as the black is): the black
// whose L* meets target[0], in percent, within the interval.
void SolveBlackForLightness(const double* target, double* response, const double* inks,
                            double* black, kroobject* table);
// Black 0, and the L* of the inks without it; the target is not read.
void EvaluateWithoutBlack(const double* target, double* response, const double* inks, double* black,
                          kroobject* table);

} // namespace kro

#endif

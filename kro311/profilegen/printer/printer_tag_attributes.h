// The printer tag's own get and set slots: its curve banks (ink, black-generation, grey-balance
// and output curves), the black-generation settings in the describing ColorInfo's
// ModifierCodes, the separation limits and the lightness searches. Keys they do not handle go to
// the ColorTag's get and set methods.
#ifndef KRO311_PROFILEGEN_PRINTER_PRINTER_TAG_ATTRIBUTES_H
#define KRO311_PROFILEGEN_PRINTER_PRINTER_TAG_ATTRIBUTES_H

#include <cstdint>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Keys of the printer slots (no keyword names).
namespace printer_key {
constexpr uint32_t kOutputCurves = kCurveBankKeys[kOutputCurveBank];
constexpr uint32_t kInkCurves = kCurveBankKeys[kInkCurveBank];
constexpr uint32_t kBlackCurves = kCurveBankKeys[kBlackCurveBank];
constexpr uint32_t kGreyCurves = kCurveBankKeys[kGreyCurveBank];
constexpr uint32_t kBalanceGrey = 0xb25141;      // float cmyk[4], in place
constexpr uint32_t kBlendToLightness = 0xb26142; // float cmyk[4], float* amount
constexpr uint32_t kInkOfBlack = 0xb1e121;       // float*: total ink of the darkest black
constexpr uint32_t kIgnored = 0xb17121;
constexpr uint32_t kBlackSettings = kTagCodesKey; // code, parameter, max black, max total, explicit
} // namespace printer_key

// A curve key's slot, for an index below the tag's curve count (else kKroErrorBadArgument).
kroobject* PrinterCurveSlot(kroobject* tag, uint32_t key, int32_t index);

uint32_t PrinterTagGetAttributes(kroobject* tag, uint32_t* currentKey, AttributeList* list);
void PrinterTagSetAttributes(kroobject* tag, AttributeList* list);
// Points the tag's get and set slots at the printer slots.
void InstallPrinterTagSlots(kroobject* tag);

} // namespace kro

#endif

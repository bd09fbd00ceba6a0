// The gamut warning of a grid sampled through a tag without a gamut table: the round trip of
// each PCS colour through the tag's PCS-to-device and device-to-PCS tables.
#ifndef KRO311_PROFILES_COLORTAG_ROUND_TRIP_WARNING_H
#define KRO311_PROFILES_COLORTAG_ROUND_TRIP_WARNING_H

#include <cstdint>
#include <vector>

#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// True when sampling `target` towards the device leaves its warning channel empty otherwise: a
// five-channel Table4d grid, a tag with tables both ways, no gamut Cube and no warning output
// of its own device grid (and not a model's sampling).
bool NeedsRoundTripWarning(const ColorTagData& d, const kroobject& target, bool model);
// The target's PCS colours (channels 0..2, node after node), taken before they go to the device.
std::vector<float> CapturePcs(kroobject* target);
// Once the target holds device values: each goes back through the tag's device-to-PCS set and
// its CIE 1976 difference from the captured colour (in `sentSpace`), past the in-gamut
// tolerance, fills the warning channel in its range (0 inside the gamut).
void WriteRoundTripWarning(kroobject* tag, kroobject* target, const std::vector<float>& sent,
                           uint32_t sentSpace);

// The share of the warning's range one round trip fills: 0 up to the tolerance, 1 from
// tolerance plus full scale on, 1 for a NaN difference. Both colours are PCS colours of their
// spaces. `bounded` lets a pair whose difference is provably inside the tolerance answer 0
// without the careful distance (an XYZ pair without its Lab colours): the same 0 the full
// computation gives. Off, every pair is converted and measured.
double RoundTripExcess(uint32_t sentSpace, const float sent[3], uint32_t returnedSpace,
                       const float returned[3], bool bounded = true);
// Tests only: whether WriteRoundTripWarning takes the bound (default on).
void UseRoundTripBound(bool on);

} // namespace kro

#endif

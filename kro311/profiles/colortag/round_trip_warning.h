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
// The target's PCS colours (channels 0..2, in `space`) as Lab, taken before they go to the
// device.
std::vector<float> CapturePcsLab(kroobject* target, uint32_t space);
// Once the target holds device values: each goes back through the tag's device-to-PCS set and
// its difference from the captured colour, past the in-gamut tolerance, fills the warning
// channel in its range (0 inside the gamut).
void WriteRoundTripWarning(kroobject* tag, kroobject* target, const std::vector<float>& pcsLab);

} // namespace kro

#endif

// The device setups that need no measurements: the nearest-colour index of a ColorBook tag and
// the System (and Abstract) setup.
#ifndef KRO311_PROFILEGEN_SETUP_COLOR_BOOK_SETUP_H
#define KRO311_PROFILEGEN_SETUP_COLOR_BOOK_SETUP_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Half the window of a node, in code steps of the 0..255 grid scale on each axis: L* steps are
// 1/2.55, u and v steps 1.
constexpr double kColorBookWindowCodes = 8.0;
constexpr double kColorBookWindowL = kColorBookWindowCodes / 2.55;
// The nearest search starts from this squared distance.
constexpr double kColorBookFarDistance = 1000000.0;

// Builds the ColorBook index in the tag's PCS2Signal set: the grid table (the Luv grid of the
// setup file's ColorBook entry; per node its nearest colour, the first colour of its bucket and
// the bucket's size) and the colour list (the tag's colours in Luv, the bucketed ones first).
// The set's space becomes Luv. The tag's own named colours keep their space (the colour list
// holds them in Luv). A tag whose grid table exists is left alone. Any failure releases the grid
// table and the colour list again, so a later setup starts afresh. kKroErrorNotSuitable for a grid
// entry of fewer than three axes or outputs, or named colours that are no float NamedColors of
// three channels or more.
void BuildColorBookSetup(kroobject* tag, ColorTagData* data);
void BuildColorBookSetupOf(kroobject* tag);

// The System and Abstract setup: the model set-up, nothing more.
void BuildSystemSetup(kroobject* tag);

} // namespace kro

#endif

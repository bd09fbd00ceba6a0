// The tag's white and black point as a member of its file. They live in the tag's fields, which
// no other member holds: a printer's white is the measured paper, a user may have set either,
// and a reload that derived them again from the members would write another profile.
#ifndef KRO311_PROFILES_COLORTAG_COLOR_TAG_POINTS_H
#define KRO311_PROFILES_COLORTAG_COLOR_TAG_POINTS_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// The InfoCode of the member; a reader that does not know it passes the member by.
constexpr uint32_t kTagPointsInfoCode = 9;

// Fills the empty handle `into` with a Table of two entries of three stimulus values, the
// tag's white (entry 0) and black (entry 1) as XYZ.
void MakeColorTagPointsMember(kroobject* tag, kroobject* into);

// The points a read member carries: false, with `white` and `black` untouched, for any member
// that is not a float Table of the points' InfoCode and shape with finite values.
bool ReadColorTagPointsMember(kroobject* member, float* white, float* black);

} // namespace kro

#endif

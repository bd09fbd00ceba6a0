// Building a ColorTag's embedded ICCProfile from the tag. The builder itself is not in the
// library yet: a profile that is built (its magic in place, as every profile read from a file
// has it) is kept, a profile marked stale is released, and a tag without one stays without.
// The writer then leaves the profile out of the tag's members.
#ifndef KRO311_PROFILES_ICC_PROFILE_BUILD_H
#define KRO311_PROFILES_ICC_PROFILE_BUILD_H

#include "kro311/kro311.h"

namespace kro {

// True when the handle is an ICCProfile whose header carries the magic of a built profile.
bool IsIccProfileBuilt(kroobject* profile);
// Builds the tag's Profile when it is not built yet (see above for what that does for now).
void BuildIccProfile(kroobject* tag);

} // namespace kro

#endif

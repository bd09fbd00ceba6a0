// The paths of ColorTag evaluation that wait for profile generation (the model path, the
// separation of device colours) raise this code.
#ifndef KRO311_PROFILES_COLORTAG_COLOR_TAG_SEAMS_H
#define KRO311_PROFILES_COLORTAG_COLOR_TAG_SEAMS_H

#include "kro311/kro311.h"

namespace kro {

constexpr int32_t kColorTagEvaluationMissing = kKroErrorNotSupported;

} // namespace kro

#endif

// The ColorTag answers that wait for tag evaluation (the gamma of the device curves, the
// measurement target image, the device-corner chromaticities) raise this code.
#ifndef KRO311_PROFILES_COLOR_TAG_SEAMS_H
#define KRO311_PROFILES_COLOR_TAG_SEAMS_H

#include "kro311/kro311.h"

namespace kro {

constexpr int32_t kColorTagEvaluationMissing = kKroErrorNotSupported;

} // namespace kro

#endif

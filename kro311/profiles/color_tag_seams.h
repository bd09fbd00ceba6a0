// The paths of ColorTag evaluation that wait for profile generation (the model path, the
// separation of device colours) raise this code, and the save forms whose writers are still
// to come raise theirs.
#ifndef KRO311_PROFILES_COLOR_TAG_SEAMS_H
#define KRO311_PROFILES_COLOR_TAG_SEAMS_H

#include "kro311/kro311.h"

namespace kro {

constexpr int32_t kColorTagEvaluationMissing = kKroErrorNotSupported;

// The save forms of SaveObjectAs whose writers are not built yet (the PostScript resources, the
// colour-table file, the whole tag's save object) answer this code.
constexpr int32_t kColorTagSaveFormMissing = kKroErrorNotSupported;

} // namespace kro

#endif

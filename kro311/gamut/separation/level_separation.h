// The level builders: a separation table of Lab targets turned into device values in order of
// lightness, for Neugebauer-kind device models. The L* levels of the tag's device gamut boundary
// are walked from dark to light; at each level every node at or below the midpoint to the next
// level is separated. The CMYK member inverts the target at the level's lightness against the
// eight facet boundaries of that level with the black target (a solution whose ink sum passes
// the limit is replaced by the highest-black end); the three-channel members search
// the model's cells for the node's own target and pull it toward the neutral axis until the sum
// meets the limit. Table access, the parameters, the black target and the yellow pass are the
// node builders' (separation_table.h, black_generation.h).
#ifndef KRO311_GAMUT_SEPARATION_LEVEL_SEPARATION_H
#define KRO311_GAMUT_SEPARATION_LEVEL_SEPARATION_H

#include <cstdint>
#include <vector>

#include "kro311/core/runtime/parameter_values.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// A tag whose device boundary has fewer slices than this raises kKroErrorBadArgument: the walk
// needs a level with a neighbour above it.
constexpr int32_t kSeparationLevelsMin = 3;

void SeparateTableByLevelsCmyk(ColorTagData* tag, kroobject* model, kroobject* table,
                               SeparationParameterView parameters, int32_t selector);
void SeparateTableByLevelsCmy(ColorTagData* tag, kroobject* model, kroobject* table,
                              SeparationParameterView parameters);
void SeparateTableByLevelsCmyNoBlack(ColorTagData* tag, kroobject* model, kroobject* table,
                                     SeparationParameterView parameters);
void SeparateTableByLevelsRgb(ColorTagData* tag, kroobject* model, kroobject* table,
                              SeparationParameterView parameters);

// The thresholds of the levels walked: t_i = lev_i + (lev_(i+1) - lev_i) / 2 (the half
// difference in double precision) for i = 0 .. n - 2.
std::vector<float> LevelThresholds(const float* levels, int64_t stride, int32_t count);

} // namespace kro

#endif

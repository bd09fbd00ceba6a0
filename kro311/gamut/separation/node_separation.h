// The node builders: a separation table of Lab targets turned into device values node by node
// in grid order, for linear-kind device models. CMYK nodes get black by the black target (or the
// black curve) and the device-value solver the parameters select; CMY and RGB nodes take the
// distinct solution of least sum. A target that cannot be separated moves toward the neutral
// axis and then up in lightness; one that reaches paper white gets the white values.
#ifndef KRO311_GAMUT_SEPARATION_NODE_SEPARATION_H
#define KRO311_GAMUT_SEPARATION_NODE_SEPARATION_H

#include <cstdint>

#include "kro311/core/runtime/parameter_values.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// The table is a locked float Table4d or a five-value Cube (separation_table.h); the parameters
// are the tag's separation parameters. A raise drops the context's progress phases and leaves
// the table partly separated.
void SeparateTableByNodesCmyk(ColorTagData* tag, kroobject* model, kroobject* table,
                              SeparationParameterView parameters, int32_t selector);
void SeparateTableByNodesCmy(ColorTagData* tag, kroobject* model, kroobject* table,
                             SeparationParameterView parameters);
void SeparateTableByNodesCmyNoBlack(ColorTagData* tag, kroobject* model, kroobject* table,
                                    SeparationParameterView parameters);
void SeparateTableByNodesRgb(ColorTagData* tag, kroobject* model, kroobject* table,
                             SeparationParameterView parameters);

// The most solver calls one node may take: every retry lowers black, moves the target toward the
// neutral axis or raises its lightness, so a node ends long before this; a node that does not
// gets the white values.
constexpr int32_t kNodeAttemptsMax = 100000;

} // namespace kro

#endif

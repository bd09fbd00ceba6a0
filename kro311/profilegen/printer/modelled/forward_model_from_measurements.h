// The forward model of a printer tag: the first measurement Table prepared as a work table and
// handed to the device-model builder its model kind, separation mode and target choose, with
// the grid and the options of the separation parameters. The result replaces the tag's model.
#ifndef KRO311_PROFILEGEN_PRINTER_FORWARD_MODEL_FROM_MEASUREMENTS_H
#define KRO311_PROFILEGEN_PRINTER_FORWARD_MODEL_FROM_MEASUREMENTS_H

#include <cstdint>

#include "kro311/cubes/devicemodels/measured_cube.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Reads the working copy of the separation parameters (kKroErrorBadArgument without one). A
// progress phase of four steps; the work table is released on every way out. With the
// unspecified method and the CMYK mode the first Signal2PCS handle receives the identity device
// curves, run over the work table's device values. `flag` selects nothing (callers pass 0).
// `anchors`, when given, receives what the measurements' grey balance was taken against.
void BuildForwardModelFromMeasurements(ColorTagData* tag, int32_t flag,
                                       GreyBalanceAnchors* anchors = nullptr);

// Calls the builder for the model (UnspecifiedModel by ForwardModelKind), the target (IT8.7/3
// chart or explicit grid) and the mode, or none (the model handle keeps what it held). The grid
// of an explicit-grid target comes from GridLevelCounts and GridLevels: counts below 2, more
// than 80 levels in all or levels that do not rise within 0..1 raise kKroErrorBadArgument
// before the builder runs. The two words are not read; `anchors` as above.
void BuildForwardModelForTag(ColorTagData* tag, kroobject* measurements, int32_t, int32_t,
                             kroobject* model, GreyBalanceAnchors* anchors = nullptr);

// How many forward-model builders this process has called so far (the tests count the runs of
// a generation with it).
int64_t ForwardModelBuildsSoFar();

} // namespace kro

#endif

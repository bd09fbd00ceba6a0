// One sheet of a chart's target list drawn as two small images for the host: the measured
// colours as 8-bit Lab (LabPercent coding: L 0..255, a and b offset by 128) and, when the list
// carries device values, those values in the list's device space.
#ifndef KRO311_PROFILEGEN_LAYOUTS_TARGET_IMAGE_H
#define KRO311_PROFILEGEN_LAYOUTS_TARGET_IMAGE_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// Patches are squares of min(460 / columns - 1, 320 / rows - 1) pixels framed by one-pixel
// lines; frames and empty places are white (Lab) or paper (255 additive, 0 subtractive).
// Values clamp to 0..255; patches outside the column and row counts are not drawn. A device
// descriptor is left untouched when the list has no device entry. kKroErrorBadArgument for
// counts below 1 or patches smaller than a pixel. The caller frees the line buffers.
void DrawTargetImages(kroobject* targetList, int32_t sheet, ImageBufferDescriptor* device,
                      ImageBufferDescriptor* lab);

} // namespace kro

#endif

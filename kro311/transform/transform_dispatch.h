// Running a Transform by its flavour over images, single pixels and Table4d node data.
#ifndef KRO311_TRANSFORM_TRANSFORM_DISPATCH_H
#define KRO311_TRANSFORM_TRANSFORM_DISPATCH_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// Runs the flavour's image applier; flavours without one do nothing.
void ExecuteTransform(kroobject* transform, ImageBufferDescriptor* input,
                      ImageBufferDescriptor* output);

// One interleaved pixel in the transform's colour spaces: bytes at 8 bits, 16-bit words at 9..16
// (kKroErrorBadArgument outside 8..16).
void TransformPixel(kroobject* transform, const void* source, void* destination, int32_t bits);
void TransformPixel8(kroobject* transform, const uint8_t* source, uint8_t* destination);
void TransformPixelBits(kroobject* transform, const uint16_t* source, uint16_t* destination,
                        int32_t bits);

// 1 for Gray, 4 for CMYK, 3 for any other code.
int32_t PixelChannelCount(uint32_t colorSpace);

// Maps the target's node data in place through a transform or an evaluator over a Table4d;
// the target's description is chained into info when given (for an evaluator, into the
// target's own header when info is null). Other handle classes and flavours do nothing.
void ApplyTransformToTable4d(kroobject* handle, kroobject* target, ColorInfo* info);

} // namespace kro

#endif

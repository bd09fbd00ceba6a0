// The bridge between an image buffer descriptor and a host's packed pixel buffer
// (CallerBitmap): colour model, layout and channel order from the bitmap's format code, depth
// conversion of packed formats to 8-bit samples and back.
#ifndef KRO311_CORE_IMAGE_CALLER_BITMAP_H
#define KRO311_CORE_IMAGE_CALLER_BITMAP_H

#include <cstdint>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

// Format-code parts.
constexpr uint32_t kBitmapModelMask = 0x7f;
constexpr uint32_t kBitmapLayoutMask = 0x2f00;
constexpr uint32_t kBitmapSkipFirstByte = 0x1000;
constexpr uint32_t kBitmapReversedOrder = 0x8000;
constexpr uint32_t kBitmapCodeWithSkip = 2049; // RGB in 4 bytes, first byte skipped

// Modes of ImportImageDescriptor.
enum BitmapImportMode : int32_t {
    kImportInput = 0,           // describe the bitmap for reading, no conversion
    kImportInputConverted = 1,  // describe it, converting packed pixels to 8-bit samples
    kImportOutput = 2,          // after processing: hand the bitmap back, no conversion
    kImportOutputConverted = 3, // after processing: pack the 8-bit samples into the bitmap
};

// Sizes from the bitmap (region at 0, 0); then, for a known colour model, the colour space,
// channels, depth and channel offsets. Input modes describe the caller's buffer in channel 0;
// a bitmap that is not 8 bits per sample gets an 8-bit line buffer instead (converted in mode
// 1), and 8-bit LabPercent data are worked on in a line buffer too, so the caller's input is
// never changed. Output modes put the processed 8-bit data into the caller's buffer (packed in
// mode 3), free the line buffer and leave channel 0 describing the caller's buffer; channel
// record 1 notes the caller's buffer. An unknown colour model sets the sizes only. Raises
// kKroErrorBadArgument for a mode outside 0..3, a missing record or buffer, a line stride too short
// for the width, or a layout whose pixels cannot hold the model's channels.
void ImportImageDescriptor(ImageBufferDescriptor* image, const CallerBitmap* bitmap, int32_t mode,
                           LibraryContext* context);

// Describes the region in the bitmap: width, height, line stride (channel 0's, times the
// channel count for a planar record, whose planes are packed into the caller's image buffer),
// pixel size channels x bits, and the format code (model, layout, skip and order flags). An
// interleaved record hands its own buffer over as the image pointer. Lab data get the top bit
// of their second and third samples toggled in the exported buffer.
void ExportImageDescriptor(ImageBufferDescriptor* image, CallerBitmap* bitmap,
                           LibraryContext* context);

} // namespace kro

#endif

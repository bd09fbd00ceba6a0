// The reading half of the PSD driver: Grayscale, RGB, CMYK (four or six channels) and Lab
// documents of 8 or 16 bits, raw or RLE, in either byte order, with their layers.
#ifndef KRO311_IMAGEFILE_PSD_PSD_READER_H
#define KRO311_IMAGEFILE_PSD_PSD_READER_H

#include <cstdint>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

struct PsdState;

constexpr uint32_t kPsdSignature = 0x38425053; // "8BPS"

void OpenPsdForReading(const char* fileName, ImageFile* file, ImageBufferDescriptor* descriptor,
                       LibraryContext* context);
// Rows of the current sub-image (the composite, or the layer AdvancePsdLayer stepped to) into
// planar buffers; rows below the sub-image's last leave the buffers alone.
void ReadPsdLines(void* state, ImageBufferDescriptor* lines, LibraryContext* context);
void ClosePsdAfterReading(void* state, LibraryContext* context);
// The layers plus one: the composite image comes first.
int16_t CountPsdSubImages(const PsdState& state);

} // namespace kro

#endif

// The binary colour-table file: its layout, its byte rules and the two sampled sections. The
// export itself is WriteColorTableFile (color_tag_export.h).
#ifndef KRO311_PROFILES_EXPORTS_COLOR_TABLE_FILE_H
#define KRO311_PROFILES_EXPORTS_COLOR_TABLE_FILE_H

#include <cstdint>

#include "kro311/core/storage/stream.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint16_t kColorTableVersion = 300;
constexpr int32_t kColorTableRunNodes = 33;
constexpr int32_t kColorTableBlackSteps = 256;
// Version, two flags, 33^3 x 4 Lab-to-device bytes, 33^3 x 3 CMY and 256 x 3 black bytes.
constexpr int64_t kColorTableFileSize = 4 + 35937 * 4 + 35937 * 3 + 256 * 3;
static_assert(kColorTableFileSize == 252331);

// A device value in percent as its Lab-to-device byte: 0 % gives 255, 100 % gives 0.
uint8_t LabToDeviceByte(float value);
// L (channel 0, 0..100 to 0..255) or a, b (-127.5..127.5 to 0..255) as a device-to-Lab byte.
uint8_t LabByte(float value, int32_t channel);

// The Lab-to-device section from a linked Lab grid: L, a, b in the 33-node runs, b fastest,
// four device bytes each.
void WriteLabToDeviceTable(Stream* stream, kroobject* grid, LibraryContext* context);
// The device-to-Lab section from a linked CMYK grid: the CMY nodes from full ink down (yellow
// fastest), then black 255 .. 0, three Lab bytes each.
void WriteDeviceToLabTable(Stream* stream, kroobject* grid, LibraryContext* context);

} // namespace kro

#endif

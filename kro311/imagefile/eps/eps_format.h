// What the EPS and DCS reader and writer share: the raster modes of the "%ImageData:" comment,
// the plate names, the byte order of 16-bit samples, and the SavedSections block that carries a
// source file's Photoshop resources, clipping path and leading header to a writer.
#ifndef KRO311_IMAGEFILE_EPS_EPS_FORMAT_H
#define KRO311_IMAGEFILE_EPS_EPS_FORMAT_H

#include <cstdint>
#include <span>
#include <vector>

#include "kro311/core/image/color_space.h"

namespace kro {

// Characters of the comment lines and of hex data.
inline bool IsEpsBlank(int c) {
    return c == ' ' || c == '\t';
}
inline bool IsEpsLineEnd(int c) {
    return c == '\r' || c == '\n';
}
constexpr char kEpsHexDigits[] = "0123456789ABCDEF";

// The fourth number of "%ImageData:".
enum EpsMode : int32_t {
    kEpsModeGray = 1,
    kEpsModeLab = 2,
    kEpsModeRgb = 3,
    kEpsModeCmyk = 4,
};

// Seventh number of "%ImageData:".
enum EpsEncoding : int32_t {
    kEpsBinary = 1,
    kEpsHex = 2,
};

// Sixth number: 1 interleaves the samples by pixel, any other value stores a row channel row
// after channel row.
constexpr int32_t kEpsBlockByPixel = 1;

// PostScript's image operator takes 16-bit samples high byte first; reader and writer both
// keep that order in the file (samples in memory are in host order).
constexpr bool kEps16BitHighByteFirst = true;

// The first member of every EPS and DCS driver state, so that the option operations, which
// reach a file's State by its format code alone, can tell a reader's state from a writer's.
enum class EpsStateKind : uint32_t {
    EpsReader = 0x45505352, // "EPSR"
    DcsReader = 0x44435352, // "DCSR"
    Writer = 0x45505357,    // "EPSW"
};

// DCS plates in their fixed order; the first four are required.
constexpr int32_t kDcsMaxPlates = 6;
constexpr int32_t kDcsRequiredPlates = 4;
inline constexpr const char* kDcsPlateNames[kDcsMaxPlates] = {"Cyan",  "Magenta", "Yellow",
                                                              "Black", "Orange",  "Green"};

// Colour channels of a mode; 0 for a mode that is not one of the four.
constexpr int32_t EpsModeChannels(int32_t mode) {
    switch (mode) {
    case kEpsModeGray:
        return 1;
    case kEpsModeLab:
    case kEpsModeRgb:
        return 3;
    case kEpsModeCmyk:
        return 4;
    default:
        return 0;
    }
}

// The SavedSections block: Photoshop text (n bytes), m, clipping path (m bytes), h, leading
// header (h bytes), n; the lengths 32-bit unsigned in host byte order. A block of no bytes
// means nothing was saved.
struct SavedSectionsView {
    std::span<const uint8_t> photoshop;
    std::span<const uint8_t> clippingPath;
    std::span<const uint8_t> leadingHeader;
};

std::vector<uint8_t> BuildSavedSections(std::span<const uint8_t> photoshop,
                                        std::span<const uint8_t> clippingPath,
                                        std::span<const uint8_t> leadingHeader);
// The three pieces of a block; false (and an empty view) when its lengths do not add up to its
// size, as for a block of no bytes.
bool ViewSavedSections(std::span<const uint8_t> block, SavedSectionsView* view);

} // namespace kro

#endif

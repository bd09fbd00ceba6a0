// What a saved calibration must hold to be taken over, and the shading data file's content: checks
// on dictionaries read from files, apart from the device so the fuzz target reaches them.
#include "nuvdrom/drom_calibration_checks.h"

#include <cstdint>
#include <string>

namespace drom {

namespace {

constexpr int kPixels = 5340;
constexpr const char* kChannels[3] = {"RED", "GREEN", "BLUE"};

// A number entry of the integer type and that dimension whose elements all lie in range.
bool InRange(const NUV_UValDict& d, const char* key, long dimension, int64_t low, int64_t high) {
    // Type and dimension come first, so the loop below asks only for elements the entry has.
    if (d.GetUValType(key) != kNuvUValInteger || d.GetUValDimension(key) != dimension) return false;
    for (long i = 0; i < dimension; ++i) {
        // Read as 64 bits and compared before anything is narrowed. For a range that starts at 0
        // or above, the default of -1 is refused as well.
        int64_t v = d.GetValue(key, int64_t{-1}, static_cast<size_t>(i));
        if (v < low || v > high) return false;
    }
    return true;
}

int Number(const NUV_UValDict& d, const char* key, size_t i = 0) {
    return d.GetValue(key, -1, i);
}

} // namespace

// Tests in a fixed order and returns 0 at the first refusal, with `out` keeping what was filled in
// up to then. Nothing is written to it before the age, product, exposure and all nine ADC and
// black values have passed.
int CheckCalibration(const NUV_UValDict& d, int64_t now, std::string_view product, int exposure,
                     CalibrationValues* out) {
    // A time later than `now` is refused too, as its age would be negative; an age of exactly
    // kCalibrationLifetime still passes.
    int64_t saved = d.GetValue("TIME", int64_t{-1});
    if (d.GetUValType("TIME") != kNuvUValTime || saved > now || now - saved > kCalibrationLifetime)
        return 0;
    if (d.GetUValType("PRODUCT") != kNuvUValText || d.GetValue("PRODUCT", std::string()) != product)
        return 0;
    // Low and high are the same, so this is a test for equality. InvalidateCalibrationDictionary
    // relies on it by saving an exposure of 0.
    if (!InRange(d, "EXPOSURE_SETTING", 1, exposure, exposure)) return 0;
    if (!InRange(d, "ADC_OFFSET", 3, 127, 255) || !InRange(d, "ADC_GAIN", 3, 50, 825) ||
        !InRange(d, "PXW_OFFSET", 3, 0, 1023))
        return 0;
    out->adcTaken = true;
    for (size_t c = 0; c < 3; ++c) {
        // The cast loses nothing, since InRange has held the offsets to 127 to 255.
        out->offsets[c] = static_cast<uint8_t>(Number(d, "ADC_OFFSET", c));
        out->gains[c] = Number(d, "ADC_GAIN", c);
        out->black[c] = Number(d, "PXW_OFFSET", c);
    }
    // Each position is taken, then tested; the next is read only when it passed.
    out->linesTaken = 1;
    out->firstLineOfScanBed = Number(d, "FIRST_LINE_OF_SCANBED");
    if (!InRange(d, "FIRST_LINE_OF_SCANBED", 1, 0, INT32_MAX)) return 0;
    out->linesTaken = 2;
    out->firstPixelOfScanBed = Number(d, "FIRST_PIXEL_OF_SCANBED");
    if (!InRange(d, "FIRST_PIXEL_OF_SCANBED", 1, 80, 190)) return 0;
    out->linesTaken = 3;
    out->firstCalibrationLine = Number(d, "FIRST_CALIBRATION_LINE");
    if (!InRange(d, "FIRST_CALIBRATION_LINE", 1, 80, 160)) return 0;
    return 1;
}

// One wrong type, length or value in any of the six entries refuses the whole dictionary, which
// lets FillShadingTable go without checks of its own.
bool ShadingDataIsUsable(const NUV_UValDict& d) {
    for (const char* channel : kChannels) {
        std::string gain = std::string(channel) + "_GAIN";
        std::string offset = std::string(channel) + "_OFFSET";
        for (auto [key, high] : {std::pair{&gain, 1023}, std::pair{&offset, 63}}) {
            if (d.GetUValType(*key) != kNuvUValInt16 || d.GetUValDimension(*key) != kPixels)
                return false;
            for (size_t p = 0; p < static_cast<size_t>(kPixels); ++p) {
                int64_t v = d.GetValue(*key, int64_t{-1}, p);
                if (v < 0 || v > high) return false;
            }
        }
    }
    return true;
}

// Expects a dictionary that ShadingDataIsUsable accepted: gains up to 1023 and offsets up to 63
// keep each word within 16 bits, at most 65535.
void FillShadingTable(const NUV_UValDict& d, uint8_t* table) {
    for (size_t c = 0; c < 3; ++c) {
        std::string gain = std::string(kChannels[c]) + "_GAIN";
        std::string offset = std::string(kChannels[c]) + "_OFFSET";
        for (size_t p = 0; p < static_cast<size_t>(kPixels); ++p) {
            // Gain 800 and offset 20 give 51220, or 0xC814, stored as 0x14 and then 0xC8.
            int word = d.GetValue(gain, 0, p) * 64 + d.GetValue(offset, 0, p);
            size_t i = p * 3 + c;
            table[2 * i] = static_cast<uint8_t>(word & 0xFF);
            table[2 * i + 1] = static_cast<uint8_t>(word >> 8 & 0xFF);
        }
    }
}

} // namespace drom

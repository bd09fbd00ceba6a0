// What a saved calibration must hold to be taken over, and the shading data file's content:
// checks on dictionaries read from files, apart from the device so the fuzz target reaches them.
#ifndef NUVDROM_DROM_CALIBRATION_CHECKS_H
#define NUVDROM_DROM_CALIBRATION_CHECKS_H

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/scanner_framework/nuvbase/nuv_uval_dict.h"

namespace drom {

inline constexpr int64_t kCalibrationLifetime = 2419200; // 28 days in seconds

struct CalibrationValues {
    bool adcTaken = false; // offsets, gains and black were all in range
    std::array<uint8_t, 3> offsets{};
    std::array<int, 3> gains{};
    std::array<int, 3> black{};
    int linesTaken = 0; // how many of the three positions were read (the last may be refused)
    int firstLineOfScanBed = 0;
    int firstPixelOfScanBed = 0;
    int firstCalibrationLine = 0;
};

// 1 when the dictionary is fresh at `now` (wall seconds), of that product and exposure, and
// every value is in range; what the device takes over on the way is in `out`.
int CheckCalibration(const NUV_UValDict& dict, int64_t now, std::string_view product, int exposure,
                     CalibrationValues* out);

// Six entries of 5340 16-bit values, gains 0-1023 and offsets 0-63.
bool ShadingDataIsUsable(const NUV_UValDict& dict);
// Gain x 64 + offset of each pixel and channel, little-endian, into a 32040-byte table.
void FillShadingTable(const NUV_UValDict& dict, uint8_t* table);

} // namespace drom

#endif

// A scanner's capabilities, read from a capability file in the dictionary's text form:
//
//   OpticalResolution int 1 600                  dots per inch, 1-19200
//   Resolutions int 4 75 150 300 600             ascending, each 1-19200
//   BitDepths int 3 1 8 24                       ascending, each 1, 8, 16, 24 or 48
//   Originals text 1 "Reflective"                names (letters, digits, '_', '-'), unique
//   Reflective/ScanArea int 4 0 0 8500 11700     left, top, width, height in 1/1000 inch
//   Reflective/DynamicRange int 2 0 3200         minimum and maximum density x 1000, 0-6000
//
// Every key is required; anything else in the file is ignored.
#ifndef NUV_CAPABILITIES_H
#define NUV_CAPABILITIES_H

#include <array>
#include <string>
#include <vector>

#include "platform/scanner_framework/nuvbase/nuv_uval_dict.h"

struct NUV_Original {
    std::string name;
    std::array<int, 4> scanArea{}; // left, top, width, height in 1/1000 inch
    int minDensity = 0;            // x 1000
    int maxDensity = 0;
    bool operator==(const NUV_Original&) const = default;
};

struct NUV_Capabilities {
    int opticalResolution = 0;
    std::vector<int> resolutions;
    std::vector<int> bitDepths;
    std::vector<NUV_Original> originals;
    const NUV_Original* FindOriginal(const std::string& name) const;
    bool operator==(const NUV_Capabilities&) const = default;
};

// Raises ERR_SCAN_PARAM_MISSING or ERR_SCAN_VALUE_INVALID ("<<parameter>>") for a missing or
// refused value.
NUV_Capabilities NUV_ReadCapabilities(const NUV_UValDict& dict);

#endif

// The framework dictionary's text reader (capability, calibration and shading files): any input
// either raises the framework error or reads into a dictionary whose text reads back the same.
// What reads then goes through the driver's checks of a saved calibration and of a shading
// data file, whose table is filled only from a file that passed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "nuvdrom/drom_calibration_checks.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_message.h"
#include "platform/scanner_framework/nuvbase/nuv_uval_dict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    NUV_UValDict dict;
    try {
        dict.ReadText(input);
    } catch (const NUV_ErrorException& raised) {
        if (raised.Error().Key() != ERR_SCAN_DICTIONARY_SYNTAX) std::abort();
        return 0;
    }
    NUV_UValDict again;
    again.ReadText(dict.WriteText());
    if (!(again == dict) || again.WriteText() != dict.WriteText()) std::abort();

    drom::CalibrationValues taken;
    int64_t saved = dict.GetValue("TIME", int64_t{0});
    int usable = drom::CheckCalibration(dict, saved + 1, dict.GetValue("PRODUCT", ""),
                                        dict.GetValue("EXPOSURE_SETTING", 0), &taken);
    if (usable == 1) {
        // Whatever passed lies in the ranges the device relies on.
        for (size_t c = 0; c < 3; ++c)
            if (taken.offsets[c] < 127 || taken.gains[c] < 50 || taken.gains[c] > 825 ||
                taken.black[c] < 0 || taken.black[c] > 1023)
                std::abort();
        if (taken.firstPixelOfScanBed < 80 || taken.firstPixelOfScanBed > 190 ||
            taken.firstCalibrationLine < 80 || taken.firstCalibrationLine > 160 ||
            taken.firstLineOfScanBed < 0)
            std::abort();
    }
    if (drom::ShadingDataIsUsable(dict)) {
        std::vector<uint8_t> table(32040);
        drom::FillShadingTable(dict, table.data());
        for (size_t i = 0; i < table.size(); i += 2)
            if ((table[i] & 0x3F) > 63 || (table[i] | table[i + 1] << 8) >> 6 > 1023) std::abort();
    }
    return 0;
}

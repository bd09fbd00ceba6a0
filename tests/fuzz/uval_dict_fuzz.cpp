// The framework dictionary's text reader (capability, calibration and shading files): any input
// either raises the framework error or reads into a dictionary whose text reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
    return 0;
}

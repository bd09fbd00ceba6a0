// Capability files: any dictionary text either raises a framework error or gives capabilities
// whose every value is inside the limits the reader promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/scanner_framework/nuvbase/nuv_message.h"
#include "platform/scanner_framework/nuvbase/nuv_uval_dict.h"
#include "platform/scanner_framework/nuvscan/nuv_capabilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NUV_UValDict dict;
    NUV_Capabilities caps;
    try {
        dict.ReadText(std::string_view(reinterpret_cast<const char*>(data), size));
        caps = NUV_ReadCapabilities(dict);
    } catch (const NUV_ErrorException&) {
        return 0;
    }
    if (caps.opticalResolution < 1 || caps.resolutions.empty() || caps.bitDepths.empty() ||
        caps.originals.empty())
        std::abort();
    for (const NUV_Original& original : caps.originals)
        if (original.scanArea[2] < 1 || original.scanArea[3] < 1 ||
            original.minDensity >= original.maxDensity)
            std::abort();
    return 0;
}

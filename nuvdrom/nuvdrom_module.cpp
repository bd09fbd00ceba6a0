// The module's entry: the functions the framework finds, and the record that registers the
// driver while the module is loaded.
#include <cstdint>
#include <memory>

#include "nuvdrom/drom_export.h"
#include "nuvdrom/drom_messages.h"
#include "nuvdrom/drom_scanner.h"
#include "platform/scanner_framework/nuvbase/nuv_static_dll.h"

extern "C" {

NUVDROM_EXPORT NUV_Object* CreateObjectInstance(uint16_t objectId) {
    if (objectId != 0) return nullptr;
    // A constructor that raises frees the memory, and the exception goes on to the caller.
    return std::make_unique<NUV_DromScanner>().release();
}

NUVDROM_EXPORT void FreeObjectInstance(NUV_Object* object) {
    std::unique_ptr<NUV_Object> owned(object);
}

NUVDROM_EXPORT void GetI18nDefs(NUV_UValDict* dict, int firstFlag, int secondFlag) {
    NUV_Drom_GetI18nDefs(dict, firstFlag, secondFlag);
}
}

namespace {
const NUV_StaticDll kDromDll("rezevari_zazade_dur", CreateObjectInstance, FreeObjectInstance,
                             GetI18nDefs);
}

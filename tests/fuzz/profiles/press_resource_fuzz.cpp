// A link file of any bytes in the library's link folder, written out as a press resource by
// WritePressResourceFromFile: byte 0 gives the resource's option word; the rest is the file.
#include <cstdint>

#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/kro311.h"
#include "tests/fuzz/stored_object_session.h"

namespace {

constexpr const char* kLinkName = "fuzzed.lnk";

kro::fuzz::StoredObjectSession& TheSession() {
    static kro::fuzz::StoredObjectSession session(
        "kro-press-resource-fuzz", kLinkName, [](kroobject*, kroobject* object) {
            kro::SaveObjectKeys(7, object, kro::kObjectNameKey, kLinkName, kro::kFileFormKey,
                                int32_t{kFormBinary}, kro::kObjectKindKey,
                                int32_t{kro::kKindLinks});
        });
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::fuzz::StoredObjectSession& s = TheSession();
    if (size < 1 || !s.session.WriteInput(data + 1, size - 1)) return 0;
    s.kro().WritePressResourceFromFile(kLinkName, s.output.c_str(), int16_t(data[0] & 7));
    return 0;
}

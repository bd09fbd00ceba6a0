// Photoshop curve, map and levels files: every input is read by all three readers, as a Table
// and as a LUT set. The first byte picks the colour space; the rest is the file.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kro::fuzz::Session session("photoshop-curves-fuzz");
    if (size < 1) return 0;
    static constexpr uint32_t kSpaces[4] = {0xc02003, 0xc03003, 0xc06003, 0xc0b003};
    const uint32_t space = kSpaces[data[0] % 4];
    if (!session.WriteInput(data + 1, size - 1)) return 0;
    for (int32_t type = 1; type <= 3; ++type)
        for (int32_t mode : {1, 0}) {
            kroobject target{};
            if (session.kro->ImportPhotoshopCurves(session.file.c_str(), &target, type, mode,
                                                   space) == 0)
                session.kro->DestroyObject(&target);
        }
    return 0;
}

// The in-place ColorInfo replacement over any bytes: the input is the object file whose first
// object's header is replaced. A replacement that succeeds must read back as the header given.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kro311/kro311.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

kro::fuzz::Session& TheSession() {
    static kro::fuzz::Session session("kro-put-color-info-fuzz");
    static const bool opened =
        kro311::Create(*session.kro, kKroKeyRootPath, session.folder.c_str()) == 0;
    (void)opened;
    return session;
}

ColorInfo NewHeader() {
    ColorInfo info{};
    std::strcpy(info.objectVersion, "2.0.1R");
    std::strcpy(info.info, "replaced header");
    std::strcpy(info.comment, "a comment longer than four characters");
    info.infoCode = 7;
    info.dateCode = 0x12345678;
    for (int i = 0; i < 5; ++i) {
        info.generalCodes[i] = 0xc03003u + uint32_t(i);
        info.useCodes[i] = uint32_t(i);
    }
    return info;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::fuzz::Session& s = TheSession();
    if (!s.WriteInput(data, size)) return 0;
    ColorInfo info = NewHeader();
    const ColorInfo given = info;
    if (s.kro->PutColorInfo(s.file.c_str(), kKroKindFileName, &info) != 0) return 0;
    if (std::memcmp(&info, &given, sizeof info) != 0) std::abort();
    ColorInfo back{};
    if (s.kro->GetColorInfo(s.file.c_str(), kKroKindFileName, &back) != 0 ||
        std::memcmp(&back, &given, sizeof back) != 0)
        std::abort();
    return 0;
}

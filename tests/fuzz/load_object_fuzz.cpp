// Loading a file of any content through the interface: the binary and text forms, with and
// without a header filter, as a host would load an object file it was handed.
#include <cstdint>

#include "kro311/kro311.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

kro::fuzz::Session& TheSession() {
    static kro::fuzz::Session session("kro-load-fuzz");
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::fuzz::Session& s = TheSession();
    if (!s.WriteInput(data, size)) return 0;
    for (int32_t form : {kKroFormBinary, kKroFormText}) {
        kroobject loaded{};
        if (kro311::LoadObject(*s.kro, &loaded, kKroKeyFileName, s.file.c_str(), kKroKeyFileForm,
                               form) == 0)
            s.kro->DestroyObject(&loaded);
        kroobject filtered{};
        if (kro311::LoadObject(*s.kro, &filtered, kKroKeyFileName, s.file.c_str(), kKroKeyFileForm,
                               form, kKroKeyInfo, "x") == 0)
            s.kro->DestroyObject(&filtered);
    }
    ColorInfo info{};
    s.kro->GetColorInfo(s.file.c_str(), kKroKindFileName, &info);
    return 0;
}

// Loading a file of any content through the interface: the binary and text forms, with and
// without a header filter, as a host would load an object file it was handed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kro311/kro311.h"

namespace {

struct Session {
    std::string folder;
    std::string file;
    KROInstance* kro = nullptr;
    Session() {
        folder = (std::filesystem::temp_directory_path() / "kro-load-fuzz-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) std::abort();
        file = folder + "/object";
        kro = GetKROInstance(folder.c_str());
        if (kro == nullptr) std::abort();
    }
};

Session& TheSession() {
    static Session session;
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Session& s = TheSession();
    std::FILE* out = std::fopen(s.file.c_str(), "wb");
    if (out == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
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

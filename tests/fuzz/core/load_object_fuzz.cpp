// Loading a file of any content through the interface: the binary and text forms, with and
// without a header filter, as a host would load an object file it was handed; and as a
// ColorTag in the binary and the whole-file forms (the latter takes a file that is no object
// file as an ICC profile).
#include <cstdint>

#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

kro::fuzz::Session& TheSession() {
    static kro::fuzz::Session session("kro-load-fuzz");
    // The classes arrive with the first creation on the library handle.
    static const bool opened = kro311::Create(*session.kro) == 0;
    (void)opened;
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::fuzz::Session& s = TheSession();
    if (!s.WriteInput(data, size)) return 0;
    s.ForEachLoadedForm([](int32_t, kroobject*) {});
    // The same loads asking for the objects of one Info text only.
    for (int32_t form : {kKroFormBinary, kKroFormText}) {
        kroobject filtered{};
        if (kro311::LoadObject(*s.kro, &filtered, kKroKeyFileName, s.file.c_str(), kKroKeyFileForm,
                               form, kKroKeyInfo, "x") == 0)
            s.kro->DestroyObject(&filtered);
    }
    kroobject* library = kro::InstanceLibraryHandle(s.kro);
    for (int32_t form : {kKroFormBinary, kKroFormClassBinary}) {
        kroobject tag{};
        kro::InitObject(library, &tag, kro::kColorTagClassId);
        if (kro311::LoadObject(*s.kro, &tag, kKroKeyFileName, s.file.c_str(), kKroKeyFileForm,
                               form) == 0) {
            kroobject copy{};
            if (tag.data != nullptr && s.kro->CopyObject(&tag, &copy) == 0)
                s.kro->DestroyObject(&copy);
        }
        if (tag.typeId != 0) s.kro->DestroyObject(&tag);
    }
    ColorInfo info{};
    s.kro->GetColorInfo(s.file.c_str(), kKroKindFileName, &info);
    return 0;
}

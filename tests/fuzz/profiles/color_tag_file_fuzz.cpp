// The ColorTag reader over any bytes: the input is loaded as a colour tag in the binary, text
// and whole-file forms; a tag that loads is queried, copied and written back.
#include <cstdint>
#include <string>

#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

kro::fuzz::Session& TheSession() {
    static kro::fuzz::Session session("kro-color-tag-fuzz");
    // The classes arrive with the first creation on the library handle.
    static const bool opened = kro311::Create(*session.kro) == 0;
    (void)opened;
    return session;
}

void Exercise(KROInstance& kro, kroobject* tag, const std::string& again) {
    int32_t count = 0, flag = 0;
    ColorInfo* info = nullptr;
    kro311::GetAttributes(kro, tag, kro::kTagChromaticityCountKey, &count, kro::kTagMeasurementsKey,
                          &flag, kKroKeyColorInfo, &info);
    kroobject copy{};
    if (kro.CopyObject(tag, &copy) == 0) kro.DestroyObject(&copy);
    kro311::SaveObject(kro, tag, kKroKeyFileName, again.c_str(), kKroKeyFileForm, kKroFormBinary);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::fuzz::Session& s = TheSession();
    if (!s.WriteInput(data, size)) return 0;
    kroobject* library = kro::InstanceLibraryHandle(s.kro);
    const std::string again = s.folder + "/again";
    for (int32_t form : {kKroFormBinary, kKroFormText, kKroFormClassBinary}) {
        kroobject tag{};
        kro::InitObject(library, &tag, kro::kColorTagClassId);
        if (kro311::LoadObject(*s.kro, &tag, kKroKeyFileName, s.file.c_str(), kKroKeyFileForm,
                               form) == 0 &&
            tag.data != nullptr)
            Exercise(*s.kro, &tag, again);
        if (tag.typeId != 0) s.kro->DestroyObject(&tag);
    }
    return 0;
}

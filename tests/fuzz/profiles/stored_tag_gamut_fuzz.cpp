// A colour tag file of any bytes used the way a host uses a printer's tag: loaded, linked from
// an RGB display (its stored gamut and separation tables answer the link's colours and the
// gamut warning), evaluated as a chain, and written as an ICC profile. Byte 0 chooses the file
// form and the colours tried; the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/fuzz/fuzz_session.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace {

constexpr int32_t kLoadIccProfile = 3;
constexpr int32_t kSourceHandle = 8;
constexpr int32_t kSaveIcc = 3;

struct TagSession {
    kro::fuzz::Session session{"kro-stored-tag-gamut-fuzz"};
    kroobject display{};
    std::string icc;
    TagSession() {
        KROInstance& kro = *session.kro;
        if (kro311::Create(kro, kKroKeyRootPath, session.folder.c_str()) != 0) std::abort();
        const std::string profile = session.folder + "/display.icc";
        const std::vector<uint8_t> bytes = kro::test::GammaDisplay();
        std::FILE* out = std::fopen(profile.c_str(), "wb");
        if (out == nullptr) std::abort();
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        if (std::fclose(out) != 0) std::abort();
        if (kro.LoadColorTag(kLoadIccProfile, profile.c_str(), &display) != 0) std::abort();
        icc = session.folder + "/written.icc";
    }
};

TagSession& TheSession() {
    static TagSession session;
    return session;
}

void UseTag(KROInstance& kro, TagSession& s, kroobject* tag, uint8_t choice) {
    const char* sources[2] = {reinterpret_cast<const char*>(&s.display),
                              reinterpret_cast<const char*>(tag)};
    const int32_t kinds[2] = {kSourceHandle, kSourceHandle};
    kroobject link{};
    if (kro.GetCachedLink(2, sources, kinds, &link) == 0) {
        for (int32_t k = 0; k < 4; ++k) {
            const uint8_t rgb[4] = {uint8_t(choice * (k + 1)), uint8_t(255 - 60 * k),
                                    uint8_t(k * 85), 0};
            uint8_t out[16] = {};
            kro.ConvertColor8(&link, rgb, out);
            kro.GetColorGamutValue(&link, rgb, out);
        }
    }
    if (link.typeId != 0) kro.DestroyObject(&link);
    kroobject chain[2] = {s.display, *tag};
    const float input[4] = {float(choice) / 255.0F, 0.5F, 0.25F, 0.0F};
    float output[16] = {};
    kro.EvaluateColorTagChain(2, chain, input, output);
    kro.SaveObjectAs(tag, kSaveIcc, s.icc.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TagSession& s = TheSession();
    if (size < 1 || !s.session.WriteInput(data + 1, size - 1)) return 0;
    KROInstance& kro = *s.session.kro;
    kroobject* library = kro::InstanceLibraryHandle(&kro);
    const int32_t forms[] = {kKroFormBinary, kKroFormText, kKroFormClassBinary};
    kroobject tag{};
    kro::InitObject(library, &tag, kro::kColorTagClassId);
    if (kro311::LoadObject(kro, &tag, kKroKeyFileName, s.session.file.c_str(), kKroKeyFileForm,
                           forms[data[0] % 3]) == 0 &&
        tag.data != nullptr)
        UseTag(kro, s, &tag, data[0]);
    if (tag.typeId != 0) kro.DestroyObject(&tag);
    return 0;
}

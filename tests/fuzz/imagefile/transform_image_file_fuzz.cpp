// Image files of any bytes through the entries that pair an image with a colour tag: byte 0
// chooses the entry (TransformImageFile, which copies the image with the tag's profile embedded,
// or CheckImageMatchesTag), the tag (an RGB or a grey display) and the output's format; the rest
// is the file, which keeps the format it identifies as.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kro311/imagefile/image_format.h"
#include "kro311/kro311.h"
#include "tests/fuzz/image_entry_session.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace {

using kro::test::Sig;

constexpr int32_t kLoadIccProfile = 3;
constexpr int32_t kSourceIccProfile = 7;
constexpr int32_t kOutputFormats[] = {kro::kImageFormatTiff, kro::kImageFormatJpeg,
                                      kro::kImageFormatEps, kro::kImageFormatPsd};

std::vector<uint8_t> GreyDisplay() {
    kro::test::IccFileBuilder b(Sig("mntr"), Sig("GRAY"));
    b.Tag(Sig("wtpt"), kro::test::XyzElement(0.9642, 1.0, 0.8249))
        .Tag(Sig("kTRC"), kro::test::CurveElement({0x01cd}));
    return b.Build();
}

struct TagSession {
    kro::fuzz::ImageEntrySession entries{"kro-transform-image-fuzz"};
    std::string profiles[2];
    kroobject tags[2] = {};
    TagSession() {
        const std::vector<uint8_t> bytes[2] = {kro::test::GammaDisplay(), GreyDisplay()};
        for (int k = 0; k < 2; ++k) {
            profiles[k] = entries.session.folder + (k == 0 ? "/rgb.icc" : "/grey.icc");
            std::FILE* out = std::fopen(profiles[k].c_str(), "wb");
            if (out == nullptr) std::abort();
            std::fwrite(bytes[k].data(), 1, bytes[k].size(), out);
            if (std::fclose(out) != 0) std::abort();
            if (entries.kro().LoadColorTag(kLoadIccProfile, profiles[k].c_str(), &tags[k]) != 0)
                std::abort();
        }
    }
};

TagSession& TheSession() {
    static TagSession session;
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TagSession& s = TheSession();
    if (!s.entries.TakeFile({data, size}, 1)) return 0;
    KROInstance& kro = s.entries.kro();
    const int tag = data[0] & 1;
    const bool check = (data[0] & 2) != 0;
    if (check) {
        kro.CheckImageMatchesTag(s.entries.file(), s.profiles[tag].c_str(), kSourceIccProfile);
        return 0;
    }
    int32_t format = -1;
    if (kro.IdentifyImageFile(s.entries.file(), &format) != 0) format = kro::kImageFormatTiff;
    const int32_t output = kOutputFormats[(data[0] >> 2) % std::size(kOutputFormats)];
    kro.TransformImageFile(s.entries.file(), format, s.entries.output.c_str(), output,
                           &s.tags[tag]);
    return 0;
}

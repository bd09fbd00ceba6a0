// The main road: an 8-bit RGB TIFF file converted to CMYK through two ICC profiles and the
// cached link between them, written as a TIFF file with the CMYK profile embedded.
//
//   kro_rgb_to_cmyk ROOT IN_RGB.tif OUT_CMYK.tif RGB.icc CMYK.icc
//
// ROOT is the library's root folder (its links folder tlinks/ keeps the link cache); a profile
// name without a folder is looked for in the system's profile folder.
#include <cstdio>
#include <string>
#include <vector>

#include <kro311/kro311.h>

#include "host_image.h"
#include "program_usage.h"

namespace {

using host::Image;

// Answers whether the call succeeded; names the step and the library's error when it did not.
bool Ok(KROInstance& kro, int32_t result, const char* step) {
    if (result == 0) return true;
    const int32_t code = kro.GetLastError();
    std::fprintf(stderr, "kro_rgb_to_cmyk: %s failed: error %d, %s (%s)\n", step, code,
                 kro311::ErrorText(code), kro.GetLastFileName());
    return false;
}

bool Convert(KROInstance& kro, const char* in, const char* out, const char* rgbProfile,
             const char* cmykProfile) {
    ImageFile file{};
    ImageBufferDescriptor opened{};
    if (!Ok(kro, kro.OpenImageRead(in, &opened, kKroFormatTiff, &file), "opening the image"))
        return false;
    const bool rgb8 = opened.colorSpace == kKroSpaceRGB && opened.channelCount == 3 &&
                      opened.channel[0].bits == 8;
    Image source(opened.fullWidth, opened.fullHeight, 3, kKroSpaceRGB);
    bool ok = rgb8 && Ok(kro, kro.ReadImageLines(&file, &source.descriptor), "reading the image");
    kro.CloseImageRead(&file, &opened);
    if (!rgb8) std::fprintf(stderr, "kro_rgb_to_cmyk: %s is no 8-bit RGB image\n", in);
    if (!ok) return false;

    // The link of the two profiles: built once, then loaded from the cache.
    const char* profiles[2] = {rgbProfile, cmykProfile};
    const int32_t kinds[2] = {kKroKindProfiles, kKroKindProfiles};
    kroobject link{};
    if (!Ok(kro, kro.GetCachedLink(2, profiles, kinds, &link), "linking the profiles"))
        return false;
    Image press(opened.fullWidth, opened.fullHeight, 4, kKroSpaceCMYK);
    ok = Ok(kro, kro.ApplyKernelToImage(&link, &source.descriptor, &press.descriptor),
            "converting the image");
    kro.DestroyObject(&link);

    // The CMYK file carries its profile.
    kroobject cmyk{};
    ok = ok &&
         Ok(kro, kro.LoadColorTag(kKroLoadIccFile, cmykProfile, &cmyk), "loading the CMYK profile");
    ok = ok && Ok(kro, kro.OpenImageWrite(out, &press.descriptor, kKroFormatTiff, &file),
                  "opening the output");
    if (ok) {
        ok = Ok(kro, kro.EmbedProfile(0, &file, &cmyk), "embedding the profile") &&
             Ok(kro, kro.WriteImageLines(&file, &press.descriptor), "writing the output");
        // A failed file is removed when it is closed.
        ok = Ok(kro, kro.CloseImageWrite(&file, &press.descriptor), "closing the output") && ok;
    }
    if (cmyk.typeId != 0) kro.DestroyObject(&cmyk);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const int options = program::CheckOptions(
        argc, argv, 5, 5, "ROOT IN_RGB.tif OUT_CMYK.tif RGB.icc CMYK.icc",
        "Converts an 8-bit RGB TIFF file to CMYK through the cached link of the two profiles\n"
        "and writes it as a TIFF file with the CMYK profile embedded.\n");
    if (options != program::kRun) return options;
    // The library joins its folder names to the root: it ends with a separator.
    std::string root = argv[1];
    if (root.back() != '/') root += '/';
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr) {
        std::fprintf(stderr, "kro_rgb_to_cmyk: the library does not open on %s\n", argv[1]);
        return 1;
    }
    const bool ok = Convert(*kro, argv[2], argv[3], argv[4], argv[5]);
    FreeKROInstance(kro);
    return ok ? 0 : 1;
}

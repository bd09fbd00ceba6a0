/*
 * Measures how far apart two RGB images are in CIEDE2000, and sends an image through Little CMS's
 * own trip to CMYK and back as a yardstick. PixelDifferences gives one value per pixel in row
 * order, which Summarize reduces to a mean and a maximum over a range of rows. Profiles and
 * transforms sit in owning pointers, so they are released even when a later step throws.
 */
#include "demo_color_difference.h"

#include <lcms2.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace demo {
namespace {

// Little CMS handles are plain void pointers, so each kind needs a deleter of its own; unique_ptr
// skips it for null.
struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

Profile OpenProfile(const char* path) {
    Profile profile(cmsOpenProfileFromFile(path, "r"));
    if (!profile) throw std::runtime_error(std::string("Little CMS cannot open ") + path);
    return profile;
}

Transform MakeTransform(const Profile& from, cmsUInt32Number fromType, const Profile& to,
                        cmsUInt32Number toType, cmsUInt32Number intent) {
    Transform transform(cmsCreateTransform(from.get(), fromType, to.get(), toType, intent, 0));
    if (!transform) throw std::runtime_error("Little CMS cannot make a transform");
    return transform;
}

} // namespace

std::vector<double> PixelDifferences(const char* rgbProfile, const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.channels != 3 || b.channels != 3)
        throw std::runtime_error("the images to compare differ in size or are not RGB");
    const Profile rgb = OpenProfile(rgbProfile);
    const Profile lab(cmsCreateLab4Profile(nullptr)); // D50
    // Both images go through this one transform, so equal pixels get equal Lab values and a
    // difference of 0.
    const Transform toLab =
        MakeTransform(rgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC);
    const size_t pixels = a.PixelCount();
    std::vector<cmsCIELab> labA(pixels), labB(pixels);
    cmsDoTransform(toLab.get(), a.pixels.data(), labA.data(), cmsUInt32Number(pixels));
    cmsDoTransform(toLab.get(), b.pixels.data(), labB.data(), cmsUInt32Number(pixels));
    std::vector<double> differences(pixels);
    // The three ones are the formula's lightness, chroma and hue weights, left neutral.
    for (size_t i = 0; i < pixels; ++i)
        differences[i] = cmsCIE2000DeltaE(&labA[i], &labB[i], 1, 1, 1);
    return differences;
}

ColorDifference Summarize(const std::vector<double>& differences, int width, int firstRow,
                          int endRow) {
    // Rows become a range of pixels with endRow excluded: at width 512, rows 10 to 20 are pixels
    // 5120 to 10239. The end is cut to the data, and an empty range returns early, before the
    // division by its length.
    const size_t first = size_t(firstRow) * size_t(width);
    const size_t end = std::min(differences.size(), size_t(endRow) * size_t(width));
    ColorDifference summary;
    if (end <= first) return summary;
    double sum = 0;
    for (size_t i = first; i < end; ++i) {
        sum += differences[i];
        summary.max = std::max(summary.max, differences[i]);
    }
    summary.mean = sum / double(end - first);
    return summary;
}

Image LittleCmsRoundTrip(const char* rgbProfile, const char* cmykProfile, const Image& rgb) {
    const Profile rgbSpace = OpenProfile(rgbProfile);
    const Profile cmykSpace = OpenProfile(cmykProfile);
    // Each direction takes the rendering intent from the header of the profile it starts from, so
    // the two may differ.
    const Transform forward = MakeTransform(rgbSpace, TYPE_RGB_8, cmykSpace, TYPE_CMYK_8,
                                            cmsGetHeaderRenderingIntent(rgbSpace.get()));
    const Transform backward = MakeTransform(cmykSpace, TYPE_CMYK_8, rgbSpace, TYPE_RGB_8,
                                             cmsGetHeaderRenderingIntent(cmykSpace.get()));
    Image cmyk(rgb.width, rgb.height, 4);
    Image back(rgb.width, rgb.height, 3);
    const auto pixels = cmsUInt32Number(rgb.PixelCount());
    cmsDoTransform(forward.get(), rgb.pixels.data(), cmyk.pixels.data(), pixels);
    cmsDoTransform(backward.get(), cmyk.pixels.data(), back.pixels.data(), pixels);
    return back;
}

} // namespace demo

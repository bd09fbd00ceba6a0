// What the main-road test and its benchmark share: an 8-bit interleaved image block as the
// host describes it, and the colour difference of two engines' results, each taken to Lab
// through Little CMS with the destination profile.
#ifndef KRO311_TESTS_HOST_MAIN_ROAD_SUPPORT_H
#define KRO311_TESTS_HOST_MAIN_ROAD_SUPPORT_H

#include <lcms2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <kro311/kro311.h>

namespace main_road {

constexpr const char* kSrgb = "/usr/share/color/icc/sRGB.icc";
constexpr const char* kCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
constexpr uint32_t kRgbSpace = 0xc03003;
constexpr uint32_t kCmykSpace = 0xc06003;

// Lines of an 8-bit interleaved image, one buffer, channels in order.
inline ImageBufferDescriptor Lines(uint8_t* data, int width, int lines, int channels,
                                   uint32_t space) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = width;
    d.fullHeight = d.regionHeight = lines;
    d.channelCount = channels;
    d.colorSpace = space;
    d.channel[0].data = data;
    d.channel[0].bits = 8;
    d.channel[0].pixelStride = channels;
    d.channel[0].lineStride = channels * width;
    for (int c = 0; c < channels; ++c)
        d.channelOffset[c] = c;
    return d;
}

// Converts a whole image through an evaluator in blocks of lines; false when a block fails.
inline bool ConvertInBlocks(KROInstance* kro, kroobject* evaluator, const uint8_t* in,
                            int inChannels, uint32_t inSpace, uint8_t* out, int outChannels,
                            uint32_t outSpace, int width, int height, int blockLines) {
    for (int y = 0; y < height; y += blockLines) {
        const int lines = std::min(blockLines, height - y);
        // The kernel reads the source only; the descriptor has no const form.
        ImageBufferDescriptor source =
            Lines(const_cast<uint8_t*>(in) + size_t(y) * size_t(width) * size_t(inChannels), width,
                  lines, inChannels, inSpace);
        ImageBufferDescriptor destination =
            Lines(out + size_t(y) * size_t(width) * size_t(outChannels), width, lines, outChannels,
                  outSpace);
        if (kro->ApplyKernelToImage(evaluator, &source, &destination) != 0) return false;
    }
    return true;
}

struct Difference {
    double mean = 0;
    double max = 0;
};

// CIEDE2000 between two images of the destination's encoding (a Little CMS pixel type), each
// taken to Lab through the destination profile, relative colorimetric.
inline Difference CompareInLab(cmsHPROFILE destination, cmsUInt32Number type, int channels,
                               const uint8_t* ours, const uint8_t* theirs, size_t pixels) {
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab =
        cmsCreateTransform(destination, type, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    Difference result;
    if (toLab == nullptr) {
        cmsCloseProfile(lab);
        result.mean = result.max = 1e9;
        return result;
    }
    constexpr size_t kChunk = size_t(1) << 16;
    std::vector<cmsCIELab> a(kChunk), b(kChunk);
    double sum = 0;
    for (size_t at = 0; at < pixels; at += kChunk) {
        const size_t n = std::min(kChunk, pixels - at);
        cmsDoTransform(toLab, ours + at * size_t(channels), a.data(), cmsUInt32Number(n));
        cmsDoTransform(toLab, theirs + at * size_t(channels), b.data(), cmsUInt32Number(n));
        for (size_t i = 0; i < n; ++i) {
            const double dE = cmsCIE2000DeltaE(&a[i], &b[i], 1, 1, 1);
            sum += dE;
            result.max = std::max(result.max, dE);
        }
    }
    result.mean = pixels != 0 ? sum / double(pixels) : 0;
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    return result;
}

} // namespace main_road

#endif

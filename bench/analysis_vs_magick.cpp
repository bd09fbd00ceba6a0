// Case histogram: the per-channel histograms of a 24-megapixel 8-bit RGB photograph against
// libvips' hist_find on the same in-memory image (one thread), bins compared, and ImageMagick's
// GetImageHistogram on each channel separated from it (thread resource 1, for scale). Best of
// five runs. Case histogram with grey: ours with the grey channel counted as well, a fourth
// histogram libvips does not make: a different operation.
// Case autotone: the whole auto tone of the same photograph (analysis, correction and its
// application with the stretch of options bit 5) against ImageMagick's AutoLevelImage on it,
// one thread each, best of three runs side by side: a different operation (ours analyses the
// tone, AutoLevelImage stretches the range), with how far the results are apart.
// Case pipeline: the analysis of a 24-megapixel 8-bit RGB page holding four photographs at known
// skews (photographs, regions, skew, level and gradient masks) against ImageMagick's
// DeskewImage at a 40 % threshold on the same in-memory image (thread resource 1): a different
// operation, timed for scale only. Best of three runs of each.
// Case binarise: the ink of a 24-megapixel 8-bit grey text page with one photograph
// (BinarizeLocalContrast, 3 x 3) against ImageMagick's AdaptiveThresholdImage (3 x 3, black a
// level below the window's mean) on the same in-memory image, one thread each, best of three
// runs of each. The two answer different questions (strong local contrast on both sides of an
// edge; darker than the neighbourhood, the dark side only): a different operation, and the line
// gives both shares and the share of pixels where they disagree.
// Case document: the whole analysis of that page (modeBits 0x10, flags 0x1 | 0x2: segmentation
// and region classes) against ImageMagick's DeskewImage at a 40 % threshold on it: a different
// operation, best of three runs of each.
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/case_line.h"
#include "bench/peers/magick_deskew_peer.h"
#include "bench/peers/magick_document_peer.h"
#include "bench/peers/magick_histogram_peer.h"
#include "kro311/analysis/autotone/auto_tone.h"
#include "kro311/analysis/document/ink_regions.h"
#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/kro311.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000, kRuns = 5;
constexpr double kMegapixels = kWidth * kHeight / 1e6;

// A smooth scene with grain, so that the counts spread as a photograph's do.
std::vector<uint8_t> Photograph() {
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    uint32_t noise = 12345;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const double u = double(x) / kWidth, v = double(y) / kHeight;
            const int grain = int(noise >> 28) - 8;
            uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
            p[0] = uint8_t(std::clamp(int(200 * u * (1 - v) + 30) + grain, 0, 255));
            p[1] = uint8_t(std::clamp(int(120 + 80 * std::sin(6 * u + 3 * v)) + grain, 0, 255));
            p[2] = uint8_t(std::clamp(int(230 * v * v + 10) + grain, 0, 255));
        }
    return rgb;
}

// A light bed with grain and four textured photographs turned by known angles (clockwise > 0).
struct Photo {
    double cx, cy, a, b, degrees;
};
constexpr Photo kPhotos[4] = {{1500, 1100, 2000, 1400, 2.0},
                              {4500, 1100, 1800, 1300, -3.0},
                              {1500, 3000, 1900, 1200, 5.0},
                              {4500, 3000, 2100, 1400, -1.0}};

std::vector<uint8_t> PageOfPhotographs() {
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    uint32_t noise = 777;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 29) - 4;
            int value[3] = {226 + grain, 224 + grain, 220 + grain};
            for (const Photo& photo : kPhotos) {
                const double r = photo.degrees * M_PI / 180.0;
                const double dx = x + 0.5 - photo.cx, dy = y + 0.5 - photo.cy;
                const double u = dx * std::cos(r) + dy * std::sin(r);
                const double v = -dx * std::sin(r) + dy * std::cos(r);
                if (std::fabs(u) > photo.a / 2 || std::fabs(v) > photo.b / 2) continue;
                value[0] = int(90 + 60 * std::sin(u / 90.0)) + grain;
                value[1] = int(70 + 50 * std::cos(v / 70.0)) + grain;
                value[2] = int(60 + 40 * std::sin((u + v) / 50.0)) + grain;
            }
            uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(std::clamp(value[c], 0, 255));
        }
    return rgb;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The auto tone of the image into a target of the same layout, and ImageMagick's auto-level of
// the same pixels, alternately.
void AutoToneCase(KROInstance* kro, ImageBufferDescriptor* image, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> out(rgb.size());
    ImageBufferDescriptor target = *image;
    target.channel[0].data = out.data();
    double ours = 1e300, magick = 1e300;
    for (int32_t run = 0; run < 3; ++run) {
        kroobject autoTone{};
        const auto start = std::chrono::steady_clock::now();
        if (kro311::Create(*kro, kro::kAutoToneTypeId, &autoTone, kro::kAutoToneOptionsKey,
                           kro::kAutoToneDefaultOptions | kro::kAutoToneStretch,
                           kro::kAutoToneSourceImageKey, image, kro::kAutoToneTargetImageKey,
                           &target) != 0)
            std::exit(1);
        ours = std::min(ours, Seconds(start));
        kro->DestroyObject(&autoTone);
        magick =
            std::min(magick, magick_histogram_peer::TimedAutoLevel(rgb.data(), kWidth, kHeight));
    }
    std::vector<uint8_t> leveled(rgb.size());
    magick_histogram_peer::TimedAutoLevel(rgb.data(), kWidth, kHeight, leveled.data()); // untimed
    const int64_t stride = int64_t{kWidth} * 3;
    // Our analysed tone correction and ImageMagick's stretch of each channel's range.
    bench::PrintCase(
        "autotone", kMegapixels, "Mpix", {"ours", ours}, {"ImageMagick", magick},
        bench::Work::kDifferent,
        bench::CompareBytes(out.data(), stride, leveled.data(), stride, kWidth, kHeight, 3)
            .Text("vs ImageMagick:"));
}

// A grey page of text lines (letters of strokes joined along the line, words of 3 to 12
// letters: some 1400 word shapes, inside the segmentation's 2000 ink boxes) with one photograph
// (a ramp with grain) in its lower right part.
constexpr int32_t kPhotoLeft = 3200, kPhotoTop = 2200, kPhotoRight = 5600, kPhotoBottom = 3700;
std::vector<uint8_t> TextPageWithPhotograph() {
    constexpr int32_t kLetter = 24, kLineHeight = 36, kLinePitch = 56, kMargin = 300;
    std::vector<uint8_t> gray(size_t(kWidth) * kHeight, 250);
    uint32_t noise = 4321;
    for (int32_t top = kMargin; top + kLineHeight < kHeight - kMargin; top += kLinePitch) {
        int32_t x = kMargin;
        while (x < kWidth - kMargin) {
            noise = noise * 1664525u + 1013904223u;
            const int32_t letters = 3 + int32_t(noise >> 29) + int32_t((noise >> 20) & 7) / 2;
            const int32_t end = std::min(x + letters * kLetter, kWidth - kMargin);
            const bool inPhoto = x < kPhotoRight && end > kPhotoLeft && top < kPhotoBottom &&
                                 top + kLineHeight > kPhotoTop;
            for (int32_t y = top; y < top + kLineHeight && !inPhoto; ++y)
                for (int32_t px = x; px < end; ++px) {
                    const int32_t u = (px - x) % kLetter, v = y - top;
                    const bool stroke = u < 4 || (u >= 12 && u < 16 && v < 20) ||
                                        (u < 16 && v < 4) || v >= kLineHeight - 4;
                    if (stroke) gray[size_t(y) * kWidth + px] = 20;
                }
            x = end + 2 * kLetter;
        }
    }
    for (int32_t y = kPhotoTop; y < kPhotoBottom; ++y)
        for (int32_t x = kPhotoLeft; x < kPhotoRight; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int32_t ramp = 30 + (x - kPhotoLeft) * 190 / (kPhotoRight - kPhotoLeft);
            gray[size_t(y) * kWidth + x] =
                uint8_t(std::clamp(ramp + int32_t(noise >> 29) - 4, 0, 255));
        }
    return gray;
}

ImageBufferDescriptor GrayPage(std::vector<uint8_t>& gray) {
    ImageBufferDescriptor page{};
    page.fullWidth = page.regionWidth = kWidth;
    page.fullHeight = page.regionHeight = kHeight;
    page.channelCount = 1;
    page.colorSpace = 0xc02003;
    page.channel[0] = {nullptr, gray.data(), 8, 1, kWidth};
    return page;
}

void BinariseCase(std::vector<uint8_t>& gray) {
    ImageBufferDescriptor page = GrayPage(gray);
    kro::InkImage ink;
    kro::MakeInkImage(page, &ink);
    double ours = 1e300;
    for (int32_t run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        kro::BinarizeLocalContrast(page, ink.image, kro::kContrastWindow);
        ours = std::min(ours, Seconds(start));
    }
    std::vector<uint8_t> threshold(gray.size());
    double magick = 1e300;
    for (int32_t run = 0; run < 3; ++run)
        magick = std::min(magick, magick_document_peer::TimedAdaptiveThreshold(
                                      gray.data(), kWidth, kHeight, threshold.data()));
    int64_t inked = 0, black = 0, differing = 0;
    for (size_t i = 0; i < gray.size(); ++i) {
        const bool a = ink.pixels[i] != 0, b = threshold[i] == 0;
        inked += a;
        black += b;
        differing += a != b;
    }
    const double n = double(gray.size()) / 100.0;
    char shares[128];
    std::snprintf(shares, sizeof shares,
                  "ink %.2f %%, ImageMagick black %.2f %%, differing %.2f %% of pixels",
                  double(inked) / n, double(black) / n, double(differing) / n);
    bench::PrintCase("binarise", kMegapixels, "Mpix", {"ours", ours}, {"ImageMagick", magick},
                     bench::Work::kDifferent, shares);
}

void DocumentCase(KROInstance* kro, std::vector<uint8_t>& gray) {
    ImageBufferDescriptor page = GrayPage(gray);
    double ours = 1e300;
    ImageAnalysisParameters found{};
    for (int32_t run = 0; run < 3; ++run) {
        ImageAnalysisParameters p{};
        p.modeBits = 0x10;
        p.flags = 0x1 | 0x2;
        const auto start = std::chrono::steady_clock::now();
        if (kro::AnalyzeImageEntry(kro::InstanceLibraryHandle(kro), &p, &page) != 0) std::exit(1);
        ours = std::min(ours, Seconds(start));
        found = p;
    }
    double deskew = 1e300;
    for (int32_t run = 0; run < 3; ++run)
        deskew = std::min(deskew, magick_document_peer::TimedDeskew(gray.data(), kWidth, kHeight));
    // Ours segments the page and finds its pictures; DeskewImage only straightens it.
    char drawn[96];
    std::snprintf(drawn, sizeof drawn, "regions %d; the photograph drawn at %d,%d-%d,%d",
                  found.regionCount, kPhotoLeft, kPhotoTop, kPhotoRight, kPhotoBottom);
    std::string pictures = "pictures found:";
    for (int32_t r = 0; r < found.regionCount; ++r)
        if (found.regions[r].skip == 0) {
            char box[64];
            std::snprintf(box, sizeof box, " %d,%d-%d,%d", found.regions[r].left,
                          found.regions[r].top, found.regions[r].right, found.regions[r].bottom);
            pictures += box;
        }
    bench::PrintCase("document", kMegapixels, "Mpix", {"ours", ours}, {"ImageMagick", deskew},
                     bench::Work::kDifferent, drawn, pictures);
}

// One histogram run of ours: a fresh object counting the image once (the timed part).
struct OurHistograms {
    double seconds = 1e300;  // best of kRuns
    std::vector<float> bins; // R, G, B, 256 bins each
    std::string grey;        // ", grey bin 128: n" when the grey channel is counted
};

OurHistograms HistogramOfOurs(KROInstance* kro, ImageBufferDescriptor* image, bool grey) {
    OurHistograms result;
    for (int32_t run = 0; run < kRuns; ++run) {
        kroobject histogram{};
        if (kro311::Create(*kro, kro::kHistogram2TypeId, &histogram, kro::kHistogramImageKey, image,
                           kro::kHistogramGreyChannelKey, grey ? 1 : 0) != 0)
            std::abort();
        const auto start = std::chrono::steady_clock::now();
        if (kro->AccumulateImageHistograms(&histogram, image) != 0) std::abort();
        result.seconds = std::min(result.seconds, Seconds(start));
        result.bins.clear();
        for (int32_t k = 1; k <= 3; ++k) {
            float* counts = nullptr;
            kro311::GetAttributes(*kro, &histogram, kro::kHistogramArrayKey, k, &counts);
            result.bins.insert(result.bins.end(), counts, counts + 256);
        }
        if (grey) {
            float* counts = nullptr;
            kro311::GetAttributes(*kro, &histogram, kro::kHistogramArrayKey, 4, &counts);
            result.grey = ", grey bin 128: " + std::to_string(int64_t(counts[128]));
        }
        kro->DestroyObject(&histogram);
    }
    return result;
}

// vips_hist_find's best time over kRuns, and its counts as R, G, B, 256 bins each.
double HistogramOfVips(VipsImage* in, std::vector<uint32_t>* bins) {
    double best = 1e300;
    for (int32_t run = 0; run < kRuns; ++run) {
        VipsImage* out = nullptr;
        const auto start = std::chrono::steady_clock::now();
        if (vips_hist_find(in, &out, nullptr) != 0) std::abort();
        best = std::min(best, Seconds(start));
        size_t size = 0;
        auto* counts = static_cast<uint32_t*>(vips_image_write_to_memory(out, &size));
        if (counts == nullptr || size != 256 * 3 * sizeof(uint32_t)) std::abort();
        bins->assign(256 * 3, 0u);
        for (size_t v = 0; v < 256; ++v)
            for (size_t k = 0; k < 3; ++k)
                (*bins)[k * 256 + v] = counts[v * 3 + k];
        g_free(counts);
        g_object_unref(out);
    }
    return best;
}

std::string BinDifference(const std::vector<float>& ours, const std::vector<uint32_t>& vips) {
    double most = 0.0;
    for (size_t i = 0; i < vips.size(); ++i)
        most = std::max(most, std::fabs(double(ours[i]) - double(vips[i])));
    char text[64];
    std::snprintf(text, sizeof text, "vs libvips: max bin difference %.0f of 768 bins", most);
    return text;
}

} // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0]) != 0) return 1;
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    magick_histogram_peer::Start(argv[0]);
    std::vector<uint8_t> rgb = Photograph();

    KROInstance* kro = GetKROInstance(nullptr);
    if (kro == nullptr || kro311::Create(*kro) != 0) return 1;
    ImageBufferDescriptor image{};
    image.fullWidth = image.regionWidth = kWidth;
    image.fullHeight = image.regionHeight = kHeight;
    image.channelCount = 3;
    image.channel[0] = {nullptr, rgb.data(), 8, 3, kWidth * 3};
    image.channelOffset[1] = 1;
    image.channelOffset[2] = 2;
    image.colorSpace = 0xc03003;
    VipsImage* in =
        vips_image_new_from_memory(rgb.data(), rgb.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
    std::vector<uint32_t> vipsBins;
    const double vips = HistogramOfVips(in, &vipsBins);
    g_object_unref(in);
    void* channels = magick_histogram_peer::SeparatedChannels(rgb.data(), kWidth, kHeight);
    double magick = 1e300;
    uint64_t colors = 0;
    for (int32_t run = 0; run < kRuns; ++run)
        magick = std::min(magick, magick_histogram_peer::TimedHistograms(channels, &colors));
    magick_histogram_peer::Release(channels);
    // libvips counts the three channels; with the grey channel ours counts a fourth.
    for (const bool grey : {false, true}) {
        const OurHistograms ours = HistogramOfOurs(kro, &image, grey);
        char more[128];
        std::snprintf(more, sizeof more, "ImageMagick %.3g Mpix/s (colours %llu)%s",
                      kMegapixels / magick, static_cast<unsigned long long>(colors),
                      ours.grey.c_str());
        bench::PrintCase(grey ? "histogram with grey" : "histogram", kMegapixels, "Mpix",
                         {"ours", ours.seconds}, {"libvips", vips},
                         grey ? bench::Work::kDifferent : bench::Work::kSame,
                         BinDifference(ours.bins, vipsBins), more);
    }
    AutoToneCase(kro, &image, rgb);

    std::vector<uint8_t> page = PageOfPhotographs();
    image.channel[0].data = page.data();
    double pipeline = 1e300;
    ImageAnalysisParameters found{};
    for (int32_t run = 0; run < 3; ++run) {
        ImageAnalysisParameters p{};
        p.modeBits = 1;
        p.flags = 0x1 | 0x4 | 0x10 | 0x20;
        const auto start = std::chrono::steady_clock::now();
        if (kro::AnalyzeImageEntry(kro::InstanceLibraryHandle(kro), &p, &image) != 0) return 1;
        pipeline = std::min(pipeline, Seconds(start));
        found = p;
    }
    double deskew = 1e300;
    for (int32_t run = 0; run < 3; ++run)
        deskew = std::min(deskew, magick_deskew_peer::TimedDeskew(page.data(), kWidth, kHeight));
    // Ours finds, crops and straightens each photograph; DeskewImage straightens the page once.
    std::string angles = "angles";
    for (int32_t r = 0; r < found.regionCount; ++r) {
        char angle[16];
        std::snprintf(angle, sizeof angle, " %.2f", double(found.regions[r].angle));
        angles += angle;
    }
    bench::PrintCase("pipeline", kMegapixels, "Mpix", {"ours", pipeline}, {"ImageMagick", deskew},
                     bench::Work::kDifferent,
                     "regions " + std::to_string(found.regionCount) +
                         ", photographs drawn at 2, -3, 5, -1 degrees",
                     angles);
    std::vector<uint8_t> text = TextPageWithPhotograph();
    BinariseCase(text);
    DocumentCase(kro, text);
    FreeKROInstance(kro);
    magick_histogram_peer::Stop();
    vips_shutdown();
    return 0;
}

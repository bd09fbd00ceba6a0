// The four-input fast table against Little CMS 2 on the same 17-node table: a CMYK-to-RGB and a
// CMYK-to-CMYK link, loaded identically into an lcms2 device link (a 16-bit CLUT stage), run
// over one image of noisy and of smooth pixels at 8 and 16 bits. Both engines run on one core;
// the figures are the best of a few runs.
#include <lcms2.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "kro311/core/error_frame.h"
#include "kro311/core/library_context.h"
#include "kro311/transform/fast_table4.h"

namespace {

// Samples an invented colour formula into byte planes and times two interpolators on the result.
// Sample fills a Link, whose source descriptor points into the Link's own vectors. RunCase makes
// an input image, runs it through the fast table by way of image descriptors, then through the
// transform that LcmsTransform builds from the same planes. Building the table and the transform
// stays outside the timed lambdas. The two output images are compared afterwards, so one printed
// line gives both speed and agreement.
constexpr int kNodes = 17;
constexpr int kNodeCount = kNodes * kNodes * kNodes * kNodes;
constexpr int kWidth = 4000;
constexpr int kHeight = 1500;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;
constexpr int kRuns = 3;

// Sample stores raw pointers to levels and planes in source, so the Link must stay alive, and its
// vectors unresized, while source is in use. The source of a copied Link would still point into
// the original.
struct Link {
    int outputs;
    std::vector<int32_t> levels[4];
    std::vector<uint8_t> planes; // output-major, node i0 + 17 i1 + 289 i2 + 4913 i3
    kro::FastTable4Source source{};
};

uint8_t Clamp8(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// A smooth, non-linear separation sampled on the evenly spaced grid lcms2 uses.
void Sample(Link& link) {
    // Levels are rounded to whole 8-bit values: k = 1 gives 15.94, stored as 16, and k = 8 gives
    // 127.5, stored as 128. On an even grid node 8 sits at 127.5, so maxdiff need not be zero even
    // when both engines interpolate exactly.
    for (auto& levels : link.levels) {
        levels.resize(kNodes);
        for (int k = 0; k < kNodes; ++k)
            levels[k] = static_cast<int32_t>(std::lround(k * 255.0 / 16));
    }
    // Four planes exist even for three outputs, because responseDimension is 4 for both links; the
    // fourth then holds zeros.
    link.planes.assign(size_t{4} * kNodeCount, 0);
    for (int n = 0; n < kNodeCount; ++n) {
        // Splits n into base-17 digits, first input lowest: 5220 = 4913 + 289 + 17 + 1 gives the
        // indices 1, 1, 1, 1.
        const int idx[4] = {n % 17, n / 17 % 17, n / 289 % 17, n / 4913};
        double x[4];
        for (int k = 0; k < 4; ++k)
            x[k] = link.levels[k][idx[k]] / 255.0;
        const double c = x[0], m = x[1], y = x[2], k = x[3];
        double out[4];
        if (link.outputs == 3) {
            out[0] = 255 * std::pow((1 - c) * (1 - 0.1 * m) * (1 - k), 1.1);
            out[1] = 255 * std::pow((1 - m) * (1 - 0.15 * y) * (1 - k), 1.05);
            out[2] = 255 * std::pow((1 - y) * (1 - 0.2 * c) * (1 - 0.9 * k), 0.95);
            out[3] = 0;
        } else {
            // With c = m = y = 1 and k = 0 this gives 255, 255, 216.75 and 51, stored as 255, 255,
            // 217 and 51.
            out[0] = 255 * std::pow(c, 0.9) * (1 - 0.2 * k);
            out[1] = 255 * std::pow(m, 1.1) * (1 - 0.1 * k);
            out[2] = 255 * std::sqrt(y) * (1 - 0.15 * c);
            out[3] = 255 * std::min(1.0, k * 0.8 + 0.2 * std::min({c, m, y}));
        }
        for (int r = 0; r < 4; ++r)
            link.planes[size_t(r) * kNodeCount + n] = Clamp8(out[r]);
    }
    auto& s = link.source;
    s.stimulusDimension = 4;
    s.responseDimension = 4;
    s.stimuliNumbers = {17, 17, 17, 17};
    for (int k = 0; k < 4; ++k)
        s.indexArrays[k] = link.levels[k].data();
    s.nodeData = link.planes.data();
    s.nodeDataBytes = static_cast<int64_t>(link.planes.size());
    s.storageMode = kro::kFastTablePackedBytes;
    s.stimulusColorSpace = kro::fast4_space::kCMYK;
    s.responseColorSpace = link.outputs == 3 ? kro::fast4_space::kRGB : kro::fast4_space::kCMYK;
}

// The same nodes as an lcms2 device link: a 16-bit CLUT whose first input varies slowest.
cmsHTRANSFORM LcmsTransform(const Link& link, bool wide) {
    std::vector<cmsUInt16Number> table(size_t(kNodeCount) * link.outputs);
    size_t at = 0;
    for (int i0 = 0; i0 < kNodes; ++i0)
        for (int i1 = 0; i1 < kNodes; ++i1)
            for (int i2 = 0; i2 < kNodes; ++i2)
                for (int i3 = 0; i3 < kNodes; ++i3) {
                    // The planes count the first input fastest while the CLUT is filled with the
                    // last one fastest, so the node is looked up by its indices. The second CLUT
                    // entry, (0, 0, 0, 1), comes from node 4913.
                    const int n = i0 + 17 * i1 + 289 * i2 + 4913 * i3;
                    // Multiplying by 257 spreads a byte over the full 16-bit range: 255 becomes
                    // 65535 and 128 becomes 32896.
                    for (int r = 0; r < link.outputs; ++r)
                        table[at++] = static_cast<cmsUInt16Number>(
                            257 * link.planes[size_t(r) * kNodeCount + n]);
                }
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, link.outputs);
    cmsPipelineInsertStage(pipeline, cmsAT_END,
                           cmsStageAllocCLut16bit(nullptr, kNodes, 4, link.outputs, table.data()));
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigLinkClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, link.outputs == 3 ? cmsSigRgbData : cmsSigCmykData);
    // cmsWriteTag keeps its own copy of the pipeline, so the original can be freed straight after.
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsPipelineFree(pipeline);
    const cmsUInt32Number in = wide ? TYPE_CMYK_16 : TYPE_CMYK_8;
    const cmsUInt32Number out = link.outputs == 3 ? (wide ? TYPE_RGB_16 : TYPE_RGB_8)
                                                  : (wide ? TYPE_CMYK_16 : TYPE_CMYK_8);
    // A device link is the whole conversion, hence no output profile. The flag turns off lcms2's
    // reuse of the previous pixel's result, so repeated pixels are computed in full. The transform
    // outlives the closed profile, and the caller deletes it.
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, in, nullptr, out, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    cmsCloseProfile(profile);
    return transform;
}

// Keeping the fastest run damps the effect of other load on the machine. A run of 0.05 s over
// 6,000,000 pixels counts as 120 Mpix/s.
double BestMpixPerSecond(const std::function<void()>& run) {
    double best = 0;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        best = std::max(best, kPixels / seconds.count() / 1e6);
    }
    return best;
}

// Describes interleaved samples through channel[0] alone, with channelOffset placing the others
// inside the pixel. Three 16-bit channels give a pixel stride of 6, a line stride of 24000 and
// offsets 0, 2 and 4.
ImageBufferDescriptor Describe(uint8_t* data, int channels, uint32_t space, int bits) {
    ImageBufferDescriptor d{};
    const int bytes = bits > 8 ? 2 : 1;
    d.fullWidth = d.regionWidth = kWidth;
    d.fullHeight = d.regionHeight = kHeight;
    d.channelCount = channels;
    d.colorSpace = space;
    d.channel[0].data = data;
    d.channel[0].bits = bits;
    d.channel[0].pixelStride = channels * bytes;
    d.channel[0].lineStride = kWidth * channels * bytes;
    for (int c = 0; c < channels; ++c)
        d.channelOffset[c] = c * bytes;
    return d;
}

void RunCase(const char* name, Link& link, bool smooth, bool wide) {
    const int bytes = wide ? 2 : 1;
    std::vector<uint8_t> input(size_t(kPixels) * 4 * bytes);
    // The fixed seed gives the noisy cases the same pixel values on each run of the program.
    std::mt19937 random(1);
    for (int64_t i = 0; i < kPixels; ++i) {
        for (int c = 0; c < 4; ++c) {
            uint32_t v;
            if (smooth) {
                const int x = static_cast<int>(i % kWidth), y = static_cast<int>(i / kWidth);
                // Channel c climbs through the range c + 1 times across the width and wraps at
                // 65536. At x = 1000, y = 0, channel 0 is 16383, which becomes 63 at 8 bits. The
                // largest product, 3999 * 4 * 65535, still fits a 32-bit int.
                v = static_cast<uint32_t>((x * (c + 1) * 65535 / kWidth + y * 37 * (4 - c)) % 65536);
            } else {
                v = random() & 0xFFFF;
            }
            if (wide)
                std::memcpy(&input[size_t(i * 4 + c) * 2], &v, 2);
            else
                input[size_t(i * 4 + c)] = static_cast<uint8_t>(v >> 8);
        }
    }
    std::vector<uint8_t> ours(size_t(kPixels) * link.outputs * bytes);
    std::vector<uint8_t> theirs(ours.size());

    auto context = std::make_unique<LibraryContext>();
    kro::FastTable4 table;
    kro::InitFastTable4(table, context.get(), link.source);
    const uint32_t outSpace = link.source.responseColorSpace;
    ImageBufferDescriptor in = Describe(input.data(), 4, kro::fast4_space::kCMYK, wide ? 16 : 8);
    ImageBufferDescriptor out = Describe(ours.data(), link.outputs, outSpace, wide ? 16 : 8);
    // The frame is entered anew inside each timed run, so its cost counts towards our rate.
    // DoNotOptimize keeps the compiler from dropping output that the timed code never reads.
    const double oursRate = BestMpixPerSecond([&] {
        kro::RunInFrame(context.get(), [&] {
            if (wide)
                kro::ApplyFastTable4ToImage16(table, context.get(), in, out);
            else
                kro::ApplyFastTable4ToImage8(table, context.get(), in, out);
        });
        benchmark::DoNotOptimize(ours.data());
    });
    kro::FreeFastTable4(table, context.get());

    cmsHTRANSFORM transform = LcmsTransform(link, wide);
    const double lcmsRate = BestMpixPerSecond([&] {
        cmsDoTransform(transform, input.data(), theirs.data(), static_cast<cmsUInt32Number>(kPixels));
        benchmark::DoNotOptimize(theirs.data());
    });
    cmsDeleteTransform(transform);

    int maxdiff = 0;
    // Steps by whole samples and reads 16-bit ones with memcpy, since the buffers are byte
    // vectors. At 16 bits maxdiff is on the 0 to 65535 scale, where 257 equals one 8-bit step.
    for (size_t i = 0; i < ours.size(); i += bytes) {
        int a = ours[i], b = theirs[i];
        if (wide) {
            uint16_t x, y;
            std::memcpy(&x, &ours[i], 2);
            std::memcpy(&y, &theirs[i], 2);
            a = x;
            b = y;
        }
        maxdiff = std::max(maxdiff, std::abs(a - b));
    }
    std::printf("%s: ours %.1f Mpix/s, lcms2 %.1f Mpix/s, ratio %.2f, maxdiff %d\n", name, oursRate,
                lcmsRate, oursRate / lcmsRate, maxdiff);
}

} // namespace

int main() {
    // The braces set outputs and leave the rest empty, so Sample has to fill a link before RunCase
    // reads its source.
    Link rgb{3, {}, {}, {}};
    Sample(rgb);
    Link cmyk{4, {}, {}, {}};
    Sample(cmyk);
    RunCase("cmyk-to-rgb 8-bit noisy", rgb, false, false);
    RunCase("cmyk-to-rgb 8-bit smooth", rgb, true, false);
    RunCase("cmyk-to-cmyk 8-bit noisy", cmyk, false, false);
    RunCase("cmyk-to-cmyk 8-bit smooth", cmyk, true, false);
    RunCase("cmyk-to-rgb 16-bit noisy", rgb, false, true);
    RunCase("cmyk-to-cmyk 16-bit smooth", cmyk, true, true);
    return 0;
}

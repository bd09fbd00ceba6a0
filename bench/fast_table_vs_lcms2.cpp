// The three-input fast table against Little CMS 2 on the same 33-node table: an RGB-to-RGB and
// an RGB-to-CMYK link run over one 24-megapixel image, noisy and smooth, at 8 and 16 bits. Both
// engines run on one core; the figures are the best of a few runs.
#include <lcms2.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kro311/core/library_context.h"
#include "kro311/transform/fast_table.h"

namespace {

constexpr int kNodes = 33;
constexpr int kNodeCount = kNodes * kNodes * kNodes;
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;
constexpr int kRuns = 3;

// A smooth, non-linear link sampled on the grid; the levels are close to lcms2's even spacing.
struct Link {
    int outputs;
    std::vector<int32_t> levels[3];
    std::vector<uint8_t> planes; // output-major, node i0 + 33 i1 + 1089 i2
    kro::FastTableSource source{};
};

uint8_t Clamp8(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

void Sample(Link& link) {
    for (auto& levels : link.levels) {
        levels.resize(kNodes);
        for (int k = 0; k < kNodes; ++k)
            levels[k] = static_cast<int32_t>(std::lround(k * 255.0 / 32));
    }
    link.planes.assign(size_t{5} * kNodeCount, 0);
    for (int i2 = 0; i2 < kNodes; ++i2) {
        for (int i1 = 0; i1 < kNodes; ++i1) {
            for (int i0 = 0; i0 < kNodes; ++i0) {
                const double r = link.levels[0][i0] / 255.0;
                const double g = link.levels[1][i1] / 255.0;
                const double b = link.levels[2][i2] / 255.0;
                double out[4];
                if (link.outputs == 3) {
                    out[0] = 255 * std::pow(0.8 * r + 0.15 * g + 0.05 * b, 0.9);
                    out[1] = 255 * std::pow(0.1 * r + 0.8 * g + 0.1 * b, 1.1);
                    out[2] = 255 * std::sqrt(0.05 * r + 0.15 * g + 0.8 * b);
                    out[3] = 0;
                } else {
                    const double c = 1 - r, m = 1 - g, y = 1 - b;
                    const double k = std::min({c, m, y}) * 0.8;
                    out[0] = 255 * (c - k);
                    out[1] = 255 * std::pow(m - k, 0.9);
                    out[2] = 255 * (y - k) * 0.95;
                    out[3] = 255 * k;
                }
                const int node = i0 + kNodes * i1 + kNodes * kNodes * i2;
                for (int p = 0; p < 4; ++p)
                    link.planes[size_t(p) * kNodeCount + node] = Clamp8(out[p]);
            }
        }
    }
    auto& s = link.source;
    s.stimulusDimension = 3;
    s.responseDimension = 4;
    s.arrayLength = kNodeCount;
    for (int k = 0; k < 3; ++k)
        s.stimuliNumbers[k] = kNodes;
    s.stimuliNumbers[3] = 1;
    s.storageMode = kro::kStorageBytes;
    s.stimulusColorSpace = kro::color_space::kRGB;
    s.responseColorSpace = link.outputs == 3 ? kro::color_space::kRGB : kro::color_space::kCMYK;
    for (int k = 0; k < 3; ++k)
        s.indexArrays[k] = link.levels[k].data();
    s.nodeData = link.planes.data();
}

// The same node values as a 16-bit CLUT in a device link (lcms2 varies the last input fastest).
cmsHTRANSFORM MakeLcmsTransform(const Link& link, bool wide) {
    std::vector<cmsUInt16Number> table(size_t(kNodeCount) * link.outputs);
    for (int i0 = 0; i0 < kNodes; ++i0) {
        for (int i1 = 0; i1 < kNodes; ++i1) {
            for (int i2 = 0; i2 < kNodes; ++i2) {
                const size_t at = ((size_t(i0) * kNodes + i1) * kNodes + i2) * link.outputs;
                const int node = i0 + kNodes * i1 + kNodes * kNodes * i2;
                for (int p = 0; p < link.outputs; ++p)
                    table[at + p] = static_cast<cmsUInt16Number>(
                        257 * link.planes[size_t(p) * kNodeCount + node]);
            }
        }
    }
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, link.outputs);
    cmsPipelineInsertStage(pipeline, cmsAT_END,
                           cmsStageAllocCLut16bit(nullptr, kNodes, 3, link.outputs, table.data()));
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigLinkClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, link.outputs == 3 ? cmsSigRgbData : cmsSigCmykData);
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    const cmsUInt32Number inFormat = wide ? TYPE_RGB_16 : TYPE_RGB_8;
    const cmsUInt32Number outFormat =
        link.outputs == 3 ? (wide ? TYPE_RGB_16 : TYPE_RGB_8) : (wide ? TYPE_CMYK_16 : TYPE_CMYK_8);
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, inFormat, nullptr, outFormat, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(profile);
    cmsPipelineFree(pipeline);
    return transform;
}

double BestSeconds(const std::function<void()>& run) {
    double best = 1e30;
    for (int k = 0; k < kRuns; ++k) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(stop - start).count());
    }
    return best;
}

ImageBufferDescriptor Describe(uint8_t* data, int channels, int bytesPerSample,
                               kro::ColorSpaceCode space) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = kWidth;
    d.fullHeight = d.regionHeight = kHeight;
    d.channelCount = channels;
    d.colorSpace = space;
    d.channel[0].data = data;
    d.channel[0].bits = bytesPerSample * 8;
    d.channel[0].pixelStride = channels * bytesPerSample;
    d.channel[0].lineStride = channels * bytesPerSample * kWidth;
    for (int k = 0; k < channels; ++k)
        d.channelOffset[k] = k * bytesPerSample;
    return d;
}

void Fill(std::vector<uint8_t>& image, int bytesPerSample, bool noisy) {
    std::mt19937 random(12345);
    const size_t samples = size_t(kPixels) * 3;
    for (size_t i = 0; i < samples; ++i) {
        uint32_t value;
        if (noisy) {
            value = random() & 0xffff;
        } else {
            const size_t pixel = i / 3;
            const size_t x = pixel % kWidth, y = pixel / kWidth;
            const double t = i % 3 == 0   ? x / double(kWidth)
                             : i % 3 == 1 ? y / double(kHeight)
                                          : (x + y) / double(kWidth + kHeight);
            value = static_cast<uint32_t>(t * 65535);
        }
        if (bytesPerSample == 1) {
            image[i] = static_cast<uint8_t>(value >> 8);
        } else {
            const auto word = static_cast<uint16_t>(value);
            std::memcpy(&image[2 * i], &word, 2);
        }
    }
}

std::string CaseName(const Link& link, bool wide, bool noisy) {
    return std::string("rgb_to_") + (link.outputs == 3 ? "rgb" : "cmyk") +
           (wide ? "_16bit" : "_8bit") + (noisy ? "_noisy" : "_smooth");
}

void RunCase(Link& link, bool wide, bool noisy) {
    const int bytes = wide ? 2 : 1;
    std::vector<uint8_t> input(size_t(kPixels) * 3 * bytes);
    std::vector<uint8_t> ours(size_t(kPixels) * link.outputs * bytes);
    std::vector<uint8_t> theirs(ours.size());
    Fill(input, bytes, noisy);

    LibraryContext context{};
    kro::FastTable table{};
    if (kro::CreateFastTable(link.source, 0, &table) != 0) {
        std::printf("table not created\n");
        return;
    }
    auto in = Describe(input.data(), 3, bytes, kro::color_space::kRGB);
    auto out = Describe(ours.data(), link.outputs, bytes, link.source.responseColorSpace);
    int32_t result = 0;
    const double oursSeconds = BestSeconds([&] {
        out.regionHeight = kHeight;
        result |= kro::ApplyFastTableToImage(&table, &context, &in, &out);
        benchmark::DoNotOptimize(ours.data());
    });
    cmsHTRANSFORM transform = MakeLcmsTransform(link, wide);
    const double lcmsSeconds = BestSeconds([&] {
        cmsDoTransform(transform, input.data(), theirs.data(),
                       static_cast<cmsUInt32Number>(kPixels));
        benchmark::DoNotOptimize(theirs.data());
    });
    cmsDeleteTransform(transform);
    kro::FreeFastTable(&table, &context);

    int maxDiff = 0;
    for (size_t i = 0; i < ours.size(); i += bytes) {
        int a = ours[i], b = theirs[i];
        if (wide) {
            uint16_t wa, wb;
            std::memcpy(&wa, &ours[i], 2);
            std::memcpy(&wb, &theirs[i], 2);
            a = wa;
            b = wb;
        }
        maxDiff = std::max(maxDiff, std::abs(a - b));
    }
    const double oursRate = kPixels / oursSeconds / 1e6;
    const double lcmsRate = kPixels / lcmsSeconds / 1e6;
    std::printf("%s: ours %.1f Mpix/s, lcms2 %.1f Mpix/s, ratio %.2f, maxdiff %d%s\n",
                CaseName(link, wide, noisy).c_str(), oursRate, lcmsRate, oursRate / lcmsRate,
                maxDiff, result != 0 ? " (conversion failed)" : "");
    std::fflush(stdout);
}

} // namespace

// An optional argument runs only the cases whose names contain it.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    Link rgb{3, {}, {}, {}};
    Link cmyk{4, {}, {}, {}};
    Sample(rgb);
    Sample(cmyk);
    for (bool wide : {false, true}) {
        for (Link* link : {&rgb, &cmyk}) {
            for (bool noisy : {true, false}) {
                if (CaseName(*link, wide, noisy).find(only) != std::string::npos)
                    RunCase(*link, wide, noisy);
            }
        }
    }
    return 0;
}

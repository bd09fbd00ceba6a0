// A LUT set (a gamma master and three spline channels) over a 24-megapixel RGB image, against
// Little CMS 2 running the same rendered curves as tabulated tone curves in a device link. One
// line per case: rates, ratio and the largest sample difference from Little CMS given every
// table entry. The dithered and luminance modes are different operations from the per-channel
// link (Little CMS does not dither): no ratio.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/best_of_both.h"
#include "bench/case_line.h"
#include "bench/lcms2_device_link.h"
#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/kro311.h"
#include "kro311/transform/luts/lut_set.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr size_t kPixels = size_t(kWidth) * kHeight;
constexpr int kRuns = 3;
constexpr uint32_t kThirdGeneralCodeKey = 0x30f0a1;

struct Set {
    kroobject object{};
};

// The master a gamma of 1 / 1.8; the channels splines that lift, press and bend.
bool MakeSet(KROInstance* kro, kroobject* set) {
    const uint32_t kinds[4] = {6, 3, 3, 3};
    const int32_t counts[4] = {2, 4, 4, 5};
    float** stimulus = nullptr;
    float** response = nullptr;
    if (kro->CreateLutSet(set, kro::color_space::kRGB, 3, kinds, counts, nullptr, &stimulus,
                          &response, nullptr, "bench", "bench") != 0)
        return false;
    const float x[4][5] = {{0, 1.8f}, {0, 64, 192, 255}, {0, 80, 170, 255}, {0, 50, 128, 200, 255}};
    const float y[4][5] = {{0, 0}, {0, 80, 210, 255}, {0, 60, 150, 255}, {10, 70, 128, 190, 245}};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < counts[c]; ++i) {
            stimulus[c][i] = x[c][i];
            response[c][i] = y[c][i];
        }
    return true;
}

void Fill(std::vector<uint8_t>& image, int bytes, bool noisy) {
    std::mt19937 random(12345);
    for (size_t i = 0; i < kPixels * 3; ++i) {
        uint32_t value;
        if (noisy) {
            value = random() & 0xffff;
        } else {
            const size_t pixel = i / 3, x = pixel % kWidth, y = pixel / kWidth;
            const double t = i % 3 == 0   ? x / double(kWidth)
                             : i % 3 == 1 ? y / double(kHeight)
                                          : (x + y) / double(kWidth + kHeight);
            value = static_cast<uint32_t>(t * 65535);
        }
        if (bytes == 1) {
            image[i] = static_cast<uint8_t>(value >> 8);
        } else {
            const auto word = static_cast<uint16_t>(value);
            std::memcpy(&image[2 * i], &word, 2);
        }
    }
}

ImageBufferDescriptor Describe(uint8_t* data, int bits) {
    ImageBufferDescriptor d{};
    const int bytes = bits > 8 ? 2 : 1;
    d.fullWidth = d.regionWidth = kWidth;
    d.fullHeight = d.regionHeight = kHeight;
    d.channelCount = 3;
    d.channel[0].data = data;
    d.channel[0].bits = bits;
    d.channel[0].pixelStride = 3 * bytes;
    d.channel[0].lineStride = kWidth * 3 * bytes;
    for (int k = 0; k < 3; ++k)
        d.channelOffset[k] = k * bytes;
    d.colorSpace = kro::color_space::kRGB;
    return d;
}

// The device link of the set's rendered tables, one tabulated curve per channel. Little CMS
// takes at most 65530 entries in a 16-bit curve, so the timed 16-bit link gets every second
// entry and the last (its fast path); `everyEntry` builds float curves of all 65536 entries,
// evaluated unoptimised, which is slow but gives each entry back: the comparison of outputs
// runs against that one.
cmsHTRANSFORM MakeLcmsTransform(const kro::LutSet& lut, int bits, bool everyEntry = false) {
    const size_t entries = size_t(1) << lut.renderedInputBits;
    const size_t step = bits == 8 || everyEntry ? 1 : 2;
    const size_t points = (entries - 1) / step + 1;
    cmsToneCurve* curves[3];
    std::vector<cmsUInt16Number> table(points);
    std::vector<cmsFloat32Number> values(points);
    for (int c = 0; c < 3; ++c) {
        for (size_t j = 0; j < points; ++j) {
            const size_t i = std::min(j * step, entries - 1) + c * entries;
            table[j] = bits == 8 ? cmsUInt16Number(lut.rendering->bytes[i] * 257)
                                 : lut.rendering->words[i];
            values[j] = cmsFloat32Number(table[j] / 65535.0);
        }
        curves[c] =
            everyEntry
                ? cmsBuildTabulatedToneCurveFloat(nullptr, cmsUInt32Number(points), values.data())
                : cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(points), table.data());
        if (curves[c] == nullptr) return nullptr;
    }
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    cmsHPROFILE profile = LcmsDeviceLinkProfile(pipeline, cmsSigRgbData, cmsSigRgbData);
    const cmsUInt32Number format = bits == 8 ? TYPE_RGB_8 : TYPE_RGB_16;
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | (everyEntry ? cmsFLAGS_NOOPTIMIZE : 0);
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, format, nullptr, format, INTENT_PERCEPTUAL, flags);
    cmsCloseProfile(profile);
    cmsPipelineFree(pipeline);
    for (cmsToneCurve* curve : curves)
        cmsFreeToneCurve(curve);
    return transform;
}

int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int bytes) {
    int most = 0;
    for (size_t i = 0; i < a.size(); i += size_t(bytes)) {
        int x = a[i], y = b[i];
        if (bytes == 2) {
            uint16_t wa, wb;
            std::memcpy(&wa, &a[i], 2);
            std::memcpy(&wb, &b[i], 2);
            x = wa;
            y = wb;
        }
        most = std::max(most, std::abs(x - y));
    }
    return most;
}

enum class Mode { Plain, Dithered, Luminance };

void RunCase(KROInstance* kro, int bits, bool noisy, Mode mode) {
    kroobject* library = kro::InstanceLibraryHandle(kro);
    LibraryContext* context = library->context;
    Set set;
    if (!MakeSet(kro, &set.object)) {
        std::printf("set not created\n");
        return;
    }
    if (mode == Mode::Dithered)
        kro311::SetAttributes(*kro, &set.object, kro::kLutDitherStrengthKey, 100);
    if (mode == Mode::Luminance) kro311::SetAttributes(*kro, &set.object, kThirdGeneralCodeKey, 1);
    const int bytes = bits > 8 ? 2 : 1;
    std::vector<uint8_t> input(kPixels * 3 * size_t(bytes));
    Fill(input, bytes, noisy);
    std::vector<uint8_t> ours(input.size());
    std::vector<uint8_t> theirs(input.size());
    const ImageBufferDescriptor in = Describe(input.data(), bits);
    const ImageBufferDescriptor out = Describe(ours.data(), bits);
    bool failed = !kro::RunInFrame(context, [&] { kro::ApplyLutSet(&set.object, &in, &out); });
    kro::LutSet& lut = kro::TransformDataOf(&set.object)->lut;
    cmsHTRANSFORM transform = MakeLcmsTransform(lut, bits);
    if (transform == nullptr) {
        std::printf("lcms2 transform not created\n");
        kro->DestroyObject(&set.object);
        return;
    }
    const auto [oursSeconds, lcmsSeconds] = BestSecondsOfBoth(
        kRuns,
        [&] {
            failed |= !kro::RunInFrame(context, [&] { kro::ApplyLutSet(&set.object, &in, &out); });
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            cmsDoTransform(transform, input.data(), theirs.data(), cmsUInt32Number(kPixels));
            benchmark::DoNotOptimize(theirs.data());
        });
    cmsDeleteTransform(transform);
    // Outputs compared against Little CMS with every entry of the tables (at 8 bits the timed
    // link has them all already).
    if (bits > 8) {
        cmsHTRANSFORM exact = MakeLcmsTransform(lut, bits, true);
        if (exact == nullptr) {
            std::printf("lcms2 every-entry transform not created\n");
            kro->DestroyObject(&set.object);
            return;
        }
        cmsDoTransform(exact, input.data(), theirs.data(), cmsUInt32Number(kPixels));
        cmsDeleteTransform(exact);
    }
    const char* modes[] = {"", "_dithered", "_luminance"};
    char name[64], maxdiff[48];
    std::snprintf(name, sizeof name, "rgb_%dto%d_%s%s", bits, bits, noisy ? "noisy" : "smooth",
                  modes[int(mode)]);
    std::snprintf(maxdiff, sizeof maxdiff, "maxdiff %d%s", MaxDiff(ours, theirs, bytes),
                  failed ? " (apply failed)" : "");
    // The luminance mode moves each pixel along its luminance, and dithering adds noise before
    // the rounding; the device link curves each channel on its own and rounds (Little CMS has
    // no dithering).
    bench::PrintCase(name, double(kPixels) / 1e6, "Mpix", {"ours", oursSeconds},
                     {"lcms2", lcmsSeconds},
                     mode == Mode::Plain ? bench::Work::kSame : bench::Work::kDifferent, maxdiff);
    kro->DestroyObject(&set.object);
}

} // namespace

int main() {
    std::string root = (std::filesystem::temp_directory_path() / "kro-lut-bench-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr || kro311::Create(*kro) != 0) return 1;
    for (const int bits : {8, 16})
        for (const bool noisy : {true, false})
            RunCase(kro, bits, noisy, Mode::Plain);
    for (const int bits : {8, 16}) {
        RunCase(kro, bits, true, Mode::Dithered);
        RunCase(kro, bits, true, Mode::Luminance);
    }
    FreeKROInstance(kro);
    std::filesystem::remove_all(root);
    return 0;
}

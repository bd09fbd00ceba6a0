// The main road against Little CMS 2 on the installed sRGB and CMYK profiles, perceptual, both
// ways: a cold link (empty cache folder: sampling and the save) and a warm one (the cache file)
// against cmsCreateTransform, and a 24-megapixel 8-bit image through ApplyKernelToImage in
// blocks of lines against cmsDoTransform with default flags and with cmsFLAGS_NOCACHE. The
// images of both engines are compared in CIEDE2000, taken to Lab through Little CMS; and on 17
// levels an input axis, ours, Little CMS's 8-bit result and the exact values rounded to 8 bits
// are each measured against Little CMS in float without optimisation.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/best_of_both.h"
#include "bench/case_line.h"
#include "bench/vector_levels.h"
#include "kro311/kro311.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/transform/evaluator.h"
#include "tests/host/main_road_support.h"

// Little CMS's grid size for a precalculated link, exported by the library though not in its
// headers: the cold link line names the grid each side samples.
extern "C" cmsUInt32Number _cmsReasonableGridpointsByColorspace(cmsColorSpaceSignature space,
                                                                cmsUInt32Number flags);

namespace {

using main_road::kCmyk;
using main_road::kSrgb;
constexpr int kWidth = 6000, kHeight = 4000; // 24 megapixels
constexpr int kBlockLines = 64;
constexpr int kLinkRuns = 15; // alternating runs of each side; the cold runs vary most (disk syncs)
constexpr int kImageRuns = 3;

struct Direction {
    const char* name;
    const char* from;
    const char* to;
    int inChannels, outChannels;
    uint32_t inSpace, outSpace;
    cmsUInt32Number inType, outType;
};

const Direction kDirections[] = {
    {"srgb_to_cmyk", kSrgb, kCmyk, 3, 4, 0xc03003, 0xc06003, TYPE_RGB_8, TYPE_CMYK_8},
    {"cmyk_to_srgb", kCmyk, kSrgb, 4, 3, 0xc06003, 0xc03003, TYPE_CMYK_8, TYPE_RGB_8},
};

std::vector<uint8_t> MakeImage(int channels) {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * size_t(channels));
    uint32_t state = 12345;
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Smooth gradients with a little noise, as photographs have.
        state = state * 1664525u + 1013904223u;
        const size_t pixel = i / size_t(channels);
        const int x = int(pixel % kWidth), y = int(pixel / kWidth);
        const int c = int(i % size_t(channels));
        const int value = (x * (c + 1) / 23 + y * (3 - c % 3) / 17) % 256 + int(state >> 29) - 4;
        pixels[i] = uint8_t(std::clamp(value, 0, 255));
    }
    return pixels;
}

cmsHTRANSFORM LcmsTransform(const Direction& d, cmsUInt32Number flags) {
    cmsHPROFILE from = cmsOpenProfileFromFile(d.from, "r");
    cmsHPROFILE to = cmsOpenProfileFromFile(d.to, "r");
    cmsHTRANSFORM t = cmsCreateTransform(from, d.inType, to, d.outType, INTENT_PERCEPTUAL, flags);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return t;
}

// The nodes our link sampled and the grid Little CMS samples its pipeline into for the same
// flags (0): both sides build their table from nothing (our cache folder is emptied before each
// cold run; Little CMS keeps no transform between calls).
// Sides of a grid as "33x33x33".
std::string GridText(const int32_t* sides, int count) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        if (k > 0) text.push_back('x');
        text.append(std::to_string(sides[k]));
    }
    return text;
}

void PrintGrids(const Direction& d, kroobject* evaluator) {
    std::string ours = "unknown";
    kroobject* link = kro::SourceOfEvaluator(evaluator);
    if (link != nullptr && link->typeId == kro::kTable4dTypeId && link->lockedData != nullptr) {
        const kro::Table4dData& t = *kro::Table4dDataOf(link);
        ours = GridText(t.stimuliNumbers, t.stimulusDimension);
    }
    const cmsColorSpaceSignature space = d.inChannels == 4 ? cmsSigCmykData : cmsSigRgbData;
    const int32_t side = int32_t(_cmsReasonableGridpointsByColorspace(space, 0));
    const int32_t sides[4] = {side, side, side, side};
    const std::string theirs = GridText(sides, d.inChannels);
    std::printf("%s cold link grids: ours %s nodes, lcms2 %s nodes%s\n", d.name, ours.c_str(),
                theirs.c_str(), ours == theirs ? "" : " (different operation)");
    std::fflush(stdout);
}

// One timed case of ours against Little CMS, with the engines' difference on the image.
void PrintTimed(const std::string& name, double ours, double theirs, double amount,
                const char* unit, const std::string& apart) {
    bench::PrintCase(name.c_str(), amount, unit, {"ours", ours}, {"lcms2", theirs},
                     bench::Work::kSame, apart);
}

// The largest sample difference and the mean and largest CIEDE2000 of the two engines' results
// (each taken to Lab through the destination profile), as the text of a case line.
std::string DifferenceText(const Direction& d, const std::vector<uint8_t>& ours,
                           const std::vector<uint8_t>& theirs) {
    cmsHPROFILE to = cmsOpenProfileFromFile(d.to, "r");
    const main_road::Difference dE = main_road::CompareInLab(
        to, d.outType, d.outChannels, ours.data(), theirs.data(), size_t(kWidth) * kHeight);
    cmsCloseProfile(to);
    int largest = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        largest = std::max(largest, std::abs(int(ours[i]) - int(theirs[i])));
    char text[160];
    std::snprintf(text, sizeof text,
                  "vs lcms2 on the 24 Mpix image: max sample difference %d, dE00 mean %.3f max "
                  "%.3f",
                  largest, dE.mean, dE.max);
    return text;
}

// ---- Accuracy: 17 levels an input axis against Little CMS in float without optimisation ----

constexpr int kTestLevels = 17;

// The test points: every combination of the levels k x 255 / 16 (rounded) on every input axis.
std::vector<uint8_t> TestPoints(int channels) {
    size_t count = 1;
    for (int k = 0; k < channels; ++k)
        count *= kTestLevels;
    std::vector<uint8_t> points(count * size_t(channels));
    for (size_t i = 0; i < count; ++i) {
        size_t rest = i;
        for (int k = 0; k < channels; ++k, rest /= kTestLevels)
            points[i * size_t(channels) + size_t(k)] =
                uint8_t(std::lround(double(rest % kTestLevels) * 255.0 / 16));
    }
    return points;
}

// Float samples of 8-bit ones in Little CMS's float scale (RGB 0..1, CMYK 0..100).
std::vector<float> ToFloat(const std::vector<uint8_t>& bytes, int channels) {
    const float scale = channels == 4 ? 100.0f / 255 : 1.0f / 255;
    std::vector<float> out(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        out[i] = float(bytes[i]) * scale;
    return out;
}

// Mean and largest CIEDE2000 of `device` (float device values of the destination) from the
// exact result, both taken to Lab through the destination profile in float.
main_road::Difference FromExact(const Direction& d, const std::vector<float>& device,
                                const std::vector<cmsCIELab>& exact) {
    cmsHPROFILE to = cmsOpenProfileFromFile(d.to, "r");
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab =
        cmsCreateTransform(to, d.outChannels == 4 ? TYPE_CMYK_FLT : TYPE_RGB_FLT, lab, TYPE_Lab_DBL,
                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    std::vector<cmsCIELab> ours(exact.size());
    cmsDoTransform(toLab, device.data(), ours.data(), cmsUInt32Number(exact.size()));
    main_road::Difference result;
    for (size_t i = 0; i < exact.size(); ++i) {
        const double dE = cmsCIE2000DeltaE(&ours[i], &exact[i], 1, 1, 1);
        result.mean += dE;
        result.max = std::max(result.max, dE);
    }
    result.mean /= double(exact.size());
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(to);
    return result;
}

// Ours, Little CMS in 8 bits, and the exact values rounded to 8 bits (the floor), each against
// the exact values.
void PrintAccuracy(KROInstance* kro, kroobject* evaluator, const Direction& d) {
    const std::vector<uint8_t> points = TestPoints(d.inChannels);
    const size_t count = points.size() / size_t(d.inChannels);
    cmsHPROFILE from = cmsOpenProfileFromFile(d.from, "r");
    cmsHPROFILE to = cmsOpenProfileFromFile(d.to, "r");
    cmsHTRANSFORM exactTransform = cmsCreateTransform(
        from, d.inChannels == 4 ? TYPE_CMYK_FLT : TYPE_RGB_FLT, to,
        d.outChannels == 4 ? TYPE_CMYK_FLT : TYPE_RGB_FLT, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    const std::vector<float> in = ToFloat(points, d.inChannels);
    std::vector<float> exactDevice(count * size_t(d.outChannels));
    cmsDoTransform(exactTransform, in.data(), exactDevice.data(), cmsUInt32Number(count));
    cmsDeleteTransform(exactTransform);
    std::vector<cmsCIELab> exact(count);
    {
        cmsHPROFILE dest = cmsOpenProfileFromFile(d.to, "r");
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        cmsHTRANSFORM toLab =
            cmsCreateTransform(dest, d.outChannels == 4 ? TYPE_CMYK_FLT : TYPE_RGB_FLT, lab,
                               TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
        cmsDoTransform(toLab, exactDevice.data(), exact.data(), cmsUInt32Number(count));
        cmsDeleteTransform(toLab);
        cmsCloseProfile(lab);
        cmsCloseProfile(dest);
    }
    const float scale = d.outChannels == 4 ? 100.0f / 255 : 1.0f / 255;
    std::vector<uint8_t> floor(exactDevice.size());
    for (size_t i = 0; i < floor.size(); ++i)
        floor[i] = uint8_t(std::clamp(std::lround(exactDevice[i] / scale), 0L, 255L));
    std::vector<uint8_t> ours(floor.size()), lcms(floor.size());
    const int width = int(count / kTestLevels);
    const bool converted = main_road::ConvertInBlocks(kro, evaluator, points.data(), d.inChannels,
                                                      d.inSpace, ours.data(), d.outChannels,
                                                      d.outSpace, width, kTestLevels, kBlockLines);
    cmsHTRANSFORM eight = LcmsTransform(d, 0);
    cmsDoTransform(eight, points.data(), lcms.data(), cmsUInt32Number(count));
    cmsDeleteTransform(eight);
    const struct {
        const char* who;
        const std::vector<uint8_t>* values;
    } rows[] = {{"ours", &ours}, {"lcms2 8-bit", &lcms}, {"8-bit floor", &floor}};
    for (const auto& row : rows) {
        const main_road::Difference dE = FromExact(d, ToFloat(*row.values, d.outChannels), exact);
        std::printf("%s dE00 from exact on %zu points, %s: mean %.3f, max %.3f%s\n", d.name, count,
                    row.who, dE.mean, dE.max, converted ? "" : " (conversion failed)");
    }
    std::fflush(stdout);
}

// ---- Planar images: the whole image in one call, planes against pixels ----

// The peak resident size of the process so far, in MiB.
double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

ImageBufferDescriptor PlanarImage(std::vector<std::vector<uint8_t>>& planes, uint32_t space) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = kWidth;
    d.fullHeight = d.regionHeight = kHeight;
    d.planar = 1;
    d.channelCount = int32_t(planes.size());
    d.colorSpace = space;
    for (size_t c = 0; c < planes.size(); ++c)
        d.channel[c] = {nullptr, planes[c].data(), 8, 1, kWidth};
    return d;
}

// One call over the whole interleaved image, then over the same image as planes in and out: the
// times, and how far each call raised the peak resident size (all images are allocated and
// written before, so the peak stands at the current size).
void PrintPlanar(KROInstance* kro, kroobject* evaluator, const Direction& d,
                 const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    const size_t pixels = size_t(kWidth) * kHeight;
    std::vector<std::vector<uint8_t>> inPlanes(size_t(d.inChannels), std::vector<uint8_t>(pixels));
    std::vector<std::vector<uint8_t>> outPlanes(size_t(d.outChannels),
                                                std::vector<uint8_t>(pixels, 1));
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < d.inChannels; ++c)
            inPlanes[size_t(c)][i] = in[i * size_t(d.inChannels) + size_t(c)];
    bool failed = false;
    auto timed = [&](ImageBufferDescriptor source, ImageBufferDescriptor destination,
                     double* peakRise) {
        double best = 1e30;
        *peakRise = 0;
        for (int run = 0; run < kImageRuns; ++run) {
            const double before = PeakMiB();
            const auto start = std::chrono::steady_clock::now();
            failed |= kro->ApplyKernelToImage(evaluator, &source, &destination) != 0;
            const auto stop = std::chrono::steady_clock::now();
            *peakRise = std::max(*peakRise, PeakMiB() - before);
            best = std::min(best, std::chrono::duration<double>(stop - start).count());
        }
        return best;
    };
    double interleavedRise = 0, planarRise = 0;
    const double interleaved = timed(
        main_road::Lines(const_cast<uint8_t*>(in.data()), kWidth, kHeight, d.inChannels, d.inSpace),
        main_road::Lines(out.data(), kWidth, kHeight, d.outChannels, d.outSpace), &interleavedRise);
    const double planar =
        timed(PlanarImage(inPlanes, d.inSpace), PlanarImage(outPlanes, d.outSpace), &planarRise);
    bool same = true;
    for (size_t i = 0; i < pixels && same; ++i)
        for (int c = 0; c < d.outChannels; ++c)
            same &= outPlanes[size_t(c)][i] == out[i * size_t(d.outChannels) + size_t(c)];
    std::printf("%s 24 Mpix in one call: interleaved %.3f s, planar %.3f s, planar/interleaved "
                "%.2f; peak memory raised by %.1f MiB interleaved, %.1f MiB planar%s%s\n",
                d.name, interleaved, planar, planar / interleaved, interleavedRise, planarRise,
                same ? "" : " (planar output differs)", failed ? " (a run failed)" : "");
    std::fflush(stdout);
}

void Run(KROInstance* kro, const std::string& root, const Direction& d) {
    const char* names[2] = {d.from, d.to};
    const int32_t kinds[2] = {7, 7};
    const std::string cache = root + "clinks/tlinks";
    bool failed = false;
    const auto ourLink = [&] {
        kroobject evaluator{};
        failed |= kro->GetCachedLink(2, names, kinds, &evaluator) != 0;
        kro->DestroyObject(&evaluator);
    };
    const auto lcmsLink = [&] {
        cmsHTRANSFORM t = LcmsTransform(d, 0);
        benchmark::DoNotOptimize(t);
        cmsDeleteTransform(t);
    };
    const auto [cold, coldLcms] =
        BestSecondsOfBoth(kLinkRuns, ourLink, lcmsLink,
                          // The cache file of the run before is removed untimed: the cold link is
                          // the sampling, the digest and the save.
                          [&] {
                              std::error_code ignored;
                              std::filesystem::remove_all(cache, ignored);
                          });
    if (failed) {
        std::printf("%s: not run (%d)\n", d.name, kro->GetLastError());
        return;
    }
    {
        kroobject evaluator{};
        if (kro->GetCachedLink(2, names, kinds, &evaluator) == 0) PrintGrids(d, &evaluator);
        kro->DestroyObject(&evaluator);
    }
    const auto [warm, warmLcms] = BestSecondsOfBoth(kLinkRuns, ourLink, lcmsLink);

    std::vector<uint8_t> in = MakeImage(d.inChannels);
    std::vector<uint8_t> ours(size_t(kWidth) * kHeight * size_t(d.outChannels));
    std::vector<uint8_t> theirs(ours.size());
    kroobject evaluator{};
    failed |= kro->GetCachedLink(2, names, kinds, &evaluator) != 0;
    std::pair<double, double> images[2];
    const cmsUInt32Number imageFlags[2] = {0, cmsFLAGS_NOCACHE};
    for (int k = 0; k < 2; ++k) {
        cmsHTRANSFORM lcms = LcmsTransform(d, imageFlags[k]);
        images[k] = BestSecondsOfBoth(
            kImageRuns,
            [&] {
                failed |= !main_road::ConvertInBlocks(kro, &evaluator, in.data(), d.inChannels,
                                                      d.inSpace, ours.data(), d.outChannels,
                                                      d.outSpace, kWidth, kHeight, kBlockLines);
                benchmark::DoNotOptimize(ours.data());
            },
            [&] {
                cmsDoTransform(lcms, in.data(), theirs.data(),
                               cmsUInt32Number(size_t(kWidth) * kHeight));
                benchmark::DoNotOptimize(theirs.data());
            });
        cmsDeleteTransform(lcms);
    }
    if (failed) std::printf("%s: a run failed (%d)\n", d.name, kro->GetLastError());
    // The links are compared by what they make of the image.
    const std::string apart = DifferenceText(d, ours, theirs);
    PrintTimed(std::string(d.name) + " cold link (links)", cold, coldLcms, 1.0, "links", apart);
    PrintTimed(std::string(d.name) + " warm link (links)", warm, warmLcms, 1.0, "links", apart);
    const double mpix = double(kWidth) * kHeight * 1e-6;
    for (int k = 0; k < 2; ++k)
        PrintTimed(std::string(d.name) + " 24 Mpix image" +
                       (imageFlags[k] != 0 ? " (lcms2 NOCACHE)" : " (lcms2 default flags)"),
                   images[k].first, images[k].second, mpix, "Mpix", apart);
    PrintAccuracy(kro, &evaluator, d);
    PrintPlanar(kro, &evaluator, d, in, ours);
    kro->DestroyObject(&evaluator);
}

} // namespace

// An optional argument caps the vector forms (see CapVectorLevels), to measure the forms a
// processor without the widest one would run.
int main(int argc, char** argv) {
    if (argc > 1) CapVectorLevels(argv[1]);
    PrintVectorLevels();
    if (!std::filesystem::exists(kSrgb) || !std::filesystem::exists(kCmyk)) {
        std::printf("colortag_link_vs_lcms2: the installed profiles are missing\n");
        return 1;
    }
    std::string root = (std::filesystem::temp_directory_path() / "kro-link-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) return 1;
    root += "/";
    // The instance's folders lie in the root; the cache folder is cleared there for a cold link.
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr) return 1;
    for (const Direction& d : kDirections)
        Run(kro, root, d);
    FreeKROInstance(kro);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}

// Transforms run through ExecuteTransform against the same work done by Little CMS 2, on one
// 24-megapixel 8-bit RGB image: the parameter adjustment (defaults and a 17-point tone curve)
// and the selective colour on its grid path, each baked into a 33-node grid that lcms2 runs as
// a 16-bit CLUT. Each case also runs through its applier called directly, to show what the
// dispatch costs. A LUT set runs against lcms2's linearisation link of the same curves. Times
// are the best of a few alternating runs.
#include <lcms2.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/best_of_both.h"
#include "bench/lcms2_device_link.h"
#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/transform/adjustment_cube.h"
#include "kro311/transform/evaluator.h"
#include "kro311/transform/fasttables/fast_table.h"
#include "kro311/transform/luts/lut_set.h"
#include "kro311/transform/selective/selective_color.h"
#include "kro311/transform/transform.h"

namespace {

// The image is 6000 x 4000, so kPixels is 24,000,000; the 64-bit first factor keeps the product
// 64-bit whatever sizes are put here.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;
constexpr int kRuns = 4;
// Nodes along each side of the grid. GridAsLcms sizes the CLUT and indexes the evaluator's nodes
// with this number, so it has to equal the side of the grid the library builds.
constexpr int kNodes = 33;

// Only channel[0] carries the pointer and strides; channelOffset places the three components at
// bytes 0, 1 and 2 of each pixel. A line is 18,000 bytes with no padding, which lets lcms2 take
// the same buffer as one run of pixels. The descriptor holds a bare pointer, so the buffer must
// outlive it and must not be reallocated.
ImageBufferDescriptor Describe(uint8_t* data) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = kWidth;
    d.fullHeight = d.regionHeight = kHeight;
    d.channelCount = 3;
    d.colorSpace = kro::color_space::kRGB;
    d.channel[0].data = data;
    d.channel[0].bits = 8;
    d.channel[0].pixelStride = 3;
    d.channel[0].lineStride = 3 * kWidth;
    for (int k = 0; k < 3; ++k)
        d.channelOffset[k] = k;
    return d;
}

// A smooth photograph-like image with some noise.
std::vector<uint8_t> MakeImage() {
    std::vector<uint8_t> image(size_t(kPixels) * 3);
    // The fixed seed gives the same image each time the program runs, so differences can be
    // compared between runs.
    std::mt19937 random(7);
    for (int64_t p = 0; p < kPixels; ++p) {
        const double x = double(p % kWidth) / kWidth, y = double(p / kWidth) / kHeight;
        const double base[3] = {x, y, 0.5 * (1 + std::sin(6 * x + 4 * y))};
        // Scaling by 235 leaves room for noise of 0 to 20: a base of 0.5 gives 117.5 plus the
        // noise, stored as 117 to 137, and a base of 1 reaches 255 at most.
        for (int c = 0; c < 3; ++c)
            image[size_t(p) * 3 + c] =
                static_cast<uint8_t>(std::clamp(base[c] * 235 + double(random() % 21), 0.0, 255.0));
    }
    return image;
}

// The evaluator's grid as a device link with one 16-bit CLUT (last input fastest).
cmsHTRANSFORM GridAsLcms(const kro::FastTable& table) {
    const kro::FastTableSource& s = table.sourceCopy;
    std::vector<cmsUInt16Number> clut(size_t(kNodes) * kNodes * kNodes * 3);
    size_t at = 0;
    // The source keeps one plane of arrayLength values per output channel, with red running
    // fastest; lcms2 wants blue fastest and the three outputs side by side. The loops walk in
    // lcms2's order and compute the source index: r=1, g=2, b=3 is node 1 + 66 + 3267 = 3334.
    for (int r = 0; r < kNodes; ++r)
        for (int g = 0; g < kNodes; ++g)
            for (int b = 0; b < kNodes; ++b) {
                const int node = r + kNodes * g + kNodes * kNodes * b;
                // The factor 257 stretches 0..255 exactly over 16 bits: 255 becomes 65535.
                for (int c = 0; c < 3; ++c)
                    clut[at++] = static_cast<cmsUInt16Number>(
                        257 * s.nodeData[size_t(c) * size_t(s.arrayLength) + size_t(node)]);
            }
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    // The stage copies the CLUT values and the pipeline takes over the stage, so the local vector
    // may go when the function returns.
    cmsPipelineInsertStage(pipeline, cmsAT_END,
                           cmsStageAllocCLut16bit(nullptr, kNodes, 3, 3, clut.data()));
    cmsHPROFILE profile = LcmsDeviceLinkProfile(pipeline, cmsSigRgbData, cmsSigRgbData);
    // A device link describes both ends, so the output profile is null. The finished transform
    // needs neither profile nor pipeline, and the caller must delete it.
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, TYPE_RGB_8, nullptr, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(profile);
    cmsPipelineFree(pipeline);
    return transform;
}

// The largest difference of any single byte, 0 when the images agree. The loop runs over a's
// length, so b must be at least as long.
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Millions of pixels per second: 0.05 s for the 24-megapixel image gives 480.
double Rate(double seconds) {
    return kPixels / seconds / 1e6;
}

// One transform to time. The applier must be the one for this transform's kind, and the evaluator
// the one inside the same transform, since its grid is what lcms2 is given. The pointers are
// borrowed from objects in main.
struct Case {
    std::string name;
    kroobject* transform;
    std::function<void(kroobject*, ImageBufferDescriptor*, ImageBufferDescriptor*)> applier;
    kroobject* evaluator;
};

// Times one case twice: first ExecuteTransform against lcms2 on the same grid, then
// ExecuteTransform against the bare applier. Each path writes its own buffer, so the results can
// be compared afterwards.
void Run(KROInstance* kro, const Case& c, const std::vector<uint8_t>& input) {
    LibraryContext* context = c.transform->context;
    std::vector<uint8_t> in = input, ours(input.size()), direct(input.size()), theirs(input.size());
    ImageBufferDescriptor inD = Describe(in.data()), oursD = Describe(ours.data()),
                          directD = Describe(direct.data());
    // This call stays outside the timing, so the cost of building is not counted, and it must come
    // before the table is fetched.
    bool failed = kro->ExecuteTransform(c.transform, &inD, &oursD) != 0; // builds the grid
    kro::FastTable* table = kro::FastTableOfEvaluator(c.evaluator);
    if (failed || table == nullptr) {
        std::printf("%s: not run (%d)\n", c.name.c_str(), kro->GetLastError());
        return;
    }
    cmsHTRANSFORM lcms = GridAsLcms(*table);
    const auto [oursSeconds, lcmsSeconds] = BestSecondsOfBoth(
        kRuns,
        [&] {
            // The |= keeps a failure from any run, so a later success cannot hide it from the
            // printed line.
            failed |= kro->ExecuteTransform(c.transform, &inD, &oursD) != 0;
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            cmsDoTransform(lcms, in.data(), theirs.data(), static_cast<cmsUInt32Number>(kPixels));
            benchmark::DoNotOptimize(theirs.data());
        });
    // The ratio is lcms2's time over ours, so above 1 the library is faster: 0.10 s against 0.05 s
    // prints 2.00.
    std::printf("%s: ours %.1f Mpix/s, lcms2 %.1f Mpix/s, ratio %.2f, maxdiff %d%s\n",
                c.name.c_str(), Rate(oursSeconds), Rate(lcmsSeconds), lcmsSeconds / oursSeconds,
                MaxDiff(ours, theirs), failed ? " (failed)" : "");
    // Held across both timed forms, because the direct applier call works on the transform without
    // ExecuteTransform around it. The unlock below must stay paired with it.
    kro::LockObject(c.transform);
    const auto [dispatchSeconds, directSeconds] = BestSecondsOfBoth(
        kRuns,
        [&] {
            failed |= kro->ExecuteTransform(c.transform, &inD, &oursD) != 0;
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            // The applier returns nothing, so RunInFrame's result is the only sign of failure
            // here; it is true on success, where ExecuteTransform answers 0.
            failed |= !kro::RunInFrame(context, [&] { c.applier(c.transform, &inD, &directD); });
            benchmark::DoNotOptimize(direct.data());
        });
    kro::UnlockObject(c.transform);
    // The cost is relative to the direct call: 50.5 ms against 50 ms prints +1.00%.
    std::printf("%s dispatch: ExecuteTransform %.1f Mpix/s, applier %.1f Mpix/s, cost %+.2f%%, "
                "%s\n",
                c.name.c_str(), Rate(dispatchSeconds), Rate(directSeconds),
                100.0 * (dispatchSeconds - directSeconds) / directSeconds,
                ours == direct ? "bit-identical" : "DIFFERENT");
    std::fflush(stdout);
    cmsDeleteTransform(lcms);
}

// Flavour 35: ExecuteTransform on a LUT set against lcms2 running the same three curves, taken
// from the set's rendered 8-bit tables, as a linearisation device link.
void RunLutSet(KROInstance* kro, kroobject* set, const std::vector<uint8_t>& input) {
    const char* name = "lut_set_flavour35";
    std::vector<uint8_t> in = input, ours(input.size()), theirs(input.size());
    ImageBufferDescriptor inD = Describe(in.data()), oursD = Describe(ours.data());
    bool failed = kro->ExecuteTransform(set, &inD, &oursD) != 0; // renders the tables
    const kro::LutSet& lut = kro::TransformDataOf(set)->lut;
    // The tables exist only after a successful run, and they are read below as single bytes, hence
    // the demand for 8 output bits.
    if (failed || lut.rendering == nullptr || lut.renderedOutputBits != 8) {
        std::printf("%s: not run (%d)\n", name, kro->GetLastError());
        return;
    }
    cmsToneCurve* curves[3] = {};
    for (int c = 0; c < 3; ++c) {
        // The channels' tables lie one after another, each 2^renderedInputBits entries long: with
        // 8 input bits, channel 2 starts at byte 512. lcms2 copies the table into the curve, so
        // this array can be reused for the next channel.
        cmsUInt16Number table[256];
        const uint8_t* rendered =
            lut.rendering->bytes.data() + (size_t(c) << lut.renderedInputBits);
        for (int i = 0; i < 256; ++i)
            table[i] = cmsUInt16Number(257 * rendered[i]);
        curves[c] = cmsBuildTabulatedToneCurve16(nullptr, 256, table);
    }
    // The link gets its own copy of the curves, which is why the triple can be freed before the
    // timing starts.
    cmsHPROFILE link = cmsCreateLinearizationDeviceLink(cmsSigRgbData, curves);
    cmsHTRANSFORM lcms =
        cmsCreateTransform(link, TYPE_RGB_8, nullptr, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(link);
    cmsFreeToneCurveTriple(curves);
    const auto [oursSeconds, lcmsSeconds] = BestSecondsOfBoth(
        kRuns,
        [&] {
            failed |= kro->ExecuteTransform(set, &inD, &oursD) != 0;
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            cmsDoTransform(lcms, in.data(), theirs.data(), static_cast<cmsUInt32Number>(kPixels));
            benchmark::DoNotOptimize(theirs.data());
        });
    std::printf("%s: ours %.1f Mpix/s, lcms2 %.1f Mpix/s, ratio %.2f, maxdiff %d%s\n", name,
                Rate(oursSeconds), Rate(lcmsSeconds), lcmsSeconds / oursSeconds,
                MaxDiff(ours, theirs), failed ? " (failed)" : "");
    std::fflush(stdout);
    cmsDeleteTransform(lcms);
}

} // namespace

int main(int argc, char** argv) {
    // The optional argument selects cases by part of their name: "selective" runs
    // selective_flavour34 alone, "flavour3" runs all three.
    const std::string only = argc > 1 ? argv[1] : "";
    std::string root = (std::filesystem::temp_directory_path() / "kro-dispatch-XXXXXX").string();
    // mkdtemp replaces the X's inside root itself, so from here on root names the folder just
    // made.
    if (mkdtemp(root.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr || kro311::Create(*kro) != 0 ||
        kro311::SetAttributes(*kro, nullptr, kKroKeyRootPath, root.c_str()) != 0)
        return 1;
    const std::vector<uint8_t> input = MakeImage();

    // Flavour 37: the defaults with a 17-point S-shaped tone curve.
    kroobject adjust{};
    float saturation = 128;
    float points[17];
    // The sine lifts the lower half and lowers the upper: point 4 is 89.25 instead of 63.75, point
    // 12 is 165.75 instead of 191.25. The ends stay at 0 and 255 and the curve keeps rising
    // throughout.
    for (int i = 0; i < 17; ++i) {
        const double x = i / 16.0;
        points[i] = static_cast<float>(255 * (x + 0.1 * std::sin(2 * M_PI * x)));
    }
    if (kro->CreateParameterTransform(&adjust, &saturation) != 0 ||
        kro311::SetAttributes(*kro, &adjust, kro::kAdjustCurveCountKey, 17,
                              kro::kAdjustCurvePointsKey, points) != 0)
        return 1;

    // Flavour 34: a red and a blue node on the grid path.
    kroobject selective{};
    // Each array is one channel and each column one node: the bases are (200, 40, 40) and (40, 60,
    // 210), moved to (230, 20, 50) and (25, 85, 180). RGB leaves the fourth array at zero.
    const float base0[2] = {200, 40}, base1[2] = {40, 60}, base2[2] = {40, 210}, base3[2] = {};
    const float target0[2] = {230, 25}, target1[2] = {20, 85}, target2[2] = {50, 180},
                target3[2] = {};
    // Eight numbers per node, so node 1 of a channel starts at entry 8. The falling set differs
    // only in entries 2 and 6, where 0 and 1 change places.
    float blocks[3][16];
    for (int c = 0; c < 3; ++c)
        for (int n = 0; n < 2; ++n) {
            const float flanks[8] = {30, 0, 0, 0.5f, 0.5f, 1, 1, 0};
            std::copy(flanks, flanks + 8, blocks[c] + 8 * n);
        }
    float falling[3][16];
    for (int c = 0; c < 3; ++c)
        for (int n = 0; n < 2; ++n) {
            const float flanks[8] = {30, 0, 1, 0.5f, 0.5f, 1, 0, 0};
            std::copy(flanks, flanks + 8, falling[c] + 8 * n);
        }
    const float* bases[4] = {base0, base1, base2, base3};
    const float* targets[4] = {target0, target1, target2, target3};
    const float* stimulus[3] = {blocks[0], blocks[1], blocks[2]};
    const float* response[3] = {falling[0], falling[1], falling[2]};
    if (kro->CreateSelectiveColor(&selective, kro::color_space::kRGB, kro::color_space::kRGB, 2,
                                  bases, targets, stimulus, response) != 0)
        return 1;

    // Flavour 35: a master gamma and three 17-node channel curves of kind 2.
    kroobject lutSet{};
    const uint32_t kinds[4] = {6, 2, 2, 2};
    const int32_t counts[4] = {2, 17, 17, 17};
    float** nodesX = nullptr;
    float** nodesY = nullptr;
    if (kro->CreateLutSet(&lutSet, kro::color_space::kRGB, 3, kinds, counts, nullptr, &nodesX,
                          &nodesY, nullptr, "bench", "bench") != 0)
        return 1;
    // CreateLutSet hands back pointers to its node arrays, index 0 for the master and 1 to 3 for
    // the channels. They are filled before the first ExecuteTransform, which renders tables from
    // them.
    nodesX[0][0] = nodesY[0][0] = nodesY[0][1] = 0;
    nodesX[0][1] = 1.2f;
    // The exponents are 0.9, 1.2 and 1.5, so the middle node gets about 136.7 in the first channel
    // and 90.2 in the third. Unequal curves make swapped channels show up in maxdiff.
    for (int c = 1; c <= 3; ++c)
        for (int i = 0; i < 17; ++i) {
            const double x = i / 16.0;
            nodesX[c][i] = static_cast<float>(255 * x);
            nodesY[c][i] = static_cast<float>(255 * std::pow(x, 0.6 + 0.3 * c));
        }
    // The evaluators are passed by address, so Run sees what the first ExecuteTransform leaves in
    // them.
    const Case cases[] = {
        {"adjustment_flavour37", &adjust, kro::ApplyAdjustmentCubeToImage,
         &kro::TransformDataOf(&adjust)->adjust.evaluator},
        {"selective_flavour34", &selective, kro::ExecuteSelectiveColor,
         &kro::TransformDataOf(&selective)->scc.evaluator},
    };
    if (std::string("lut_set_flavour35").find(only) != std::string::npos)
        RunLutSet(kro, &lutSet, input);
    for (const Case& c : cases)
        if (c.name.find(only) != std::string::npos) Run(kro, c, input);
    // Objects go before the instance that destroys them, and the folder goes last, once the
    // instance rooted in it is freed.
    kro->DestroyObject(&lutSet);
    kro->DestroyObject(&adjust);
    kro->DestroyObject(&selective);
    FreeKROInstance(kro);
    std::filesystem::remove_all(root);
    return 0;
}

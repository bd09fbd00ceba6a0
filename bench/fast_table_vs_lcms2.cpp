// The fast tables against Little CMS 2 on the same tables: the three-input table (33 nodes) with
// an RGB-to-RGB and an RGB-to-CMYK link, the four-input table (17 nodes) with a CMYK-to-RGB and
// a CMYK-to-CMYK link, each run over one 24-megapixel image, noisy and smooth, at 8 and 16 bits.
// Both engines run on one core; the figures are the best of a few runs.
#include <lcms2.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/best_of_both.h"
#include "bench/lcms2_device_link.h"
#include "bench/synthetic_device.h"
#include "bench/vector_levels.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/transform/fasttables/fast_table.h"

namespace {

// Times table interpolation for three and four inputs against lcms2 and reports the largest output
// difference. Sample and Sample4 turn smooth formulas into byte planes with a source descriptor
// pointing at them; the MakeLcmsTransform functions reorder the same planes into a 16-bit CLUT.
// Both paths meet in Compare, which builds the fast table, times the two engines over one input
// image and hands the buffers to ReportCase. main samples the four links once, then walks the
// cases by depth, link and kind of image, skipping names that do not match the filter.
constexpr int kNodes = 33;
constexpr int kNodeCount = kNodes * kNodes * kNodes;
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;
constexpr int kRuns = 4;

// A smooth, non-linear link sampled on the grid; the levels are close to lcms2's even spacing.
struct Link {
    // 3 for RGB or 4 for CMYK. It selects the formula, the response colour space and the channel
    // count on the lcms2 side, while source.responseDimension stays 4 either way.
    int outputs;
    std::vector<int32_t> levels[3];
    std::vector<uint8_t> planes; // output-major, node i0 + 33 i1 + 1089 i2
    // Holds raw pointers into levels and planes once Sample has run, so the Link must not be
    // copied for use elsewhere or have its vectors resized after that.
    kro::FastTableSource source{};
};

uint8_t Clamp8(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

void Sample(Link& link) {
    for (auto& levels : link.levels) {
        // Rounding moves some nodes off the even grid: k = 1 gives 7.97, stored as 8, and k = 16
        // gives 127.5, stored as 128. A small maxdiff can come from this alone.
        levels.resize(kNodes);
        for (int k = 0; k < kNodes; ++k)
            levels[k] = static_cast<int32_t>(std::lround(k * 255.0 / 32));
    }
    // Five planes are allocated and zeroed; the loop writes the first four and the fifth stays
    // zero.
    link.planes.assign(size_t{5} * kNodeCount, 0);
    for (int i2 = 0; i2 < kNodes; ++i2) {
        for (int i1 = 0; i1 < kNodes; ++i1) {
            for (int i0 = 0; i0 < kNodes; ++i0) {
                const double r = link.levels[0][i0] / 255.0;
                const double g = link.levels[1][i1] / 255.0;
                const double b = link.levels[2][i2] / 255.0;
                double out[4];
                // The loop below stores four values whatever outputs is, so this call has to set
                // the whole of out, even for an RGB link.
                SyntheticDeviceColor(r, g, b, link.outputs, out);
                // The first input varies fastest: indices (2, 1, 0) give node 2 + 33 = 35.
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
    // The unused fourth axis counts as one node, so the product of the axis sizes still equals
    // arrayLength, 35937.
    s.stimuliNumbers[3] = 1;
    s.storageMode = kro::kStorageBytes;
    s.stimulusColorSpace = kro::color_space::kRGB;
    s.responseColorSpace = link.outputs == 3 ? kro::color_space::kRGB : kro::color_space::kCMYK;
    for (int k = 0; k < 3; ++k)
        s.indexArrays[k] = link.levels[k].data();
    s.nodeData = link.planes.data();
}

// A device link holding one 16-bit CLUT stage of RGB (three inputs) or CMYK (four) to RGB
// (three outputs) or CMYK (four); `table` varies the last input fastest, as lcms2 does.
cmsHTRANSFORM MakeDeviceLink(int nodes, int inputs, int outputs,
                             const std::vector<cmsUInt16Number>& table, bool wide) {
    // The pipeline stays owned by this function, which frees it once the transform exists. The
    // returned transform belongs to the caller.
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, inputs, outputs);
    cmsPipelineInsertStage(pipeline, cmsAT_END,
                           cmsStageAllocCLut16bit(nullptr, nodes, inputs, outputs, table.data()));
    cmsHPROFILE profile =
        LcmsDeviceLinkProfile(pipeline, inputs == 3 ? cmsSigRgbData : cmsSigCmykData,
                              outputs == 3 ? cmsSigRgbData : cmsSigCmykData);
    auto format = [&](int channels) {
        return channels == 3 ? (wide ? TYPE_RGB_16 : TYPE_RGB_8)
                             : (wide ? TYPE_CMYK_16 : TYPE_CMYK_8);
    };
    // Flags of 0 leave lcms2 its default optimisation and its one-pixel cache, so repeated
    // neighbouring pixels may cost it less.
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, format(inputs), nullptr, format(outputs), INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(profile);
    cmsPipelineFree(pipeline);
    return transform;
}

// The same node values as a 16-bit CLUT in a device link (lcms2 varies the last input fastest).
cmsHTRANSFORM MakeLcmsTransform(const Link& link, bool wide) {
    std::vector<cmsUInt16Number> table(size_t(kNodeCount) * link.outputs);
    for (int i0 = 0; i0 < kNodes; ++i0) {
        for (int i1 = 0; i1 < kNodes; ++i1) {
            for (int i2 = 0; i2 < kNodes; ++i2) {
                // The first input varies slowest here, the reverse of the planes. Indices (1, 0,
                // 0) with three outputs land at entry 3267 and are read from node 1.
                const size_t at = ((size_t(i0) * kNodes + i1) * kNodes + i2) * link.outputs;
                const int node = i0 + kNodes * i1 + kNodes * kNodes * i2;
                // The factor 257 maps a byte exactly onto 16 bits, 255 to 65535, so both engines
                // hold the same node values.
                for (int p = 0; p < link.outputs; ++p)
                    table[at + p] = static_cast<cmsUInt16Number>(
                        257 * link.planes[size_t(p) * kNodeCount + node]);
            }
        }
    }
    return MakeDeviceLink(kNodes, 3, link.outputs, table, wide);
}

// The samples are interleaved, so channel[0] carries the one base address and the strides, and
// channelOffset finds the other channels. For four 16-bit channels the pixel stride is 8 and the
// line stride 48000.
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

// Sample i of a 16-bit value: its high byte, or the word in the machine's order.
void StoreSample(std::vector<uint8_t>& image, size_t i, uint32_t value, int bytesPerSample) {
    if (bytesPerSample == 1) {
        image[i] = static_cast<uint8_t>(value >> 8);
    } else {
        // Narrowing first makes memcpy copy the low 16 bits in either byte order. The index i
        // counts samples, hence the offset 2 * i.
        const auto word = static_cast<uint16_t>(value);
        std::memcpy(&image[2 * i], &word, 2);
    }
}

void Fill(std::vector<uint8_t>& image, int bytesPerSample, bool noisy) {
    // A fixed seed repeats the same noise for each case of one depth, so both RGB-input links
    // convert identical images.
    std::mt19937 random(12345);
    const size_t samples = size_t(kPixels) * 3;
    for (size_t i = 0; i < samples; ++i) {
        uint32_t value;
        if (noisy) {
            value = random() & 0xffff;
        } else {
            // The three channels ramp along x, along y and along the diagonal. At x = 3000 the
            // first is 0.5, which gives 32767, or 127 at 8 bits. The ramps stay below 1, so the
            // value fits 16 bits.
            const size_t pixel = i / 3;
            const size_t x = pixel % kWidth, y = pixel / kWidth;
            const double t = i % 3 == 0   ? x / double(kWidth)
                             : i % 3 == 1 ? y / double(kHeight)
                                          : (x + y) / double(kWidth + kHeight);
            value = static_cast<uint32_t>(t * 65535);
        }
        StoreSample(image, i, value, bytesPerSample);
    }
}

// One line per case: rates, their ratio and the largest difference of a sample.
void ReportCase(const std::string& name, const std::vector<uint8_t>& ours,
                const std::vector<uint8_t>& theirs, int bytes, double oursSeconds,
                double lcmsSeconds, bool failed) {
    int maxDiff = 0;
    // Walks whole samples, so a 16-bit difference is taken between words rather than between their
    // bytes and is on the 0 to 65535 scale.
    for (size_t i = 0; i < ours.size(); i += bytes) {
        int a = ours[i], b = theirs[i];
        if (bytes == 2) {
            uint16_t wa, wb;
            std::memcpy(&wa, &ours[i], 2);
            std::memcpy(&wb, &theirs[i], 2);
            a = wa;
            b = wb;
        }
        maxDiff = std::max(maxDiff, std::abs(a - b));
    }
    // 24,000,000 pixels in 0.1 s make 240 Mpix/s. A ratio above 1 means the fast table was
    // quicker.
    const double oursRate = kPixels / oursSeconds / 1e6;
    const double lcmsRate = kPixels / lcmsSeconds / 1e6;
    std::printf("%s: ours %.1f Mpix/s, lcms2 %.1f Mpix/s, ratio %.2f, maxdiff %d%s\n", name.c_str(),
                oursRate, lcmsRate, oursRate / lcmsRate, maxDiff,
                failed ? " (conversion failed)" : "");
    // Flushing shows each result as its case ends, even when the output goes to a pipe or a file.
    std::fflush(stdout);
}

// main matches its filter against this text, so changing the wording changes which arguments
// select a case. A CMYK link at 16 bits, smooth, is rgb_to_cmyk_16bit_smooth.
std::string CaseName(const Link& link, bool wide, bool noisy) {
    return std::string("rgb_to_") + (link.outputs == 3 ? "rgb" : "cmyk") +
           (wide ? "_16bit" : "_8bit") + (noisy ? "_noisy" : "_smooth");
}

// Times one table through the fast table and through its lcms2 twin over `input`, and prints
// the case line.
void Compare(const std::string& name, kro::FastTableSource& source, kro::ColorSpaceCode inSpace,
             int inputs, int outputs, std::vector<uint8_t>& input, int bytes,
             cmsHTRANSFORM transform) {
    std::vector<uint8_t> ours(size_t(kPixels) * outputs * bytes);
    std::vector<uint8_t> theirs(ours.size());
    LibraryContext context{};
    kro::FastTable table{};
    // Zero means success here. Creation happens before the timing starts, so its cost is not part
    // of the rate.
    if (kro::CreateFastTable(source, 0, &table) != 0) {
        std::printf("table not created\n");
        return;
    }
    auto in = Describe(input.data(), inputs, bytes, inSpace);
    auto out = Describe(ours.data(), outputs, bytes, source.responseColorSpace);
    bool failed = false;
    const auto [oursSeconds, lcmsSeconds] = BestSecondsOfBoth(
        kRuns,
        [&] {
            // out goes to the conversion by pointer, so its height is set again before each run;
            // otherwise a height changed by one run would carry over to the next.
            out.regionHeight = kHeight;
            // Two failures are gathered: the frame reporting false and the conversion returning a
            // nonzero status. The flag is never cleared between runs, so one bad run marks the
            // whole case.
            failed |= !kro::RunInFrame(&context, [&] {
                failed |= kro::ApplyFastTableToImage(&table, &context, &in, &out) != 0;
            });
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            cmsDoTransform(transform, input.data(), theirs.data(),
                           static_cast<cmsUInt32Number>(kPixels));
            benchmark::DoNotOptimize(theirs.data());
        });
    // Both callers create the transform in the argument list and keep no handle, so it is released
    // here once timing is over.
    cmsDeleteTransform(transform);
    kro::FreeFastTable(&table, &context);
    ReportCase(name, ours, theirs, bytes, oursSeconds, lcmsSeconds, failed);
}

// The image is rebuilt for each case and freed on return. At 16 bits it takes 24,000,000 * 3 * 2
// bytes, or 144 MB, before the two output buffers in Compare.
void RunCase(Link& link, bool wide, bool noisy) {
    const int bytes = wide ? 2 : 1;
    std::vector<uint8_t> input(size_t(kPixels) * 3 * bytes);
    Fill(input, bytes, noisy);
    Compare(CaseName(link, wide, noisy), link.source, kro::color_space::kRGB, 3, link.outputs,
            input, bytes, MakeLcmsTransform(link, wide));
}

// ---- The four-input table: 17 nodes per axis ----

constexpr int kNodes4 = 17;
// 17 to the fourth power is 83521 nodes, the length of one output plane.
constexpr int kNodeCount4 = kNodes4 * kNodes4 * kNodes4 * kNodes4;

// The same ownership rule as for Link applies: after Sample4, source points into this object's own
// vectors.
struct Link4 {
    int outputs;
    std::vector<int32_t> levels[4];
    std::vector<uint8_t> planes; // output-major, node i0 + 17 i1 + 289 i2 + 4913 i3
    kro::FastTableSource source{};
};

// A smooth, non-linear separation sampled on the evenly spaced grid.
void Sample4(Link4& link) {
    for (auto& levels : link.levels) {
        levels.resize(kNodes4);
        for (int k = 0; k < kNodes4; ++k)
            levels[k] = static_cast<int32_t>(std::lround(k * 255.0 / 16));
    }
    // There is a plane for each of four responses even when outputs is 3; the last is then written
    // as zeros.
    link.planes.assign(size_t{4} * kNodeCount4, 0);
    for (int n = 0; n < kNodeCount4; ++n) {
        // Reads n as base-17 digits with the first input lowest: 4914 = 4913 + 1 gives the indices
        // 1, 0, 0, 1.
        const int idx[4] = {n % 17, n / 17 % 17, n / 289 % 17, n / 4913};
        double x[4];
        // The position comes from the rounded level, not from the index over 16, so a node's
        // colour belongs to the place where the fast table puts it: index 8 gives 128 / 255,
        // slightly above one half.
        for (int k = 0; k < 4; ++k)
            x[k] = link.levels[k][idx[k]] / 255.0;
        const double c = x[0], m = x[1], y = x[2], k = x[3];
        double out[4];
        if (link.outputs == 3) {
            // All inputs at 0 give 255 in three channels. With k = 1 alone the first two drop to
            // 0, but the third keeps a tenth and is stored as 29.
            out[0] = 255 * std::pow((1 - c) * (1 - 0.1 * m) * (1 - k), 1.1);
            out[1] = 255 * std::pow((1 - m) * (1 - 0.15 * y) * (1 - k), 1.05);
            out[2] = 255 * std::pow((1 - y) * (1 - 0.2 * c) * (1 - 0.9 * k), 0.95);
            out[3] = 0;
        } else {
            out[0] = 255 * std::pow(c, 0.9) * (1 - 0.2 * k);
            out[1] = 255 * std::pow(m, 1.1) * (1 - 0.1 * k);
            out[2] = 255 * std::sqrt(y) * (1 - 0.15 * c);
            out[3] = 255 * std::min(1.0, k * 0.8 + 0.2 * std::min({c, m, y}));
        }
        for (int r = 0; r < 4; ++r)
            link.planes[size_t(r) * kNodeCount4 + n] = Clamp8(out[r]);
    }
    auto& s = link.source;
    s.stimulusDimension = 4;
    s.responseDimension = 4;
    // Counts the nodes of one plane, 83521, not the bytes of planes, which is four times as long.
    s.arrayLength = kNodeCount4;
    for (int k = 0; k < 4; ++k) {
        s.stimuliNumbers[k] = kNodes4;
        s.indexArrays[k] = link.levels[k].data();
    }
    s.storageMode = kro::kStorageBytes;
    s.stimulusColorSpace = kro::color_space::kCMYK;
    s.responseColorSpace = link.outputs == 3 ? kro::color_space::kRGB : kro::color_space::kCMYK;
    s.nodeData = link.planes.data();
}

// The same nodes as a 16-bit CLUT in a device link (lcms2 varies the last input fastest).
cmsHTRANSFORM MakeLcmsTransform4(const Link4& link, bool wide) {
    std::vector<cmsUInt16Number> table(size_t(kNodeCount4) * link.outputs);
    // The loops already run in CLUT order, so the table is filled by appending. With three
    // outputs, entries 3 to 5 belong to indices (0, 0, 0, 1) and come from node 4913.
    size_t at = 0;
    for (int i0 = 0; i0 < kNodes4; ++i0)
        for (int i1 = 0; i1 < kNodes4; ++i1)
            for (int i2 = 0; i2 < kNodes4; ++i2)
                for (int i3 = 0; i3 < kNodes4; ++i3) {
                    const int node = i0 + 17 * i1 + 289 * i2 + 4913 * i3;
                    for (int r = 0; r < link.outputs; ++r)
                        table[at++] = static_cast<cmsUInt16Number>(
                            257 * link.planes[size_t(r) * kNodeCount4 + node]);
                }
    return MakeDeviceLink(kNodes4, 4, link.outputs, table, wide);
}

// Works as Fill does with four samples per pixel, so i / 4 is the pixel and i % 4 the channel.
void Fill4(std::vector<uint8_t>& image, int bytesPerSample, bool noisy) {
    std::mt19937 random(12345);
    const size_t samples = size_t(kPixels) * 4;
    for (size_t i = 0; i < samples; ++i) {
        uint32_t value;
        if (noisy) {
            value = random() & 0xffff;
        } else {
            const size_t pixel = i / 4, channel = i % 4;
            const size_t x = pixel % kWidth, y = pixel / kWidth;
            // The fourth channel is a slow wave shifted into 0 to 1, so it starts at 32767 and its
            // peak of 65535 still fits 16 bits.
            const double t = channel == 0   ? x / double(kWidth)
                             : channel == 1 ? y / double(kHeight)
                             : channel == 2 ? (x + y) / double(kWidth + kHeight)
                                            : 0.5 * (1 + std::sin(x * 0.002 + y * 0.003));
            value = static_cast<uint32_t>(t * 65535);
        }
        StoreSample(image, i, value, bytesPerSample);
    }
}

// The cmyk_to_ prefix keeps these names apart from the three-input ones, yet a filter such as
// to_rgb selects cases of both tables.
std::string CaseName4(const Link4& link, bool wide, bool noisy) {
    return std::string("cmyk_to_") + (link.outputs == 3 ? "rgb" : "cmyk") +
           (wide ? "_16bit" : "_8bit") + (noisy ? "_noisy" : "_smooth");
}

// The largest case, CMYK to CMYK at 16 bits, holds three buffers of 192 MB at once: the input here
// and the two outputs in Compare.
void RunCase4(Link4& link, bool wide, bool noisy) {
    const int bytes = wide ? 2 : 1;
    std::vector<uint8_t> input(size_t(kPixels) * 4 * bytes);
    Fill4(input, bytes, noisy);
    Compare(CaseName4(link, wide, noisy), link.source, kro::color_space::kCMYK, 4, link.outputs,
            input, bytes, MakeLcmsTransform4(link, wide));
}

} // namespace

// An optional argument runs only the cases whose names contain it; a second one caps the
// vector forms of both tables (see CapVectorLevels), to measure the forms a processor without
// the widest one would run.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    // The cap is applied before the levels are printed and before a table is created, so it covers
    // all that follows.
    if (argc > 2) CapVectorLevels(argv[2]);
    PrintVectorLevels();
    // Links are sampled once and reused across depths and images. They live until main returns,
    // which keeps the pointers in their sources valid.
    Link rgb{3, {}, {}, {}};
    Link cmyk{4, {}, {}, {}};
    Sample(rgb);
    Sample(cmyk);
    Link4 cmykToRgb{3, {}, {}, {}};
    Link4 cmykToCmyk{4, {}, {}, {}};
    Sample4(cmykToRgb);
    Sample4(cmykToCmyk);
    for (bool wide : {false, true}) {
        for (Link* link : {&rgb, &cmyk}) {
            for (bool noisy : {true, false}) {
                // The name is tested before RunCase, so a skipped case does not cost the filling
                // of a 24-megapixel image.
                if (CaseName(*link, wide, noisy).find(only) != std::string::npos)
                    RunCase(*link, wide, noisy);
            }
        }
        for (Link4* link : {&cmykToRgb, &cmykToCmyk}) {
            for (bool noisy : {true, false}) {
                if (CaseName4(*link, wide, noisy).find(only) != std::string::npos)
                    RunCase4(*link, wide, noisy);
            }
        }
    }
    return 0;
}

// The image analysis of small pages: the first bytes choose the page's layout (size, channels,
// depth, planar or interleaved, padding, colour space) and the parameter record (mode bits,
// option flags, ranges, mode, gamma, margin, minimum side, reference sizes); the rest are the
// samples. The text-line test runs on pages that are not forced to photographs; the outline
// tracing, skew and size matching run under flags 0x1, 0x4 and 0x800, the region classification
// under 0x2; document pages are segmented (joining all text under 0x10000). The same page then goes
// through an AutoTone object.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kro311/analysis/autotone/auto_tone.h"
#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/kro311.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

constexpr size_t kHeaderBytes = 20;

kro::fuzz::Session& TheSession() {
    static kro::fuzz::Session session("kro-analysis-fuzz");
    static bool opened = kro311::Create(*session.kro, kKroKeyRootPath, session.folder.c_str()) == 0;
    if (!opened) std::abort();
    return session;
}

uint32_t Word(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The same page counted into a Histogram2 of the chosen bins, mapping and grey channel, then
// asked for its clip levels, range and threshold.
void CountHistograms(KROInstance& kro, ImageBufferDescriptor* image, const uint8_t* choice) {
    std::vector<float> curve(65536);
    for (size_t i = 0; i < curve.size(); ++i)
        curve[i] = float((i * 7 + choice[3]) % 256);
    kroobject histogram{};
    const int32_t bins = choice[0] == 0 ? -1 : int32_t(choice[0]) * 8;
    if (kro311::Create(kro, kro::kHistogram2TypeId, &histogram, kro::kHistogramImageKey, image,
                       kro::kHistogramBinsKey, bins, kro::kHistogramMappingKey, choice[1] % 4,
                       kro::kHistogramGreyChannelKey, choice[2] & 1, kro::kHistogramCurveKey,
                       (choice[1] % 4) == 3 ? static_cast<void*>(curve.data()) : nullptr) != 0)
        return;
    kro.AccumulateImageHistograms(&histogram, image);
    int32_t low[8], high[8], level = 0;
    kro.GetHistogramClipLevels(&histogram, float(choice[3] % 50), float(choice[2] % 50), low, high);
    kro.GetHistogramClipRange(&histogram, float(choice[3] % 50), float(choice[2] % 50), low, high);
    kro.FindHistogramThreshold(&histogram, 1 + choice[1] % 5, &level);
    kro.DestroyObject(&histogram);
}

// An AutoTone of the page with options, gamma and copy size from the choice bytes, applied to a
// second page of the same layout.
void CorrectAutoTone(KROInstance& kro, ImageBufferDescriptor* image,
                     std::vector<std::vector<uint8_t>> buffers, const uint8_t* choice) {
    ImageBufferDescriptor target = *image;
    for (size_t p = 0; p < buffers.size(); ++p)
        target.channel[p].data = buffers[p].data();
    const int32_t options = int32_t(choice[0] | (choice[1] << 8)) & 0x102f;
    const float gamma = float(choice[2]) / 64.0f;
    kroobject autoTone{};
    if (kro311::Create(kro, kro::kAutoToneTypeId, &autoTone, kro::kAutoToneOptionsKey, options,
                       kro::kAutoToneGammaKey, &gamma, kro::kAutoToneMaxSideKey,
                       int32_t(choice[3] % 64), kro::kAutoToneSourceImageKey, image,
                       kro::kAutoToneTargetImageKey, &target) != 0)
        return;
    kro311::SetAttributes(kro, &autoTone, kro::kAutoToneSourceImageKey, image);
    kro.DestroyObject(&autoTone);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes) return 0;
    kro::fuzz::Session& s = TheSession();
    const int32_t width = 1 + data[0] % 48, height = 1 + data[1] % 32;
    const int32_t channels = (data[2] & 1) != 0 ? 3 : 1;
    const int32_t bits = (data[2] & 2) != 0 ? 16 : 8;
    const bool planar = (data[2] & 4) != 0 && channels == 3;
    const int32_t padding = data[3] % 8;
    static const uint32_t kSpaces[] = {0xc02003, 0xc03003, 0xc06003};
    const uint32_t space = kSpaces[data[4] % 3];

    const int32_t bytes = bits / 8;
    const int32_t pixel = planar ? bytes : channels * bytes;
    const int32_t line = width * pixel + padding;
    const int32_t planes = planar ? channels : 1;
    std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(planes));
    const uint8_t* samples = data + kHeaderBytes;
    const size_t sampleBytes = size - kHeaderBytes;
    size_t at = 0;
    for (auto& buffer : buffers) {
        buffer.resize(size_t(line) * size_t(height));
        for (uint8_t& b : buffer)
            b = sampleBytes == 0 ? 0 : samples[at++ % sampleBytes];
    }
    ImageBufferDescriptor image{};
    image.fullWidth = image.regionWidth = width;
    image.fullHeight = image.regionHeight = height;
    image.planar = planar ? 1 : 0;
    image.channelCount = channels;
    image.colorSpace = space;
    image.xResolution = float(1 + data[18] % 200);
    image.yResolution = float(1 + data[19] % 200);
    for (int32_t p = 0; p < planes; ++p)
        image.channel[p] = {nullptr, buffers[size_t(p)].data(), bits, pixel, line};
    for (int32_t c = 0; c < channels; ++c)
        image.channelOffset[c] = planar ? 0 : c * bytes;

    ImageAnalysisParameters parameters{};
    // Mostly photographs; now and then the text-line test decides or the page is a document.
    const uint8_t mode = data[19] & 3;
    parameters.modeBits = mode == 0   ? 0u
                          : mode == 1 ? kro::analysis_option::kDocument
                                      : kro::analysis_option::kPhotographs;
    parameters.flags = Word(data + 5);
    parameters.aspectLimit = float(data[16]) / 8.0f;
    parameters.minSide = int8_t(data[17]);
    parameters.margin = int8_t(data[18]) / 8;
    float widths[3] = {float(data[16] % 40), 2.0f, 0.0f};
    float heights[3] = {float(data[17] % 40), 3.0f, 5.0f};
    parameters.sizeCount = data[19] >> 6;
    parameters.sizeWidths = widths;
    parameters.sizeHeights = heights;
    parameters.levelRangeLow = int8_t(data[9]) * 2;
    parameters.levelRangeHigh = int8_t(data[10]) * 2;
    parameters.codeRangeLow = int8_t(data[11]) * 2;
    parameters.codeRangeHigh = int8_t(data[12]) * 2;
    parameters.cleanTopEdge = data[13] & 1;
    parameters.analysisMode = (data[13] >> 1) & 1;
    parameters.gamma = double(data[14]) / 50.0;
    parameters.regionCount = data[15] % (kSceneMaxRegions + 1);
    kro::AnalyzeImageEntry(kro::InstanceLibraryHandle(s.kro), &parameters, &image);
    if (parameters.regionCount < 0 || parameters.regionCount > kSceneMaxRegions) std::abort();
    CountHistograms(*s.kro, &image, data + 16);
    CorrectAutoTone(*s.kro, &image, buffers, data + 14);
    return 0;
}

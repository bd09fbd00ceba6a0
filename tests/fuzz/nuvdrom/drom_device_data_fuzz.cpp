// The scanner driver's work on what the device sends: shading lines (black and white
// references, ADC settings, shading words), colour lines realigned from their CCD rows, and
// the calibration mark searched in the positioning strip. The first byte chooses the work, the
// next few its geometry; the rest are the device's bytes. No device is involved.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nuvdrom/drom_line_aligner.h"
#include "nuvdrom/drom_positioning.h"
#include "nuvdrom/drom_shading.h"

namespace {

// Fills `count` bytes from the input, repeated (zeros for an empty input). Copied in doubling
// blocks: a shading run fills up to 190 KB, and a byte loop under the fuzzer's instrumentation
// was a fifth of its time.
void FillFrom(const uint8_t* data, size_t size, uint8_t* out, size_t count) {
    if (size == 0) {
        std::memset(out, 0, count);
        return;
    }
    size_t filled = std::min(size, count);
    std::memcpy(out, data, filled);
    while (filled < count) {
        const size_t step = std::min(filled, count - filled);
        std::memcpy(out + filled, out, step);
        filled += step;
    }
}

void Shading(uint8_t geometry, const uint8_t* data, size_t size) {
    // A calibration reads 32 lines; fewer keep each run short, and the sums are the same.
    static const int kLineChoices[] = {1, 2, 3, 4, 5, 8};
    const int lines = kLineChoices[geometry % 6];
    static std::vector<uint8_t> buffer(drom::kShadingLineBytes * drom::kShadingLines);
    FillFrom(data, size, buffer.data(), drom::kShadingLineBytes * size_t(lines));
    if ((geometry & 0x40) != 0) drom::InterleavePackedLines(buffer.data(), lines);
    static std::vector<uint16_t> black(drom::kShadingSamples), white(drom::kShadingSamples),
        words(drom::kShadingSamples);
    drom::AverageBlackLines(buffer.data(), lines, black.data());
    drom::EstimateWhiteLine(buffer.data(), lines, white.data());
    const int first = size > 0 ? data[0] % drom::kShadingPixels : 0;
    const int count = size > 1 ? data[1] % (drom::kShadingPixels - first + 1) : 0;
    drom::ChannelMinima(white.data(), first, count);
    drom::ChannelMaxima(white.data(), first, count);
    const std::array<int, 3> minima = drom::ChannelMinima(black.data(), 0, drom::kShadingPixels);
    drom::FlattenBlackLine(black.data(), (geometry & 0x80) != 0);
    std::array<int, 3> gains = {500, 600, 700};
    drom::AdjustAdcGains(gains, white.data(), black.data());
    std::array<uint8_t, 3> offsets = {20, 30, 40};
    drom::AdjustAdcOffsets(offsets, minima);
    drom::ComputeShadingWords(white.data(), black.data(), size > 2 ? data[2] % 201 : 100,
                              words.data());
}

void Realign(const uint8_t* geometry, const uint8_t* data, size_t size) {
    const int band = 1 + geometry[0] % 8;
    const int distance = geometry[1] % 9;
    const int pixels = 1 + geometry[2] % 64;
    const auto layout = static_cast<ColourLineLayout>(geometry[3] % 3);
    const int bytesPerLine =
        layout == ColourLineLayout::kByteRows ? 3 * pixels : (3 * pixels * 3 + 1) / 2;
    ColourLineAligner aligner;
    aligner.Allocate(band, distance, bytesPerLine, pixels, layout);
    if (!aligner.HasBuffer()) std::abort();
    const int lineOut = layout == ColourLineLayout::kByteRows ? 3 * pixels : bytesPerLine;
    std::vector<uint8_t> output(size_t(band) * size_t(lineOut));
    size_t at = 0;
    // Reads of up to a band each, realigned as the driver does between reads.
    for (int read = 0; read < 12 && at < size; ++read) {
        const int room = band + 2 * distance - aligner.GetLinesHeld();
        const int n = std::min(room, 1 + int(data[at] % uint8_t(band)));
        const size_t bytes = size_t(n) * size_t(bytesPerLine);
        FillFrom(data + at, size - at, aligner.GetWritePointer(), bytes);
        at += std::min(bytes, size - at);
        aligner.AddLines(n);
        aligner.Realign(output.data(), band);
    }
}

void FindMark(uint8_t geometry, const uint8_t* data, size_t size) {
    const int bytesPerLine = 1 + geometry % 96;
    const int linesToRead = int(size / size_t(bytesPerLine));
    int line = 0;
    if (!drom::FindBlackStripLine(data, linesToRead, bytesPerLine, &line)) return;
    const int centre = drom::FindBlackStripCentre(data, line, linesToRead, bytesPerLine);
    drom::PositionsFromMark(40, line, centre, 300, 600, 8.5);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint8_t* bytes = data + 5;
    const size_t count = size - 5;
    switch (data[0] % 3) {
    case 0:
        Shading(data[1], bytes, count);
        break;
    case 1:
        Realign(data + 1, bytes, count);
        break;
    default: {
        // The mark search reads the whole buffer it is given: an exact copy catches a read
        // past it.
        std::vector<uint8_t> strip(bytes, bytes + count);
        FindMark(data[1], strip.data(), strip.size());
    }
    }
    return 0;
}

// Running a Filter over an image block by block, as hosts do, with guard bytes around every
// buffer; the streaming checks every filter kind must pass.
#ifndef KRO311_TESTS_FILTERS_FILTER_STREAMING_H
#define KRO311_TESTS_FILTERS_FILTER_STREAMING_H

#include <cstdint>
#include <string>
#include <vector>

#include "kro311/kro311.h"

namespace kro::test {

// Samples of an interleaved image, one uint16 per sample whatever the depth.
struct Raster {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 1;
    int32_t bits = 8;
    std::vector<uint16_t> samples;

    int32_t SampleBytes() const { return bits > 8 ? 2 : 1; }
    int32_t Maximum() const { return (1 << bits) - 1; }
    uint16_t& At(int32_t x, int32_t y, int32_t c) {
        return samples[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)];
    }
    uint16_t At(int32_t x, int32_t y, int32_t c) const {
        return samples[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)];
    }
    bool operator==(const Raster&) const = default;
};

Raster MakeRaster(int32_t width, int32_t height, int32_t channels, int32_t bits);
Raster RandomRaster(int32_t width, int32_t height, int32_t channels, int32_t bits, uint32_t seed);
Raster ConstantRaster(int32_t width, int32_t height, int32_t channels, int32_t bits,
                      uint16_t value);

// The rows and columns the window engine reads for offsets past the image: the top edge
// mirrored without repeating line 0 for odd windows and repeating it for even ones (the
// start-up fill), the bottom and both row ends without repeating the end. For plain reference
// loops.
inline int32_t WindowRow(int32_t y, int32_t h, int32_t n) {
    if (y < 0) return h % 2 == 1 ? -y : -y - 1;
    if (y > n - 1) return 2 * (n - 1) - y;
    return y;
}
inline int32_t MirrorColumn(int32_t x, int32_t n) {
    if (x < 0) return -x;
    if (x > n - 1) return 2 * (n - 1) - x;
    return x;
}

// Lines of interleaved samples with guard bytes before the first line, after the last and
// past each line's samples.
class GuardedLines {
  public:
    static constexpr uint8_t kGuard = 0xC5;
    static constexpr int32_t kGuardBytes = 64;
    GuardedLines(int32_t width, int32_t lines, int32_t channels, int32_t bits);

    uint8_t* Line(int32_t y) {
        return bytes_.data() + kGuardBytes + size_t(y) * size_t(lineStride);
    }
    void Put(const Raster& from, int32_t firstLine, int32_t count);
    void Take(int32_t count, Raster* to, int32_t firstLine) const;
    // Every byte outside the lines' samples, and every sample byte of lines from `from` on,
    // still holds the guard.
    bool Intact(int32_t from) const;
    // Overwrites the samples (the caller reusing its buffer).
    void Scramble();

    int32_t lines;
    int32_t pixelStride;
    int32_t lineStride;
    int32_t lineBytes;

  private:
    std::vector<uint8_t> bytes_;
};

// A description of `lines` lines of the raster's layout over `buffer` (null: no data).
ImageBufferDescriptor DescribeLines(const Raster& image, int32_t lines, GuardedLines* buffer);

struct StreamOptions {
    int32_t blockLines = 0; // 0: the whole image in one block
    bool relock = false;    // unlock the filter to a lock count of 0 and relock between applies
    // The output buffers laid out as the forward geometry describes them (channels, bits; one
    // byte per 8 pixels for one-bit output) instead of like the input.
    bool mappedOutput = false;
};

// Prepares the locked filter on the whole image, sizes the output block by the forward
// geometry of one input block, feeds the blocks from the top, then applies empty blocks until
// nothing more comes; releases. Guard, capacity and produced-count faults are test failures
// tagged with `label`; the lines produced are returned.
Raster RunFilterInBlocks(KROInstance& kro, kroobject* filter, const Raster& input,
                         const StreamOptions& options, const std::string& label);

// Blocks of 1, 2, 5 and all lines, and relocking between applies, give the same image, with
// as many lines as the input.
void ExpectStreamingEquivalent(KROInstance& kro, kroobject* filter, const Raster& input,
                               const std::string& label, bool mappedOutput = false);

} // namespace kro::test

#endif

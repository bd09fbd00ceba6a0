/*
 * Feeds an image to a filter block by block and checks that the result does not depend on how the
 * image was cut. ExpectStreamingEquivalent takes one pass over the whole image as the reference
 * and compares passes with other block sizes and with relocking against it. Each pass prepares the
 * filter, asks it for the output geometry, applies it to the blocks in order, flushes it with
 * empty blocks and releases it. Images are kept as tightly packed 16-bit samples and are copied
 * into byte lines with guard bytes around them for each call, so writes outside the promised area
 * are found.
 */
#include "tests/filters/filter_streaming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "kro311/core/runtime/object_handle.h"
#include "kro311/filters/filter_kinds.h"

namespace kro::test {

// Samples take 16 bits whatever the depth. A height of 0 is allowed and gives an empty image that
// can grow later.
Raster MakeRaster(int32_t width, int32_t height, int32_t channels, int32_t bits) {
    Raster image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.bits = bits;
    image.samples.assign(size_t(width) * size_t(height) * size_t(channels), 0);
    return image;
}

// Both 0 and the maximum can occur. The same seed repeats the image, so a failing case can be run
// again.
Raster RandomRaster(int32_t width, int32_t height, int32_t channels, int32_t bits, uint32_t seed) {
    Raster image = MakeRaster(width, height, channels, bits);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> sample(0, image.Maximum());
    for (uint16_t& s : image.samples)
        s = uint16_t(sample(random));
    return image;
}

Raster ConstantRaster(int32_t width, int32_t height, int32_t channels, int32_t bits,
                      uint16_t value) {
    Raster image = MakeRaster(width, height, channels, bits);
    std::fill(image.samples.begin(), image.samples.end(), value);
    return image;
}

GuardedLines::GuardedLines(int32_t width, int32_t count, int32_t channels, int32_t bits)
    : lines(count), pixelStride(channels * (bits > 8 ? 2 : 1)), lineStride(0), lineBytes(0) {
    lineBytes = width * pixelStride;
    lineStride = lineBytes + 7; // guard bytes past each line's samples
    bytes_.assign(size_t(2 * kGuardBytes) + size_t(std::max(count, 0)) * size_t(lineStride),
                  kGuard);
}

// The lines land at the start of the buffer wherever they came from. A count of 0, as in flushing
// calls, copies nothing.
void GuardedLines::Put(const Raster& from, int32_t firstLine, int32_t count) {
    const int32_t perLine = from.width * from.channels;
    for (int32_t y = 0; y < count; ++y) {
        uint8_t* line = Line(y);
        for (int32_t i = 0; i < perLine; ++i) {
            const uint16_t s = from.samples[size_t(firstLine + y) * size_t(perLine) + size_t(i)];
            // The line stride is odd for 16-bit samples, so every second line is misaligned for a
            // direct 16-bit store.
            if (from.bits > 8)
                std::memcpy(line + 2 * i, &s, 2);
            else
                line[i] = uint8_t(s);
        }
    }
}

// Lines past the height of the target are dropped, so the caller must enlarge it first.
void GuardedLines::Take(int32_t count, Raster* to, int32_t firstLine) const {
    const int32_t perLine = to->width * to->channels;
    for (int32_t y = 0; y < count && firstLine + y < to->height; ++y) {
        const uint8_t* line = bytes_.data() + kGuardBytes + size_t(y) * size_t(lineStride);
        for (int32_t i = 0; i < perLine; ++i) {
            uint16_t s = line[i];
            if (to->bits > 8) std::memcpy(&s, line + 2 * i, 2);
            to->samples[size_t(firstLine + y) * size_t(perLine) + size_t(i)] = s;
        }
    }
}

bool GuardedLines::Intact(int32_t from) const {
    for (size_t i = 0; i < bytes_.size(); ++i) {
        const int64_t inLines = int64_t(i) - kGuardBytes;
        const bool sample = inLines >= 0 && inLines < int64_t(lines) * lineStride &&
                            inLines % lineStride < lineBytes && inLines / lineStride < from;
        if (!sample && bytes_[i] != kGuard) return false;
    }
    return true;
}

// Only sample bytes change, so Intact still holds afterwards.
void GuardedLines::Scramble() {
    for (int32_t y = 0; y < lines; ++y)
        std::memset(Line(y), 0x5A + y, size_t(lineBytes));
}

// Without a buffer this describes the shape alone: data is null, and the stride comes from an
// empty GuardedLines so that it equals the real one.
ImageBufferDescriptor DescribeLines(const Raster& image, int32_t lines, GuardedLines* buffer) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = image.width;
    d.fullHeight = image.height;
    d.regionHeight = lines;
    d.channelCount = image.channels;
    for (int32_t c = 0; c < image.channels; ++c)
        d.channelOffset[c] = c * image.SampleBytes();
    d.channel[0].bits = image.bits;
    d.channel[0].pixelStride = image.channels * image.SampleBytes();
    d.channel[0].lineStride =
        buffer != nullptr ? buffer->lineStride
                          : GuardedLines(image.width, 0, image.channels, image.bits).lineStride;
    d.channel[0].data = buffer != nullptr ? buffer->Line(0) : nullptr;
    return d;
}

namespace {

// Through the library's attribute walk, which takes the lock key (the class set slots do not).
void Relock(kroobject* filter) {
    // Expects exactly one lock on entry. The assertions leave only this function, not the calling
    // test.
    SetObjectAttributes(3, filter, kObjectLockKey, 0);
    ASSERT_EQ(filter->lockCount, 0);
    SetObjectAttributes(3, filter, kObjectLockKey, 1);
    ASSERT_EQ(filter->lockCount, 1);
}

} // namespace

Raster RunFilterInBlocks(KROInstance&, kroobject* filter, const Raster& input,
                         const StreamOptions& options, const std::string& label) {
    const int32_t block = options.blockLines > 0 ? options.blockLines : input.height;
    Raster output = MakeRaster(input.width, 0, input.channels, input.bits);
    ImageBufferDescriptor whole = DescribeLines(input, input.height, nullptr);
    // The filter sees the size of the full image before any block, but no samples.
    if (PrepareFilter(filter, &whole) != 0) {
        ADD_FAILURE() << label << ": prepare refused";
        return output;
    }
    // The output block's capacity is what the forward geometry of one input block gives.
    ImageBufferDescriptor blockShape = DescribeLines(input, block, nullptr), mapped{};
    FilterBufferPair pair{&blockShape, &mapped, 0, 0};
    EXPECT_EQ(MapFilterGeometry(filter, &pair, kMapForward), 0) << label;
    // Taken from a full block, and kept for the shorter last block and the flushing calls.
    const int32_t capacity = mapped.regionHeight;
    Raster shaped = MakeRaster(mapped.regionWidth, 0, input.channels, input.bits);
    // One-bit output is compared as packed bytes: 13 pixels become (13 + 7) / 8 = 2 samples of 8
    // bits.
    if (options.mappedOutput)
        shaped =
            mapped.channel[0].bits == 1
                ? MakeRaster((mapped.regionWidth + 7) / 8, 0, 1, 8)
                : MakeRaster(mapped.regionWidth, 0, mapped.channelCount, mapped.channel[0].bits);
    output = shaped;
    GuardedLines in(input.width, block, input.channels, input.bits);
    auto apply = [&](int32_t first, int32_t lines) {
        // A new buffer for each call, filled with the guard value, so that lines written beyond
        // the reported count stand out.
        GuardedLines out(shaped.width, capacity, shaped.channels, shaped.bits);
        in.Put(input, first, lines);
        ImageBufferDescriptor source = DescribeLines(input, lines, &in);
        source.regionY = first; // as hosts say where each block lies
        ImageBufferDescriptor target = DescribeLines(shaped, capacity, &out);
        EXPECT_EQ(ApplyFilter(filter, &source, &target), 0) << label << " at line " << first;
        // Goes in as the capacity and comes back as the number of lines produced, which may be 0
        // while the filter still gathers input.
        const int32_t produced = target.regionHeight;
        EXPECT_GE(produced, 0) << label;
        EXPECT_LE(produced, capacity) << label;
        EXPECT_TRUE(out.Intact(produced)) << label << ": written past " << produced << " lines";
        EXPECT_TRUE(in.Intact(block)) << label << ": input guard bytes changed";
        // A count out of range has been reported above; clamping keeps the copy inside the buffer.
        const int32_t taken = std::clamp(produced, 0, capacity);
        output.height += taken;
        output.samples.resize(size_t(output.height) * size_t(output.width * output.channels));
        out.Take(taken, &output, output.height - taken);
        // The filter must keep what it needs of the caller's lines.
        in.Scramble();
        // Done between calls, flushing ones included, so lines the filter holds back must survive
        // an unlock.
        if (options.relock) Relock(filter);
        return taken;
    };
    // A height of 11 in blocks of 5 gives 5, 5 and 1 lines.
    for (int32_t first = 0; first < input.height; first += block)
        apply(first, std::min(block, input.height - first));
    // Flushing calls: empty blocks until nothing more comes.
    for (int32_t call = 0; call < 64 && apply(0, 0) > 0; ++call) {
    }
    EXPECT_EQ(ReleaseFilter(filter), 0) << label;
    return output;
}

void ExpectStreamingEquivalent(KROInstance& kro, kroobject* filter, const Raster& input,
                               const std::string& label, bool mappedOutput) {
    const Raster whole =
        RunFilterInBlocks(kro, filter, input, {0, false, mappedOutput}, label + " whole");
    EXPECT_EQ(whole.height, input.height) << label;
    // Block lines, relock, mapped output; 0 lines means the whole image, where relocking falls
    // between that block and the flush.
    const StreamOptions runs[] = {{1, false, mappedOutput},
                                  {2, false, mappedOutput},
                                  {5, false, mappedOutput},
                                  {2, true, mappedOutput},
                                  {0, true, mappedOutput}};
    for (const StreamOptions& run : runs) {
        const std::string tag = label + " blocks of " + std::to_string(run.blockLines) +
                                (run.relock ? " relocked" : "");
        EXPECT_TRUE(RunFilterInBlocks(kro, filter, input, run, tag) == whole) << tag;
    }
}

} // namespace kro::test

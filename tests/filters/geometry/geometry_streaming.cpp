/*
 * Runs a filter over an image in blocks and collects the rows it puts out, checking the return
 * value, row count, position and stray writes of each call. RunGeometryFilter maps the geometry,
 * prepares, feeds the blocks from the top, sends one empty block and releases, in that order.
 * ExpectGeometryStreaming takes one run over the whole image as the reference and compares it with
 * runs that differ in block size, relocking and canary. A byte the filter claims to have produced
 * but never wrote keeps the canary, so it differs between runs.
 */
#include "tests/filters/geometry/geometry_streaming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kro311/core/runtime/object_handle.h"
#include "kro311/filters/filter_kinds.h"

namespace kro::test {

namespace {

constexpr int32_t kMargin = 48; // canary bytes around the rows and past each row
// The extra bytes make the stride differ from the row length, so a filter that steps by its own
// row length misplaces every row after the first. Being odd, they also put every second row of
// 16-bit samples at an odd offset.
constexpr int32_t kPad = 5;

ImageBufferDescriptor Described(const Raster& input, int32_t lines, GuardedLines* buffer,
                                const ImageTraits& traits) {
    ImageBufferDescriptor d = DescribeLines(input, lines, buffer);
    d.subtractive = traits.subtractive;
    d.colorSpace = traits.colorSpace;
    return d;
}

} // namespace

// Channels and bits are those of the output. Two-byte samples are read low byte first: the bytes
// 0x34, 0x12 give 0x1234. With 3 channels of 16 bits, x = 2 and c = 1 start at byte (2 * 3 + 1) *
// 2 = 14.
int32_t GeometryOutput::Sample(int32_t x, int32_t y, int32_t c, int32_t channels,
                               int32_t bits) const {
    const int32_t bytes = bits > 8 ? 2 : 1;
    const uint8_t* at = Row(y) + (size_t(x) * size_t(channels) + size_t(c)) * size_t(bytes);
    return bytes == 2 ? int32_t(at[0]) | int32_t(at[1]) << 8 : at[0];
}

// A blockLines of 0 feeds the whole image at once. If the filter refuses to prepare, the result
// has its dimensions but no rows, and nothing is released.
GeometryOutput RunGeometryFilter(kroobject* filter, const Raster& input, int32_t blockLines,
                                 bool relock, uint8_t canary, const ImageTraits& traits,
                                 const std::string& label) {
    GeometryOutput result;
    const int32_t block = blockLines > 0 ? blockLines : input.height;
    ImageBufferDescriptor whole = Described(input, input.height, nullptr, traits), shape{};
    FilterBufferPair wholePair{&whole, &shape, 0, 0};
    EXPECT_EQ(MapFilterGeometry(filter, &wholePair, kMapForward), 0) << label;
    result.width = shape.fullWidth;
    result.height = shape.fullHeight;
    result.lineBytes = shape.channel[0].lineStride;
    if (PrepareFilter(filter, &whole) != 0) {
        ADD_FAILURE() << label << ": prepare refused";
        return result;
    }
    // The geometry is mapped a second time for a single block, because its output height is the
    // row capacity each apply call is given.
    ImageBufferDescriptor blockShape = Described(input, block, nullptr, traits), mapped{};
    FilterBufferPair pair{&blockShape, &mapped, 0, 0};
    EXPECT_EQ(MapFilterGeometry(filter, &pair, kMapForward), 0) << label;
    // A negative height would turn into a huge size in the buffer allocation below.
    const int32_t capacity = std::max(mapped.regionHeight, 0);
    const int32_t stride = result.lineBytes + kPad;
    GuardedLines in(input.width, block, input.channels, input.bits);
    std::vector<uint8_t> out(size_t(2 * kMargin) + size_t(capacity) * size_t(stride));
    // Each call starts from a buffer full of canary, so rows of an earlier call cannot pass for
    // new ones.
    auto apply = [&](int32_t first, int32_t lines) {
        std::fill(out.begin(), out.end(), canary);
        in.Put(input, first, lines);
        ImageBufferDescriptor source = Described(input, lines, &in, traits);
        ImageBufferDescriptor target = mapped;
        target.channel[0].data = out.data() + kMargin;
        target.channel[0].lineStride = stride;
        target.regionHeight = capacity;
        const int32_t answer = ApplyFilter(filter, &source, &target);
        const int32_t produced = target.regionHeight;
        // Only an empty block may be refused, and only for images whose traits say so; then the
        // answer must be -1.
        EXPECT_EQ(answer, lines > 0 || !traits.emptyRefused ? 0 : -1)
            << label << " at line " << first;
        EXPECT_GE(produced, 0) << label;
        EXPECT_LE(produced, capacity) << label << " at line " << first;
        if (produced > 0) {
            // Rows must follow on from those already collected, with no gap or overlap.
            EXPECT_EQ(target.regionY, result.rows) << label << " at line " << first;
        }
        // The checks above do not stop the test, so the count is clamped to keep the copy below
        // inside the buffer.
        const int32_t taken = std::clamp(produced, 0, capacity);
        // Nothing touched outside the produced rows' bytes.
        for (size_t i = 0; i < out.size(); ++i) {
            // Signed, because bytes of the front margin come out negative. With rows of 27 bytes
            // and a stride of 32, offsets 0 to 26 belong to row 0, 27 to 31 must still be canary
            // and 32 starts row 1.
            const int64_t inRows = int64_t(i) - kMargin;
            const bool row =
                inRows >= 0 && inRows / stride < taken && inRows % stride < result.lineBytes;
            if (!row && out[i] != canary) {
                ADD_FAILURE() << label << ": byte " << inRows << " written outside the rows";
                break;
            }
        }
        for (int32_t y = 0; y < taken; ++y) {
            const uint8_t* row = out.data() + kMargin + size_t(y) * size_t(stride);
            result.bytes.insert(result.bytes.end(), row, row + result.lineBytes);
        }
        result.rows += taken;
        // A filter that kept a pointer to the input instead of copying what it needs would read
        // garbage in the next call.
        in.Scramble();
        if (relock) {
            SetObjectAttributes(3, filter, kObjectLockKey, 0);
            // This holds only if the caller's lock is the only one, so the filter really passes
            // through the unlocked state.
            EXPECT_EQ(filter->lockCount, 0);
            SetObjectAttributes(3, filter, kObjectLockKey, 1);
        }
        return taken;
    };
    for (int32_t first = 0; first < input.height; first += block)
        apply(first, std::min(block, input.height - first));
    // All rows must have come out with the input; nothing may be left for a flush.
    EXPECT_EQ(apply(0, 0), 0) << label << ": an empty block produced rows";
    EXPECT_EQ(ReleaseFilter(filter), 0) << label;
    return result;
}

GeometryOutput ExpectGeometryStreaming(kroobject* filter, const Raster& input,
                                       const ImageTraits& traits, const std::string& label) {
    const GeometryOutput whole = RunGeometryFilter(filter, input, 0, false, 0xA5, traits, label);
    EXPECT_EQ(whole.rows, whole.height) << label;
    struct Run {
        int32_t block;
        bool relock;
        uint8_t canary;
    };
    // The first entry repeats the reference run with another canary, which isolates bytes left
    // unwritten from faults of block size or relocking.
    const Run runs[] = {
        {0, false, 0x3C}, {1, false, 0xA5}, {2, true, 0x00}, {5, false, 0xFF}, {1, true, 0x5A}};
    for (const Run& run : runs) {
        const std::string tag = label + " blocks of " + std::to_string(run.block) +
                                (run.relock ? " relocked" : "") + " canary " +
                                std::to_string(run.canary);
        EXPECT_TRUE(RunGeometryFilter(filter, input, run.block, run.relock, run.canary, traits,
                                      tag) == whole)
            << tag;
    }
    // Returned so that the caller can check the pixel values themselves, which the comparison
    // between runs does not cover.
    return whole;
}

} // namespace kro::test

/*
 * Streams an image through a filter and reassembles the output from the positions the filter
 * reports. Two geometry queries come first: the whole image sizes the result, one block sizes the
 * output buffer. A shared lambda then does every apply, first with input lines, then with none,
 * and updates the result, the per-pixel write counts and a success flag that decides completeness
 * at the end.
 */
#include "tests/filters/geometry/placed_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kro::test {

PlacedOutput RunPlaced(KROInstance& kro, kroobject* filter, const Raster& input,
                       const PlacedRun& run, const std::string& label) {
    PlacedOutput result;
    const int32_t block = run.blockLines > 0 ? run.blockLines : input.height;
    GuardedLines in(input.width, block, input.channels, input.bits);
    ImageBufferDescriptor whole = DescribeLines(input, input.height, nullptr), wholeShape{};
    FilterBufferPair wholePair{&whole, &wholeShape, 0, 0};
    EXPECT_EQ(kro.DescribeFilterOutput(filter, &wholePair, 1), 0) << label;
    ImageBufferDescriptor first = DescribeLines(input, block, &in), shape{};
    FilterBufferPair pair{&first, &shape, 0, 0};
    EXPECT_EQ(kro.DescribeFilterOutput(filter, &pair, 1), 0) << label;
    result.width = wholeShape.fullWidth;
    result.height = wholeShape.fullHeight;
    const int32_t pixel = input.channels * input.SampleBytes();
    result.pixelBytes = pixel;
    result.bytes.assign(size_t(result.width) * size_t(result.height) * size_t(pixel), 0);
    std::vector<int32_t> writes(size_t(result.width) * size_t(result.height), 0);
    if (kro.PrepareFilter(filter, &first) != 0) {
        ADD_FAILURE() << label << ": prepare refused, error " << kro.GetLastError();
        return result;
    }
    const int32_t capacity = run.capacityLines > 0 ? run.capacityLines : shape.regionHeight;
    // The longer output side sets the row size, so a region up to that wide fits whichever way the
    // image is turned. The 5 extra bytes keep canary after even a full row: 10 by 4 pixels of 3
    // bytes give rows of 30 and a stride of 35.
    const int32_t lineBytes = std::max(result.width, result.height) * pixel;
    const int32_t stride = lineBytes + 5;
    constexpr uint8_t kCanary = 0xA7;
    std::vector<uint8_t> out(size_t(std::max(capacity, 1)) * size_t(stride));
    bool ok = true;
    // Returns the lines produced. A refused apply also returns 0, so ok is what tells a failure
    // from a filter that has run dry.
    auto apply = [&](int32_t firstLine, int32_t lines) {
        std::fill(out.begin(), out.end(), kCanary);
        in.Put(input, firstLine, lines);
        ImageBufferDescriptor source = DescribeLines(input, lines, &in);
        ImageBufferDescriptor target = shape;
        target.channel[0].data = out.data();
        target.channel[0].lineStride = stride;
        // Goes in as the room available and is read back below as the lines produced, hence a
        // fresh copy of shape for each call.
        target.regionHeight = capacity;
        ++result.calls;
        if (kro.ApplyFilter(filter, &source, &target) != 0) {
            ADD_FAILURE() << label << ": apply refused, error " << kro.GetLastError();
            ok = false;
            return 0;
        }
        const int32_t n = target.regionHeight;
        if (n < 0 || n > capacity) {
            ADD_FAILURE() << label << ": " << n << " lines for a capacity of " << capacity;
            ok = false;
            return 0;
        }
        if (n > 0 && result.firstOutputCall < 0) result.firstOutputCall = result.calls - 1;
        const int32_t rowBytes = target.regionWidth * pixel;
        // Canary must survive in rows from n on and, within produced rows, past the region's
        // width, stride padding included.
        for (size_t i = 0; i < out.size(); ++i) {
            const int64_t row = int64_t(i) / stride, column = int64_t(i) % stride;
            if ((row >= n || column >= rowBytes) && out[i] != kCanary) {
                ADD_FAILURE() << label << ": written outside the block's region";
                ok = false;
                break;
            }
        }
        for (int32_t k = 0; k < n; ++k)
            for (int32_t x = 0; x < target.regionWidth; ++x) {
                const int32_t ox = target.regionX + x, oy = target.regionY + k;
                if (ox < 0 || oy < 0 || ox >= result.width || oy >= result.height) {
                    ADD_FAILURE() << label << ": a block outside the image";
                    ok = false;
                    return n;
                }
                const size_t at = size_t(oy) * size_t(result.width) + size_t(ox);
                ++writes[at];
                std::memcpy(result.bytes.data() + at * size_t(pixel),
                            out.data() + size_t(k) * size_t(stride) + size_t(x) * size_t(pixel),
                            size_t(pixel));
            }
        in.Scramble();
        // Unlocking between applies checks that the stream continues across an unprepare and
        // prepare pair.
        if (run.relock) {
            EXPECT_EQ(kro.UnprepareObject(filter), 0);
            EXPECT_EQ(filter->lockCount, 0);
            EXPECT_EQ(kro.PrepareObject(filter), 0);
        }
        return n;
    };
    // The last block may be shorter: 13 lines in blocks of 5 go in as 5, 5 and 3.
    for (int32_t line = 0; line < input.height; line += block)
        apply(line, std::min(block, input.height - line));
    // The call limit ends the loop even if the filter never stops producing lines.
    for (int32_t call = 0; call < 4 * (input.width + input.height) && ok; ++call)
        if (apply(0, 0) == 0) break;
    EXPECT_EQ(kro.ReleaseFilter(filter), 0) << label;
    // A count of 0 is a gap and 2 an overlap; either makes the output incomplete.
    result.complete =
        ok && std::all_of(writes.begin(), writes.end(), [](int32_t w) { return w == 1; });
    return result;
}

} // namespace kro::test

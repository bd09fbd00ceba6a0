// Block-by-block feeding of the window-engine kinds: any block size, relocking and flushing
// give the one-block image; constant images stay constant.
#include "tests/filters/filter_streaming.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "kro311/core/image/image_bands.h"
#include "tests/filters/window_filters.h"
#include "tests/host_callbacks.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using FilterStreaming = test::LibraryTest;

// A plain function pointer suffices because the lambdas in the table capture nothing. Each one
// builds its filter in the object it is handed and returns 0 on success.
struct WindowStreamCase {
    const char* name;
    int32_t (*make)(KROInstance&, kroobject*);
};

// The table mixes odd and even window sides because the start-up fill at the top edge depends on
// parity. LargeBlocksRunInBandsThatACancelStops picks entries 0 and 4 by position, so a new case
// belongs at the end.
const WindowStreamCase kWindowStreamCases[] = {
    {"box 5x5", [](KROInstance& k, kroobject* f) { return test::MakeBoxFilter(k, f, 5, 5); }},
    {"box 4x3", [](KROInstance& k, kroobject* f) { return test::MakeBoxFilter(k, f, 4, 3); }},
    {"convolution 3x3",
     [](KROInstance& k, kroobject* f) {
         return test::MakeKernelFilter(k, f, 1, 3, 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, true);
     }},
    {"convolution 4x2",
     [](KROInstance& k, kroobject* f) {
         // These weights sum to 11, not a power of two, so keeping a constant image constant needs
         // a real division with correct rounding.
         return test::MakeKernelFilter(k, f, 1, 4, 2, {1, 1, 2, 1, 1, 3, 1, 1}, true);
     }},
    {"separable 7",
     [](KROInstance& k, kroobject* f) {
         return test::MakeKernelFilter(k, f, 10, 7, 1, {1, 2, 3, 4, 3, 2, 1}, true);
     }},
    {"separable 4",
     [](KROInstance& k, kroobject* f) {
         return test::MakeKernelFilter(k, f, 10, 4, 1, {1, 3, 3, 1}, true);
     }},
};

// Height 17 leaves a short last block for the partial sizes: blocks of 2 end with 1 line, blocks
// of 5 with 2. One filter object serves all six channel and depth combinations, so state left over
// from an earlier run would show up as a difference in a later one.
TEST_F(FilterStreaming, AnyBlockSizeGivesTheOneBlockImage) {
    for (const WindowStreamCase& c : kWindowStreamCases) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(c.make(*kro_, &filter.object), 0) << c.name;
        for (const int32_t channels : {1, 3})
            for (const int32_t bits : {8, 12, 16}) {
                const auto input = test::RandomRaster(23, 17, channels, bits, 7u * uint32_t(bits));
                test::ExpectStreamingEquivalent(*kro_, &filter.object, input,
                                                std::string(c.name) + " channels " +
                                                    std::to_string(channels) + " bits " +
                                                    std::to_string(bits));
            }
    }
}

TEST_F(FilterStreaming, ConstantImagesStayConstant) {
    for (const WindowStreamCase& c : kWindowStreamCases) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(c.make(*kro_, &filter.object), 0) << c.name;
        for (const int32_t bits : {8, 16}) {
            // 51234 lies above 32767, so 16-bit samples treated as signed anywhere in the sums
            // would come out wrong.
            const uint16_t value = bits == 8 ? 201 : 51234;
            const auto input = test::ConstantRaster(19, 11, 3, bits, value);
            // Blocks of 3 cut the 11 lines into 3, 3, 3 and 2, with a relock between applies. The
            // comparison below includes the height, so lines missing after the flush fail it too.
            const auto output =
                test::RunFilterInBlocks(*kro_, &filter.object, input, {3, true}, c.name);
            EXPECT_TRUE(output == input) << c.name << " bits " << bits;
        }
    }
}

// One call of the interface over a block of two bands (rows of 16384 pixels: bands of 64
// rows) puts out what the host's blocks of a band put out and reports progress once a band. A
// cancel stops it after the first band: that band's rows are out and right, nothing past them
// is written, and the rest of the image fed after them completes the image.
TEST_F(FilterStreaming, LargeBlocksRunInBandsThatACancelStops) {
    const int32_t w = 16384, h = 100; // bands of 64 and 36 rows
    // The literals 64 and 36 used below hold only for this band height; if the band rule changes,
    // the test stops here rather than failing obscurely later.
    ASSERT_EQ(CancelBandRows(w), 64);
    const test::Raster input = test::RandomRaster(w, h, 1, 8, 5u);
    for (const WindowStreamCase& c : {kWindowStreamCases[0], kWindowStreamCases[4]}) {
        SCOPED_TRACE(c.name);
        test::Handle filter(kro_.get());
        ASSERT_EQ(c.make(*kro_, &filter.object), 0);
        // The reference is fed in blocks of 64 lines, the same cut as the bands, so the single
        // large call must reproduce what a host would get by splitting the image itself.
        const test::Raster reference =
            test::RunFilterInBlocks(*kro_, &filter.object, input, {64}, c.name);
        ASSERT_EQ(reference.height, h);
        test::GuardedLines in(w, h, 1, 8);
        in.Put(input, 0, h);
        ImageBufferDescriptor whole = test::DescribeLines(input, h, nullptr);
        for (const int32_t cancelAt : {0, 1}) {
            // Prepare and release sit inside the loop, so the cancelled pass starts from fresh
            // state and not from what the completed pass left.
            ASSERT_EQ(kro_->PrepareFilter(&filter.object, &whole), 0) << LastError();
            test::GuardedLines out(w, h, 1, 8);
            ImageBufferDescriptor source = test::DescribeLines(input, h, &in);
            ImageBufferDescriptor target = test::DescribeLines(input, h, &out);
            test::CallbackRecord record;
            record.cancelAt = cancelAt;
            int32_t result = 0, error = 0;
            {
                // The inner scope ends the life of the callbacks before the resuming calls below.
                // The error is read inside it, straight after the apply that set it.
                const test::RecordedCallbacks callbacks(*kro_, &record);
                ASSERT_TRUE(callbacks.installed());
                result = kro_->ApplyFilter(&filter.object, &source, &target);
                error = LastError();
            }
            // On return regionHeight holds the rows put out, after a cancel as well, and the
            // resuming code continues from it.
            int32_t rows = target.regionHeight;
            if (cancelAt == 0) {
                EXPECT_EQ(result, 0) << error;
                EXPECT_EQ(rows, h);
                EXPECT_GE(record.polls, 3);
                EXPECT_GE(record.positions.size(), 3u);
                EXPECT_TRUE(std::is_sorted(record.positions.begin(), record.positions.end()));
                EXPECT_EQ(record.positions.empty() ? 0 : record.positions.back(), 1000);
            } else {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(error, kKroErrorCancelled);
                EXPECT_EQ(record.polls, 1);
                EXPECT_GT(rows, 0);
                // Fewer than 64 rows may come out, because the last rows of a band need lines from
                // the next one: a 5-row window centred on row 63 reaches rows 64 and 65.
                EXPECT_LE(rows, 64);
                EXPECT_TRUE(out.Intact(rows)) << "written past the first band's " << rows;
                // The rest of the image as a block of its own, then the flushing calls.
                test::GuardedLines rest(w, h - 64, 1, 8);
                rest.Put(input, 64, h - 64);
                ImageBufferDescriptor after = test::DescribeLines(input, h - 64, &rest);
                after.regionY = 64;
                // The first pass feeds the 36 remaining lines and the later ones are empty and
                // only flush. The limit of 8 calls turns a filter that stops producing into a
                // failure instead of an endless loop.
                for (int32_t call = 0; call < 8 && rows < h; ++call) {
                    ImageBufferDescriptor more = test::DescribeLines(input, h - rows, &out);
                    // Output continues right behind the rows already there, with h - rows as the
                    // capacity, so `out` ends up holding the whole image in order.
                    more.channel[0].data = out.Line(rows);
                    ASSERT_EQ(kro_->ApplyFilter(&filter.object, &after, &more), 0) << LastError();
                    rows += more.regionHeight;
                    after.regionHeight = 0;
                }
                EXPECT_EQ(rows, h);
            }
            test::Raster got = test::MakeRaster(w, h, 1, 8);
            out.Take(std::min(rows, h), &got, 0);
            EXPECT_TRUE(got == reference) << "cancel at poll " << cancelAt;
            EXPECT_EQ(kro_->ReleaseFilter(&filter.object), 0);
        }
    }
}

} // namespace
} // namespace kro

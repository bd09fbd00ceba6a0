// A large image's rows on several threads give the bytes of one thread, bit for bit, for each
// layout the fast tables take (three and four inputs, 8 and 16 bits, apart and in place), with
// the worker count the host set; layouts whose rows reach each other stay on one thread.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "tests/thread_count_setting.h"
#include "tests/transform/fasttables/fast_table3_fixture.h"
#include "tests/transform/fasttables/fast_table4_fixture.h"

namespace kro {
namespace {

using namespace color_space;
using test::ThreadCountSetting;
using test::WorkersStartedBy;

// Wide enough for seven threads' worth of pixels, rows of a width no chunk divides.
constexpr int kThreadedWidth = 1021;

struct Side {
    int channels;
    int bits;
    int pixelStride; // bytes
    int lineStride;  // bytes; 0: packed
    ColorSpaceCode space;
};

struct LayoutCase {
    std::string name;
    int inputs; // 3 or 4: which table
    ColorSpaceCode response;
    Side in, out;
    bool inPlace;
    bool splits; // whether the rows may go to several threads
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

// Rows of noise and rows of flat runs and ramps, so both the computed and the reused-result
// paths of the kernels run.
void FillInput(std::vector<uint8_t>& bytes, int64_t lineStride, int height) {
    std::mt19937 random(1234);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bytes.data() + int64_t{y} * lineStride;
        for (int64_t i = 0; i < lineStride; ++i)
            row[i] = y % 3 == 0 ? uint8_t(i / 97 * 31 + y) : uint8_t(random());
    }
}

struct Converted {
    std::vector<uint8_t> output; // the output buffer (the input's, in place)
    int64_t started = 0;
};

class FastTableThreads : public ::testing::TestWithParam<LayoutCase> {
  protected:
    void SetUp() override {
        const LayoutCase& c = GetParam();
        if (c.inputs == 3) {
            three_ = std::make_unique<test::TableFixture>(kRGB, c.response, 4, test::Levels::Uneven,
                                                          &test::Scattered);
            ASSERT_EQ(CreateFastTable(three_->source, 0, &table_), 0);
        } else {
            four_ = test::fast4::MakeSource(kCMYK, c.response, 4, 71);
            ASSERT_EQ(CreateFastTable(four_->view, 0, &table_), 0);
        }
    }
    void TearDown() override { FreeFastTable(&table_, &context_); }

    // The layout converted with `threads` workers set (0: the variable unset).
    Converted Convert(int height, int threads) {
        const LayoutCase& c = GetParam();
        const int64_t inLine =
            c.in.lineStride != 0 ? c.in.lineStride : kThreadedWidth * c.in.pixelStride;
        const int64_t outLine =
            c.out.lineStride != 0 ? c.out.lineStride : kThreadedWidth * c.out.pixelStride;
        std::vector<uint8_t> input(size_t(std::max(inLine, outLine) * height));
        FillInput(input, inLine, height);
        Converted run;
        run.output.assign(c.inPlace ? 0 : size_t(outLine * height), 0xa5);
        uint8_t* outData = c.inPlace ? input.data() : run.output.data();
        auto in = test::Interleaved(input.data(), kThreadedWidth, height, c.in.channels,
                                    c.in.pixelStride, int(inLine), c.in.space, c.in.bits);
        auto out = test::Interleaved(outData, kThreadedWidth, height, c.out.channels,
                                     c.out.pixelStride, int(outLine), c.out.space, c.out.bits);
        const ThreadCountSetting setting(threads);
        run.started = WorkersStartedBy([&] {
            EXPECT_TRUE(RunInFrame(&context_, [&] {
                EXPECT_EQ(ApplyFastTableToImage(&table_, &context_, &in, &out), 0);
            }));
        });
        EXPECT_EQ(out.regionHeight, height);
        EXPECT_EQ(RunningWorkerThreads(), 0);
        if (c.inPlace) run.output = std::move(input);
        return run;
    }

    LibraryContext context_{};
    FastTable table_{};
    std::unique_ptr<test::TableFixture> three_;
    std::unique_ptr<test::fast4::SourceTable> four_;
};

TEST_P(FastTableThreads, EveryWorkerCountGivesTheBytesOfOne) {
    const LayoutCase& c = GetParam();
    for (int height : {1031, 1033}) {
        const Converted one = Convert(height, 1);
        EXPECT_EQ(one.started, 0);
        for (int threads : {2, 3, 4, 7}) {
            const Converted many = Convert(height, threads);
            EXPECT_EQ(many.started, c.splits ? threads - 1 : 0) << threads << " threads";
            ASSERT_TRUE(many.output == one.output) << threads << " threads, height " << height;
        }
    }
}

constexpr Side kRgb8{3, 8, 3, 0, kRGB};
constexpr Side kCmyk8{4, 8, 4, 0, kCMYK};
constexpr Side kRgb16{3, 16, 6, 0, kRGB};
constexpr Side kCmyk16{4, 16, 8, 0, kCMYK};

INSTANTIATE_TEST_SUITE_P(
    Layouts, FastTableThreads,
    ::testing::Values(LayoutCase{"rgb8_to_cmyk8", 3, kCMYK, kRgb8, kCmyk8, false, true},
                      LayoutCase{"rgbx8_padded_to_rgb8",
                                 3,
                                 kRGB,
                                 {3, 8, 4, 4 * kThreadedWidth + 12, kRGB},
                                 kRgb8,
                                 false,
                                 true},
                      LayoutCase{"rgb8_in_place", 3, kRGB, kRgb8, kRgb8, true, true},
                      LayoutCase{"rgb16_to_cmyk16", 3, kCMYK, kRgb16, kCmyk16, false, true},
                      LayoutCase{"rgb16_to_rgb8_in_place",
                                 3,
                                 kRGB,
                                 kRgb16,
                                 {3, 8, 3, 6 * kThreadedWidth, kRGB},
                                 true,
                                 true},
                      LayoutCase{"cmyk8_to_cmyk8", 4, kCMYK, kCmyk8, kCmyk8, false, true},
                      LayoutCase{"cmyk8_to_rgb8_in_place",
                                 4,
                                 kRGB,
                                 kCmyk8,
                                 {3, 8, 3, 4 * kThreadedWidth, kRGB},
                                 true,
                                 true},
                      LayoutCase{"cmyk16_to_cmyk16", 4, kCMYK, kCmyk16, kCmyk16, false, true},
                      // Lines widening in place: a row's output reaches the next row's input.
                      LayoutCase{"rgb8_to_cmyk8_lines_widening_in_place", 3, kCMYK, kRgb8, kCmyk8,
                                 true, false}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// A small image starts no thread, whatever the host allows.
TEST(FastTableThreadsSmall, SmallImageStartsNoThread) {
    test::TableFixture fixture(kRGB, kCMYK, 4, test::Levels::Even, &test::Scattered);
    LibraryContext context{};
    FastTable table{};
    ASSERT_EQ(CreateFastTable(fixture.source, 0, &table), 0);
    // Just below two threads' worth of pixels.
    const int width = 1024, height = int(2 * kPixelsPerImageThread / width) - 1;
    std::vector<uint8_t> rgb(size_t(3 * width * height), 7), cmyk(size_t(4 * width * height));
    auto in = test::Interleaved(rgb.data(), width, height, 3, 3, 3 * width, kRGB);
    auto out = test::Interleaved(cmyk.data(), width, height, 4, 4, 4 * width, kCMYK);
    const ThreadCountSetting setting(7);
    EXPECT_EQ(WorkersStartedBy([&] {
                  EXPECT_TRUE(RunInFrame(&context, [&] {
                      EXPECT_EQ(ApplyFastTableToImage(&table, &context, &in, &out), 0);
                  }));
              }),
              0);
    FreeFastTable(&table, &context);
}

} // namespace
} // namespace kro

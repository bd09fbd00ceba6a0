// Reading rectangles of files through the interface: subsampled reads pick the hand-computed
// pixels, 16-bit files give their high bytes and bilevel ones 0 or 255, the resampled read
// gives what one run of the same Filter over the whole rectangle gives, and rectangles outside
// the file or the buffer are refused; a file whose format has no driver leaves no descriptor
// open.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "filter_run.h"
#include "tests/imagefile/tiff/tiff_writer_support.h"

namespace kro::test {
namespace {

// Interleaved 8-bit buffer filled with one value, so that a byte the read leaves alone can be told
// from a written one. The descriptor points into the vector's own memory: a copy of an Output
// would still describe the original's bytes.
struct Output {
    std::vector<uint8_t> bytes;
    ImageBufferDescriptor d{};
    Output(int32_t width, int32_t height, int32_t n, int32_t pixelStride, uint8_t fill = 0xEE)
        : bytes(size_t(width) * height * pixelStride + 16, fill) {
        d.fullWidth = width;
        d.fullHeight = height;
        d.channelCount = n;
        d.channel[0] = {nullptr, bytes.data(), 8, pixelStride, width * pixelStride};
        for (int32_t c = 0; c < n; ++c)
            d.channelOffset[c] = c;
    }
    // Takes c up to pixelStride - 1, not just channelCount - 1, so the padding after a pixel's
    // channels can be looked at too.
    uint8_t At(int32_t x, int32_t y, int32_t c) const {
        return bytes[size_t(y) * d.channel[0].lineStride + size_t(x) * d.channel[0].pixelStride +
                     size_t(c)];
    }
};

// The sample of a case's known rows at (x, y, c).
uint32_t Known(const WriteCase& c, const std::vector<uint8_t>& rows, int32_t x, int32_t y,
               int32_t ch) {
    // The descriptor gives only the layout; the row is found by its byte count, and SampleAt
    // unpacks a bit as 0 or 1 and 16 bits with the low byte first.
    ImageBufferDescriptor d = WriteDescriptor(c);
    return SampleAt(d, rows.data() + RowBytesOf(c) * y, x, ch);
}

TEST(ImageRegion, SubsampledReadPicksTruncatedPositions) {
    TestInstance kro;
    // White is zero, as the reader describes grey.
    const WriteCase c = {"gray", color_space::kGray, 1, 8, 1, 0, 1000, 1000};
    std::vector<uint8_t> rows = KnownRows(c);
    std::string path = kro.Folder() / "gray.tif";
    WriteLibtiffReference(path, c, rows);
    Output out(300, 300, 1, 1);
    // Four zeros ask for the whole file, and the call writes the rectangle it took back through
    // the pointers. Corners are inclusive, so 1000 columns end at 999.
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_EQ(kro->ReadImageRect(path.c_str(), &x0, &y0, &x1, &y1, &out.d, 1), 0);
    EXPECT_EQ(x1, 999);
    EXPECT_EQ(y1, 999);
    // 1000 / 300 = 3.333 per step, rows as columns: output 3 takes 10, output 299 takes 996.
    const int32_t picks[][2] = {{0, 0}, {1, 3}, {2, 6}, {3, 10}, {150, 500}, {299, 996}};
    for (const auto& [i, at] : picks) {
        for (const auto& [j, row] : picks) {
            EXPECT_EQ(out.At(i, j, 0), Known(c, rows, at, row, 0)) << i << "," << j;
        }
    }
    // Integer division truncates: i = 299 gives 299000 / 300 = 996, not 997.
    for (int32_t j = 0; j < 300; ++j)
        for (int32_t i = 0; i < 300; ++i)
            ASSERT_EQ(out.At(i, j, 0), Known(c, rows, i * 1000 / 300, j * 1000 / 300, 0));
}

TEST(ImageRegion, ScaledReadGivesHighBytesAndBilevelExtremes) {
    TestInstance kro;
    // n is the number of channels the buffer asks for; rgba16 has four in the file and takes
    // three, so its fourth sample must not reach the buffer.
    struct Row {
        WriteCase c;
        int32_t n;
    };
    const Row cases[] = {
        {{"rgb16", color_space::kRGB, 3, 16, 0, 2, 40, 30}, 3},
        {{"rgba16", color_space::kRGB, 4, 16, 0, 2, 40, 30}, 3},
        {{"cmyk16", color_space::kCMYK, 4, 16, 1, 5, 40, 30}, 4},
        {{"bw", color_space::kBW, 1, 1, 1, 0, 40, 30}, 1},
    };
    for (const Row& r : cases) {
        SCOPED_TRACE(r.c.name);
        std::vector<uint8_t> rows = KnownRows(r.c);
        std::string path = kro.Folder() / "file.tif";
        WriteLibtiffReference(path, r.c, rows);
        // The rectangle 5..24 x 3..12 into 10 x 5 output pixels placed from the first byte.
        Output out(12, 6, r.n, r.n + 1);
        // Both rectangles include their corners: 20 x 10 source pixels go to 11 - 2 + 1 = 10 by 5
        // - 1 + 1 = 5, a step of 2 each way. The output corner 2, 1 counts only towards the size
        // and does not shift the result in the buffer.
        int32_t x0 = 5, y0 = 3, x1 = 24, y1 = 12, ox0 = 2, oy0 = 1, ox1 = 11, oy1 = 5;
        ASSERT_EQ(kro->ReadImageRectScaled(path.c_str(), &x0, &y0, &x1, &y1, &out.d, &ox0, &oy0,
                                           &ox1, &oy1, 0),
                  0);
        // Covers the whole buffer: two columns, one row and a padding byte per pixel lie beyond
        // the result and must still hold 0xEE.
        for (int32_t j = 0; j < 6; ++j) {
            for (int32_t i = 0; i < 12; ++i) {
                for (int32_t ch = 0; ch <= r.n; ++ch) {
                    bool inside = i < 10 && j < 5 && ch < r.n;
                    // Worked out for pixels outside the result too, where it is ignored; the
                    // furthest position, 5 + 11 * 2 = 27 and 3 + 5 * 2 = 13, still lies in the 40
                    // x 30 file.
                    uint32_t v = Known(r.c, rows, 5 + i * 2, 3 + j * 2, ch);
                    uint32_t want = !inside ? 0xEE : r.c.bits == 16 ? v >> 8 : v * 255;
                    ASSERT_EQ(out.At(i, j, ch), want) << i << "," << j << "," << ch;
                }
            }
        }
    }
}

TEST(ImageRegion, RefusedRectanglesAndBuffers) {
    TestInstance kro;
    const WriteCase c = {"rgb", color_space::kRGB, 3, 8, 0, 2, 20, 10};
    std::string path = kro.Folder() / "rgb.tif";
    WriteLibtiffReference(path, c, KnownRows(c));
    struct Refusal {
        int32_t x0, y0, x1, y1;
    };
    // The file is 20 x 10, so 19 and 9 are the last valid corners. In turn: right one too far,
    // bottom one too far, negative left, left past right, top past bottom, negative top.
    const Refusal refusals[] = {{0, 0, 20, 9}, {0, 0, 19, 10}, {-1, 0, 5, 5},
                                {6, 0, 5, 5},  {0, 6, 5, 5},   {0, -2, 5, 5}};
    // Both the resampled read (0) and the subsampled one (1) must check the rectangle.
    for (int32_t mode : {0, 1}) {
        for (const Refusal& r : refusals) {
            Output out(8, 8, 3, 3);
            int32_t x0 = r.x0, y0 = r.y0, x1 = r.x1, y1 = r.y1;
            EXPECT_EQ(kro->ReadImageRect(path.c_str(), &x0, &y0, &x1, &y1, &out.d, mode), 1);
            EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
            // The refusal has to come before a pixel is stored.
            EXPECT_TRUE(std::all_of(out.bytes.begin(), out.bytes.end(),
                                    [](uint8_t b) { return b == 0xEE; }));
        }
    }
    // Zeros ask for the whole file, a valid rectangle, which leaves the buffer as the reason for
    // the next three refusals.
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Output planar(8, 8, 3, 3);
    planar.d.planar = 1;
    EXPECT_EQ(kro->ReadImageRect(path.c_str(), &x0, &y0, &x1, &y1, &planar.d, 1), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    Output narrow(8, 8, 3, 2); // a pixel stride shorter than three channels
    EXPECT_EQ(kro->ReadImageRect(path.c_str(), &x0, &y0, &x1, &y1, &narrow.d, 0), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    // An output rectangle past the buffer.
    Output out(8, 8, 3, 3);
    // Corners are inclusive, so in an 8 x 8 buffer column 8 is one too far while row 7 is the last
    // good one.
    int32_t ox0 = 0, oy0 = 0, ox1 = 8, oy1 = 7;
    EXPECT_EQ(kro->ReadImageRectScaled(path.c_str(), &x0, &y0, &x1, &y1, &out.d, &ox0, &oy0, &ox1,
                                       &oy1, 0),
              1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    std::string missing = kro.Folder() / "missing.tif";
    EXPECT_EQ(kro->ReadImageRect(missing.c_str(), &x0, &y0, &x1, &y1, &out.d, 1), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorFileOpen);
}

// Counts the entries of the descriptor folder Linux keeps for the process. The iterator holds a
// descriptor of its own while it lists them, so the number means something only when compared with
// another count taken the same way.
size_t OpenDescriptors() {
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                std::filesystem::directory_iterator()));
}

// Plug-in formats read only named files, and no module ships: each read refuses with 35, and
// the stream it opened to identify the file is closed again.
TEST(ImageRegion, FormatsWithoutDriverLeaveNoDescriptorOpen) {
    TestInstance kro;
    // Each file is 16 bytes, a signature and zeros, with no image behind it. The zeros are built
    // by count because a literal turned into a string stops at its first zero byte.
    const std::pair<const char*, std::string> files[] = {
        {"bmp", std::string("BM") + std::string(14, '\0')},
        {"flashpix", std::string("\xD0\xCF\x11\xE0") + std::string(12, '\0')},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        std::string path = kro.Folder() / name;
        // The temporary stream closes at the end of this statement, so the bytes are written and
        // its descriptor is gone before the count is taken.
        std::ofstream(path, std::ios::binary) << bytes;
        const size_t before = OpenDescriptors();
        // Ten calls of each kind: call % 3 is the mode 0 or 1 of ReadImageRect, and 2 selects
        // ReadImageRectScaled. One descriptor lost per call would raise the count by 30.
        for (int32_t call = 0; call < 30; ++call) {
            Output out(4, 4, 3, 3);
            int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, ox0 = 0, oy0 = 0, ox1 = 3, oy1 = 3;
            const int32_t answer =
                call % 3 == 2
                    ? kro->ReadImageRectScaled(path.c_str(), &x0, &y0, &x1, &y1, &out.d, &ox0, &oy0,
                                               &ox1, &oy1, 0)
                    : kro->ReadImageRect(path.c_str(), &x0, &y0, &x1, &y1, &out.d, call % 3);
            ASSERT_EQ(answer, 1);
            ASSERT_EQ(kro->GetLastError(), kKroErrorNoFormatDriver);
        }
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

// The same resampling Filter over the whole rectangle in one block.
FilterRun OneRun(TestInstance& kro, const std::vector<uint8_t>& region, int32_t w, int32_t h,
                 int32_t n, float resolution, const float targets[2]) {
    // Source resolutions first, then the targets, each as x and y.
    float res[4] = {resolution, resolution, targets[0], targets[1]};
    kroobject filter{};
    EXPECT_EQ(kro311::Create(*kro, kFilterTypeId, &filter, kFilterTypeKey, kKroFilterResample,
                             kFilterSampleTypeKey, 1, kFilterSampleResolutionsKey, 4, res),
              0);
    ImageBufferDescriptor in{};
    in.fullWidth = w;
    in.fullHeight = h;
    in.channelCount = n;
    in.channel[0] = {nullptr, const_cast<uint8_t*>(region.data()), 8, n, n * w};
    for (int32_t c = 0; c < n; ++c)
        in.channelOffset[c] = c;
    in.xResolution = in.yResolution = resolution;
    in.colorSpace = color_space::kRGB;
    FilterRun run = RunWholeImage(&filter, in);
    kro->DestroyObject(&filter);
    return run;
}

TEST(ImageRegion, ResampledReadMatchesOneRunOfTheFilter) {
    TestInstance kro;
    // 16 bits, so the rectangle is the high bytes; tall enough for several blocks of rows.
    const WriteCase c = {"rgb16", color_space::kRGB, 3, 16, 0, 2, 260, 300};
    std::vector<uint8_t> rows = KnownRows(c);
    std::string path = kro.Folder() / "rgb16.tif";
    WriteLibtiffReference(path, c, rows);
    struct Run {
        int32_t x0, y0, x1, y1, ow, oh;
    };
    // The first shrinks 240 x 260 to 80 x 60, the second enlarges the whole 260 x 300 to 400 x
    // 500, and the third takes a single column, 1 x 196, to 3 x 40.
    const Run runs[] = {
        {10, 20, 249, 279, 80, 60}, {0, 0, 259, 299, 400, 500}, {5, 5, 5, 200, 3, 40}};
    for (const Run& r : runs) {
        SCOPED_TRACE(std::to_string(r.ow) + "x" + std::to_string(r.oh));
        int32_t w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        // Filled row by row, pixel by pixel, channel by channel without gaps, which is the layout
        // OneRun describes with strides n and n * w.
        std::vector<uint8_t> region;
        for (int32_t y = r.y0; y <= r.y1; ++y)
            for (int32_t x = r.x0; x <= r.x1; ++x)
                for (int32_t ch = 0; ch < 3; ++ch)
                    region.push_back(uint8_t(Known(c, rows, x, y, ch) >> 8));
        // The file's resolution: libtiff's reference says none, which reads as 72.
        float targets[2] = {
            w > 1 ? float(r.ow - 1) / float(w - 1) * 72.0f : float(r.ow) / float(w) * 72.0f,
            h > 1 ? float(r.oh - 1) / float(h - 1) * 72.0f : float(r.oh) / float(h) * 72.0f};
        // The targets scale by the intervals between pixels, not by the pixels: 240 columns to 80
        // give 79 / 239 * 72 = 23.8. A single column has no interval and would divide by zero, so
        // it uses the plain ratio, 3 / 1 * 72 = 216.
        FilterRun want = OneRun(kro, region, w, h, 3, 72.0f, targets);
        int32_t sw = want.width, sh = want.height;
        // The filter's own size is the buffer's, within a pixel of rounding.
        EXPECT_LE(std::abs(sw - r.ow), w > 1 ? 1 : 2);
        EXPECT_LE(std::abs(sh - r.oh), 1);
        Output out(r.ow, r.oh, 3, 3);
        int32_t x0 = r.x0, y0 = r.y0, x1 = r.x1, y1 = r.y1;
        ASSERT_EQ(kro->ReadImageRect(path.c_str(), &x0, &y0, &x1, &y1, &out.d, 0), 0);
        // Where the Filter's result is smaller than the buffer, the read must leave the fill;
        // where it is larger, the surplus is not compared.
        for (int32_t y = 0; y < r.oh; ++y) {
            for (int32_t x = 0; x < r.ow; ++x) {
                for (int32_t ch = 0; ch < 3; ++ch) {
                    uint32_t expected = x < sw && y < sh
                                            ? want.bytes[size_t(y) * want.lineStride + 3 * x + ch]
                                            : 0xEE;
                    ASSERT_EQ(out.At(x, y, ch), expected) << x << "," << y;
                }
            }
        }
    }
}

} // namespace
} // namespace kro::test

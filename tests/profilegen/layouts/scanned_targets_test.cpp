// Scanned targets without an outside tool: images in memory, the "II"/"MM" rule, window lines,
// the geometry refusals, a scan of a format without a driver, and the printer measurement Table
// stamped from scanned sheets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kro311/profilegen/layouts/scanned_targets.h"
#include "tests/profilegen/layouts/target_layout_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;

// Paints a small chart with known values, has it read back as a scan and compares the result patch
// by patch. ScanValue gives both the painted pixels and the expected numbers, so a change there
// moves both sides together. Tests on files write raw bytes with WriteRaw and describe them with
// RawGeometry, while the in-memory test passes an image descriptor and no path. Refusals are
// checked by error code and, in several tests, also by the cause, since different causes share one
// code. The last test joins two such charts with a target list into one table.
constexpr int32_t kScanColumns = 3, kScanRows = 2, kScanSide = 16;
constexpr int32_t kScanWidth = kScanColumns * kScanSide, kScanHeight = kScanRows * kScanSide;

// The largest value is 20 + 150 + 14 = 184, so nothing wraps in eight bits. Patches are 30 apart
// and channels spread over only 14, so all 18 values differ and a swapped patch or channel shows
// up.
uint8_t ScanValue(int32_t patch, int32_t c) {
    return uint8_t(20 + 30 * patch + 7 * c);
}

// RGB pixels of the chart, line after line; a one-pixel dark frame around each patch lies
// outside every default window.
std::vector<uint8_t> ScanChartPixels() {
    std::vector<uint8_t> pixels(size_t(kScanWidth) * kScanHeight * 3);
    for (int32_t y = 0; y < kScanHeight; ++y)
        for (int32_t x = 0; x < kScanWidth; ++x) {
            // Patches are numbered along the rows: pixel (20, 17) is in row 1, column 1, which
            // gives 1 x 3 + 1 = 4.
            const int32_t patch = (y / kScanSide) * kScanColumns + x / kScanSide;
            // Only the first column and first row of each cell are dark; the next cell's line
            // closes the other two sides. The smallest patch value is 20, so a window that took in
            // a dark pixel would give a mean that is too low.
            const bool frame = x % kScanSide == 0 || y % kScanSide == 0;
            for (int32_t c = 0; c < 3; ++c)
                pixels[(size_t(y) * kScanWidth + size_t(x)) * 3 + size_t(c)] =
                    frame ? 0 : ScanValue(patch, c);
        }
    return pixels;
}

class ScannedTargetsTest : public test::TargetLayoutTest {
  protected:
    std::string WriteRaw(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = root_.Path() + name;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before a test opens it by the returned path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // Window sizes and corner points stay zero, which selects the default windows, and the image
    // pointer stays null, so the pixels come from the path.
    static ScanGeometry RawGeometry() {
        ScanGeometry g{};
        g.width = kScanWidth;
        g.height = kScanHeight;
        g.columns = kScanColumns;
        g.rows = kScanRows;
        return g;
    }
};

TEST_F(ScannedTargetsTest, InMemoryImagesOfEightAndSixteenBits) {
    const std::vector<uint8_t> pixels = ScanChartPixels();
    for (int32_t bits : {8, 16}) {
        std::vector<uint8_t> data(pixels.size() * size_t(bits / 8));
        for (size_t i = 0; i < pixels.size(); ++i) {
            if (bits == 8) {
                data[i] = pixels[i];
            } else {
                // Multiplying by 257 maps 255 to 65535 exactly. The results are still expected on
                // the eight-bit scale, so 20 is stored as 5140 and has to come back as 20.
                const auto v = uint16_t(pixels[i] * 257);
                // The bytes are copied in the machine's own order, and the copy needs no alignment
                // of the byte buffer.
                std::memcpy(&data[2 * i], &v, 2);
            }
        }
        ImageBufferDescriptor image{};
        image.fullWidth = image.regionWidth = kScanWidth;
        image.fullHeight = image.regionHeight = kScanHeight;
        image.channelCount = 3;
        // Strides are in bytes: 3 per pixel and 144 per line at eight bits, 6 and 288 at sixteen.
        // The channel offsets below follow the same rule, 0, 1, 2 or 0, 2, 4.
        image.channel[0] = {nullptr, data.data(), bits, 3 * bits / 8, kScanWidth * 3 * bits / 8};
        for (int32_t c = 0; c < 3; ++c)
            image.channelOffset[c] = c * bits / 8;
        ScanGeometry g{};
        g.columns = kScanColumns;
        g.rows = kScanRows;
        g.windowWidth = g.windowHeight = 8;
        // A stays at (0, 0), B is the last pixel of the top line and C the first pixel of the
        // bottom line. Width and height are left at zero because the descriptor carries them.
        g.b = {kScanWidth - 1, 0};
        g.c = {0, kScanHeight - 1};
        g.image = &image;
        test::Handle result(kro_.get());
        ASSERT_EQ(Run([&] { ReadScannedTarget(library_, &result.object, nullptr, &g); }), 0)
            << LastError();
        const TableData& t = *TableDataOf(&result.object);
        for (int32_t p = 0; p < kScanColumns * kScanRows; ++p)
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_FLOAT_EQ(t.responseArrays[c][p], ScanValue(p, c)) << bits << " " << p;
        // A window that leaves the image is refused.
        g.a = {-20, 0};
        EXPECT_EQ(Run([&] { ReadScannedTarget(library_, &result.object, nullptr, &g); }), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        // The same error code stands for many geometry faults, so the cause is what ties this
        // refusal to the window.
        EXPECT_EQ(LastCause(), Refusal::kScanPatchesWindowOutside) << RefusalName(LastCause());
    }
}

TEST_F(ScannedTargetsTest, RawScansAverageTheDefaultWindows) {
    test::Handle result(kro_.get());
    ScanGeometry g = RawGeometry();
    const std::string path = WriteRaw("chart.raw", ScanChartPixels());
    ASSERT_EQ(Run([&] { ReadScannedTarget(library_, &result.object, path.c_str(), &g); }), 0)
        << LastError();
    const TableData& t = *TableDataOf(&result.object);
    for (int32_t p = 0; p < kScanColumns * kScanRows; ++p)
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(t.responseArrays[c][p], ScanValue(p, c)) << p;
}

TEST_F(ScannedTargetsTest, ARawScanThatStartsLikeATiffIsReadAsAnImageFile) {
    std::vector<uint8_t> pixels = ScanChartPixels();
    // These two bytes are the only difference from the raw scan that is read without error, so the
    // refusal can come only from how the file starts.
    pixels[0] = 'I';
    pixels[1] = 'I';
    const std::string path = WriteRaw("looks_like_tiff.raw", pixels);
    test::Handle result(kro_.get());
    ScanGeometry g = RawGeometry();
    EXPECT_EQ(Run([&] { ReadScannedTarget(library_, &result.object, path.c_str(), &g); }), 1);
    EXPECT_NE(LastError(), 0);
}

// A scan that starts "II" and identifies as PICT: no module reads it, so each read refuses with
// 35, and the stream opened to identify it is closed again.
TEST_F(ScannedTargetsTest, AScanOfAFormatWithoutDriverLeavesNoDescriptorOpen) {
    std::vector<uint8_t> bytes(600, 0);
    bytes[0] = 'I';
    bytes[1] = 'I';
    bytes[530] = 0x11; // the picture version opcode after the preamble and frame
    bytes[531] = 0x01;
    const std::string path = WriteRaw("pict.raw", bytes);
    // The directory iterator holds a descriptor of its own while it counts, but it does so in both
    // counts and cancels out. The path exists only on Linux.
    auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = descriptors();
    // One descriptor left open per call would add up to twenty. The handle is released in each
    // round, so it cannot hide or cause a difference.
    for (int32_t call = 0; call < 20; ++call) {
        test::Handle result(kro_.get());
        ScanGeometry g = RawGeometry();
        ASSERT_EQ(Run([&] { ReadScannedTarget(library_, &result.object, path.c_str(), &g); }), 1);
        ASSERT_EQ(LastError(), kKroErrorNoFormatDriver);
    }
    EXPECT_EQ(descriptors(), before);
}

TEST_F(ScannedTargetsTest, GeometryRefusals) {
    // The initializers go by position: width, height, columns, rows, two window sizes, then the
    // corner points from A on, and the image pointer last. Reordering the fields of ScanGeometry
    // would quietly change what the cases test. In the turned case B lies straight below A and C
    // to its right.
    struct Case {
        const char* what;
        ScanGeometry geometry;
    } cases[] = {
        {"no columns", {kScanWidth, kScanHeight, 0, kScanRows, 0, 0, {}, {}, {}, {}, {}, nullptr}},
        {"no width", {0, kScanHeight, kScanColumns, kScanRows, 0, 0, {}, {}, {}, {}, {}, nullptr}},
        {"B on A",
         {kScanWidth,
          kScanHeight,
          kScanColumns,
          kScanRows,
          0,
          0,
          {5, 5},
          {5, 5},
          {0, 9},
          {9, 9},
          {},
          nullptr}},
        {"a quarter-turned target",
         {kScanWidth,
          kScanHeight,
          kScanColumns,
          kScanRows,
          0,
          0,
          {0, 0},
          {0, kScanHeight},
          {kScanWidth, 0},
          {kScanWidth, kScanHeight},
          {},
          nullptr}},
        {"windows that get no pixel",
         {kScanWidth, kScanHeight, kScanColumns, kScanRows, -1, -1, {}, {}, {}, {}, {}, nullptr}},
    };
    // The file itself is the readable chart, so only the geometry can cause the refusals.
    const std::string path = WriteRaw("refused.raw", ScanChartPixels());
    for (Case& c : cases) {
        test::Handle result(kro_.get());
        EXPECT_EQ(
            Run([&] { ReadScannedTarget(library_, &result.object, path.c_str(), &c.geometry); }), 1)
            << c.what;
        EXPECT_EQ(LastError(), kKroErrorBadArgument) << c.what;
    }
}

TEST_F(ScannedTargetsTest, APixelOnAWindowLineIsInside) {
    // Both lines belong to the window, so lines at 2 and 6 take in the five columns 2 to 6.
    const ScanLine left = LineThrough(2, 0, 2, 10), right = LineThrough(6, 0, 6, 10);
    EXPECT_TRUE(PointBetweenLines(2, 5, left, right));
    EXPECT_TRUE(PointBetweenLines(6, 5, left, right));
    EXPECT_TRUE(PointBetweenLines(4, 5, left, right));
    EXPECT_FALSE(PointBetweenLines(7, 5, left, right));
    EXPECT_FALSE(PointBetweenLines(1, 5, left, right));
}

TEST_F(ScannedTargetsTest, PrinterTablesFromTwoScannedSheets) {
    // Two sheets of 3 x 2 patches; the layout's entries run over both.
    std::vector<test::ListPatch> patches;
    // The first device value repeats on both sheets and the second is the sheet number, so entry i
    // and entry i + 6 differ only in the sheet and the scanned colors.
    for (uint8_t sheet = 0; sheet < 2; ++sheet)
        for (int32_t p = 0; p < kScanColumns * kScanRows; ++p)
            patches.push_back({sheet,
                               uint8_t(p % kScanColumns),
                               uint8_t(p / kScanColumns),
                               {float(10 * p), float(sheet), 0, 0},
                               {50, 0, 0}});
    test::Handle layout(kro_.get()), result(kro_.get());
    MakeList(&layout.object, cs::kCMYK, 4, patches, {2, kScanColumns, kScanRows});
    std::vector<uint8_t> second = ScanChartPixels();
    // Inverting the second sheet gives each patch a different value there, so reading the same
    // scan twice would fail.
    for (uint8_t& b : second)
        b = uint8_t(255 - b);
    const std::string sheet0 = WriteRaw("sheet0.raw", ScanChartPixels());
    const std::string sheet1 = WriteRaw("sheet1.raw", second);
    const char* names[2] = {sheet0.c_str(), sheet1.c_str()};
    // One width and height pair for each sheet, in the order of the names.
    const int32_t sizes[4] = {kScanWidth, kScanHeight, kScanWidth, kScanHeight};
    ASSERT_EQ(
        Run([&] { CreateStampedResultObject(&layout.object, &result.object, 2, names, sizes); }), 0)
        << LastError();
    const TableData& t = *TableDataOf(&result.object);
    ASSERT_EQ(t.arraylength, 12);
    EXPECT_EQ(t.info.stimulusCodes[kColorInfoSpaceCode], cs::kCMYK);
    EXPECT_EQ(t.info.responseCodes[kColorInfoClassCode], device_class::kScanner);
    for (int32_t i = 0; i < 12; ++i) {
        // For entry 8 the patch is 2 on the second sheet: the stimulus is 20 and the response 255
        // - (20 + 60 + 7) = 168.
        const int32_t p = i % 6;
        EXPECT_EQ(t.stimulusArrays[0][i], float(10 * p));
        const float expected = i < 6 ? ScanValue(p, 1) : float(255 - ScanValue(p, 1));
        EXPECT_FLOAT_EQ(t.responseArrays[1][i], expected) << i;
    }
    // One sheet for a layout of two, a missing name, and 21 sheets.
    EXPECT_EQ(
        Run([&] { CreateStampedResultObject(&layout.object, &result.object, 1, names, sizes); }),
        1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // Entries 6 to 11 name sheet 1, which does not exist when only one scan is given.
    EXPECT_EQ(LastCause(), Refusal::kScanSheetsPatchPastSheets) << RefusalName(LastCause());
    const char* missing[2] = {sheet0.c_str(), nullptr};
    EXPECT_EQ(
        Run([&] { CreateStampedResultObject(&layout.object, &result.object, 2, missing, sizes); }),
        1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(LastCause(), Refusal::kScanSheetsUnnamedSheet) << RefusalName(LastCause());
    EXPECT_EQ(
        Run([&] { CreateStampedResultObject(&layout.object, &result.object, 2, names, nullptr); }),
        1);
    EXPECT_EQ(LastCause(), Refusal::kScanSheetsNoNamesOrSizes) << RefusalName(LastCause());
    EXPECT_EQ(
        Run([&] { CreateStampedResultObject(&layout.object, &result.object, 0, names, sizes); }),
        1);
    EXPECT_EQ(LastCause(), Refusal::kScanSheetsNone) << RefusalName(LastCause());
    // The arrays hold two names and four sizes, so the count has to be refused before they are
    // read that far.
    EXPECT_EQ(
        Run([&] { CreateStampedResultObject(&layout.object, &result.object, 21, names, sizes); }),
        1);
    EXPECT_EQ(LastError(), kKroErrorOutOfRange);
}

} // namespace
} // namespace kro

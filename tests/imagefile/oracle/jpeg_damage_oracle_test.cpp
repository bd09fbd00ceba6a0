// Damaged JPEG files against djpeg: every file djpeg decodes only with its warning status is
// refused with the damaged-file code at the first row the decoder could not decode, and the
// rows served before it are the ones the intact file holds.
#include <algorithm>
#include <random>

#include "../imagefile_support.h"
#include "../pnm_file.h"
#include "tests/core/file_contents.h"
#include "tests/core/temp_folder.h"
#include "tests/imagefile/jpeg/jpeg_support.h"

namespace kro::test {
namespace {

// Where a top-down read of one row at a time stopped, and the rows it was served.
struct RowRead {
    int32_t height = 0;
    int32_t failedRow = -1; // -1: every row read
    int32_t code = 0;
    std::vector<uint8_t> rows;
};

RowRead ReadRowsDown(const std::string& path, int32_t rowLimit) {
    RowRead result;
    LibraryContext context{};
    ImageFile file{};
    ImageBufferDescriptor d{};
    if (!RunInFrame(&context,
                    [&] { OpenImageFileForReading(path.c_str(), &d, &file, 5, &context); })) {
        result.failedRow = 0;
        result.code = ContextErrorCode(&context);
        return result;
    }
    result.height = d.fullHeight;
    const auto rowBytes = size_t(d.channel[0].lineStride);
    std::vector<uint8_t> row(rowBytes);
    ImageBufferDescriptor lines = d;
    lines.channel[0].data = row.data();
    lines.regionHeight = 1;
    for (int32_t y = 0; y < std::min(d.fullHeight, rowLimit); ++y) {
        lines.regionY = y;
        if (ReadImageFileLines(&file, &lines, &context) != 0) {
            result.failedRow = y;
            result.code = ContextErrorCode(&context);
            break;
        }
        result.rows.insert(result.rows.end(), row.begin(), row.end());
    }
    if (CloseImageFileAfterReading(&file, &d, &context) != 0 && result.code == 0)
        result.code = ContextErrorCode(&context);
    return result;
}

size_t ScanStart(const std::vector<uint8_t>& bytes) {
    for (size_t at = 2; at + 4 <= bytes.size(); ++at)
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xDA)
            return at + 2 + (size_t(bytes[at + 2]) << 8 | bytes[at + 3]);
    return bytes.size();
}

// The damages, each from a cjpeg file of the noisy image.
std::vector<uint8_t> CutWithEnd(std::vector<uint8_t> bytes) {
    bytes.resize(bytes.size() / 2);
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

std::vector<uint8_t> CorruptScanBytes(std::vector<uint8_t> bytes) {
    const size_t at = ScanStart(bytes) + (bytes.size() - ScanStart(bytes)) / 3;
    std::mt19937 random(1);
    // No 0xFF, which would make a marker of the damage.
    for (size_t k = 0; k < 16; ++k)
        bytes[at + k] = uint8_t(random() % 255);
    return bytes;
}

std::vector<uint8_t> WithoutTenthRestart(std::vector<uint8_t> bytes) {
    int32_t seen = 0;
    for (size_t at = ScanStart(bytes); at + 1 < bytes.size(); ++at) {
        if (bytes[at] != 0xFF || bytes[at + 1] < 0xD0 || bytes[at + 1] > 0xD7) continue;
        if (++seen == 10) {
            bytes.erase(bytes.begin() + long(at), bytes.begin() + long(at) + 2);
            break;
        }
    }
    return bytes;
}

std::vector<uint8_t> FourTimesTaller(std::vector<uint8_t> bytes) {
    return WithDeclaredSize(std::move(bytes), 16, 64);
}

// A few hundred bytes: the frame of a 65315 x 65023 image, forty bytes of scan, the end.
std::vector<uint8_t> Giant(std::vector<uint8_t> bytes) {
    bytes = WithDeclaredSize(std::move(bytes), 65315, 65023);
    bytes.resize(ScanStart(bytes) + 40);
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

struct DamageRow {
    const char* name;
    int32_t width, height;
    const char* cjpegOptions;
    std::vector<uint8_t> (*damage)(std::vector<uint8_t>);
    bool giant = false; // djpeg decodes a crop of its first rows
};

TEST(JpegDamageOracle, FilesDjpegWarnsAboutAreRefusedWhereTheDamageStarts) {
    if (!HaveTools({"cjpeg", "djpeg"})) GTEST_SKIP() << "libjpeg tools missing";
    TempFolder folder;
    const DamageRow rows[] = {
        {"cut at half, ended with EOI", 640, 480, "-quality 75", CutWithEnd},
        {"16 corrupt scan bytes", 640, 480, "-quality 75 -restart 1", CorruptScanBytes},
        {"a restart marker missing", 640, 480, "-quality 75 -restart 1", WithoutTenthRestart},
        {"a header of more rows than the data", 16, 16, "-quality 75", FourTimesTaller},
        {"a giant header over forty bytes", 16, 16, "-grayscale -quality 75", Giant, true},
    };
    for (const DamageRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string base = folder / "base.ppm";
        const std::string intact = folder / "intact.jpg";
        const std::string damaged = folder / "damaged.jpg";
        Pnm pnm{'6', row.width, row.height, {}};
        std::mt19937 random(7);
        pnm.data.resize(size_t(RowBytesOf(pnm) * row.height));
        for (size_t i = 0; i < pnm.data.size(); ++i)
            pnm.data[i] = uint8_t((i / 3 % 640) * 255 / 640 / 2 + random() % 64);
        WritePnm(base, pnm);
        ASSERT_EQ(RunTool(std::string("cjpeg ") + row.cjpegOptions + " " + base + " > " + intact),
                  0);
        WriteFileBytes(damaged, row.damage(FileBytes(intact)));
        // The oracle: djpeg decodes each only with its warning status (a crop of its first
        // rows keeps the giant's output small).
        const std::string crop = row.giant ? "-crop 16x16+0+0 " : "";
        EXPECT_EQ(RunTool("djpeg " + crop + damaged + " > " + (folder / "out.pnm")) >> 8, 2);

        const RowRead ours = ReadRowsDown(damaged, 4096);
        ASSERT_GE(ours.failedRow, 0) << "read whole with success";
        EXPECT_EQ(ours.code, kKroErrorReadPastEnd);
        EXPECT_LT(ours.failedRow, std::min(ours.height, 4096));
        // What was served before the refusal is the intact file's, row for row.
        const RowRead whole = ReadRowsDown(intact, ours.failedRow);
        ASSERT_EQ(whole.code, 0);
        ASSERT_EQ(whole.rows.size(), ours.rows.size());
        EXPECT_TRUE(whole.rows == ours.rows);
        std::printf("  %-40s refused at row %d of %d\n", row.name, ours.failedRow, ours.height);
    }
}

} // namespace
} // namespace kro::test

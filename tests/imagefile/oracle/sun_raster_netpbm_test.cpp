// Sun raster files against netpbm: what pnmtorast writes reads as its PNM, and what we write
// rasttopnm reads back equal, odd widths and 1 bit included.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "../../core/file_contents.h"
#include "../../core/temp_folder.h"
#include "../imagefile_support.h"
#include "../pnm_file.h"
#include "kro311/core/image/color_space.h"

namespace kro::test {
namespace {

// Noisy enough that a colour image keeps more than 256 colours (pnmtorast then writes 24 bits).
Pnm MakePnm(char kind, int32_t width, int32_t height) {
    Pnm pnm{kind, width, height, {}};
    std::mt19937 random(uint32_t(kind * 100 + width));
    pnm.data.resize(size_t(RowBytesOf(pnm) * height));
    for (auto& b : pnm.data)
        b = uint8_t(random());
    if (kind == '4') {
        // Bits past the width are zero in a PBM row.
        int64_t rowBytes = RowBytesOf(pnm);
        for (int32_t y = 0; y < height; ++y) {
            int spare = int(rowBytes * 8 - width);
            pnm.data[size_t(y * rowBytes + rowBytes - 1)] &= uint8_t(0xFF << spare);
        }
    }
    return pnm;
}

// Writes the PNM's samples as a Sun raster file through the front end, described in the
// colour space and polarity given (a PBM's set bit is ink), with `channels` samples a pixel when
// not 0.
int32_t WriteSunRaster(const std::string& path, const Pnm& pnm, uint32_t colorSpace = 0,
                       int32_t subtractive = -1, int32_t channels = 0) {
    LibraryContext context{};
    kroobject library{};
    library.context = &context;
    ImageBufferDescriptor d{};
    d.fullWidth = pnm.width;
    d.fullHeight = pnm.height;
    d.channelCount = channels != 0 ? channels : ChannelsOf(pnm.kind);
    d.colorSpace = colorSpace;
    d.subtractive = subtractive >= 0 ? subtractive : pnm.kind == '4' ? 1 : 0;
    d.planar = pnm.kind == '4' ? 1 : 0;
    int64_t rowBytes = RowBytesOf(pnm);
    d.channel[0].bits = pnm.kind == '4' ? 1 : 8;
    d.channel[0].pixelStride = pnm.kind == '4' ? 0 : d.channelCount;
    d.channel[0].lineStride = int32_t(rowBytes);
    for (int32_t c = 0; c < d.channelCount; ++c)
        d.channelOffset[c] = c;
    ImageFile file{};
    if (OpenImageFileForWriting(path.c_str(), &d, &file, 2, &context) != 0)
        return ContextErrorCode(&context);
    ImageBufferDescriptor lines = d;
    std::vector<uint8_t> data = pnm.data;
    lines.channel[0].data = data.data();
    lines.regionHeight = pnm.height;
    if (WriteImageFileLines(&library, &file, &lines) != 0) return ContextErrorCode(&context);
    if (CloseImageFileAfterWriting(&file, &d, &context) != 0) return ContextErrorCode(&context);
    return 0;
}

TEST(SunRasterNetpbm, PnmtorastOutputReadsAsItsPnm) {
    if (!HaveTool("pnmtorast")) GTEST_SKIP() << "netpbm not installed";
    TempFolder folder;
    // pnmtorast of this netpbm writes 1-bit images as all white, so 1 bit is tested the other
    // way round only.
    // Colour images need more than 256 colours, else pnmtorast writes a colour map (17 here).
    const std::pair<char, std::vector<int32_t>> cases[] = {{'5', {1, 5, 16, 33}},
                                                           {'6', {31, 33, 45}}};
    for (const auto& [kind, widths] : cases) {
        for (int32_t width : widths) {
            Pnm pnm = MakePnm(kind, width, 9);
            WritePnm(folder / "in.pnm", pnm);
            ASSERT_EQ(RunTool("pnmtorast -standard " + (folder / "in.pnm") + " > " +
                              (folder / "out.ras")),
                      0);
            Samples read;
            ImageBufferDescriptor d{};
            ASSERT_EQ(ReadImage(folder / "out.ras", 2, &read, &d, 0, {8, 0, 3, 1, 2, 7, 4, 6, 5}),
                      0)
                << kind << " " << width;
            EXPECT_EQ(read, SamplesOf(pnm)) << kind << " " << width;
        }
    }
}

TEST(SunRasterNetpbm, RasttopnmReadsWhatWeWrite) {
    if (!HaveTool("rasttopnm")) GTEST_SKIP() << "netpbm not installed";
    TempFolder folder;
    for (char kind : {'4', '5', '6'}) {
        for (int32_t width : {1, 5, 13, 16}) {
            Pnm pnm = MakePnm(kind, width, 7);
            ASSERT_EQ(WriteSunRaster(folder / "ours.ras", pnm), 0);
            ASSERT_EQ(RunTool("rasttopnm " + (folder / "ours.ras") + " > " + (folder / "back.pnm")),
                      0);
            Pnm back = ReadPnm(folder / "back.pnm");
            EXPECT_EQ(SamplesOf(back), SamplesOf(pnm)) << kind << " " << width;
            // Reading our own file gives the samples too.
            Samples read;
            ImageBufferDescriptor d{};
            ASSERT_EQ(ReadImage(folder / "ours.ras", 2, &read, &d, 1), 0);
            EXPECT_EQ(read, SamplesOf(pnm));
        }
    }
}

// The samples as the other polarity: 255 - v, or the other bit.
Samples Inverted(Samples s, char kind) {
    for (auto& v : s.values)
        v = kind == '4' ? 1 - v : 255 - v;
    return s;
}

struct SunWriteRow {
    const char* name;
    char kind;
    uint32_t colorSpace;
    int32_t subtractive;
    int32_t channels; // 0: as the PNM
    int32_t code;     // what the open answers
    bool inverted;    // rasttopnm reads the other polarity of our samples
};

// Samples described as ink or as light come out of rasttopnm as light, and colour spaces the
// format has no place for are refused before a file is made.
TEST(SunRasterNetpbm, RasttopnmReadsEverySpaceAndPolarityAsLight) {
    if (!HaveTool("rasttopnm")) GTEST_SKIP() << "netpbm not installed";
    TempFolder folder;
    namespace cs = color_space;
    const SunWriteRow rows[] = {
        {"grey light", '5', cs::kGray, 0, 0, 0, false},
        {"grey ink", '5', cs::kGray, 1, 0, 0, true},
        {"bilevel ink", '4', cs::kBW, 1, 0, 0, false},
        {"bilevel light", '4', cs::kBW, 0, 0, 0, true},
        {"rgb", '6', cs::kRGB, 0, 0, 0, false},
        {"cmyk", '5', cs::kCMYK, 1, 4, kKroErrorLayoutUnsupported, false},
        {"lab", '6', cs::kLab, 0, 0, kKroErrorLayoutUnsupported, false},
        {"six inks", '5', cs::kHexaChrome, 1, 6, kKroErrorLayoutUnsupported, false},
    };
    for (const SunWriteRow& row : rows) {
        SCOPED_TRACE(row.name);
        Pnm pnm = MakePnm(row.kind, 13, 5);
        int32_t channels = row.channels != 0 ? row.channels : ChannelsOf(row.kind);
        if (channels != ChannelsOf(row.kind)) pnm.data.resize(size_t(13 * 5 * channels));
        std::string ours = folder / "ours.ras";
        std::filesystem::remove(ours);
        ASSERT_EQ(WriteSunRaster(ours, pnm, row.colorSpace, row.subtractive, row.channels),
                  row.code);
        if (row.code != 0) {
            EXPECT_FALSE(std::filesystem::exists(ours));
            continue;
        }
        ASSERT_EQ(RunTool("rasttopnm " + ours + " > " + (folder / "back.pnm")), 0);
        Samples expect = SamplesOf(pnm);
        if (row.inverted) expect = Inverted(expect, row.kind);
        EXPECT_EQ(SamplesOf(ReadPnm(folder / "back.pnm")), expect);
    }
}

struct SunReadRow {
    const char* name;
    char kind;
    size_t dropBytes;     // bytes cut off the end of the peer's file
    uint32_t patchHeight; // a header height put in; 0 keeps the peer's
    int32_t code;
};

// pnmtorast's files read as their PNM, and a file that cannot hold the image its header
// describes is refused at the open, not half read.
TEST(SunRasterNetpbm, PnmtorastFilesReadWholeOrNotAtAll) {
    if (!HaveTool("pnmtorast")) GTEST_SKIP() << "netpbm not installed";
    TempFolder folder;
    const SunReadRow rows[] = {
        {"grey", '5', 0, 0, 0},
        {"rgb", '6', 0, 0, 0},
        {"grey without its last rows", '5', 100, 0, kKroErrorReadPastEnd},
        {"rgb one byte short", '6', 1, 0, kKroErrorReadPastEnd},
        {"a height the file does not hold", '5', 0, 30000, kKroErrorReadPastEnd},
    };
    for (const SunReadRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Wide enough for more than 256 colours: pnmtorast then writes no colour map.
        Pnm pnm = MakePnm(row.kind, 31, 9);
        WritePnm(folder / "in.pnm", pnm);
        std::string ras = folder / "peer.ras";
        ASSERT_EQ(RunTool("pnmtorast -standard " + (folder / "in.pnm") + " > " + ras), 0);
        std::vector<uint8_t> bytes = FileBytes(ras);
        ASSERT_GT(bytes.size(), row.dropBytes + 32);
        bytes.resize(bytes.size() - row.dropBytes);
        if (row.patchHeight != 0) {
            for (int i = 0; i < 4; ++i)
                bytes[size_t(8 + i)] = uint8_t(row.patchHeight >> (24 - 8 * i));
        }
        std::ofstream(ras, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        Samples read;
        ImageBufferDescriptor d{};
        ASSERT_EQ(ReadImage(ras, 2, &read, &d, 0), row.code);
        if (row.code == 0) {
            EXPECT_EQ(read, SamplesOf(pnm));
        }
    }
}

// ImageMagick writes type 3 files, whose pixels are red, green, blue (and a leading alpha byte
// at 32 bits, read as the pad it stands in): they read as the image given to it and as
// rasttopnm reads them.
TEST(SunRasterNetpbm, ImageMagickTypeThreeFilesReadAsRasttopnmReadsThem) {
    if (!HaveTools({"convert", "rasttopnm"})) GTEST_SKIP() << "ImageMagick or netpbm not installed";
    TempFolder folder;
    const Pnm pnm = MakePnm('6', 31, 9);
    WritePnm(folder / "in.pnm", pnm);
    for (const char* alpha : {"", " -alpha on -channel A -evaluate set 50%"}) {
        SCOPED_TRACE(*alpha != 0 ? "32 bits" : "24 bits");
        const std::string ras = folder / "magick.ras";
        ASSERT_EQ(RunTool("convert " + (folder / "in.pnm") + alpha + " " + ras), 0);
        const std::vector<uint8_t> bytes = FileBytes(ras);
        ASSERT_GT(bytes.size(), 32u);
        EXPECT_EQ(bytes[23], 3) << "not a type 3 file";
        EXPECT_EQ(bytes[15], *alpha != 0 ? 32 : 24);
        ASSERT_EQ(RunTool("rasttopnm " + ras + " > " + (folder / "back.pnm")), 0);
        Samples read;
        ImageBufferDescriptor d{};
        ASSERT_EQ(ReadImage(ras, 2, &read, &d, 0), 0);
        EXPECT_EQ(read, SamplesOf(ReadPnm(folder / "back.pnm")));
        EXPECT_EQ(read, SamplesOf(pnm));
    }
}

} // namespace
} // namespace kro::test

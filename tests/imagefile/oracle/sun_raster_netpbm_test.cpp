// Sun raster files against netpbm: what pnmtorast writes reads as its PNM, and what we write
// rasttopnm reads back equal, odd widths and 1 bit included.
#include <fstream>
#include <random>
#include <sstream>

#include "../../core/temp_folder.h"
#include "../imagefile_support.h"
#include "../pnm_file.h"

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

// Writes the PNM's samples as a Sun raster file through the front end.
int32_t WriteSunRaster(const std::string& path, const Pnm& pnm) {
    LibraryContext context{};
    kroobject library{};
    library.context = &context;
    ImageBufferDescriptor d{};
    d.fullWidth = pnm.width;
    d.fullHeight = pnm.height;
    d.channelCount = ChannelsOf(pnm.kind);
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

} // namespace
} // namespace kro::test

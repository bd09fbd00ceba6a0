// Ghostscript draws the hand-made EPS files that the reader reads: what it renders is what the
// reader gives (grey complemented back from ink amounts, 16-bit samples by their high byte).
// It decides the byte order of 16-bit samples: PostScript reads them high byte first. Its grey
// output may round a level away from the sample.
#include <filesystem>
#include <fstream>

#include "../../core/temp_folder.h"
#include "../imagefile_support.h"
#include "../pnm_file.h"
#include "tests/imagefile/eps/eps_fixtures.h"

namespace kro::test {
namespace {

struct GsCase {
    const char* name;
    int32_t mode; // 1 grey, 3 RGB
    int32_t bits;
    bool hex;
};

class EpsGhostscriptRead : public testing::TestWithParam<GsCase> {};

TEST_P(EpsGhostscriptRead, RenderedPixelsAreTheReadSamples) {
    if (!HaveTool("gs")) GTEST_SKIP() << "Ghostscript not installed";
    const GsCase& c = GetParam();
    EpsRasterSpec spec;
    spec.width = 7;
    spec.height = 5;
    spec.mode = c.mode;
    spec.channels = c.mode == 1 ? 1 : 3;
    spec.bits = c.bits;
    spec.hex = c.hex;
    spec.byPixel = true;
    spec.hexLine = 11;
    spec.drawable = true;
    TempFolder folder;
    std::string eps = folder / "in.eps";
    std::string rendered = folder / "out.pnm";
    SaveText(eps, MakeEpsFile(spec));
    std::string device = c.mode == 1 ? "pgmraw" : "ppmraw";
    ASSERT_EQ(RunTool("gs -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r72 -sDEVICE=" + device +
                      " -sOutputFile=" + rendered + " " + eps),
              0);
    // Ghostscript puts a comment line after the magic number; the netpbm reader takes none.
    std::ifstream in(rendered, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() > 3 && bytes[3] == '#') bytes.erase(3, bytes.find('\n', 3) - 2);
    SaveText(rendered, bytes);
    Samples drawn = SamplesOf(ReadPnm(rendered));
    Samples read;
    ImageBufferDescriptor d{};
    ASSERT_EQ(ReadImage(eps, 3, &read, &d, 0), 0);
    ASSERT_EQ(drawn.width, read.width);
    ASSERT_EQ(drawn.height, read.height);
    ASSERT_EQ(drawn.values.size(), read.values.size());
    for (size_t i = 0; i < read.values.size(); ++i) {
        uint32_t value = read.values[i];
        if (c.mode == 1) value = (c.bits == 16 ? 0xFFFF : 0xFF) - value;
        int32_t expected = c.bits == 16 ? int32_t((value * 255 + 32767) / 65535) : int32_t(value);
        EXPECT_NEAR(int32_t(drawn.values[i]), expected, 1) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EpsGhostscript, EpsGhostscriptRead,
    testing::Values(GsCase{"grey8_binary", 1, 8, false}, GsCase{"grey8_hex", 1, 8, true},
                    GsCase{"grey16_binary", 1, 16, false}, GsCase{"grey16_hex", 1, 16, true},
                    GsCase{"rgb8_binary", 3, 8, false}, GsCase{"rgb16_hex", 3, 16, true}),
    [](const testing::TestParamInfo<GsCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro::test

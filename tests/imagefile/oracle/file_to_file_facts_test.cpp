// Files filtered and resampled into files keep what the input held, as libtiff and ImageMagick
// read it: alpha (TIFF grey and RGB, PSD layers), layers, the embedded profile (TIFF, JPEG, PSD,
// EPS), the orientation (TIFF tag, JPEG Exif) and the TIFF description and ExtraSamples; and
// resampled sizes are ImageMagick's -resample and libvips's resize sizes, round(n x s).
#include <filesystem>
#include <string>

#include "tests/imagefile/oracle/file_inputs.h"
#include "tests/imagefile/oracle/vips_size.h"

namespace kro::test {
namespace {

// ImageMagick writes a PSD of a source without a density with none; the drivers take such a
// file at 72 dpi, and so must -resample.
constexpr const char* kAt72 = "-set density '%[fx:resolution.x < 1 ? 72 : resolution.x]'";

// The line of tiffinfo's report that starts with `field`, trimmed.
std::string TiffinfoLine(const std::string& path, const std::string& field,
                         const std::string& scratch) {
    const std::string report = ToolOutput("tiffinfo " + path, scratch);
    const size_t at = report.find(field);
    if (at == std::string::npos) return "";
    return report.substr(at, report.find('\n', at) - at);
}

// A JPEG with an Exif segment of one Orientation entry (6: the rows are turned a quarter right)
// put in after its JFIF segment.
std::vector<uint8_t> WithExifOrientation(std::vector<uint8_t> jpeg) {
    const std::vector<uint8_t> exif = {
        0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
        1,    0,    0x12, 0x01, 3,   0,   1,   0,   0, 0, 6,   0,   0,  0, 0, 0, 0, 0};
    const size_t app0End = 4 + (size_t(jpeg[4]) << 8 | jpeg[5]);
    jpeg.insert(jpeg.begin() + long(app0End), exif.begin(), exif.end());
    return jpeg;
}

TEST(FileToFileFacts, FilteredAndResampledFilesKeepWhatTheInputHeld) {
    if (!HaveTools({"convert", "tiffinfo"})) GTEST_SKIP() << "ImageMagick or libtiff tools missing";
    if (!std::filesystem::exists(kSrgbProfile)) GTEST_SKIP() << "no sRGB profile";
    OracleFolder at;
    ASSERT_TRUE(at.kro);
    TestInstance& kro = at.kro;
    const std::string &folder = at.path, &scratch = at.scratch;
    const struct {
        std::string name, command;
        bool iccByMagick, orientation, tiff;
    } made[] = {
        {"rgba.tif", RgbaTiffCommand(), true, true, true},
        {"ga.tif",
         "convert -size 61x47 gradient:gray10-gray90" + kNoiseOptions +
             " -alpha set -channel A -fx 'j/h' +channel -orient RightTop -density 72",
         false, true, true},
        {"o.jpg", RgbJpegCommand(), true, true, false},
        {"mix.psd", LayeredPsdCommand(), true, false, false},
        {"p.eps", "", false, false, false},
    };
    for (const auto& input : made) {
        const std::string path = folder + input.name;
        ASSERT_NO_FATAL_FAILURE(MakeInput(kro, path, input.command));
        if (std::string(input.name) == "o.jpg")
            WriteFileBytes(path, WithExifOrientation(FileBytes(path)));
    }

    for (const auto& input : made) {
        const std::string in = folder + input.name;
        const std::string inFrames = ToolOutput("identify -format '%A;' " + in, scratch);
        const std::string inIcc = input.iccByMagick
                                      ? ToolOutput("convert '" + in + "[0]' icc:-", scratch)
                                      : std::string();
        for (const bool resampled : {false, true}) {
            SCOPED_TRACE(std::string(input.name) + (resampled ? " resampled" : " filtered"));
            const std::string out = folder + "out_" + input.name;
            std::filesystem::remove(out);
            const int32_t done =
                resampled ? kro->ResampleImageFileToFile(in.c_str(), out.c_str(), 144.0f)
                          : kro->FilterImageFile(in.c_str(), out.c_str(), 5, 40, 60, 120.0f);
            ASSERT_EQ(done, 0) << kro->GetLastError();
            // The same format, size (ImageMagick's -resample for a resampled one) and layers,
            // each with its alpha or none as before.
            const std::string size = "-format '%m %w %h;' ";
            const std::string expected =
                resampled ? ToolOutput("convert '" + in + "[0]' " + kAt72 + " -resample 144 " +
                                           size + "info:",
                                       scratch)
                          : ToolOutput("identify " + size + "'" + in + "[0]'", scratch);
            EXPECT_EQ(ToolOutput("identify " + size + "'" + out + "[0]'", scratch), expected);
            EXPECT_EQ(ToolOutput("identify -format '%A;' " + out, scratch), inFrames);
            // Every layer where ImageMagick's -resample puts it, of the size it gives it.
            const std::string frames = "-format '%w %h %X %Y;' ";
            EXPECT_EQ(ToolOutput("identify " + frames + out, scratch),
                      ToolOutput("convert " + in + " " + kAt72 +
                                     (resampled ? " -resample 144 " : " ") + frames + "info:",
                                 scratch));
            // The profile: its bytes as ImageMagick takes them out, and as we find it.
            int32_t has = -1, had = -2;
            EXPECT_EQ(kro->HasEmbeddedProfile(out.c_str(), &has), 0);
            EXPECT_EQ(kro->HasEmbeddedProfile(in.c_str(), &had), 0);
            EXPECT_EQ(has, had);
            EXPECT_EQ(had, input.name != std::string("ga.tif") ? 1 : 0);
            if (input.iccByMagick) {
                ASSERT_FALSE(inIcc.empty());
                EXPECT_TRUE(ToolOutput("convert '" + out + "[0]' icc:-", scratch) == inIcc);
            }
            // The orientation, kept as a tag: readers turn the rows as they turned the input's.
            if (input.orientation) {
                EXPECT_EQ(ToolOutput("identify -format '%[orientation]' '" + out + "[0]'", scratch),
                          "RightTop");
                EXPECT_EQ(
                    ToolOutput("convert '" + out + "' -auto-orient -format '%w %h' info:", scratch),
                    ToolOutput("convert '" + in + "' " + (resampled ? "-resample 144 " : "") +
                                   "-auto-orient -format '%w %h' info:",
                               scratch));
            }
            if (input.tiff) {
                for (const char* field : {"ImageDescription", "Extra Samples", "ICC Profile"}) {
                    EXPECT_EQ(TiffinfoLine(out, field, scratch), TiffinfoLine(in, field, scratch))
                        << field;
                }
            }
        }
    }
}

// Resampled sizes are the image's times the ratio to the nearest pixel, as ImageMagick's
// -resample and libvips's `vips resize` give them: the printed size stays what it was.
TEST(FileToFileFacts, ResampledSizesAreImageMagicksAndLibvips) {
    if (!HaveTools({"convert", "vips", "vipsheader"}))
        GTEST_SKIP() << "ImageMagick or libvips tools missing";
    OracleFolder at;
    ASSERT_TRUE(at.kro);
    TestInstance& kro = at.kro;
    const std::string &folder = at.path, &scratch = at.scratch;
    const struct {
        int32_t width, height;
        float to; // dpi, from 72
    } cases[] = {{61, 47, 144}, {61, 47, 100}, {61, 47, 24}, {400, 300, 144}, {400, 300, 115.2f}};
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size + " to " + std::to_string(c.to));
        const std::string in = folder + "in.tif", out = folder + "out.tif";
        ASSERT_EQ(
            RunTool("convert -size " + size + " gradient:red-blue -depth 8 -density 72 " + in), 0);
        ASSERT_EQ(kro->ResampleImageFileToFile(in.c_str(), out.c_str(), c.to), 0);
        char resample[32];
        std::snprintf(resample, sizeof resample, "%g", double(c.to));
        const std::string ours = ToolOutput("identify -format '%w %h' " + out, scratch);
        EXPECT_EQ(ours,
                  ToolOutput("convert " + in + " -resample " + resample + " -format '%w %h' info:",
                             scratch));
        const auto [vipsWidth, vipsHeight] = VipsResizedSize(in, double(c.to) / 72.0, folder);
        EXPECT_EQ(ours, vipsWidth + " " + vipsHeight);
    }
}

} // namespace
} // namespace kro::test

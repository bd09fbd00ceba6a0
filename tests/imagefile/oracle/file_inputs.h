// The inputs of the file-to-file oracle tests, made in the instance's folder: ImageMagick's noisy
// gradients with the sRGB profile (an RGB JPEG, an RGBA TIFF turned a quarter right with a
// description, a PSD of three layers, one with alpha and an offset) and our own writer's raster
// EPS, whose ICC comments hold the profile of an RGB tag (ImageMagick writes no EPS with a
// profile); and the text the tools print.
#ifndef KRO311_TESTS_IMAGEFILE_ORACLE_FILE_INPUTS_H
#define KRO311_TESTS_IMAGEFILE_ORACLE_FILE_INPUTS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/core/file_contents.h"
#include "tests/imagefile/eps/eps_support.h"
#include "tests/imagefile/imagefile_support.h"
#include "tests/imagefile/instance.h"
#include "tests/profiles/icc/icc_test_profiles.h"
#include "tests/profiles/installed_profiles.h"

namespace kro::test {

// What a command prints, or "" when it fails; `scratch` takes the output.
inline std::string ToolOutput(const std::string& command, const std::string& scratch) {
    if (std::system(("(" + command + ") > " + scratch + " 2> /dev/null").c_str()) != 0) return "";
    const std::vector<uint8_t> bytes = FileBytes(scratch);
    return std::string(bytes.begin(), bytes.end());
}

// A 61 x 47 RGB gradient at 72 dpi; fails the test where it cannot be written.
inline void WriteProfiledEps(TestInstance& kro, const std::string& path) {
    kroobject tag{};
    const std::vector<uint8_t> profile = MatrixTrcProfile().Build();
    ASSERT_EQ(kro->ConvertIccBlockToColorTag(profile.data(), int32_t(profile.size()), &tag), 0);
    EpsImage image =
        EpsImage::Make(61, 47, 3, 8, color_space::kRGB, [](int32_t x, int32_t y, int32_t c) {
            return uint32_t(x * 4 + y * 5 + c * 40);
        });
    EpsWrite how;
    how.embed = &tag;
    WriteEpsFile(kro, path, image, how);
    kro->DestroyObject(&tag);
    ASSERT_EQ(how.close, 0);
}

// ImageMagick's options for 8-bit samples of uniform noise, and for the sRGB profile.
inline const std::string kNoiseOptions = " +noise Uniform -depth 8";
inline std::string SrgbProfileOption() {
    return std::string(" -profile ") + kSrgbProfile;
}

// ImageMagick's commands, each to be followed by the file's path.
inline std::string RgbJpegCommand() {
    return "convert -size 61x47 gradient:red-blue" + kNoiseOptions + SrgbProfileOption() +
           " -density 72";
}
inline std::string RgbaTiffCommand() {
    return "convert -size 61x47 gradient:red-blue" + kNoiseOptions +
           " -alpha set -channel A -fx 'i/w' +channel" + SrgbProfileOption() +
           " -orient RightTop -set comment 'a description' -density 72";
}
inline std::string LayeredPsdCommand() {
    return "convert \\( -size 40x30 gradient:red-yellow" + kNoiseOptions +
           " \\) \\( -size 24x14 gradient:blue-cyan" + kNoiseOptions +
           " -alpha set -channel A -fx 'i/w' +channel -repage +6+4 \\) \\( -size 40x30 "
           "gradient:green-white" +
           kNoiseOptions + " \\)" + SrgbProfileOption() + " -compress RLE";
}

// An instance, the folder the tests make their files in and the file the tools print to.
struct OracleFolder {
    TestInstance kro;
    std::string path = kro.Folder().Path();
    std::string scratch = path + "tool.txt";
};

// Makes the input at `path` by ImageMagick's command, or, for an empty one, as the profiled EPS;
// fails the test where it cannot.
inline void MakeInput(TestInstance& kro, const std::string& path, const std::string& command) {
    if (command.empty()) {
        WriteProfiledEps(kro, path);
        return;
    }
    ASSERT_EQ(RunTool(command + " " + path), 0) << path;
}

} // namespace kro::test

#endif

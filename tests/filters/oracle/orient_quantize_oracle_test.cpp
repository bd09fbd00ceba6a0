// Orientation (16) against ImageMagick's -rotate, -flip, -flop, -transpose and -transverse on
// 8- and 16-bit RGB and grey, under every tile plan; crop (21) against -crop; the quantiser's
// 8 to 16 bit conversion against netpbm's pamdepth.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/filters/filter.h"
#include "tests/core/temp_folder.h"
#include "tests/filters/filter_streaming.h"
#include "tests/filters/geometry/placed_output.h"
#include "tests/filters/oracle/pnm_files.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using OrientationOracle = test::LibraryTest;

// The shell's `command -v` exits with 0 when the tool is on the path, and its output is thrown
// away. A missing tool lets the caller skip its test, but with CI set to "true" the failure added
// here outweighs that skip, so the test is reported as failed.
bool HaveTool(const char* tool) {
    if (std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) == 0)
        return true;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") ADD_FAILURE() << tool << " is missing";
    return false;
}

// Gives an empty string on success and the whole command on failure, so an ASSERT_EQ against ""
// prints the command that went wrong. A nonzero exit status counts as a failure.
std::string RunTool(const std::string& command) {
    return std::system(command.c_str()) == 0 ? "" : "failed: " + command;
}

// The ImageMagick operators for a mode and its mirror flags.
std::string Operators(int32_t mode, bool mx, bool my) {
    // A quarter turn followed by one mirror is a transposition. Turning clockwise takes (x, y) to
    // (H - 1 - y, x); a flop then gives (y, x), which is -transpose, and a flip gives (H - 1 - y,
    // W - 1 - x), which is -transverse.
    if (mode == 1 && mx != my) return mx ? " -transpose" : " -transverse";
    std::string ops;
    if (mode == 1) ops = " -rotate 90";
    if (mode == -1) ops = " -rotate 270";
    if (mode == 2) ops = " -rotate 180";
    // ImageMagick applies its operators from left to right, so the mirrors have to follow the
    // turn: they act on the axes of the turned image. Mode 0 without mirrors leaves the string
    // empty and the tool only copies the file.
    if (my) ops += " -flip";
    if (mx) ops += " -flop";
    return ops;
}

TEST_F(OrientationOracle, EveryModeAndMirrorMatchesImageMagick) {
    if (!HaveTool("convert")) GTEST_SKIP() << "no ImageMagick";
    test::TempFolder folder;
    const int32_t W = 29, H = 17, block = 6;
    for (const int32_t channels : {1, 3})
        for (const int32_t bits : {8, 16}) {
            const test::Raster image =
                test::RandomRaster(W, H, channels, bits, 41u + uint32_t(bits));
            const std::string in = folder / "in.pnm", out = folder / "out.pnm";
            test::WritePnm(image, in);
            // Bytes per pixel, 6 for 16-bit RGB. The budgets in the plans below are products with
            // it, so they grow with the depth and the channel count.
            const int32_t pixel = channels * (bits > 8 ? 2 : 1);
            // Pixels in one full block of lines: 6 x 29 = 174.
            const int32_t T = block * W;
            struct Plan {
                const char* name;
                int32_t tiling, budget;
            } const plans[] = {{"tiling off", 5, 0},
                               {"one tile", 0, W * H * pixel},
                               {"several tiles, a store", 0, 3 * T * pixel},
                               {"several tiles, no store", 0, 0}};
            for (const int32_t mode : {-1, 0, 1, 2})
                for (const bool mx : {false, true})
                    for (const bool my : {false, true}) {
                        const std::string ops = Operators(mode, mx, my);
                        ASSERT_EQ(RunTool("convert " + in + ops + " " + out), "");
                        int32_t width = 0, height = 0;
                        // The expected size comes from the tool's own file, so a quarter turn of
                        // 29 x 17 is checked as 17 x 29 without working it out here.
                        const std::vector<uint8_t> expected = test::ReadPnm(out, &width, &height);
                        for (const auto& plan : plans) {
                            const std::string label = std::to_string(channels) + "x" +
                                                      std::to_string(bits) + ops + ", " + plan.name;
                            test::Handle f(kro_.get());
                            ASSERT_EQ(kro_->CreateOrientationFilter(&f.object, mode, mx, my,
                                                                    plan.tiling, plan.budget),
                                      0);
                            const test::PlacedRun run{block, plan.tiling == 5 ? W : 0, false};
                            const test::PlacedOutput got =
                                RunPlaced(*kro_, &f.object, image, run, label);
                            ASSERT_TRUE(got.complete) << label;
                            ASSERT_EQ(got.width, width) << label;
                            ASSERT_EQ(got.height, height) << label;
                            // Compared as a bool, so a mismatch prints the label and not the
                            // bytes.
                            EXPECT_TRUE(got.bytes == expected) << label;
                        }
                    }
        }
}

TEST_F(OrientationOracle, CropMatchesImageMagick) {
    if (!HaveTool("convert")) GTEST_SKIP() << "no ImageMagick";
    test::TempFolder folder;
    const test::Raster image = test::RandomRaster(41, 33, 3, 16, 5u);
    test::WritePnm(image, folder / "in.ppm");
    struct Rect {
        // The whole image, an inner rectangle, the single last pixel (40, 32) of 41 x 33, and a
        // full-height strip that ends on the right edge, 3 + 38 = 41.
        int32_t x, y, w, h;
    } const rects[] = {{0, 0, 41, 33}, {5, 7, 20, 11}, {40, 32, 1, 1}, {3, 0, 38, 33}};
    for (const Rect& r : rects) {
        // ImageMagick's WxH+X+Y form; the second rectangle becomes 20x11+5+7.
        const std::string geometry = std::to_string(r.w) + "x" + std::to_string(r.h) + "+" +
                                     std::to_string(r.x) + "+" + std::to_string(r.y);
        // `/` binds tighter than `+`, so each path is joined before the command is put together.
        // +repage drops the canvas and offset that -crop leaves on the image.
        ASSERT_EQ(RunTool("convert " + folder / "in.ppm" + " -crop " + geometry + " +repage " +
                          folder / "out.ppm"),
                  "");
        int32_t width = 0, height = 0;
        const std::vector<uint8_t> expected = test::ReadPnm(folder / "out.ppm", &width, &height);
        const int32_t rect[4] = {r.x, r.y, r.w, r.h};
        // Single lines, blocks of 4 that leave one line for the last block (33 = 8 x 4 + 1), and
        // the whole height at once.
        for (const int32_t block : {1, 4, 33}) {
            test::Handle f(kro_.get());
            ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &f.object, kFilterTypeKey,
                                     kKroFilterCrop, kFilterCropKey, 4, rect),
                      0);
            const test::PlacedOutput got =
                RunPlaced(*kro_, &f.object, image, {block, 0, false}, geometry);
            ASSERT_TRUE(got.complete) << geometry;
            ASSERT_EQ(got.width, width);
            ASSERT_EQ(got.height, height);
            EXPECT_TRUE(got.bytes == expected) << geometry << " blocks of " << block;
        }
    }
}

TEST_F(OrientationOracle, EightToSixteenBitsMatchesPamdepth) {
    if (!HaveTool("pamdepth")) GTEST_SKIP() << "no netpbm";
    test::TempFolder folder;
    // 256 x 2 pixels of 3 channels are 1536 samples. As 7 shares no factor with 256, every 256
    // samples in a row hold each 8-bit value once, and each channel meets each value twice.
    test::Raster image = test::MakeRaster(256, 2, 3, 8);
    for (size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = uint16_t((i * 7) % 256);
    test::WritePnm(image, folder / "in.ppm");
    // pamdepth writes to standard output, hence the redirection. A maximum of 65535 makes it scale
    // by 65535 / 255 = 257 exactly, so 7 becomes 1799 with nothing to round.
    ASSERT_EQ(RunTool("pamdepth 65535 " + folder / "in.ppm" + " > " + folder / "out.ppm"), "");
    int32_t width = 0, height = 0;
    const std::vector<uint8_t> expected = test::ReadPnm(folder / "out.ppm", &width, &height);
    test::Handle lut(kro_.get());
    ASSERT_EQ(kro_->CreateLut16Filter(&lut.object, 16), 0);
    const test::Raster got =
        test::RunFilterInBlocks(*kro_, &lut.object, image, {0, false, true}, "pamdepth");
    ASSERT_EQ(got.bits, 16);
    // `expected` counts bytes and `got` counts 16-bit samples, so the sizes differ by a factor of
    // two. The loop relies on this to stay inside `expected`.
    ASSERT_EQ(expected.size(), got.samples.size() * 2);
    for (size_t i = 0; i < got.samples.size(); ++i) {
        uint16_t e;
        // memcpy builds the sample from its two bytes without reading the byte buffer through a
        // uint16_t pointer.
        std::memcpy(&e, expected.data() + 2 * i, 2);
        ASSERT_EQ(got.samples[i], e) << i;
    }
}

} // namespace
} // namespace kro

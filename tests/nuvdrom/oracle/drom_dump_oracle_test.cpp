// The calibration images as other tools read them: tiffinfo and ImageMagick see the white strip
// the driver dumps through the colour library as a 5340 x 32 RGB image of 16-bit samples, each
// 12-bit sample s as s x 16 + s / 256, and the positioning strip as a 1784 x 180 bilevel image,
// pixel for pixel the strip (a set bit light).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../core/owned_instance.h"
#include "../../core/temp_folder.h"
#include "../../imagefile/imagefile_support.h"
#include "kro311/kro311.h"
#include "nuvdrom/drom_shading.h"
#include "tests/nuvdrom/drom_test_support.h"

namespace {

std::string Output(const std::string& command) {
    std::string text;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (pipe == nullptr) return text;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        text.append(buffer, n);
    return text;
}

class DromDumpOracle : public ::testing::Test {
  protected:
    DromDumpOracle() : kro_(GetKROInstance(rig_.folder.Path().c_str())) {
        rig_.config.SetGlobalText("NUV/SCANLIB/TEMPORARY_DIRECTORY", rig_.folder.Path());
        rig_.scanner->Connect("usb:1");
        rig_.scanner->SetKroInstance(kro_.get());
    }
    kro::test::IsolatedPlatform platform_;
    dromtest::Rig<> rig_;
    kro::test::OwnedInstance kro_;
};

// A strip like the calibration area's: light, with a dark bar and a dark block.
std::vector<uint8_t> Strip() {
    constexpr int kBytes = 223;
    std::vector<uint8_t> strip(static_cast<size_t>(kBytes) * 180 + 128, 0xFF);
    for (int y = 0; y < 180; ++y)
        for (int b = 0; b < kBytes; ++b) {
            uint8_t& byte = strip[static_cast<size_t>(y) * kBytes + b];
            if (y >= 65 && y < 73) byte = 0;
            if (y >= 73 && y < 105 && b >= 88 && b < 137) byte = 0;
            if (y == 3) byte = static_cast<uint8_t>(0xA5 ^ b); // a pattern of single bits
        }
    return strip;
}

TEST_F(DromDumpOracle, PositioningStripIsABilevelImageOfTheStrip) {
    ASSERT_TRUE(kro_);
    std::vector<uint8_t> strip = Strip();
    rig_.scanner->DumpPositioningImage(kro_.get(), strip.data(), 1784, 180);
    std::string file = rig_.folder.Path() + "/positioning.tif";
    ASSERT_TRUE(std::filesystem::exists(file));
    if (kro::test::HaveTool("tiffinfo")) {
        std::string info = Output("tiffinfo '" + file + "' 2>&1");
        EXPECT_NE(info.find("Image Width: 1784 Image Length: 180"), std::string::npos) << info;
        EXPECT_NE(info.find("Bits/Sample: 1"), std::string::npos) << info;
        EXPECT_NE(info.find("Samples/Pixel: 1"), std::string::npos) << info;
    }
    if (kro::test::HaveTool("convert")) {
        EXPECT_EQ(Output("identify -format '%w %h %z' '" + file + "' 2>/dev/null"), "1784 180 1");
        // One byte a pixel, 255 light: a set bit of the strip.
        std::string gray = Output("convert '" + file + "' -depth 8 gray:- 2>/dev/null");
        ASSERT_EQ(gray.size(), 1784u * 180u);
        size_t wrong = 0;
        for (size_t y = 0; y < 180; ++y)
            for (size_t x = 0; x < 1784; ++x) {
                bool light = (strip[y * 223 + x / 8] & (0x80 >> (x % 8))) != 0;
                if ((static_cast<uint8_t>(gray[y * 1784 + x]) == 255) != light) ++wrong;
            }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(DromDumpOracle, WhiteStripIsSixteenBitRgbOfTheSamples) {
    ASSERT_TRUE(kro_);
    constexpr int kWidth = 5340, kHeight = 32;
    constexpr size_t kSamples = size_t(kWidth) * 3;
    // Every 12-bit level appears, and the ends of the range.
    auto level = [](size_t y, size_t k) { return uint16_t((k * 7 + y * 131) % 4096); };
    std::vector<uint8_t> lines(drom::kShadingLineBytes * kHeight + 128, 0);
    for (size_t y = 0; y < kHeight; ++y)
        for (size_t k = 0; k < kSamples; ++k)
            drom::SetPackedSample(lines.data() + y * drom::kShadingLineBytes, k, level(y, k));
    drom::SetPackedSample(lines.data(), 0, 4095);
    drom::SetPackedSample(lines.data(), 1, 0);
    rig_.scanner->DumpWhiteStripImage(kro_.get(), lines.data(), kWidth, kHeight);
    std::string file = rig_.folder.Path() + "/whitestrip.tif";
    ASSERT_TRUE(std::filesystem::exists(file));
    if (kro::test::HaveTool("tiffinfo")) {
        std::string info = Output("tiffinfo '" + file + "' 2>&1");
        EXPECT_NE(info.find("Image Width: 5340 Image Length: 32"), std::string::npos) << info;
        EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
        EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
        EXPECT_NE(info.find("RGB color"), std::string::npos) << info;
    }
    if (kro::test::HaveTool("convert")) {
        EXPECT_EQ(Output("identify -format '%w %h %z %[channels]' '" + file + "' 2>/dev/null")
                      .substr(0, 14),
                  "5340 32 16 srg");
        // Big-endian 16-bit samples in pixel order.
        std::string rgb = Output("convert '" + file + "' -depth 16 -endian MSB rgb:- 2>/dev/null");
        ASSERT_EQ(rgb.size(), kSamples * kHeight * 2);
        size_t wrong = 0;
        for (size_t y = 0; y < kHeight; ++y)
            for (size_t k = 0; k < kSamples; ++k) {
                const uint8_t* at =
                    reinterpret_cast<const uint8_t*>(rgb.data()) + (y * kSamples + k) * 2;
                const uint32_t got = uint32_t(at[0]) << 8 | at[1];
                const uint32_t s =
                    drom::GetPackedSample(lines.data() + y * drom::kShadingLineBytes, k);
                if (got != s * 16 + s / 256) ++wrong;
            }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(DromDumpOracle, AWhiteStripDumpNeverFailsTheCalibration) {
    ASSERT_TRUE(kro_);
    std::vector<uint8_t> lines(24030 * 32 + 128, 0x7F);
    rig_.scanner->DumpWhiteStripImage(kro_.get(), lines.data(), 5340, 32);
    EXPECT_TRUE(rig_.master.errors.empty());
    // Without a folder to write to, nothing is written and nothing raised.
    rig_.config.SetGlobalText("NUV/SCANLIB/TEMPORARY_DIRECTORY", rig_.folder.Path() + "/none/");
    std::vector<uint8_t> strip = Strip();
    rig_.scanner->DumpPositioningImage(kro_.get(), strip.data(), 1784, 180);
    EXPECT_FALSE(std::filesystem::exists(rig_.folder.Path() + "/none/positioning.tif"));
}

} // namespace

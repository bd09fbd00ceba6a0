// The stretch of the auto tone analysis (options bit 5) against ImageMagick's -auto-level of the
// same copy: each channel has plateaus of more than 0.5 % of the pixels at its lowest and highest
// values, so the levels the analysis finds are the extremes ImageMagick stretches between.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/analysis/autotone/auto_tone.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/transform/luts/lut_set.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/core/ci_run.h"

namespace kro::test {
namespace {

int32_t RunCommand(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str());
}

class AutoToneMagickTest : public AnalysisTest {};

TEST_F(AutoToneMagickTest, TheStretchedCopyMatchesAutoLevel) {
    if (RunCommand("command -v convert >/dev/null") != 0) {
        if (InCi()) ADD_FAILURE() << "ImageMagick's convert is missing";
        GTEST_SKIP();
    }
    constexpr int32_t kW = 120, kH = 80;
    // Channel plateaus: 40..200, 30..220, 50..180; the middle a spread of values.
    const int32_t lows[3] = {40, 30, 50}, highs[3] = {200, 220, 180};
    auto sample = [&](int32_t c, int32_t x, int32_t y) {
        if (y < 4) return uint32_t(lows[c]);
        if (y >= kH - 4) return uint32_t(highs[c]);
        return uint32_t(lows[c] + 1 + Scatter(c, x, y, 0xffff) % uint32_t(highs[c] - lows[c] - 1));
    };
    TestImage source(kW, kH, 3, 8, kRgbSpace, {"interleaved"}, sample);
    TestImage copy(kW, kH, 3, 8, kRgbSpace, {"interleaved"}, sample);
    kroobject autoTone{};
    ASSERT_EQ(kro311::Create(*kro_, kAutoToneTypeId, &autoTone, kAutoToneOptionsKey, 33,
                             kAutoToneSourceImageKey, source.descriptor()),
              0);
    AutoToneRecord& record = RequireAutoTone(&autoTone);
    EXPECT_EQ(record.toneStatistics.shadow, 30);
    EXPECT_EQ(record.toneStatistics.highlight, 220);
    // The copy is the source itself at this size; the density set holds the stretch it got.
    ASSERT_TRUE(RunInFrame(context(), [&] {
        ApplyLutSet(&record.densityLut.handle, copy.descriptor(), copy.descriptor());
    }));

    const std::string in = root_.Path() + "auto_level_in.rgb",
                      out = root_.Path() + "auto_level_out.rgb";
    {
        std::ofstream raw(in, std::ios::binary);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                for (int32_t c = 0; c < 3; ++c)
                    raw.put(char(sample(c, x, y)));
    }
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    ASSERT_EQ(RunCommand("convert -size " + size + " -depth 8 rgb:" + in +
                         " -auto-level -depth 8 rgb:" + out),
              0);
    std::ifstream result(out, std::ios::binary);
    const std::vector<char> magick{std::istreambuf_iterator<char>(result), {}};
    ASSERT_EQ(magick.size(), size_t(kW * kH * 3));
    const uint8_t* ours = copy.descriptor()->channel[0].data;
    int32_t worst = 0;
    for (size_t i = 0; i < magick.size(); ++i)
        worst = std::max(worst, std::abs(int32_t(ours[i]) - int32_t(uint8_t(magick[i]))));
    EXPECT_LE(worst, 1);
    kro_->DestroyObject(&autoTone);
}

} // namespace
} // namespace kro::test

// Colours through EvaluateColorTagChain (sRGB to the default CMYK profile, perceptual) against
// Argyll's xicclu on the same two profiles: sRGB forward to Lab, the CMYK profile's
// Lab-to-device table back. The saturated blues and violets are where Little CMS's float
// evaluation of these profiles differs from both (by up to 3 points of cyan at 32, 48, 192),
// which a test against Little CMS alone could not tell apart from a fault of ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/core/ci_run.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/installed_profiles.h"
#include "tests/profiles/oracle/written_profile_support.h"

namespace kro {
namespace {

using test::written::HaveTool;
using test::written::RunTool;

class ChainArgyllOracleTest : public test::LibraryTest {
  protected:
    void TearDown() override {
        for (kroobject& tag : tags_)
            kro_->DestroyObject(&tag);
        test::LibraryTest::TearDown();
    }
    kroobject tags_[2] = {};
};

TEST_F(ChainArgyllOracleTest, SaturatedColoursMatchXicclu) {
    for (const char* path : {test::kSrgbProfile, test::kDefaultCmykProfile})
        if (!std::filesystem::exists(path)) {
            if (test::InCi()) FAIL() << path << " is not installed";
            GTEST_SKIP() << path << " is not installed";
        }
    if (!HaveTool("xicclu")) {
        if (test::InCi()) FAIL() << "Argyll's xicclu is not installed";
        GTEST_SKIP() << "no xicclu";
    }
    ASSERT_EQ(kro_->LoadColorTag(3, test::kSrgbProfile, &tags_[0]), 0) << LastError();
    ASSERT_EQ(kro_->LoadColorTag(3, test::kDefaultCmykProfile, &tags_[1]), 0) << LastError();
    const int colours[][3] = {{32, 48, 192}, {0, 0, 255},   {64, 0, 200},   {200, 30, 160},
                              {255, 0, 0},   {20, 200, 40}, {128, 128, 128}};
    std::ostringstream lines;
    lines.precision(9);
    for (const auto& rgb : colours)
        lines << rgb[0] / 255.0 << ' ' << rgb[1] / 255.0 << ' ' << rgb[2] / 255.0 << '\n';
    std::string out;
    const std::string command = "printf '" + lines.str() + "' | xicclu -v0 -ff -ip -pl '" +
                                test::kSrgbProfile + "' | xicclu -v0 -fb -ip -pl '" +
                                test::kDefaultCmykProfile + "'";
    ASSERT_EQ(RunTool(command, &out), 0) << out;
    std::istringstream argyll(out);
    for (const auto& rgb : colours) {
        SCOPED_TRACE(testing::Message() << rgb[0] << ", " << rgb[1] << ", " << rgb[2]);
        const float in[3] = {rgb[0] / 2.55f, rgb[1] / 2.55f, rgb[2] / 2.55f};
        float ours[6] = {};
        ASSERT_EQ(kro_->EvaluateColorTagChain(2, tags_, in, ours), 0) << LastError();
        for (int k = 0; k < 4; ++k) {
            double theirs = -1;
            ASSERT_TRUE(argyll >> theirs) << out;
            EXPECT_NEAR(ours[k], 100 * theirs, 0.05) << "ink " << k;
        }
    }
}

} // namespace
} // namespace kro

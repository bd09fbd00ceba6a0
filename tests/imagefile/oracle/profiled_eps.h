// The EPS input of the file-to-file oracle tests: our own writer's raster EPS, whose ICC
// comments hold the profile of an RGB tag (ImageMagick writes no EPS with a profile).
#ifndef KRO311_TESTS_IMAGEFILE_ORACLE_PROFILED_EPS_H
#define KRO311_TESTS_IMAGEFILE_ORACLE_PROFILED_EPS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/imagefile/eps/eps_support.h"
#include "tests/imagefile/instance.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro::test {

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

} // namespace kro::test

#endif

// The rotation at angle 0 and equal resolutions cuts out the same pixels as ImageMagick's
// -crop of the same file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/filters/filter.h"
#include "tests/core/temp_folder.h"
#include "tests/filters/geometry/geometry_streaming.h"
#include "tests/filters/oracle/pnm_files.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using RotateCropOracle = test::LibraryTest;

// Relies on the shell's exit status, which is 0 when convert is found. Where CI is "true" a
// missing tool adds a failure besides the caller's skip, so the comparison can't drop out
// unnoticed there.
bool HaveConvert() {
    if (std::system("command -v convert > /dev/null 2>&1") == 0) return true;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") ADD_FAILURE() << "convert is missing";
    return false;
}

TEST_F(RotateCropOracle, AngleZeroMatchesImageMagickCrop) {
    if (!HaveConvert()) GTEST_SKIP() << "no ImageMagick";
    test::TempFolder folder;
    const auto input = test::RandomRaster(61, 47, 3, 8, 23u);
    test::WritePnm(input, folder / "in.ppm");
    struct Crop {
        float x, y, w, h;
    };
    // The last crop ends exactly on the right and bottom edges: 33 + 28 = 61 and 5 + 42 = 47. The
    // values are whole numbers, so the casts to int below lose nothing.
    for (const Crop c : {Crop{10, 10, 40, 25}, Crop{0, 0, 61, 47}, Crop{33, 5, 28, 42}}) {
        // The casts matter for the text as well: std::to_string of the float 40 gives "40.000000",
        // while the geometry should read 40x25+10+10.
        const std::string geometry = std::to_string(int(c.w)) + "x" + std::to_string(int(c.h)) +
                                     "+" + std::to_string(int(c.x)) + "+" +
                                     std::to_string(int(c.y));
        ASSERT_EQ(std::system(("convert " + folder / "in.ppm" + " -crop " + geometry + " +repage " +
                               folder / "out.ppm")
                                  .c_str()),
                  0);
        int32_t width = 0, height = 0;
        const std::vector<uint8_t> expected = test::ReadPnm(folder / "out.ppm", &width, &height);
        // At angle 0 and scale 1 the positions of a whole-number rectangle fall on pixels, so both
        // types have to give the same crop.
        for (const int32_t type : {1, 2}) {
            const float rect[4] = {c.x, c.y, c.w, c.h};
            const float res[4] = {100, 100, 100, 100};
            test::Handle filter(kro_.get());
            ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                                     kKroFilterRotate, kFilterRotateTypeKey, type,
                                     kFilterRotateAngleKey, 0.0, kFilterRotateSourceKey, 4, rect,
                                     kFilterRotateResolutionsKey, 4, res),
                      0);
            const auto out = test::RunGeometryFilter(&filter.object, input, 6, false, 0, {}, "");
            // Both sizes are asserted before the bytes, so a wrong size stops the test with its
            // own message.
            ASSERT_EQ(out.width, width) << geometry;
            ASSERT_EQ(out.rows, height) << geometry;
            // The samples are 8-bit, so the file's bytes compare directly with the output, with no
            // byte order involved.
            EXPECT_TRUE(out.bytes == expected) << geometry << " rotate type " << type;
        }
    }
}

} // namespace
} // namespace kro

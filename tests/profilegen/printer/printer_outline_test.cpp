// The traced outline of a drawn raster: a filled square's border, a lone pixel, an empty raster.
#include <gtest/gtest.h>

#include <vector>

#include "kro311/core/image/image_buffer.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/boundary/mask_raster.h"
#include "kro311/profilegen/printer/printer_gamut_outline.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
namespace {

// Draws a filled square into a 16 by 16 mask, traces it into a gamut boundary and checks the
// points read back. Drawing, tracing and reading run inside one RunEntry call, and its result is
// checked before the points are.
class OutlineTraceTest : public test::ProfileGenTest {};

TEST_F(OutlineTraceTest, BordersOfSquaresPixelsAndNothing) {
    struct Case {
        const char* name;
        int32_t top, left, side; // side 0: nothing drawn
        size_t points;
    };
    // The border of a filled square of side 4 has 4 * 4 - 2 * 2 = 12 pixels; the inner four must
    // not be traced.
    const Case cases[] = {{"Square", 3, 5, 4, 12}, {"Pixel", 7, 2, 1, 1}, {"Empty", 0, 0, 0, 0}};
    for (const Case& c : cases) {
        constexpr int32_t kSide = 16;
        ImageBufferDescriptor raster{};
        std::vector<std::array<int32_t, 2>> points;
        kroobject boundary{};
        const int32_t rc = RunEntry(context(), [&] {
            InitMaskImage(&raster, kSide, kSide);
            AllocLineBuffers(&raster, context());
            // Rows top to top + side - 1 are filled; side 0 skips the loop and leaves the mask
            // undrawn.
            for (int32_t r = c.top; r < c.top + c.side; ++r)
                DrawMaskSegment(&raster, r, c.left, r, c.left + c.side - 1, kMaskDrawn);
            CreateGamutBoundary(library_, &boundary, 0, 2, kGamutIntegerPoints, 1);
            TraceGamutOutline(&boundary, &raster, kSide, kSide);
            points = OutlinePoints(&boundary);
        });
        // Both are released before the check of rc, because a failing ASSERT_EQ returns from the
        // test at once.
        FreeLineBuffers(&raster, context());
        ReleaseObject(&boundary, context());
        ASSERT_EQ(rc, 0) << c.name << " " << LastError();
        EXPECT_EQ(points.size(), c.points) << c.name;
        if (points.empty()) continue;
        // The first point is the first drawn pixel in scan order, as (column, line).
        EXPECT_EQ(points[0][0], c.left) << c.name;
        EXPECT_EQ(points[0][1], c.top) << c.name;
        for (const auto& p : points) {
            EXPECT_TRUE(p[0] == c.left || p[0] == c.left + c.side - 1 || p[1] == c.top ||
                        p[1] == c.top + c.side - 1)
                << c.name << " " << p[0] << "," << p[1];
        }
    }
}

} // namespace
} // namespace kro

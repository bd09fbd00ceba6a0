// The printer characterisation on a CMYK tag whose device-to-PCS set is Ghostscript's default
// CMYK profile: the traced outline of its cube edges against the edges Little CMS evaluates, the
// ten-entry corner table, and the raster point of colours without a chromaticity.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profilegen/printer/printer_gamut_outline.h"
#include "kro311/profilegen/printer/printer_setup.h"
#include "tests/profilegen/oracle/separation_support.h"

namespace kro {
namespace {

// Model code that PrepareModel writes into the parameter list. With it the characterisation is a
// ten-entry corner table instead of a traced outline.
constexpr uint32_t kPolynomModel = 0xc03008;

using Point = std::array<double, 2>;

// Twice the signed area of the triangle o, a, b: positive for a left turn, negative for a right
// turn, 0 when collinear. For (0,0), (1,0), (0,1) it gives 1.
double Cross(const Point& o, const Point& a, const Point& b) {
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// Monotone chain: the points are sorted by x, then y, and the lower and upper chains are built in
// one array, counter-clockwise. The <= 0 test also drops collinear points, so only true corners
// stay. Needs at least two distinct points.
std::vector<Point> ConvexHull(std::vector<Point> p) {
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
    std::vector<Point> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && Cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // The upper chain runs back from the last but one point, since the last already ends the lower
    // chain. The bound t keeps the pops from eating into that finished lower chain.
    for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && Cross(h[k - 2], h[k - 1], p[i - 1]) <= 0)
            --k;
        h[k++] = p[i - 1];
    }
    // The way back ends on the starting point again, so this duplicate is cut off.
    h.resize(k - 1);
    return h;
}

// Shoelace formula; the modulo closes the polygon and fabs makes the result independent of its
// direction. The outline may therefore run either way round.
double Area(const std::vector<Point>& polygon) {
    double a = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const Point& p = polygon[i];
        const Point& q = polygon[(i + 1) % polygon.size()];
        a += p[0] * q[1] - q[0] * p[1];
    }
    return std::fabs(a) / 2;
}

// Projects p onto the line through a and b and clamps the foot to the segment, so beyond an end
// the distance is to that end point. A segment of zero length takes t = 0, which avoids a division
// by zero.
double SegmentDistance(const Point& p, const Point& a, const Point& b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double l = dx * dx + dy * dy;
    double t = l > 0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / l : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
}

// Inside the polygon (even-odd), or within `slack` of its border.
bool InsideOrNear(const Point& p, const std::vector<Point>& polygon, double slack) {
    bool inside = false;
    double nearest = 1e9;
    // j trails i and starts at the last vertex, so the closing edge is tested too.
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point& a = polygon[i];
        const Point& b = polygon[j];
        // The strict comparisons on both ends must differ, so a horizontal edge is skipped before
        // the division by its zero height, and a vertex shared by two edges is not counted twice.
        if ((a[1] > p[1]) != (b[1] > p[1]) &&
            p[0] < (b[0] - a[0]) * (p[1] - a[1]) / (b[1] - a[1]) + a[0])
            inside = !inside;
        nearest = std::min(nearest, SegmentDistance(p, a, b));
    }
    return inside || nearest <= slack;
}

class PrinterGamutTest : public test::PrinterTagTest {
  protected:
    // Imports the profile, then gives the tag a one-channel parameter list carrying the model
    // code. The chromaticities are released so that CharacterizePrinterGamut has to build them, as
    // it keeps a table already there. Returns false if the import fails, on which the tests skip.
    bool PrepareModel(uint32_t model) {
        if (!ImportProfile()) return false;
        kroobject v{};
        EXPECT_EQ(kro311::Create(*kro_, kVarListClassId, &v, kVarCountKey, 1, kVarKeyKey, 0,
                                 color_space::kParameterModel, kVarChannelsKey, 0, 1, kVarLengthKey,
                                 0, 1200, kVarTypeKey, 0, int32_t{kArrayFloat}),
                  0)
            << LastError();
        VarListDataOf(&v)->info.useCodes[2] = model;
        ReleaseObject(&Tag().parameterList, context());
        // The handle is copied into the tag and v is not released here: from now on the list
        // belongs to the tag.
        Tag().parameterList = v;
        ReleaseObject(&Tag().chromaticities, context());
        return true;
    }
    // Valid only after CharacterizePrinterGamut has filled the handle. The cast is unchecked, and
    // the reference points into the tag's own table.
    const TableData& Characterisation() {
        return *static_cast<TableData*>(Tag().chromaticities.data);
    }
};

TEST_F(PrinterGamutTest, TheOutlineHoldsEveryCubeEdge) {
    if (!PrepareModel(kUnspecifiedModel)) GTEST_SKIP() << "default_cmyk.icc is not installed";
    ASSERT_EQ(Run([&] { CharacterizePrinterGamut(&tag_); }), 0) << LastError();
    ASSERT_EQ(Tag().chromaticities.typeId, kTableTypeId);
    const TableData& t = Characterisation();
    // The outline starts at entry 2, and entry 0 holds the white point.
    ASSERT_GT(t.arraylength, 12);
    std::vector<Point> outline;
    for (int32_t i = 2; i < t.arraylength; ++i)
        outline.push_back({t.stimulusArrays[0][i], t.stimulusArrays[1][i]});
    // The cube edges through Little CMS.
    cmsHPROFILE cmyk = cmsOpenProfileFromFile(test::kDefaultCmykProfile, "r");
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM edges =
        cmsCreateTransform(cmyk, TYPE_CMYK_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<Point> points;
    // Each of the 4 inks is swept over the 8 on/off combinations of the other three: 4 * 8 * 101 =
    // 3232 colours. The bit index advances only on inks not swept: swept 1 with combination 5
    // gives {100, v, 0, 100}.
    for (int swept = 0; swept < 4; ++swept)
        for (int combination = 0; combination < 8; ++combination)
            for (int v = 0; v <= 100; ++v) {
                double in[4];
                for (int c = 0, bit = 0; c < 4; ++c)
                    in[c] = c == swept ? v : ((combination >> bit++) & 1) * 100.0;
                cmsCIEXYZ out{};
                cmsDoTransform(edges, in, &out, 1);
                const double s = out.X + out.Y + out.Z;
                points.push_back({out.X / s, out.Y / s});
            }
    // The slack of 1.5 / 512 is one and a half steps of the chromaticity raster, about 0.003, to
    // absorb the rounding of the outline to raster points.
    int outside = 0;
    for (const Point& p : points)
        outside += InsideOrNear(p, outline, 1.5 / 512.0) ? 0 : 1;
    // The hull is convex while the outline may be dented, so its area may fall a little short of
    // the hull's.
    const double ratio = Area(outline) / Area(ConvexHull(points));
    std::printf("outline of %zu points: %d of %zu edge colours outside, area %.3f of the hull\n",
                outline.size(), outside, points.size(), ratio);
    EXPECT_EQ(outside, 0);
    EXPECT_GE(ratio, 0.95);
    // The white and black points come from the paper and the full inks.
    EXPECT_GT(Tag().whitePoint[1], Tag().blackPoint[1]);
    EXPECT_EQ(Tag().whitePoint[1], t.stimulusArrays[1][0]);
    cmsDeleteTransform(edges);
    cmsCloseProfile(xyz);
    cmsCloseProfile(cmyk);
    // A tag that has its table takes its points from it and draws nothing.
    Tag().whitePoint[1] = -1;
    // The -1 set before is no possible luminance, so the next check passes only if this second
    // call writes the white point again.
    ASSERT_EQ(Run([&] { CharacterizePrinterGamut(&tag_); }), 0) << LastError();
    EXPECT_EQ(Tag().whitePoint[1], t.stimulusArrays[1][0]);
}

TEST_F(PrinterGamutTest, APolynomPrinterGetsTheTenEntryCornerTable) {
    if (!PrepareModel(kPolynomModel)) GTEST_SKIP() << "default_cmyk.icc is not installed";
    ASSERT_EQ(Run([&] { CharacterizePrinterGamut(&tag_); }), 0) << LastError();
    const TableData& t = Characterisation();
    // An assertion that stops the test, because the loop below reads up to entry 9.
    ASSERT_EQ(t.arraylength, 10);
    cmsHPROFILE cmyk = cmsOpenProfileFromFile(test::kDefaultCmykProfile, "r");
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM corners =
        cmsCreateTransform(cmyk, TYPE_CMYK_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    // Paper, blue, cyan, green, yellow, red, magenta, three-colour black.
    const double order[8][4] = {{0, 0, 0, 0},     {100, 100, 0, 0},  {100, 0, 0, 0},
                                {100, 0, 100, 0}, {0, 0, 100, 0},    {0, 100, 100, 0},
                                {0, 100, 0, 0},   {100, 100, 100, 0}};
    // The corners follow the two leading entries, so corner e is entry e + 2: green, e = 3, is
    // entry 5.
    for (int e = 0; e < 8; ++e) {
        cmsCIEXYZ out{};
        cmsDoTransform(corners, order[e], &out, 1);
        const double s = out.X + out.Y + out.Z;
        EXPECT_NEAR(t.stimulusArrays[0][e + 2], out.X / s, 0.01) << "entry " << e + 2;
        EXPECT_NEAR(t.stimulusArrays[1][e + 2], out.Y / s, 0.01) << "entry " << e + 2;
    }
    cmsDeleteTransform(corners);
    cmsCloseProfile(xyz);
    cmsCloseProfile(cmyk);
}

TEST(ChromaticityRasterPointTest, ColoursWithoutAChromaticityGoToTheNeutralPoint) {
    struct Case {
        float xyz[3];
        int32_t line, column;
    };
    // Line is x and column is y, times 512 and rounded: 0.3 * 512 = 153.6 gives 154. A zero sum or
    // any negative component gives x = y = 1/3, 170.67, so 171, even where the sum is positive as
    // in the fourth case.
    const Case cases[] = {
        {{0.3f, 0.3f, 0.4f}, 154, 154},  {{0.0f, 0.0f, 0.0f}, 171, 171},
        {{-0.1f, 0.5f, 0.5f}, 171, 171}, {{0.5f, 0.5f, -0.001f}, 171, 171},
        {{1.0f, 0.0f, 0.0f}, 512, 0},
    };
    for (const Case& c : cases) {
        const auto p = ChromaticityRasterPoint(c.xyz);
        EXPECT_EQ(p[0], c.line) << c.xyz[0];
        EXPECT_EQ(p[1], c.column) << c.xyz[0];
    }
}

} // namespace
} // namespace kro

// The ColorBook index holds the book's Lab colours in Luv: against the CIE 1976 u', v'
// chromaticities of CIE 15 on Little CMS's Lab to XYZ conversion, with the library's D50 white
// and its Luv scale (11 where CIE 15 has 13, as the library's colour formulas have it).
#include <gtest/gtest.h>

#include <lcms2.h>

#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/profilegen/setup/color_book_setup.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;
using test::BookColor;

// u' = 4X / (X + 15Y + 3Z), v' = 9Y / (X + 15Y + 3Z), the white's u'n and v'n likewise;
// u* = k L* (u' - u'n), v* = k L* (v' - v'n).
constexpr double kLuvScale = 11;
void LabToLuvByCie15(const BookColor& lab, double* luv) {
    const cmsCIEXYZ white = {kD50White[0], kD50White[1], kD50White[2]};
    const cmsCIELab in = {lab.l, lab.u, lab.v};
    cmsCIEXYZ xyz;
    cmsLab2XYZ(&white, &xyz, &in);
    auto primes = [](const cmsCIEXYZ& c, double* u, double* v) {
        const double d = c.X + 15 * c.Y + 3 * c.Z;
        *u = 4 * c.X / d;
        *v = 9 * c.Y / d;
    };
    double u, v, un, vn;
    primes(xyz, &u, &v);
    primes(white, &un, &vn);
    luv[0] = lab.l;
    luv[1] = kLuvScale * lab.l * (u - un);
    luv[2] = kLuvScale * lab.l * (v - vn);
}

using ColorBookLuvOracleTest = test::ProfileGenTest;

TEST_F(ColorBookLuvOracleTest, BookColoursBecomeCie15Luv) {
    WriteSetupFile();
    // Fields of l, a, b: saturated, dark, light and neutral colours.
    const std::vector<BookColor> labs = {{"red", 50, 70, 45},    {"blue", 30, 20, -70},
                                         {"green", 60, -60, 50}, {"dark", 8, 5, -3},
                                         {"light", 95, -2, 6},   {"grey", 50, 0, 0}};
    test::Handle tag(kro_.get());
    MakeColorBookTag(&tag.object, labs);
    NamedColorsDataOf(&Data(&tag.object).measurements[0])->info.responseCodes[kColorInfoSpaceCode] =
        cs::kLab;
    ASSERT_EQ(RunEntry(context(), [&] { BuildColorBookSetup(&tag.object, &Data(&tag.object)); }), 0)
        << LastError();
    // The tag's own book keeps its Lab values; the colour list holds them in Luv.
    const NamedColorsData& book = *NamedColorsDataOf(&Data(&tag.object).measurements[0]);
    EXPECT_EQ(book.info.responseCodes[kColorInfoSpaceCode], cs::kLab);
    EXPECT_EQ(static_cast<float*>(book.values.channelPointers[1])[0], labs[0].u);
    const NamedColorsData& list = *NamedColorsDataOf(&Data(&tag.object).pcs2Signal.outputCurves);
    EXPECT_EQ(list.info.responseCodes[kColorInfoSpaceCode], cs::kRGB);
    for (const BookColor& lab : labs) {
        int32_t at = -1;
        for (int32_t j = 0; j < list.values.samples && at < 0; ++j)
            if (lab.name == list.names + int64_t{j} * kNamedColorNameSize) at = j;
        ASSERT_GE(at, 0) << lab.name;
        double expected[3];
        LabToLuvByCie15(lab, expected);
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(static_cast<float*>(list.values.channelPointers[c])[at * 3], expected[c],
                        0.02)
                << lab.name << " channel " << c;
    }
}

} // namespace
} // namespace kro

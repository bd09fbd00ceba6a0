// The PostScript slice plot as text: the groups per contour, the title's escapes, the numbers
// against the C library's "%f", and points read by their sample type.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kro311/gamut/boundary/gamut_plot.h"
#include "tests/gamut/gamut_fixture.h"

namespace kro {
namespace {

using test::GamutTest;

// Counts the hits of part in text. The search resumes one character past the last hit, so
// overlapping hits would count separately; the fragments passed here can't overlap themselves.
size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(GamutTest, PlotWritesOneGroupPerContour) {
    kroobject b{};
    ASSERT_EQ(MakeBoundary(&b, 2, kGamutIntegerPoints, 1), 0);
    AddContour(&b, {{0, 0}, {10, 0}, {10, 10}}, true);
    // This contour gets no point, so the three contours give three stroke groups but just two
    // newpath and two closepath lines.
    ASSERT_EQ(Set(&b, kGamutNewContourKey, 0), 0); // empty: still stroked
    AddContour(&b, {{-5, 3}, {-7, 9}}, true);
    const std::string text =
        test::WrittenText([&](std::FILE* s) { WritePlotContours(&b, 0.5f, s); });
    EXPECT_EQ(Occurrences(text, "newpath \n"), 2u);
    EXPECT_EQ(Occurrences(text, "closepath \n"), 2u);
    EXPECT_EQ(Occurrences(text, "0.500000 setlinewidth \n0.000000 setgray\nstroke \n"), 3u);
    // With start position 0, rfind can match at the very beginning alone, which makes this a
    // prefix test: 10 units become 18.141732 plot points.
    EXPECT_EQ(text.rfind("newpath \n0.000000 0.000000 moveto\n18.141732 0.000000 lineto\n", 0), 0u);
    EXPECT_NE(text.find("-9.070866 5.442520 moveto\n"), std::string::npos);
    ReleaseObject(&b, b.context);
}

TEST_F(GamutTest, PlotReadsTheLastTwoValuesBySampleType) {
    kroobject b{};
    ASSERT_EQ(MakeBoundary(&b, 5, kGamutFloatPoints, 1), 0);
    // The plot takes 2.5 and -1.0, the last two of the five values; the leading three must not
    // turn up as coordinates.
    const float p[5] = {0.1f, 0.2f, 0.3f, 2.5f, -1.0f};
    ASSERT_EQ(Set(&b, kGamutNewContourKey, 0, kGamutContourPointKey, p), 0);
    const std::string text = test::WrittenText([&](std::FILE* s) { WritePlotContours(&b, 1, s); });
    char expected[64];
    std::snprintf(expected, sizeof expected, "%f %f moveto\n", 2.5 * kPlotPointsPerUnit,
                  -1.0 * kPlotPointsPerUnit);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // Unlike the contours in the test above, this one was never marked closed, so its path must
    // stay open.
    EXPECT_EQ(text.find("closepath"), std::string::npos);
    ReleaseObject(&b, b.context);
}

TEST(GamutPlot, HeaderAxesAndTrailer) {
    const std::string text = test::WrittenText([](std::FILE* s) {
        WritePlotHeader(s);
        // Unbalanced parentheses or a bare backslash would break a PostScript string, hence a
        // title that holds both.
        WritePlotAxes(7.5f, "ink (a) \\ b", s);
        WritePlotTrailer(s);
    });
    EXPECT_EQ(text.substr(0, 4), "%! \n");
    EXPECT_NE(text.find("294.803158 362.834656 translate \n90.000000 rotate \n"),
              std::string::npos);
    EXPECT_NE(text.find("( ink \\(a\\) \\\\ b   CIELAB   ILLUMINANT_E ) show\n"),
              std::string::npos);
    EXPECT_NE(text.find("( value =   7.50; comp =    0 ) show\n"), std::string::npos);
    // Every grid line's numbers as the C library's "%f" prints them.
    for (int32_t i = -10; i <= 10; ++i) {
        // Grid lines lie 10 units apart, so i = 10 gives about 181.417, the end of the axes. The
        // search covers the lines of constant x.
        const float p = float(i) * 18.141731f;
        char line[128];
        std::snprintf(line, sizeof line, "%f %f moveto %f %f lineto stroke \n", p, -181.417328, p,
                      181.417328);
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // 21 positions in two directions make the 42 grid lines; two more lines end the same way.
    EXPECT_EQ(Occurrences(text, "lineto stroke \n"), 2u + 42u);
    EXPECT_EQ(text.substr(text.size() - 10), "showpage \n");
}

} // namespace
} // namespace kro

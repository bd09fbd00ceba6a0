// The PostScript writers of a gamut slice plot. Numbers go through std::to_chars, which ignores
// the locale: a comma for the decimal sign would break the program.
#include "kro311/gamut/boundary/gamut_plot.h"

#include <charconv>
#include <string>

#include "kro311/gamut/boundary/contour_walk.h"

namespace kro {

namespace {

// Writes the PostScript text of one page and keeps no state of its own: what links the functions
// is the graphics state inside the PostScript. WritePlotAxes moves the origin to the centre of the
// diagram and turns the page, and WritePlotContours writes plain offsets from that origin, which
// land on the grid only after that. The text goes out through PlotPut, with fractional numbers
// formatted by PlotFixed.
constexpr double kPlotOriginX = 294.803158;
constexpr double kPlotOriginY = 362.834656;
constexpr double kTitleX = -226.771667;
constexpr double kTitleY = 272.125977;
constexpr double kValueY = 260.787409;
constexpr double kAxisLength = 204.094494;
constexpr double kHalfSpan = 181.417328; // 100 units
constexpr double kAxisLabelA[2] = {181.417328, 11.338583};
constexpr double kAxisLabelB[2] = {-34.015749, 192.755911};
constexpr float kGridStep = 18.141731f; // 10 units
// Lines on each side of zero, so 21 per direction; ten steps of kGridStep must come to kHalfSpan,
// or the outer lines no longer frame the grid.
constexpr int32_t kGridLines = 10;

// "%.<precision>f", padded on the left to width.
std::string PlotFixed(double value, int precision, size_t width = 0) {
    // The largest float has 39 digits before the point; with a sign, the point and six decimals
    // that makes 47 characters, which fit.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    // std::to_chars writes no terminating zero, so the length comes from result.ptr.
    std::string text(buffer, result.ptr);
    // 50 with precision 2 and width 6 gives " 50.00"; a longer text is kept whole.
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string PlotPadded(int32_t value, size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

void PlotPut(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
}

void PlotMoveTo(std::FILE* stream, double x, double y) {
    PlotPut(stream, PlotFixed(x, 6) + " " + PlotFixed(y, 6) + " moveto\n");
}

void PlotLine(std::FILE* stream, double x0, double y0, double x1, double y1) {
    PlotPut(stream, PlotFixed(x0, 6) + " " + PlotFixed(y0, 6) + " moveto " + PlotFixed(x1, 6) +
                        " " + PlotFixed(y1, 6) + " lineto stroke \n");
}

// A PostScript string body: the characters that end or escape a string are escaped.
std::string PlotEscaped(const char* text) {
    std::string out;
    for (const char* c = text; c != nullptr && *c != '\0'; ++c) {
        if (*c == '(' || *c == ')' || *c == '\\') out += '\\';
        out += *c;
    }
    return out;
}

} // namespace

void WritePlotHeader(std::FILE* stream) {
    PlotPut(stream, "%! \n");
}

void WritePlotAxes(float value, const char* name, std::FILE* stream) {
    // The translation comes first, while the axes still lie along the page; after the quarter turn
    // a* runs up the page and b* to the left.
    PlotPut(stream,
            PlotFixed(kPlotOriginX, 6) + " " + PlotFixed(kPlotOriginY, 6) + " translate \n");
    PlotPut(stream, PlotFixed(90.0, 6) + " rotate \n");
    PlotPut(stream, "/Courier findfont\n");
    PlotPut(stream, "16 scalefont setfont \n");
    PlotMoveTo(stream, kTitleX, kTitleY);
    PlotPut(stream, "( " + PlotEscaped(name) + "   CIELAB   ILLUMINANT_E ) show\n");
    PlotMoveTo(stream, kTitleX, kValueY);
    PlotPut(stream,
            "( value = " + PlotFixed(value, 2, 6) + "; comp = " + PlotPadded(0, 4) + " ) show\n");
    PlotPut(stream, "1.0 setlinewidth \n");
    PlotLine(stream, 0, 0, kAxisLength, 0);
    PlotMoveTo(stream, kAxisLabelA[0], kAxisLabelA[1]);
    PlotPut(stream, "( a* ) show\n");
    PlotLine(stream, 0, 0, 0, kAxisLength);
    PlotMoveTo(stream, kAxisLabelB[0], kAxisLabelB[1]);
    PlotPut(stream, "( b* ) show\n");
    PlotPut(stream, "0.24 setlinewidth \n");
    // Zero is among the steps, so thin lines also cross the whole square along both axes.
    for (int32_t i = -kGridLines; i <= kGridLines; ++i) {
        const float p = float(i) * kGridStep;
        PlotLine(stream, -kHalfSpan, p, kHalfSpan, p);
        PlotLine(stream, p, -kHalfSpan, p, kHalfSpan);
    }
}

void WritePlotContours(const kroobject* boundary, float lineWidth, std::FILE* stream) {
    const GamutBoundaryRecord* record = GamutBoundaryOf(boundary);
    for (int32_t i = 0; i < record->contourCount; ++i) {
        const ContourPoints points = PointsOfContour(boundary, i);
        if (points.count > 0) {
            PlotPut(stream, "newpath \n");
            int32_t entry = points.first;
            // The count ends the walk where the links run round in a ring, kNoLink where a chain
            // ends early.
            for (int32_t k = 0; k < points.count && entry != kNoLink; ++k) {
                const double x = PointAOf(*record, entry) * kPlotPointsPerUnit;
                const double y = PointBOf(*record, entry) * kPlotPointsPerUnit;
                PlotPut(stream, PlotFixed(x, 6) + " " + PlotFixed(y, 6) +
                                    (k == 0 ? " moveto\n" : " lineto\n"));
                entry = NextEntry(points, entry);
            }
            if (points.closure == kContourClosedRing) PlotPut(stream, "closepath \n");
        }
        // stroke uses the width and grey in force when it runs, so they may follow the path. For
        // an empty contour the path is empty and nothing is painted.
        PlotPut(stream, PlotFixed(lineWidth, 6) + " setlinewidth \n");
        PlotPut(stream, PlotFixed(0.0, 6) + " setgray\n");
        PlotPut(stream, "stroke \n");
    }
}

void WritePlotTrailer(std::FILE* stream) {
    PlotPut(stream, "showpage \n");
}

} // namespace kro

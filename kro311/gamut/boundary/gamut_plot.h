// A lightness slice of a GamutBoundary drawn as a one-page PostScript a*b* diagram, a
// diagnostic aid: the caller writes the header, the axes, the contours (once or more) and the
// trailer, in that order, to a stream it opened. Numbers are written with a point for the
// decimal sign whatever the process's locale.
#ifndef KRO311_GAMUT_BOUNDARY_GAMUT_PLOT_H
#define KRO311_GAMUT_BOUNDARY_GAMUT_PLOT_H

#include <cstdio>

#include "kro311/kro311.h"

namespace kro {

// Points per a* or b* unit (0.64 mm).
constexpr double kPlotPointsPerUnit = 1.8141732;

void WritePlotHeader(std::FILE* stream);
// Page set-up, title (the name with "(", ")" and "\" escaped), the value, axes and grid.
void WritePlotAxes(float value, const char* name, std::FILE* stream);
// One stroked path per contour, through the last two values of each point.
void WritePlotContours(const kroobject* boundary, float lineWidth, std::FILE* stream);
void WritePlotTrailer(std::FILE* stream);

} // namespace kro

#endif

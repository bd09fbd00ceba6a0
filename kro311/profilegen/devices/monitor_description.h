// The numbers that describe a monitor, and the algebra between them: the white normalised to
// Y = 1, the primary scales that add up to a white, the white that relative luminances imply,
// and the layout of the parameter Table that keeps the description in the tag.
#ifndef KRO311_PROFILEGEN_DEVICES_MONITOR_DESCRIPTION_H
#define KRO311_PROFILEGEN_DEVICES_MONITOR_DESCRIPTION_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// The description's keys and the parameter Table's entries are the ColorTag's (color_tag.h):
// the tag's set rule and its description read them too.
// The creation command's value that asks for the description Tables only, no rebuild.
constexpr int32_t kMonitorDescriptionOnly = 1;

// The parameter Table's ColorInfo code and the member codes of the curve and matrix objects.
constexpr uint32_t kMonitorParameterInfoCode = 7;
constexpr uint32_t kSignalToPcsInfoCode = 2;
constexpr uint32_t kPcsToSignalInfoCode = 3;
// The white of the connection space the matrices are adapted to.
constexpr double kConnectionTemperature = 5000.0;
// Chromaticity components below this (and a white's below it) describe no usable white.
constexpr double kMinimumChromaticity = 0.0001;
// The band a described white's X and Z (with Y = 1) must lie in.
constexpr double kWhiteXMinimum = 0.9;
constexpr double kWhiteXMaximum = 1.0;
constexpr double kWhiteZMinimum = 0.5;
constexpr double kWhiteZMaximum = 1.7;

struct MonitorPrimaries {
    double x[3];
    double y[3];
};

struct Xyz {
    double x, y, z;
};

// The white of chromaticity x, y with Y = 1; any of x, y, 1 - x - y below kMinimumChromaticity
// raises kKroErrorSingularMatrix.
Xyz WhiteOfChromaticity(double x, double y, LibraryContext* context);
// The white of a temperature with Y = 1.
Xyz WhiteOfTemperature(double kelvin);
// The kelvin of a daylight illuminant code; a code outside the table takes the connection
// white's 5000 K.
double IlluminantToColorTemperature(uint32_t code);

// Raises kKroErrorSingularMatrix for collinear primaries (the rows (x, y, 1) have no inverse).
void CheckPrimariesIndependent(const MonitorPrimaries& p, LibraryContext* context);
// Raises kKroErrorOutOfRange for a coordinate below 0 or a primary with x + y above 1.
void CheckPrimaryRange(const MonitorPrimaries& p, LibraryContext* context);

// The scales A_i whose primaries add up to the white: sum A_i = X + Y + Z, sum A_i x_i = X,
// sum A_i y_i = Y. kKroErrorSingularMatrix when the primaries give no solution.
void SolvePrimaryScales(const MonitorPrimaries& p, const Xyz& white, double scales[3],
                        LibraryContext* context);
// The scales and the white (Y = 1) that relative luminances imply.
Xyz WhiteOfLuminances(const MonitorPrimaries& p, const double luminances[3], double scales[3],
                      LibraryContext* context);
// The luminances relative to green that the scales give.
void LuminancesOfScales(const MonitorPrimaries& p, const double scales[3], double luminances[3]);

// The parameter Table's entries, read and written by entry number.
void WriteMonitorEntry(kroobject* table, int32_t entry, double a, double b, double c);
void ReadMonitorEntry(kroobject* table, int32_t entry, double out[3]);
MonitorPrimaries ReadMonitorPrimaries(kroobject* table);
// Entries 1 to 3 from the primaries, z = 1 - x - y.
void WriteMonitorPrimaries(kroobject* table, const MonitorPrimaries& p);
// Entries 0, 4 and 5: the white, the luminances the scales give and the scales.
void WriteMonitorSolution(kroobject* table, const MonitorPrimaries& p, const Xyz& white,
                          const double scales[3]);
// The white's entry, the luminances and the scales that fit the primaries to a white
// (kKroErrorSingularMatrix as SolvePrimaryScales).
void SetMonitorWhite(kroobject* table, const Xyz& white, LibraryContext* context);

} // namespace kro

#endif

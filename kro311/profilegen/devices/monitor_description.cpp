// The algebra of a monitor's description: whites, primary scales and luminances.
#include "kro311/profilegen/devices/monitor_description.h"

#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profiles/colortag/color_tag_save_object.h"
#include "kro311/transform/formulas/tone_functions.h"

namespace kro {

namespace {

// The kelvin whose illuminant code the save object writes; the inverse is read through it so
// that the two cannot disagree.
constexpr uint32_t kIlluminantKelvins[] = {4800, 5000, 5500, 6000, 6500,  7000, 7500,
                                           8000, 8500, 9000, 9300, 10000, 12000};

// Gate for entry reads and writes: with three stimulus arrays of at least kMonitorEntryCount
// values, the named entries can be indexed directly. The entry number itself is not checked.
TableData* HeldParameterTable(kroobject* table) {
    auto* t = static_cast<TableData*>(table->lockedData);
    if (table->typeId != kTableTypeId || t == nullptr || t->stimulusDimension < 3 ||
        t->arraylength < kMonitorEntryCount || TableIsPacked(table->flags))
        RaiseError(kKroErrorBadArgument, table->context);
    return t;
}

} // namespace

// Scales the white to Y = 1: x 0.25 and y 0.5 give X 0.5 and Z 0.5. The negated comparisons also
// turn away NaN.
Xyz WhiteOfChromaticity(double x, double y, LibraryContext* context) {
    if (!(x >= kMinimumChromaticity) || !(y >= kMinimumChromaticity) ||
        !(1 - x - y >= kMinimumChromaticity))
        RaiseError(kKroErrorSingularMatrix, context);
    return {x / y, 1.0, (1 - x - y) / y};
}

Xyz WhiteOfTemperature(double kelvin) {
    double x = 0, y = 1, z = 0;
    WhitePointForTemperature(kelvin, &x, &y, &z);
    return {x / y, 1.0, z / y};
}

double IlluminantToColorTemperature(uint32_t code) {
    // The first kelvin that yields the code wins; a code that matches none falls back to the
    // connection temperature instead of raising an error.
    for (uint32_t kelvin : kIlluminantKelvins)
        if (IlluminantCodeForTemperature(kelvin) == code) return double(kelvin);
    return kConnectionTemperature;
}

void CheckPrimariesIndependent(const MonitorPrimaries& p, LibraryContext* context) {
    const double rows[3][3] = {{p.x[0], p.y[0], 1}, {p.x[1], p.y[1], 1}, {p.x[2], p.y[2], 1}};
    const double rhs[3] = {0, 0, 1};
    double solution[3];
    // Only solvability matters and the solution is dropped. Three chromaticities on one line, such
    // as (0.2, 0.2), (0.3, 0.3) and (0.4, 0.4), make the rows dependent, and no scales could then
    // reach an arbitrary white.
    if (!SolveLinear3x3(rows, rhs, solution)) RaiseError(kKroErrorSingularMatrix, context);
}

void CheckPrimaryRange(const MonitorPrimaries& p, LibraryContext* context) {
    for (int32_t i = 0; i < 3; ++i)
        if (!(p.x[i] >= 0) || !(p.y[i] >= 0) || p.x[i] + p.y[i] > 1)
            RaiseError(kKroErrorOutOfRange, context);
}

// Each scale is the X+Y+Z its primary contributes to the white. The rows match the sum, X and Y; Z
// then follows from the sum.
void SolvePrimaryScales(const MonitorPrimaries& p, const Xyz& white, double scales[3],
                        LibraryContext* context) {
    const double rows[3][3] = {{1, 1, 1}, {p.x[0], p.x[1], p.x[2]}, {p.y[0], p.y[1], p.y[2]}};
    const double rhs[3] = {white.x + white.y + white.z, white.x, white.y};
    if (!SolveLinear3x3(rows, rhs, scales)) RaiseError(kKroErrorSingularMatrix, context);
}

// Only the ratios of the luminances count, as they are divided by their sum. Luminances 1, 2, 1
// with y 0.25, 0.5, 0.25 give scales 1, 1, 1; with x 0.5, 0.25, 0.25 the white is then (1, 1, 1).
Xyz WhiteOfLuminances(const MonitorPrimaries& p, const double luminances[3], double scales[3],
                      LibraryContext* context) {
    const double sum = luminances[0] + luminances[1] + luminances[2];
    if (!(sum > 0)) RaiseError(kKroErrorBadArgument, context);
    Xyz white{0, 1, 0};
    double total = 0;
    for (int32_t i = 0; i < 3; ++i) {
        if (!(p.y[i] > 0)) RaiseError(kKroErrorSingularMatrix, context);
        scales[i] = luminances[i] / sum / p.y[i];
        white.x += scales[i] * p.x[i];
        total += scales[i];
    }
    // The total is X+Y+Z and Y is 1, so Z is what remains.
    white.z = total - white.x - 1;
    return white;
}

// Expresses the luminances relative to green: scales 1, 1, 1 with y 0.25, 0.5, 0.25 give 0.5, 1,
// 0.5. A green of zero luminance yields 0, 1, 0.
void LuminancesOfScales(const MonitorPrimaries& p, const double scales[3], double luminances[3]) {
    const double green = scales[1] * p.y[1];
    for (int32_t i = 0; i < 3; ++i)
        luminances[i] = green != 0 ? scales[i] * p.y[i] / green : 0;
    luminances[1] = 1;
}

void WriteMonitorEntry(kroobject* table, int32_t entry, double a, double b, double c) {
    TableData* t = HeldParameterTable(table);
    t->stimulusArrays[0][entry] = float(a);
    t->stimulusArrays[1][entry] = float(b);
    t->stimulusArrays[2][entry] = float(c);
}

void ReadMonitorEntry(kroobject* table, int32_t entry, double out[3]) {
    const TableData* t = HeldParameterTable(table);
    for (int32_t k = 0; k < 3; ++k)
        out[k] = t->stimulusArrays[k][entry];
}

// The stored z is ignored, so a description without it reads correctly.
MonitorPrimaries ReadMonitorPrimaries(kroobject* table) {
    MonitorPrimaries p{};
    for (int32_t i = 0; i < 3; ++i) {
        double v[3];
        ReadMonitorEntry(table, kMonitorRedEntry + i, v);
        p.x[i] = v[0];
        p.y[i] = v[1];
    }
    return p;
}

void WriteMonitorPrimaries(kroobject* table, const MonitorPrimaries& p) {
    for (int32_t i = 0; i < 3; ++i)
        WriteMonitorEntry(table, kMonitorRedEntry + i, p.x[i], p.y[i], 1 - p.x[i] - p.y[i]);
}

// Derives the luminances from the scales so that the two entries agree. The primaries are not
// written here; p must match those in the table.
void WriteMonitorSolution(kroobject* table, const MonitorPrimaries& p, const Xyz& white,
                          const double scales[3]) {
    double luminances[3];
    LuminancesOfScales(p, scales, luminances);
    WriteMonitorEntry(table, kMonitorWhiteEntry, white.x, white.y, white.z);
    WriteMonitorEntry(table, kMonitorLuminanceEntry, luminances[0], luminances[1], luminances[2]);
    WriteMonitorEntry(table, kMonitorScaleEntry, scales[0], scales[1], scales[2]);
}

void SetMonitorWhite(kroobject* table, const Xyz& white, LibraryContext* context) {
    const MonitorPrimaries p = ReadMonitorPrimaries(table);
    double scales[3];
    // Solved before the first write, so a singular set raises its error with the table unchanged.
    // The primaries come from the table, so a caller changing them must write them first.
    SolvePrimaryScales(p, white, scales, context);
    WriteMonitorSolution(table, p, white, scales);
    // A description read from a profile may carry its primaries without z: every rebuild reads
    // the primaries' XYZ from these entries, so they are written whole here.
    WriteMonitorPrimaries(table, p);
}

} // namespace kro

// The curve banks a built printer tag must not leave empty, for the separation and the profile
// writer read them: identity output curves, a zero black curve, the default ink curves and the
// second black curve.
#ifndef KRO311_PROFILEGEN_PRINTER_CURVE_BANKS_H
#define KRO311_PROFILEGEN_PRINTER_CURVE_BANKS_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// The kind of the two-point curves made here: x and y values, piecewise linear.
constexpr uint32_t kTwoPointCurveType = 0x103;

// Fills, each only while it is empty: the first output curve slot (then the first InkCount
// output curves, at most a bank's slots, with the identity), the first black curve (zero), the
// ink curves (the separation's defaults) and the second black curve (a copy of the fourth ink
// curve). A slot already holding a curve keeps it, and so do the later output curves when the
// first holds one. A raise leaves the curves made before it.
void EnsurePrinterCurveBanks(kroobject* tag);

} // namespace kro

#endif

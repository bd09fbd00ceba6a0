// Densities and intensities of the framework.
#include "platform/scanner_framework/nuvbase/nuv_density.h"

#include <algorithm>
#include <cmath>

// Turns a density into an intensity: density 1 in the range 0..4 with exponent 2, scale 100 and
// factor 1 gives t = 0.25 and 100 x 0.75^2 = 56.25.
double NUV_Dens2Int(double density, double scale, double minimum, double maximum, double exponent,
                    double factor) {
    double t = maximum > minimum ? (density - minimum) / (maximum - minimum) : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    double p = exponent >= 1.0 ? exponent : 1.0;
    return scale * factor * std::pow(1.0 - t, p);
}

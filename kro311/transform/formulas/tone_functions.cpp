// Scalar tone functions: power curves with a toe or slope limit, an encoding curve of the sRGB kind
// with a free exponent, optical densities, and colour temperatures as white points.
#include "kro311/transform/formulas/tone_functions.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kro {

namespace {

// An absolute level that does not scale with m. Inputs below it, negative ones included, count as
// black before std::pow, which gives NaN for a negative base with a fractional exponent.
constexpr double kBlackLimit = 0.0001;

double PowerCurve(double x, double m, double g) {
    return m * std::pow(x / m, g);
}

struct WhiteRow {
    int32_t temperature;
    double x, y, z;
};

constexpr WhiteRow kWhites[] = {
    {4800, 0.96808, 1.0, 0.68347},  {5000, 0.96402, 1.0, 0.82436}, {5500, 0.95655, 1.0, 0.92102},
    {6000, 0.95235, 1.0, 1.00794},  {6500, 0.95018, 1.0, 1.08845}, {7000, 0.94932, 1.0, 1.16019},
    {7500, 0.94954, 1.0, 1.2252},   {8000, 0.9502, 1.0, 1.28519},  {8500, 0.951, 1.0, 1.33869},
    {9000, 0.95226, 1.0, 1.38686},  {9300, 0.95301, 1.0, 1.41221}, {10000, 0.95478, 1.0, 1.47136},
    {12000, 0.96044, 1.0, 1.60245},
};
constexpr int kWhiteRows = static_cast<int>(std::size(kWhites));
// Temperatures from here on give this row: the last row only serves the reverse look-up.
constexpr int kHottestInterpolated = 11;

} // namespace

double ApplyGamma(double x, double m, double g) {
    return x < kBlackLimit ? 0.0 : PowerCurve(x, m, g);
}

double ApplyGammaWithSlope(double x, double m, double g, double k) {
    const double xp = x < kBlackLimit ? 0.0 : x;
    const double curve = PowerCurve(xp, m, g);
    if (!(g > 0 && g < 1)) return curve;
    if (k >= 1) return std::min(curve, k * xp);
    if (k >= 0) return curve;
    // The threshold is widest at g = 0.5: for m = 255 it is 30.6 there and 12.24 at g = 0.8.
    const double t = (g >= 0.5 ? 1 - g : g) / 0.5 * m * 0.12;
    // At xp = t the first term vanishes and the second equals the curve, so the two pieces meet
    // without a step. Near 0 the toe keeps a finite slope, where the plain curve's grows without
    // bound.
    const double toe =
        xp < t ? PowerCurve(t, m, g) * xp * (t - xp) / (t * t) + curve * xp / t : curve;
    if (k >= -1) return toe;
    return std::min(toe, (xp + 1) * (-k) - 1);
}

double ApplyEncodingCurve(double x, double m, double g) {
    const double r = x / m;
    return r >= 0.00304 ? (1.055 * std::pow(r, g) - 0.055) * m : 12.92 * x;
}

double PowerOfTen(double x) {
    return std::exp(x * std::log(10.0));
}

double DensityFromValue(double value, double dmin, double dmax, double gain, double g) {
    // At value 255 the logarithm's argument is k, so gain times its log is dmax - dmin and the
    // result is dmin; at 0 the argument is 1 and dmax stays.
    const double k = PowerOfTen((dmax - dmin) / gain);
    return dmax - gain * std::log10(std::pow(value / 255, g) * (k - 1) + 1);
}

double ValueFromDensity(double density, double dmin, double dmax, double gain, double g) {
    const double ratio =
        (PowerOfTen((dmax - density) / gain) - 1) / (PowerOfTen((dmax - dmin) / gain) - 1);
    return 255 * std::pow(ratio, 1 / g);
}

void WhitePointForTemperature(double temperature, double* x, double* y, double* z) {
    const WhiteRow* row = &kWhites[0];
    if (temperature >= kWhites[kHottestInterpolated].temperature)
        row = &kWhites[kHottestInterpolated];
    if (temperature <= kWhites[0].temperature || row != &kWhites[0]) {
        *x = row->x;
        *y = row->y;
        *z = row->z;
        return;
    }
    // Here the temperature lies strictly between 4800 and 10000, so the search stops at row 11 at
    // the latest. 5250 is halfway between two rows and gives z = 0.87269.
    int i = 1;
    while (kWhites[i].temperature <= temperature)
        ++i;
    const WhiteRow& low = kWhites[i - 1];
    const WhiteRow& high = kWhites[i];
    const double f = (temperature - low.temperature) / (high.temperature - low.temperature);
    *x = low.x + f * (high.x - low.x);
    *y = low.y + f * (high.y - low.y);
    *z = low.z + f * (high.z - low.z);
}

int32_t TemperatureForWhitePoint(double, double, double z) {
    // Z rises from row to row, so the first midpoint above z decides: z = 0.75 is below 0.753915
    // and gives 4800. A z equal to a midpoint goes to the hotter row.
    for (int i = 0; i + 1 < kWhiteRows; ++i)
        if ((kWhites[i].z + kWhites[i + 1].z) / 2 > z) return kWhites[i].temperature;
    return kWhites[kWhiteRows - 1].temperature;
}

} // namespace kro

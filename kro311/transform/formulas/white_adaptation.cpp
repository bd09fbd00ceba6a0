// Chromatic adaptation between two whites through cone responses: the gains of one white to
// another, and one colour adapted in place with them.
#include "kro311/transform/formulas/white_adaptation.h"

namespace kro {
namespace {

double Cone1(double x, double y, double z) {
    return 0.0713 * x + 0.9625 * y - 0.0147 * z;
}
double Cone2(double x, double y, double z) {
    return -0.3952 * x + 1.1668 * y + 0.0815 * z;
}
double Cone3(double, double, double z) {
    return 0.561 * z;
}

} // namespace

void ComputeAdaptationGains(double xs, double ys, double zs, double xd, double yd, double zd,
                            double* g1, double* g2, double* g3) {
    *g1 = Cone1(xd, yd, zd) / Cone1(xs, ys, zs);
    *g2 = Cone2(xd, yd, zd) / Cone2(xs, ys, zs);
    *g3 = zd / zs;
}

void AdaptWhitePointInPlace(double g1, double g2, double g3, float* x, float* y, float* z) {
    const double X = *x;
    const double Y = *y;
    const double Z = *z;
    const double c1 = static_cast<float>(Cone1(X, Y, Z) * g1);
    const double c2 = static_cast<float>(Cone2(X, Y, Z) * g2);
    const double c3 = static_cast<float>(Cone3(X, Y, Z) * g3);
    *x = static_cast<float>(2.516972 * c1 - 2.076265 * c2 + 0.367585 * c3);
    *y = static_cast<float>(0.852509 * c1 + 0.153805 * c2 - 0.000006 * c3);
    *z = static_cast<float>(1.782531 * c3);
}

} // namespace kro

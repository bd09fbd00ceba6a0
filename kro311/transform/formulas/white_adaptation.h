// Chromatic adaptation between two whites through cone responses: the gains of one white to
// another, and one colour adapted in place with them. Profile generation (monitor tags, scanner
// measurements) and the tag sampling share it.
#ifndef KRO311_TRANSFORM_FORMULAS_WHITE_ADAPTATION_H
#define KRO311_TRANSFORM_FORMULAS_WHITE_ADAPTATION_H

namespace kro {

// The cone responses' gains: cone k of the destination white over cone k of the source white
// (the third cone sees Z only, so its gain is Zd / Zs).
void ComputeAdaptationGains(double xs, double ys, double zs, double xd, double yd, double zd,
                            double* g1, double* g2, double* g3);

// The colour's cone responses times the gains (each product rounded to a float), back to XYZ in
// place.
void AdaptWhitePointInPlace(double g1, double g2, double g3, float* x, float* y, float* z);

} // namespace kro

#endif

// Tone curves given as a kind and a short list of nodes on the 0..255 scale (x ascending), the
// fallbacks for short node lists, and the two parameter-curve operations that turn such a
// curve into integer point pairs or map integer samples through it.
#ifndef KRO311_TRANSFORM_CURVES_CURVE_KINDS_H
#define KRO311_TRANSFORM_CURVES_CURVE_KINDS_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

enum CurveKind : uint32_t {
    kCurveIdentity = 1,
    kCurveLinear = 2,
    kCurveSpline = 3,  // natural cubic spline
    kCurveBSpline = 4, // uniform cubic B-spline of the node polygon
    kCurveHermite = 5,
    kCurveGamma = 6,    // exponent 1 / x[1], slope parameter y[1]
    kCurveBezier = 7,   // cubic Bezier chain through the nodes
    kCurveEncoding = 8, // sRGB-like, exponent 1 / x[1]
};

// The end marker of the parameter curves' natural splines.
constexpr float kCurveNaturalEnd = 9.9e34f;
// Levels of the curve operations lie in 1..65535.
constexpr int32_t kCurveMaximumLevel = 65535;

// The kind a LUT set evaluates: 2, 6 and 8 with fewer than 2 nodes become 1; 3 and 7 become 1
// below 2 nodes and 2 at exactly 2. A gamma or encoding curve whose x[1] is not positive, and any
// kind without nodes, is the identity.
uint32_t LutSetCurveKind(uint32_t kind, int32_t n, const float* x);
// The kind the parameter-curve operations evaluate: any kind but 1, 6 and 8 with fewer than 3
// nodes becomes 2; no nodes, or a gamma or encoding curve with fewer than 2 nodes or x[1] not
// positive, is the identity.
uint32_t ParameterCurveKind(uint32_t kind, int32_t n, const float* x);

// One point of BuildCurvePoints.
struct CurvePoint {
    int32_t x;
    int32_t y;
};

// The curve on 0..maximum: M + 1 pairs (i, level), or with `sparse` for the identity its two end
// points and for linear kinds the nodes themselves (with the ends added). `points` holds
// maximum + 1 pairs. 0 on success; 1 after a raised error (kKroErrorBadArgument for a maximum
// outside 1..65535, missing nodes or more sparse pairs than room; kKroErrorNoMemory), the code
// in the library context.
int32_t BuildCurvePoints(kroobject* library, uint32_t kind, int32_t n, const float* x,
                         const float* y, int32_t maximum, CurvePoint* points, int32_t* count,
                         int32_t sparse);
// Maps count samples of 0..inputMaximum (larger ones count as inputMaximum) through the curve
// to 0..outputMaximum. 0 or 1 as above.
int32_t MapSamplesThroughCurve(kroobject* library, uint32_t kind, int32_t n, const float* x,
                               const float* y, int32_t count, const uint16_t* in, uint16_t* out,
                               int32_t inputMaximum, int32_t outputMaximum);

} // namespace kro

#endif

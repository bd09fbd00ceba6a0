// Tone curves given as bare parameters: the kind fallbacks, the curve as point pairs, and
// integer samples mapped through it.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/finite_arguments.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/objects/curves/curve_kernels.h"
#include "kro311/transform/curves/bezier_chain.h"
#include "kro311/transform/curves/curve_kinds.h"
#include "kro311/transform/formulas/tone_functions.h"

namespace kro {

namespace {

// These kinds take their parameters from index 1 of the arrays, so they need two entries even
// though they have no nodes to interpolate.
bool ReadsSecondNode(uint32_t kind) {
    return kind == kCurveGamma || kind == kCurveEncoding;
}

// The identity for a curve without nodes, and for a gamma or encoding curve without a usable
// exponent.
bool IsIdentityCurve(uint32_t kind, int32_t n, const float* x) {
    // The count is tested before x[1] is read, and the negated comparison also turns a NaN
    // exponent into the identity.
    return n < 1 || (ReadsSecondNode(kind) && (n < 2 || !(x[1] > 0)));
}

} // namespace

uint32_t LutSetCurveKind(uint32_t kind, int32_t n, const float* x) {
    if (IsIdentityCurve(kind, n, x)) return kCurveIdentity;
    // Only n == 1 gets this far with fewer than 2 nodes. A spline thus becomes the identity with
    // one node, linear with two and stays a spline from three on.
    if (n < 2 && (kind == kCurveLinear || kind == kCurveSpline || kind == kCurveBezier))
        return kCurveIdentity;
    if (n == 2 && (kind == kCurveSpline || kind == kCurveBezier)) return kCurveLinear;
    return kind;
}

uint32_t ParameterCurveKind(uint32_t kind, int32_t n, const float* x) {
    if (IsIdentityCurve(kind, n, x)) return kCurveIdentity;
    // Unlike the LUT set rule, a single node gives a linear curve here, and the B-spline and
    // Hermite kinds fall back as well.
    if (n < 3 && kind != kCurveIdentity && !ReadsSecondNode(kind)) return kCurveLinear;
    return kind;
}

namespace {

// The kinds 1 .. 8 of a bare curve; a node of NaN or an infinity would draw levels of no
// curve (the integer limits) on a 0..maximum scale.
void CheckCurve(uint32_t kind, int32_t n, const float* x, const float* y, LibraryContext* context) {
    if (kind < kCurveIdentity || kind > kCurveEncoding)
        RaiseError(kKroErrorBadArgument, context, Refusal::kCurveKindUnknown);
    // Null arrays are accepted when n is 0, which later evaluates as the identity.
    if (n < 0 || (n > 0 && (x == nullptr || y == nullptr)))
        RaiseError(kKroErrorBadArgument, context, Refusal::kCurveNodesMissing);
    RequireFiniteArray(x, n, context);
    RequireFiniteArray(y, n, context);
}

void CheckLevel(int32_t maximum, LibraryContext* context) {
    // The lower limit of 1 also keeps the later divisions by a maximum from dividing by zero, and
    // the upper one lets levels fit uint16_t.
    if (maximum < 1 || maximum > kCurveMaximumLevel)
        RaiseError(kKroErrorBadArgument, context, Refusal::kCurveMaximumOutOfRange);
}

// Without a library or context there is nowhere to record a code, so only the 1 is returned.
// Otherwise the work runs in an error frame whose outcome becomes 0 or 1.
template <class Work> int32_t RunCurveOperation(kroobject* library, Work work) {
    if (library == nullptr || library->context == nullptr) return 1;
    LibraryContext* context = library->context;
    return RunInFrame(context, [&] { work(context); }) ? 0 : 1;
}

// A curve through the nodes, linear or (kind 3) a natural spline, on the 0..255 scale.
class NodeCurve {
  public:
    // The node arrays are kept by pointer and must outlive the object. Second derivatives are
    // solved once here; for other kinds y2_ stays empty, which is how At chooses linear
    // interpolation.
    NodeCurve(uint32_t kind, int32_t n, const float* x, const float* y, LibraryContext* context)
        : n_(n), x_(x), y_(y) {
        if (kind != kCurveSpline) return;
        y2_.resize(static_cast<size_t>(n));
        SplineSecondDerivatives(context, x, y, n, kCurveNaturalEnd, kCurveNaturalEnd, y2_.data());
    }
    double At(double t) const {
        const auto v = static_cast<float>(t);
        return y2_.empty() ? LinearValueAt(x_, y_, n_, v)
                           : SplineValueAt(x_, y_, y2_.data(), n_, v);
    }

  private:
    int32_t n_;
    const float* x_;
    const float* y_;
    std::vector<float> y2_;
};

int32_t Truncated(double value) {
    // Written as a negated comparison so that NaN ends up here too. Together the two tests keep
    // the cast in range, where it would otherwise be undefined.
    if (!(value > -2147483648.0)) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(value);
}

int32_t ClampedTo(int64_t value, int32_t maximum) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, maximum));
}

// A node coordinate of the Bezier chain on the fixed-point scale of 0..maximum. The last level
// gets half a unit more so that the walk reaches it.
int32_t BezierCoordinate(float v, int32_t maximum) {
    // With v = 128 and maximum = 255 the result is 128 x 4096 = 524288; v = 255 gives 1044480 plus
    // the half unit of 2048, so 1046528.
    const double level = std::clamp(double{v}, 0.0, 255.0);
    const double scaled = level * maximum * kBezierOne / 255;
    return Truncated(level > 254.49 ? scaled + kBezierOne / 2 : scaled);
}

// The Bezier walk of BuildCurvePoints: maximum + 1 pairs.
void FillBezierPoints(int32_t n, const float* x, const float* y, int32_t maximum,
                      CurvePoint* points, LibraryContext* context) {
    const double s = maximum / 255.0;
    // The limits keep the loops below inside the array: -1 means no level lies at or before that
    // node, and maximum is the last valid index.
    const int32_t x0 = std::clamp(Truncated(x[0] * s), -1, maximum);
    const int32_t xN = std::clamp(Truncated(x[n - 1] * s), -1, maximum);
    const int32_t y0 = Truncated(y[0] * s);
    const int32_t yN = Truncated(y[n - 1] * s);
    // One block holds both coordinates, the n values of x first and the n values of y after them.
    std::vector<int32_t> anchors(2 * static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        anchors[k] = BezierCoordinate(x[k], maximum);
        anchors[n + k] = BezierCoordinate(y[k], maximum);
    }
    // The walker splits segments in place, so the block must have the full walking capacity that
    // LayBezierAnchors records. Three nodes lay down 14 words but get 186.
    OwnedBlock chain(static_cast<size_t>(BezierChainCapacity(n)) * sizeof(int32_t), context);
    BezierWalker walker;
    walker.words = chain.As<int32_t>();
    LayBezierAnchors(&walker, anchors.data(), anchors.data() + n, n);
    BuildBezierHandles(&walker, maximum * kBezierOne);
    // `last` is the index of the highest pair written so far; the steps below keep 0..last filled
    // without gaps.
    int32_t last = -1;
    for (int32_t i = 0; i <= x0; ++i)
        points[++last] = {i, y0};
    int32_t px;
    int32_t py;
    // The walk yields fixed-point crossings, which are shifted down to whole levels. Exhaustion
    // and a full array both end the loop.
    while (NextBezierPoint(&walker, &px, &py) == kBezierPoint) {
        px >>= kBezierFractionBits;
        py >>= kBezierFractionBits;
        if (px > maximum) break;
        // Levels skipped by the walk take the value of the point that passed them: with last = 10
        // and px = 13, pairs 11, 12 and 13 all get py. A point at or before `last` writes nothing,
        // so the lead-in levels stay.
        for (; last < px; ++last)
            points[last + 1] = {last + 1, py};
    }
    // A walk that ended early leaves its last level up to the last node.
    const int32_t held = last >= 0 ? points[last].y : y0;
    for (; last < xN; ++last)
        points[last + 1] = {last + 1, held};
    // Everything beyond the last node is set to its level, replacing what the walk may have
    // written there.
    for (int32_t i = xN + 1; i <= maximum; ++i)
        points[i] = {i, yN};
}

// The node list of a sparse linear curve, with its ends added.
int32_t FillSparseNodes(int32_t n, const float* x, const float* y, int32_t maximum,
                        CurvePoint* points, LibraryContext* context) {
    const double s = maximum / 255.0;
    const int32_t x0 = Truncated(x[0] * s);
    const int32_t xN = Truncated(x[n - 1] * s);
    // Counted in 64 bits before anything is written. Nodes at x = 10, 100 and 200 with maximum 255
    // need five pairs, as both ends are missing.
    const int64_t pairs = int64_t{n} + (x0 > 0) + (xN < maximum);
    if (pairs > int64_t{maximum} + 1) RaiseError(kKroErrorBadArgument, context);
    int32_t count = 0;
    if (x0 > 0) points[count++] = {0, Truncated(y[0] * s)};
    // Nodes that truncate to the same x are not merged; each keeps its own pair.
    for (int32_t k = 0; k < n; ++k)
        points[count++] = {Truncated(x[k] * s), Truncated(y[k] * s)};
    if (xN < maximum) points[count++] = {maximum, Truncated(y[n - 1] * s)};
    return count;
}

} // namespace

int32_t BuildCurvePoints(kroobject* library, uint32_t kind, int32_t n, const float* x,
                         const float* y, int32_t maximum, CurvePoint* points, int32_t* count,
                         int32_t sparse) {
    return RunCurveOperation(library, [&](LibraryContext* context) {
        // The checks run before the kind is resolved, because ParameterCurveKind reads x[1].
        CheckCurve(kind, n, x, y, context);
        CheckLevel(maximum, context);
        if (points == nullptr || count == nullptr) RaiseError(kKroErrorBadArgument, context);
        const uint32_t evaluated = ParameterCurveKind(kind, n, x);
        const double m = maximum;
        *count = maximum + 1;
        switch (evaluated) {
        case kCurveIdentity:
            // Two pairs always fit, as maximum is at least 1.
            if (sparse != 0) {
                points[0] = {0, 0};
                points[1] = {maximum, maximum};
                *count = 2;
                return;
            }
            for (int32_t i = 0; i <= maximum; ++i)
                points[i] = {i, i};
            return;
        case kCurveGamma:
        case kCurveEncoding:
            // ParameterCurveKind has already turned an x[1] that is not positive into the
            // identity, so the reciprocal never divides by zero.
            for (int32_t i = 0; i <= maximum; ++i) {
                const double v = evaluated == kCurveGamma
                                     ? ApplyGammaWithSlope(i, m, 1 / double{x[1]}, y[1])
                                     : ApplyEncodingCurve(i, m, 1 / double{x[1]});
                points[i] = {i, Truncated(v)};
            }
            return;
        case kCurveBezier:
            FillBezierPoints(n, x, y, maximum, points, context);
            return;
        default:
            break;
        }
        // A spline ignores `sparse` and is drawn at every level, as are the gamma, encoding and
        // Bezier kinds handled above.
        if (evaluated != kCurveSpline && sparse != 0) {
            *count = FillSparseNodes(n, x, y, maximum, points, context);
            return;
        }
        const NodeCurve curve(evaluated, n, x, y, context);
        const double s = m / 255;
        const int32_t x0 = Truncated(x[0] * s);
        const int32_t xN = Truncated(x[n - 1] * s);
        // Each level is taken to the 0..255 node scale, evaluated and scaled back. With maximum
        // 1023, i = 512 is looked up at about 127.62 and the result is multiplied by 1023 / 255.
        // Outside the nodes the end levels hold.
        for (int32_t i = 0; i <= maximum; ++i) {
            int32_t level;
            if (i < x0)
                level = Truncated(y[0] * s);
            else if (i > xN)
                level = Truncated(y[n - 1] * s);
            else
                level = Truncated(curve.At(i * 255.0 / m) * s);
            points[i] = {i, level};
        }
    });
}

int32_t MapSamplesThroughCurve(kroobject* library, uint32_t kind, int32_t n, const float* x,
                               const float* y, int32_t count, const uint16_t* in, uint16_t* out,
                               int32_t inputMaximum, int32_t outputMaximum) {
    return RunCurveOperation(library, [&](LibraryContext* context) {
        CheckCurve(kind, n, x, y, context);
        CheckLevel(inputMaximum, context);
        CheckLevel(outputMaximum, context);
        if (count < 0 || (count > 0 && (in == nullptr || out == nullptr)))
            RaiseError(kKroErrorBadArgument, context);
        const uint32_t evaluated = ParameterCurveKind(kind, n, x);
        const int64_t mi = inputMaximum;
        const int64_t mo = outputMaximum;
        // Besides limiting the sample, this keeps the index into the Bezier table below within its
        // mi + 1 entries.
        auto sampleAt = [&](int32_t j) { return std::min<int64_t>(in[j], mi); };
        // Clamping to outputMaximum, at most 65535, means the cast to uint16_t loses nothing.
        auto mapAll = [&](auto level) {
            for (int32_t j = 0; j < count; ++j)
                out[j] = static_cast<uint16_t>(ClampedTo(level(sampleAt(j)), outputMaximum));
        };
        switch (evaluated) {
        case kCurveIdentity:
            // The product needs 64 bits, since 65535 x 65535 does not fit int32_t. A sample of 128
            // from 255 to 65535 becomes 32896.
            mapAll([&](int64_t v) { return v * mo / mi; });
            return;
        case kCurveGamma:
        case kCurveEncoding:
            mapAll([&](int64_t v) {
                const double w =
                    evaluated == kCurveGamma
                        ? ApplyGammaWithSlope(double(v), double(mi), 1 / double{x[1]}, y[1])
                        : ApplyEncodingCurve(double(v), double(mi), 1 / double{x[1]});
                // The small addition stops a result just below a whole number from being truncated
                // one level down: 127.9995 becomes 128.
                return int64_t{Truncated(w * double(mo) / double(mi) + 0.001)};
            });
            return;
        case kCurveBezier: {
            // The curve is drawn once for every input level and then used as a lookup table. Its
            // levels are on the input scale, so they are clamped there and rescaled to the output.
            std::vector<CurvePoint> points(static_cast<size_t>(mi) + 1);
            FillBezierPoints(n, x, y, inputMaximum, points.data(), context);
            mapAll([&](int64_t v) { return ClampedTo(points[v].y, inputMaximum) * mo / mi; });
            return;
        }
        default:
            break;
        }
        const NodeCurve curve(evaluated, n, x, y, context);
        auto level = [](double value, double scale) {
            return Truncated(value * scale / 255 + 0.0001);
        };
        // Node x values go to the input scale and y values to the output scale, since samples are
        // compared with the former and replaced by the latter.
        const int32_t x0 = level(x[0], double(mi));
        const int32_t xN = level(x[n - 1], double(mi));
        const int32_t y0 = level(y[0], double(mo));
        const int32_t yN = level(y[n - 1], double(mo));
        mapAll([&](int64_t v) -> int64_t {
            if (v < x0) return y0;
            // The last node itself is answered here. With a single node x0 equals xN, so the two
            // tests cover every sample and the curve is not evaluated.
            if (v >= xN) return yN;
            // A spline can swing past its nodes, so the value is limited to the output range
            // before it is truncated.
            const double r = std::clamp(curve.At(double(v) * 255 / double(mi)) * double(mo) / 255,
                                        0.0, double(mo));
            return Truncated(r + 0.0001);
        });
    });
}

} // namespace kro

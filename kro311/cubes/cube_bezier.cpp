// Kind-8 curves: cubic Bezier segments through the points, their control points and the
// evaluation by halving.
#include <algorithm>
#include <cmath>

#include "kro311/cubes/cube.h"

namespace kro {

namespace {

// Derives and evaluates cubic Bezier curves kept as six float arrays per curve: point x and y,
// then the control points before and after each point. ComputeBezierControlPoints fills the four
// control arrays from the points, and it has to run before a curve is evaluated. CurveAt picks one
// curve's arrays out of a stage's channels, and BezierAt finds the segment around the input and
// halves it. CurveStageBezier does this for the vector in the cube's record,
// ApplyBezierCurvesToArrays for whole sample arrays.
struct Point {
    double x;
    double y;
};

// Halves the segment until its x span is within the tolerance; at most 60 halvings, so a
// zero range cannot hang.
float BezierAt(const float* X, const float* Y, const float* bx, const float* by, const float* ax,
               const float* ay, int32_t n, float v, float lo, float hi) {
    // A lone point makes a constant curve and an empty one answers 0; past this line a and b are
    // two different points.
    if (n < 2) return n == 1 ? Y[0] : 0.0f;
    int32_t a = 0;
    int32_t b = n - 1;
    // Binary search over ascending x. With x = 0, 1, 2, 3 and v = 1, mid 1 moves a to 1, then mid
    // 2 moves b to 2. A value outside the points ends in the first or last segment.
    while (b - a > 1) {
        const int32_t mid = (a + b) / 2;
        (v < X[mid] ? b : a) = mid;
    }
    Point q0{X[a], Y[a]}, q1{ax[a], ay[a]}, q2{bx[b], by[b]}, q3{X[b], Y[b]};
    const double tolerance = (double(hi) - double(lo)) * 0.000001;
    Point m = q0;
    for (int32_t step = 0; step < 60; ++step) {
        // The curve's point at half its parameter: the weights 1, 3, 3, 1 over 8.
        m = {(q0.x + 3 * q1.x + 3 * q2.x + q3.x) / 8, (q0.y + 3 * q1.y + 3 * q2.y + q3.y) / 8};
        if (m.x <= v) {
            const Point r1{(q1.x + 2 * q2.x + q3.x) / 4, (q1.y + 2 * q2.y + q3.y) / 4};
            const Point r2{(q2.x + q3.x) / 2, (q2.y + q3.y) / 2};
            q0 = m;
            q1 = r1;
            q2 = r2;
        } else {
            // l2 needs the old q1, so both new control points are computed before either is
            // stored.
            const Point l1{(q0.x + q1.x) / 2, (q0.y + q1.y) / 2};
            const Point l2{(q0.x + 2 * q1.x + q2.x) / 4, (q0.y + 2 * q1.y + q2.y) / 4};
            q1 = l1;
            q2 = l2;
            q3 = m;
        }
        if (std::abs(q0.x - q3.x) <= tolerance) break;
    }
    // Outside the points the halving closes in on the nearer end, so the result flattens there
    // instead of extrapolating.
    return float(m.y);
}

// Blocks of one array per curve follow each other: with 3 curves, curve 1 uses channels 1, 4, 7,
// 10, 13 and 16.
float CurveAt(const ArrayDescriptor& a, int32_t curves, int32_t c, float v) {
    auto ch = [&](int32_t block) {
        return static_cast<const float*>(a.channelPointers[block * curves + c]);
    };
    return BezierAt(ch(0), ch(1), ch(2), ch(3), ch(4), ch(5), a.samples, v, a.minima[c],
                    a.maxima[c]);
}

// Moves q along the line through p to the given x, keeping the tangent's direction. q.x must
// differ from p.x, and y goes first because it needs the old q.x. With p (1, 1), q (4, 7) and x =
// 2, q becomes (2, 3).
void Slide(Point& q, const Point& p, double x) {
    q.y = (x - p.x) * (q.y - p.y) / (q.x - p.x) + p.y;
    q.x = x;
}
void SlideY(Point& q, const Point& p, double y) {
    q.x = (y - p.y) * (q.x - p.x) / (q.y - p.y) + p.x;
    q.y = y;
}

} // namespace

void ComputeBezierControlPoints(const float* x, const float* y, float* beforeX, float* beforeY,
                                float* afterX, float* afterY, int32_t n, float lo, float hi) {
    for (int32_t k : {0, n - 1}) {
        if (k < 0) continue;
        beforeX[k] = afterX[k] = x[k];
        beforeY[k] = afterY[k] = y[k];
    }
    for (int32_t k = n - 2; k >= 1; --k) {
        const Point p{x[k], y[k]};
        Point p1{p.x - (p.x - x[k - 1]) / 3, p.y - (p.y - y[k - 1]) / 3};
        Point p2{p.x + (x[k + 1] - p.x) / 3, p.y + (y[k + 1] - p.y) / 3};
        const double a = (p1.x - p.x) * (p1.x - p.x) + (p1.y - p.y) * (p1.y - p.y);
        const double s = a + (p2.x - p.x) * (p2.x - p.x) + (p2.y - p.y) * (p2.y - p.y);
        // Shares the span between the two arms by their squared lengths, which puts p on the line
        // between its control points. For points at x = 0, 3, 9 on a flat line, p1 = 2, p2 = 5, a
        // = 1 and s = 5, so d = 0.6 and the controls become 2.4 and 5.4. s is 0 when both
        // neighbours coincide with p.
        const Point d = s != 0 ? Point{a / s * (p2.x - p1.x), a / s * (p2.y - p1.y)} : Point{0, 0};
        const Point span{p2.x - p1.x, p2.y - p1.y};
        p1 = {p.x - d.x, p.y - d.y};
        p2 = {p1.x + span.x, p1.y + span.y};
        // Control points kept within the neighbours' x stop the segment from turning back in x,
        // which the halving in BezierAt relies on.
        if (p1.x < x[k - 1] && p1.x != p.x) Slide(p1, p, x[k - 1]);
        if (p2.x > x[k + 1] && p2.x != p.x) Slide(p2, p, x[k + 1]);
        for (Point* q : {&p1, &p2}) {
            if (q->y < lo && q->y != p.y)
                SlideY(*q, p, lo);
            else if (q->y > hi && q->y != p.y)
                SlideY(*q, p, hi);
        }
        beforeX[k] = float(p1.x);
        beforeY[k] = float(p1.y);
        afterX[k] = float(p2.x);
        afterY[k] = float(p2.y);
    }
}

void CurveStageBezier(CubeData* d, ArrayDescriptor* a, int32_t index) {
    auto* v = static_cast<float*>(d->vector);
    // The factor is 6 for this kind; the lower bound of 1 guards the division.
    const int32_t curves = a->channels / std::max(d->curveFactors[CubeCurveSide(index)], 1);
    for (int32_t c = 0; c < curves; ++c)
        v[c] = CurveAt(*a, curves, c, v[c]);
}

void ApplyBezierCurvesToArrays(kroobject* cube, int32_t mode, ArrayDescriptor* input,
                               ArrayDescriptor* output) {
    CubeData* d = CubeDataOf(cube);
    if (d == nullptr || input == nullptr || output == nullptr) return;
    const int32_t stage = mode == 1 ? kCubeOutputCurves : kCubeInputCurves;
    const ArrayDescriptor& a = d->stages[stage].arrays;
    if (d->stages[stage].word == 0) return;
    const int32_t curves = a.channels / 6;
    // Channels beyond the smallest of the three counts are left untouched in the output.
    const int32_t n = std::min({curves, input->channels, output->channels});
    const int32_t samples = std::min(input->samples, output->samples);
    for (int32_t j = 0; j < samples; ++j)
        for (int32_t c = 0; c < n; ++c) {
            const float x =
                static_cast<float*>(input->channelPointers[c])[int64_t{j} * input->stride];
            static_cast<float*>(output->channelPointers[c])[int64_t{j} * output->stride] =
                CurveAt(a, curves, c, x);
        }
}

} // namespace kro

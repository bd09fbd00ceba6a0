// The trilinear cell solver: the elimination polynomial of a record formed for one target, its
// nearly real roots in the cell's u range, v and w by back-substitution, every solution checked
// by evaluating the cell forward, a scan in u where the back-substitution fails, and Newton's
// method in double on what the float polynomial leaves inexact.
#include "kro311/cubes/devicemodels/inversion/trilinear_inversion.h"

#include <algorithm>
#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/inversion/polynomial_roots.h"
#include "kro311/objects/matrix/matrix3x3.h"

namespace kro {

namespace {

using TrilinearRecord = Neugebauer3Record;

// Entries of the elimination parts (TrilinearRecord::kElimination = 36).
constexpr int32_t kConstantPart = 36; // p0..p6
constexpr int32_t kLinearPart = 43;   // 43 + 6i + k: t_i in p_k
constexpr int32_t kMixed12 = 61, kMixed02 = 66, kMixed01 = 71;
constexpr int32_t kSquare0 = 76, kSquare1 = 81, kSquare2 = 86;
constexpr int32_t kNumeratorW = 91; // cubic, then the quadratics of t0, t1, t2
constexpr int32_t kNumeratorV = 104;
constexpr int32_t kDenominator = 117;

// Roots whose imaginary part reaches this are not taken as real.
constexpr double kImaginaryLimit = 0.05;
// How far outside the cell's u range a root is still examined.
constexpr float kRootMargin = 0.1f;
// Leading coefficients below this (after normalising) lower the degree.
constexpr float kZeroCoefficient = 1e-6f;
// A denominator this small makes back-substitution unreliable: the scan in u takes over.
constexpr float kZeroDenominator = 1e-8f;
// A solution reproduces the target when every channel is within this, in CIELAB units.
constexpr float kForwardTolerance = 0.1f;
// The scan in u: steps of 0.0005 over +-0.1 around the root; a scanned point is accepted when its
// residual is below 1 CIELAB unit.
constexpr float kScanReach = 0.1f;
constexpr float kScanStep = 0.0005f;
constexpr float kScanAccept = 1.0f;
// Pivots of the scan's quadratic and of its w below this count as zero.
constexpr float kScanPivot = 1e-5f;
constexpr float kNoW = -10.0f;
// A root whose solution leaves a residual above this (CIELAB units) is polished: roots of the
// float polynomial that are well apart leave far less.
constexpr float kPolishAbove = 0.001f;
// Newton's method stops after this many steps, or at a step below kPolishStep in every axis.
constexpr int32_t kPolishIterations = 8;
constexpr double kPolishStep = 1e-9;

// The record entries the solver reads, copied once.
struct TrilinearCell {
    float e[TrilinearRecord::kEntries];

    // Coefficient k (bit 0 u, bit 1 v, bit 2 w) of colour channel m.
    float Coefficient(int32_t m, int32_t k) const {
        return e[TrilinearRecord::kCoefficients + 8 * m + k];
    }
    void Forward(float u, float v, float w, float* colour) const {
        for (int32_t m = 0; m < 3; ++m)
            colour[m] = Coefficient(m, 0) + Coefficient(m, 1) * u +
                        (Coefficient(m, 2) + Coefficient(m, 3) * u) * v +
                        (Coefficient(m, 4) + Coefficient(m, 5) * u +
                         (Coefficient(m, 6) + Coefficient(m, 7) * u) * v) *
                            w;
    }
};

float Cubic(const float* c, float u) {
    return c[0] + c[1] * u + c[2] * u * u + c[3] * u * u * u;
}
float Quadratic(const float* c, float u) {
    return c[0] + c[1] * u + c[2] * u * u;
}

// The polynomial p[0..6] normalised by its largest coefficient, its degree lowered past the
// vanishing leading terms, and its roots into roots[1..n]. Answers n; 0 when every coefficient is
// zero.
int32_t PolynomialRoots(float* p, int32_t degree, Complex* roots) {
    float s = std::fabs(p[0]);
    for (int32_t k = 1; k <= degree; ++k)
        if (std::fabs(p[k]) >= s) s = std::fabs(p[k]);
    if (!(s > 0.0f)) return 0;
    for (int32_t k = 0; k <= degree; ++k)
        p[k] /= s;
    int32_t n = degree;
    while (n > 0 && std::fabs(p[n]) < kZeroCoefficient)
        --n;
    Complex coefficients[7];
    for (int32_t k = 0; k <= n; ++k)
        coefficients[k] = MakeComplex(p[k], 0.0);
    FindPolynomialRoots(coefficients, n, roots, kPolishRoots);
    return n;
}

// The elimination polynomial of the target.
void EliminationPolynomial(const TrilinearCell& cell, const float* t, float* p) {
    const float* e = cell.e;
    for (int32_t k = 0; k < 7; ++k)
        p[k] = e[kConstantPart + k];
    for (int32_t k = 0; k < 6; ++k)
        for (int32_t i = 0; i < 3; ++i)
            p[k] += e[kLinearPart + 6 * i + k] * t[i];
    for (int32_t k = 0; k < 5; ++k)
        p[k] += e[kSquare1 + k] * t[1] * t[1] + e[kSquare0 + k] * t[0] * t[0] +
                e[kSquare2 + k] * t[2] * t[2] + e[kMixed12 + k] * t[1] * t[2] +
                (e[kMixed02 + k] * t[2] + e[kMixed01 + k] * t[1]) * t[0];
}

float SquaredResidual(const TrilinearCell& cell, float u, float v, float w, const float* t) {
    float colour[3];
    cell.Forward(u, v, w, colour);
    float sum = 0.0f;
    for (int32_t m = 0; m < 3; ++m)
        sum += (colour[m] - t[m]) * (colour[m] - t[m]);
    return sum;
}

bool ReproducesTarget(const TrilinearCell& cell, float u, float v, float w, const float* t) {
    float colour[3];
    cell.Forward(u, v, w, colour);
    for (int32_t m = 0; m < 3; ++m)
        if (!(std::fabs(t[m] - colour[m]) * kRecordColorScale <= kForwardTolerance)) return false;
    return true;
}

void Append(CellSolutions* solutions, float u, float v, float w, float distance) {
    if (solutions->count >= kCellSolutionsMax) return;
    solutions->points[solutions->count] = {u, v, w};
    solutions->distances[solutions->count] = distance;
    ++solutions->count;
}

// Newton's method on the cell's colour equations, in double, from `point`: it moves a root of the
// float elimination polynomial, whose close roots it can place far from the cell's solution, or a
// point of the scan in u onto that solution to rounding. The point is kept when that does not
// lower its residual.
void PolishSolution(const TrilinearCell& cell, const float* t, float* point) {
    double x[3] = {point[0], point[1], point[2]};
    for (int32_t iteration = 0; iteration < kPolishIterations; ++iteration) {
        double r[3], J[3][3]; // J[m][a]: channel m by axis a
        for (int32_t m = 0; m < 3; ++m) {
            double c[8];
            for (int32_t k = 0; k < 8; ++k)
                c[k] = cell.Coefficient(m, k);
            const double u = x[0], v = x[1], w = x[2];
            r[m] = c[0] + c[1] * u + (c[2] + c[3] * u) * v +
                   (c[4] + c[5] * u + (c[6] + c[7] * u) * v) * w - t[m];
            J[m][0] = c[1] + c[3] * v + (c[5] + c[7] * v) * w;
            J[m][1] = c[2] + c[3] * u + (c[6] + c[7] * u) * w;
            J[m][2] = c[4] + c[5] * u + (c[6] + c[7] * u) * v;
        }
        const double minus[3] = {-r[0], -r[1], -r[2]};
        double step[3];
        if (!SolveLinear3x3(J, minus, step)) break;
        if (!std::isfinite(step[0]) || !std::isfinite(step[1]) || !std::isfinite(step[2])) break;
        const double largest =
            std::max({std::fabs(step[0]), std::fabs(step[1]), std::fabs(step[2])});
        for (int32_t a = 0; a < 3; ++a)
            x[a] += step[a];
        if (largest < kPolishStep) break;
    }
    const float polished[3] = {float(x[0]), float(x[1]), float(x[2])};
    if (SquaredResidual(cell, polished[0], polished[1], polished[2], t) <
        SquaredResidual(cell, point[0], point[1], point[2], t))
        std::copy(polished, polished + 3, point);
}

// The colour of a cell at one u, F = a + b v + (c + d v) w per colour channel: the same
// operations as TrilinearCell::Forward, with the u terms formed once.
struct CellAtU {
    float a[3], b[3], c[3], d[3];

    float SquaredResidual(float v, float w, const float* t) const {
        float sum = 0.0f;
        for (int32_t m = 0; m < 3; ++m) {
            const float colour = a[m] + b[m] * v + (c[m] + d[m] * v) * w;
            sum += (colour - t[m]) * (colour - t[m]);
        }
        return sum;
    }
};

// The scan in u around a root whose back-substitution failed: at each U the first two colour
// equations give a quadratic in v, w follows from v, and the point of least residual is kept. That
// point is polished, and so is the back-substituted one (`substituted`, when there is one): the
// scan's least residual may lie on another branch of the equations, and the substituted point
// of a close root lies near the root's own solution. The one of lower residual is taken.
void ScanAroundRoot(const TrilinearCell& cell, float u, const float* t, const float* substituted,
                    CellSolutions* solutions) {
    float best = 1e10f;
    float kept[3] = {};
    for (float du = -kScanReach + kScanStep; du <= kScanReach; du += kScanStep) {
        const float U = u + du;
        CellAtU at;
        for (int32_t m = 0; m < 3; ++m) {
            at.a[m] = cell.Coefficient(m, 0) + cell.Coefficient(m, 1) * U;
            at.b[m] = cell.Coefficient(m, 2) + cell.Coefficient(m, 3) * U;
            at.c[m] = cell.Coefficient(m, 4) + cell.Coefficient(m, 5) * U;
            at.d[m] = cell.Coefficient(m, 6) + cell.Coefficient(m, 7) * U;
        }
        const float *a = at.a, *b = at.b, *c = at.c, *d = at.d;
        const float q2 = d[1] * b[0] - b[1] * d[0];
        const float q1 = c[1] * b[0] + d[0] * (t[1] - a[1]) - b[1] * c[0] - d[1] * (t[0] - a[0]);
        const float q0 = c[0] * (t[1] - a[1]) - c[1] * (t[0] - a[0]);
        auto wOf = [&](float v) {
            const float p0 = c[0] + d[0] * v, p1 = c[1] + d[1] * v;
            if (std::fabs(p0) > kScanPivot) return (t[0] - a[0] - b[0] * v) / p0;
            if (std::fabs(p1) > kScanPivot) return (t[1] - a[1] - b[1] * v) / p1;
            return kNoW;
        };
        float v, w, squared;
        if (std::fabs(q2) < kScanPivot) {
            if (q1 == 0.0f) continue; // no candidate at this U
            v = -q0 / q1;
            w = wOf(v);
            squared = at.SquaredResidual(v, w, t);
        } else {
            const float delta = q1 * q1 - 4.0f * q2 * q0;
            if (delta >= 0.0f) {
                const float root = std::sqrt(delta);
                const float v1 = (root - q1) / (2.0f * q2), v2 = (-q1 - root) / (2.0f * q2);
                const float w1 = wOf(v1), w2 = wOf(v2);
                const float squared1 = at.SquaredResidual(v1, w1, t);
                const float squared2 = at.SquaredResidual(v2, w2, t);
                const bool second = squared2 <= squared1;
                v = second ? v2 : v1, w = second ? w2 : w1;
                squared = second ? squared2 : squared1;
            } else {
                v = -q1 / (2.0f * q2);
                w = wOf(v);
                squared = at.SquaredResidual(v, w, t);
            }
        }
        const float r = std::sqrt(squared);
        if (r < best) {
            best = r;
            kept[0] = U, kept[1] = v, kept[2] = w;
        }
    }
    PolishSolution(cell, t, kept);
    best = std::sqrt(SquaredResidual(cell, kept[0], kept[1], kept[2], t));
    if (substituted != nullptr) {
        float polished[3] = {substituted[0], substituted[1], substituted[2]};
        PolishSolution(cell, t, polished);
        const float residual =
            std::sqrt(SquaredResidual(cell, polished[0], polished[1], polished[2], t));
        if (residual < best) {
            best = residual;
            std::copy(polished, polished + 3, kept);
        }
    }
    if (best * kRecordColorScale < kScanAccept) Append(solutions, kept[0], kept[1], kept[2], best);
}

bool RootInRange(const TrilinearCell& cell, const Complex& root, float* u) {
    if (std::fabs(root.im) >= kImaginaryLimit) return false;
    *u = float(root.re);
    return cell.e[TrilinearRecord::kPositions] - kRootMargin <= *u &&
           *u <= cell.e[TrilinearRecord::kPositions + 1] + kRootMargin;
}

// A box without v.w terms (D = 0) leaves the elimination polynomial zero. F = A + B v + C w is
// then affine in (v, w) at each u: dotting F - t = 0 with B x C leaves (A - t).(B x C) = 0, a
// cubic in u, and v, w come from the pair of colour equations with the largest determinant.
void InvertReducedCell(const TrilinearCell& cell, const float* t, CellSolutions* solutions) {
    // Per colour channel the lines A - t, B, C in u: constant, slope.
    float A[3][2], B[3][2], C[3][2];
    for (int32_t m = 0; m < 3; ++m) {
        A[m][0] = cell.Coefficient(m, 0) - t[m], A[m][1] = cell.Coefficient(m, 1);
        B[m][0] = cell.Coefficient(m, 2), B[m][1] = cell.Coefficient(m, 3);
        C[m][0] = cell.Coefficient(m, 4), C[m][1] = cell.Coefficient(m, 5);
    }
    float p[7] = {};
    for (int32_t m = 0; m < 3; ++m) {
        const int32_t x = (m + 1) % 3, y = (m + 2) % 3;
        // (B x C)_m = B_x C_y - B_y C_x, a quadratic.
        const float g[3] = {B[x][0] * C[y][0] - B[y][0] * C[x][0],
                            B[x][0] * C[y][1] + B[x][1] * C[y][0] - B[y][0] * C[x][1] -
                                B[y][1] * C[x][0],
                            B[x][1] * C[y][1] - B[y][1] * C[x][1]};
        for (int32_t i = 0; i < 2; ++i)
            for (int32_t k = 0; k < 3; ++k)
                p[i + k] += A[m][i] * g[k];
    }
    Complex roots[7];
    const int32_t n = PolynomialRoots(p, 3, roots);
    for (int32_t q = 1; q <= n; ++q) {
        float u;
        if (!RootInRange(cell, roots[q], &u)) continue;
        int32_t best[2] = {0, 1};
        float bestDeterminant = 0.0f;
        for (int32_t m0 = 0; m0 < 3; ++m0)
            for (int32_t m1 = m0 + 1; m1 < 3; ++m1) {
                const float det = (B[m0][0] + B[m0][1] * u) * (C[m1][0] + C[m1][1] * u) -
                                  (B[m1][0] + B[m1][1] * u) * (C[m0][0] + C[m0][1] * u);
                if (std::fabs(det) > std::fabs(bestDeterminant)) {
                    bestDeterminant = det;
                    best[0] = m0, best[1] = m1;
                }
            }
        if (bestDeterminant == 0.0f) continue;
        float b[2], c[2], r[2];
        for (int32_t i = 0; i < 2; ++i) {
            const int32_t m = best[i];
            b[i] = B[m][0] + B[m][1] * u;
            c[i] = C[m][0] + C[m][1] * u;
            r[i] = -(A[m][0] + A[m][1] * u);
        }
        const float v = (r[0] * c[1] - r[1] * c[0]) / bestDeterminant;
        const float w = (b[0] * r[1] - b[1] * r[0]) / bestDeterminant;
        if (ReproducesTarget(cell, u, v, w, t))
            Append(solutions, u, v, w, std::sqrt(SquaredResidual(cell, u, v, w, t)));
    }
}

} // namespace

void InvertCellTrilinear(const CellTable& cells, int32_t record, const float* t,
                         CellSolutions* solutions) {
    solutions->count = 0;
    if (!ColorBoxHolds(cells, TrilinearRecord::kRanges, record, t)) return;
    CompleteEliminationParts(cells, record);
    TrilinearCell cell;
    for (int32_t e = 0; e < TrilinearRecord::kEntries; ++e)
        cell.e[e] = cells.At(e, record);
    float p[7];
    EliminationPolynomial(cell, t, p);
    Complex roots[7];
    bool zero = true;
    for (float c : p)
        zero = zero && c == 0.0f;
    if (zero) {
        InvertReducedCell(cell, t, solutions);
        return;
    }
    const int32_t n = PolynomialRoots(p, 6, roots);
    const float* e = cell.e;
    for (int32_t q = 1; q <= n; ++q) {
        float u;
        if (!RootInRange(cell, roots[q], &u)) continue;
        const float D = Cubic(e + kDenominator, u);
        float substituted[3];
        bool back = false;
        if (std::fabs(D) > kZeroDenominator) {
            const float w = (Cubic(e + kNumeratorW, u) + Quadratic(e + kNumeratorW + 4, u) * t[0] +
                             Quadratic(e + kNumeratorW + 7, u) * t[1] +
                             Quadratic(e + kNumeratorW + 10, u) * t[2]) /
                            D;
            const float v = (Cubic(e + kNumeratorV, u) + Quadratic(e + kNumeratorV + 4, u) * t[0] +
                             Quadratic(e + kNumeratorV + 7, u) * t[1] +
                             Quadratic(e + kNumeratorV + 10, u) * t[2]) /
                            D;
            if (ReproducesTarget(cell, u, v, w, t)) {
                float point[3] = {u, v, w};
                float residual = std::sqrt(SquaredResidual(cell, u, v, w, t));
                if (residual * kRecordColorScale > kPolishAbove) {
                    PolishSolution(cell, t, point);
                    residual = std::sqrt(SquaredResidual(cell, point[0], point[1], point[2], t));
                }
                Append(solutions, point[0], point[1], point[2], residual);
                continue;
            }
            substituted[0] = u, substituted[1] = v, substituted[2] = w;
            back = true;
        }
        ScanAroundRoot(cell, u, t, back ? substituted : nullptr, solutions);
    }
}

void PolishCellSolutionTrilinear(const CellTable& cells, int32_t record, const float* t,
                                 float* point) {
    CompleteEliminationParts(cells, record);
    TrilinearCell cell;
    for (int32_t e = 0; e < TrilinearRecord::kEntries; ++e)
        cell.e[e] = cells.At(e, record);
    PolishSolution(cell, t, point);
}

int32_t SearchCubeCells(const CellTable& cells, const float* target, float* out, uint32_t* start,
                        std::span<uint32_t> visited) {
    const std::array<float, 3> t = ScaledTarget(target);
    return SearchCellShells(
        cells, {TrilinearRecord::kPositions, TrilinearRecord::kRanges}, t.data(),
        [&](int32_t record, CellSolutions* solutions) {
            InvertCellTrilinear(cells, record, t.data(), solutions);
        },
        out, start, visited, StartCellUpdate::AnyCandidate, kTrilinearBoxFaceRounding,
        [&](int32_t record, float* point) {
            PolishCellSolutionTrilinear(cells, record, t.data(), point);
        });
}

int32_t CollectTrilinearSolutions(const CellTable& cells, const DeviceModelRecord& axes,
                                  const float* target, std::vector<AxisPoint>* solutions) {
    const std::array<float, 3> t = ScaledTarget(target);
    return CollectInDeviceRange(
        cells, axes,
        [&](int32_t record, CellSolutions* found) {
            InvertCellTrilinear(cells, record, t.data(), found);
        },
        solutions);
}

int32_t CollectTrilinearSolutionsForModel(kroobject* model, const float* target,
                                          std::vector<AxisPoint>* solutions) {
    LibraryContext* context = model->context;
    DeviceModelRecord* record = DeviceModelOf(model);
    if (record == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    if (record->kind != kDeviceModelNeugebauer || record->channels != 3)
        RaiseError(kKroErrorBadArgument, context);
    if (record->cubePresent != 1) RaiseError(kKroErrorNoDataBlock, context);
    const CellTable cells = CellTableOf(&record->cube, 3, TrilinearRecord::kEntries, context);
    return CollectTrilinearSolutions(cells, *record, target, solutions);
}

} // namespace kro

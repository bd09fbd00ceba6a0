// The stage functions of a Cube: matrices, curves and grids over the working vector.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/cube.h"
#include "kro311/cubes/cube_stage_steps.h"

namespace kro {

namespace {

// Address of sample j of channel c. The cast precedes the addition, so stride counts elements of
// T, not bytes.
template <class T> T* At(const ArrayDescriptor& a, int32_t c, int64_t j) {
    return static_cast<T*>(a.channelPointers[c]) + j * a.stride;
}

void MatrixStageFloat(CubeData* d, ArrayDescriptor* a, int32_t) {
    auto* v = static_cast<float*>(d->vector);
    // The stage is recognised by the address of its descriptor, so a must point at the stage's own
    // arrays; a copy would read the output matrix's clamp flag.
    const int32_t matrix =
        a == &d->stages[kCubeInputMatrix].arrays ? kCubeInputMatrix : kCubeOutputMatrix;
    const bool clamp = (d->stages[matrix].word & kCubeClampNegative) != 0;
    for (int32_t j = 0; j < a->samples; ++j) {
        float sum = 0.0f;
        for (int32_t i = 0; i < a->channels; ++i)
            sum += *At<float>(*a, i, j) * v[i];
        // Sums wait in results because later rows still read the old v; only after the last row is
        // the vector overwritten.
        d->results[j] = clamp ? std::max(sum, 0.0f) : sum;
    }
    for (int32_t j = 0; j < a->samples; ++j)
        v[j] = float(d->results[j]);
}

// Integer matrices sum in 64 bits and saturate instead of wrapping.
template <class T, int Shift> void MatrixStageInt(CubeData* d, ArrayDescriptor* a, int32_t) {
    auto* v = static_cast<T*>(d->vector);
    constexpr uint64_t top = (uint64_t{1} << (8 * sizeof(T))) - 1;
    for (int32_t j = 0; j < a->samples; ++j) {
        uint64_t sum = 0;
        for (int32_t i = 0; i < a->channels; ++i)
            sum += uint64_t(*At<T>(*a, i, j)) * v[i];
        // For bytes, coefficient 128 and input 200 give 25600 >> 8 = 100. Three products of 255 *
        // 255 sum to 195075, which shifts to 762 and is stored as 255.
        d->results[j] = double(std::min(sum >> Shift, top));
    }
    for (int32_t j = 0; j < a->samples; ++j)
        v[j] = T(d->results[j]);
}

// A curve can own several channels, grouped by role: with factor 3 and 9 channels there are 3
// curves, and curve 1 uses channels 1, 4 and 7. The max keeps a zero factor from dividing by zero.
int32_t Curves(const CubeData& d, const ArrayDescriptor& a, int32_t index) {
    return a.channels / std::max(d.curveFactors[CubeCurveSide(index)], 1);
}

const CubeAxisParameter& ParameterOf(const CubeData& d, int32_t index, int32_t c) {
    return d.curveParameters[CubeCurveSide(index)][c];
}

// Kinds 0 and 4 outside the range give the curve's end values. The curve count, parameters and
// stride are taken once: the vector's stores would otherwise have them reloaded per curve.
void CurveStageLinear(CubeData* d, ArrayDescriptor* a, int32_t index) {
    auto* v = static_cast<float*>(d->vector);
    const int32_t length = a->samples;
    const int32_t curves = Curves(*d, *a, index);
    const CubeAxisParameter* const parameters = d->curveParameters[CubeCurveSide(index)];
    const float* const minima = a->minima;
    const int64_t stride = a->stride;
    for (int32_t c = 0; c < curves; ++c)
        v[c] = LinearCurveAt(static_cast<const float*>(a->channelPointers[c]), stride, length,
                             minima[c], parameters[c].scale, v[c]);
}

// Runs a rising table backwards, from entry value to input value. For entries 0, 1, 4, 9, 16 and x
// = 6 the search ends at lo 2 and hi 3, and the result is 2.4 / scale plus the minimum.
void CurveStageInverse(CubeData* d, ArrayDescriptor* a, int32_t index) {
    auto* v = static_cast<float*>(d->vector);
    const int32_t length = a->samples;
    for (int32_t c = 0; c < Curves(*d, *a, index); ++c) {
        const double scale = ParameterOf(*d, index, c).scale;
        const float x = v[c];
        int32_t lo = 0;
        int32_t hi = length - 1;
        while (hi - lo > 1) {
            const int32_t mid = (lo + hi) / 2;
            (x < *At<float>(*a, c, mid) ? hi : lo) = mid;
        }
        const float tl = *At<float>(*a, c, lo);
        const float th = *At<float>(*a, c, hi);
        const double inv = scale > 0 ? 1.0 / scale : 0.0;
        // Also takes flat cells and one-entry tables, where th equals tl, so the division in the
        // last branch has th above tl.
        if (x <= tl || th <= tl)
            v[c] = float(lo * inv + a->minima[c]);
        else if (x >= th)
            v[c] = float(hi * inv + a->minima[c]);
        else
            v[c] = float(scale > 0
                             ? ((x - tl) * hi + (th - x) * lo) / ((th - tl) * scale) + a->minima[c]
                             : a->minima[c]);
    }
}

void CurveStagePairs(CubeData* d, ArrayDescriptor* a, int32_t index) {
    auto* v = static_cast<float*>(d->vector);
    const int32_t length = a->samples;
    const int32_t curves = Curves(*d, *a, index);
    for (int32_t c = 0; c < curves; ++c) {
        const float x = v[c];
        auto X = [&](int32_t j) { return *At<float>(*a, c, j); };
        auto Y = [&](int32_t j) { return *At<float>(*a, curves + c, j); };
        if (length < 2) {
            v[c] = Y(0);
            continue;
        }
        // In a falling table lo starts at the last index, so lo stays on the side of the smaller
        // x. For X = 9, 5, 1 and x = 6, lo moves from 2 to 1, hi stays 0, and f is (6 - 5) / 4 =
        // 0.25.
        const bool rising = X(0) <= X(length - 1);
        int32_t lo = rising ? 0 : length - 1;
        int32_t hi = rising ? length - 1 : 0;
        while (std::abs(hi - lo) > 1) {
            const int32_t mid = (lo + hi) / 2;
            (x < X(mid) ? hi : lo) = mid;
        }
        const float dx = X(hi) - X(lo);
        if (std::abs(dx) < 0.00001f) {
            v[c] = Y(lo);
            continue;
        }
        const float f = (x - X(lo)) / dx;
        v[c] = Y(hi) * f + (1 - f) * Y(lo);
    }
}

// Cubic spline over evenly spaced samples. The second channel group must already hold the second
// derivatives that CurveTables computes from the first.
void CurveStageUniformSpline(CubeData* d, ArrayDescriptor* a, int32_t index) {
    auto* v = static_cast<float*>(d->vector);
    const int32_t length = a->samples;
    const int32_t curves = Curves(*d, *a, index);
    for (int32_t c = 0; c < curves; ++c) {
        const double scale = ParameterOf(*d, index, c).scale;
        const double t = CurvePosition(v[c], a->minima[c], scale, length);
        const float* T = At<float>(*a, c, 0);
        const float* D = At<float>(*a, curves + c, 0);
        if (t < 0) {
            v[c] = T[0];
            continue;
        }
        const auto i = static_cast<int32_t>(t);
        // At or past the last sample the end value is used, which keeps the reads at i + 1 inside
        // the table.
        if (i >= length - 1) {
            v[c] = T[length - 1];
            continue;
        }
        // The second derivatives are per input unit while A and B count samples, so the square of
        // h, the sample spacing, converts between them.
        const double h = scale > 0 ? 1.0 / scale : 0.0;
        // t = 2.25 gives i = 2, A = 0.75 and B = 0.25. At a sample A is 1 and B is 0, so both
        // cubic terms vanish and the curve passes through it.
        const double A = i + 1 - t;
        const double B = t - i;
        v[c] = float(A * T[i] + B * T[i + 1] +
                     ((A * A * A - A) * D[i] + (B * B * B - B) * D[i + 1]) * h * h / 6.0);
    }
}

void CurveStageSpline(CubeData* d, ArrayDescriptor* a, int32_t index) {
    auto* v = static_cast<float*>(d->vector);
    const int32_t length = a->samples;
    const int32_t curves = Curves(*d, *a, index);
    for (int32_t c = 0; c < curves; ++c) {
        const float* X = At<float>(*a, c, 0);
        const float* Y = At<float>(*a, curves + c, 0);
        const float* D = At<float>(*a, 2 * curves + c, 0);
        const float x = v[c];
        if (length < 2) {
            v[c] = Y[0];
            continue;
        }
        int32_t lo = 0;
        int32_t hi = length - 1;
        while (hi - lo > 1) {
            const int32_t mid = (lo + hi) / 2;
            (x < X[mid] ? hi : lo) = mid;
        }
        // CurveTables raises an error unless the knots strictly increase, and lo and hi differ
        // because length is at least 2 here, so h is above zero.
        const double h = double(X[hi]) - X[lo];
        const double A = (X[hi] - double(x)) / h;
        const double B = (double(x) - X[lo]) / h;
        v[c] = float(A * Y[lo] + B * Y[hi] +
                     ((A * A * A - A) * D[lo] + (B * B * B - B) * D[hi]) * h * h / 6.0);
    }
}

void CurveStageInt(CubeData* d, ArrayDescriptor* a, int32_t index) {
    const bool bytes = d->dataType == kCubeUInt8;
    auto* v8 = static_cast<uint8_t*>(d->vector);
    auto* v16 = static_cast<uint16_t*>(d->vector);
    for (int32_t c = 0; c < Curves(*d, *a, index); ++c) {
        const CubeAxisParameter& p = ParameterOf(*d, index, c);
        const uint32_t x = bytes ? v8[c] : v16[c];
        uint32_t out;
        auto T = [&](uint32_t j) -> uint32_t {
            return bytes ? *At<uint8_t>(*a, c, j) : *At<uint16_t>(*a, c, j);
        };
        if (p.direct != 0) {
            out = T(x);
        } else {
            // The high bits of x select the entry and the low bits weight its neighbour. With
            // shift 4, x = 88 gives i = 5 and f = 8, so the result is halfway between entries 5
            // and 6, rounded down.
            const uint32_t i = (x & p.mask) >> p.shift;
            const uint32_t f = x & p.inverseMask;
            const uint32_t next = f != 0 ? T(i + 1) : 0;
            out = (T(i) * ((1u << p.shift) - f) + next * f) >> p.shift;
        }
        if (bytes)
            v8[c] = uint8_t(out);
        else
            v16[c] = uint16_t(out);
    }
}

// Orders the axes by decreasing fraction into the cube's order.
template <class F> void SortAxes(CubeData* d, int32_t n, const F& fraction) {
    SortAxesByFraction(d->gaps, n, d->order, fraction);
}

// Computes node n on first use. Auxiliary channel 0 holds its done flag and the channels after it
// the coordinates handed to nodeFunction.
void FillLazyNode(CubeData* d, const ArrayDescriptor& grid, int64_t n) {
    auto* done = static_cast<float*>(d->aux.channelPointers[0]);
    if (done[n] != 0.0f) return;
    const int32_t inputs = d->stages[kCubeGrid].inputs;
    for (int32_t k = 0; k < inputs; ++k)
        d->coordinates[k] = static_cast<float*>(d->aux.channelPointers[k + 1])[n];
    if (d->nodeFunction != nullptr)
        d->nodeFunction(d->coordinates, d->results, d->nodeFunctionData);
    for (int32_t c = 0; c < grid.channels; ++c)
        *At<float>(grid, c, n) = float(d->results[c]);
    done[n] = 1.0f;
}

} // namespace

// Testing the highest node the strides can reach once, before a grid is evaluated, replaces a
// range check on each node load.
void CheckCubeGridReach(const CubeData& d) {
    if (d.stages[kCubeGrid].arrays.samples < d.gridReach)
        RaiseError(kKroErrorBadArgument, d.context);
}

namespace {

// The cell's fractions and the results are kept in locals (float, as the interpolation takes
// them), so that the grid's loads and the vector's stores do not make the compiler reload them.
template <bool Lazy> void GridStageSimplex(CubeData* d, ArrayDescriptor* a, int32_t) {
    CheckCubeGridReach(*d);
    auto* v = static_cast<float*>(d->vector);
    const int32_t inputs = d->stages[kCubeGrid].inputs;
    const int32_t* const strides = d->strides;
    SimplexCell cell;
    LocateSimplexCell(*d, v, &cell);
    if constexpr (Lazy) {
        // Fills the base node and one more per input, 4 nodes for 3 inputs, before the
        // interpolation below loads grid values.
        int64_t m = cell.node;
        FillLazyNode(d, *a, m);
        for (int32_t j = 0; j < inputs; ++j) {
            m += strides[cell.order[j]];
            FillLazyNode(d, *a, m);
        }
    }
    // Every input was read above: the results go straight into the vector.
    const int64_t stride = a->stride;
    for (int32_t c = 0; c < a->channels; ++c)
        v[c] = InterpolateSimplex(static_cast<const float*>(a->channelPointers[c]), stride, strides,
                                  inputs, cell);
}

// 16.16 fixed point; the unsigned wrap of P - N is exact.
template <class T> void GridStageInt(CubeData* d, ArrayDescriptor* a, int32_t) {
    CheckCubeGridReach(*d);
    auto* v = static_cast<T*>(d->vector);
    const CubeStage& grid = d->stages[kCubeGrid];
    const int32_t inputs = grid.inputs;
    int64_t n = 0;
    for (int32_t k = 0; k < inputs; ++k) {
        const CubeAxisParameter& p = d->axisParameters[k];
        const uint32_t x = v[k];
        // Moves the fraction to 16 bits whatever the shift: with shift 4, x = 88 has low bits 8,
        // and 8 << 12 = 32768 is one half. counters is borrowed to hold these fractions.
        d->counters[k] = int32_t((x & p.inverseMask) << (16 - p.shift));
        n += int64_t((x & p.mask) >> p.shift) * d->strides[k];
    }
    SortAxes(d, inputs, [d](int32_t k) { return d->counters[k]; });
    for (int32_t c = 0; c < a->channels; ++c) {
        int64_t m = n;
        // P collects the added and N the subtracted terms of value + (next - current) * f. With
        // one input, nodes 100 and 200 and f = 32768, P is 13107200 and N 3276800; the difference
        // shifted by 16 is 150.
        uint32_t P = uint32_t(*At<T>(*a, c, m)) << 16;
        uint32_t N = 0;
        for (int32_t j = 0; j < inputs; ++j) {
            const int32_t axis = d->order[j];
            const uint32_t f = uint32_t(d->counters[axis]);
            // Fractions come in decreasing order, so the first zero means the remaining axes add
            // nothing.
            if (f == 0) break;
            const int64_t next = m + d->strides[axis];
            P += uint32_t(*At<T>(*a, c, next)) * f;
            N += uint32_t(*At<T>(*a, c, m)) * f;
            m = next;
        }
        d->results[c] = double((P - N) >> 16);
    }
    for (int32_t c = 0; c < a->channels; ++c)
        v[c] = T(d->results[c]);
}

} // namespace

// Evaluates a polynomial whose coefficients are the grid nodes by Horner's scheme, the first input
// varying fastest. One input with 3 sides, coefficients 1, 2, 3 and v = 2 gives 3, then 8, then
// 17.
void GridStagePolynomial(CubeData* d, ArrayDescriptor* a, int32_t) {
    auto* v = static_cast<float*>(d->vector);
    const CubeStage& grid = d->stages[kCubeGrid];
    const int32_t inputs = grid.inputs;
    for (int32_t c = 0; c < a->channels; ++c) {
        std::fill_n(d->fractions, inputs, 0.0);
        std::fill_n(d->counters, inputs, 0);
        double result = 0.0;
        for (int64_t node = int64_t(a->samples) - 1; node >= 0; --node) {
            float carry = *At<float>(*a, c, node);
            for (int32_t k = 0; k < inputs; ++k) {
                const float acc = v[k] * float(d->fractions[k]) + carry;
                d->fractions[k] = acc;
                result = acc;
                // Until an axis has taken all its coefficients the next node continues it. A
                // finished axis passes its sum on as a coefficient of the next axis and starts
                // again at zero.
                if (++d->counters[k] < grid.sides[k]) break;
                d->counters[k] = 0;
                carry = acc;
                d->fractions[k] = 0.0;
            }
            if (inputs == 0) result = carry;
        }
        d->results[c] = result;
    }
    for (int32_t c = 0; c < a->channels; ++c)
        v[c] = float(d->results[c]);
}

// Chooses the function from data type and stage word. A curve kind not listed returns nullptr, and
// RunCubeStages then leaves the vector unchanged for that stage.
CubeStageFunction CubeStageFunctionFor(const CubeData& d, int32_t index) {
    const uint32_t word = d.stages[index].word;
    switch (index) {
    case kCubeInputMatrix:
    case kCubeOutputMatrix:
        if (d.dataType == kCubeUInt8) return MatrixStageInt<uint8_t, 8>;
        if (d.dataType == kCubeUInt16) return MatrixStageInt<uint16_t, 16>;
        return MatrixStageFloat;
    case kCubeInputCurves:
    case kCubeOutputCurves:
        if (d.dataType != kCubeFloat) return CurveStageInt;
        switch (CubeCurveKindOf(word)) {
        case kCubeCurveTable:
            return CurveStageLinear;
        case kCubeCurveInverse:
            return CurveStageInverse;
        case kCubeCurvePairs:
            return CurveStagePairs;
        case kCubeCurveUniformSpline:
            return CurveStageUniformSpline;
        case kCubeCurveSpline:
            return CurveStageSpline;
        case kCubeCurveBezier:
            return CurveStageBezier;
        default:
            return nullptr;
        }
    default:
        if (d.dataType == kCubeUInt8) return GridStageInt<uint8_t>;
        if (d.dataType == kCubeUInt16) return GridStageInt<uint16_t>;
        if ((word & kCubeModeMask) == kCubeModePolynomial) return GridStagePolynomial;
        if ((word & kCubeModeMask) == kCubeModeMultilevel) return EvaluateCubeMultilinear;
        return d.lazy != 0 ? GridStageSimplex<true> : GridStageSimplex<false>;
    }
}

// Identifies a stage by its stored function pointer, so the functions must have been chosen first.
// The lazy simplex grid is reported as kOther.
CubeStageForm CubeStageFormOf(const CubeData& d, int32_t index) {
    const CubeStageFunction f = d.functions[index];
    if (f == CurveStageLinear) return CubeStageForm::kLinearCurves;
    if (f == GridStageSimplex<false>) return CubeStageForm::kSimplexGrid;
    return CubeStageForm::kOther;
}

// Stages run in index order and share d->vector, where the functions above leave their output as
// the next stage's input.
void RunCubeStages(CubeData* d) {
    for (int32_t s = 0; s < kCubeStages; ++s)
        if ((d->stages[s].word & kCubeStageOn) != 0 && d->functions[s] != nullptr)
            d->functions[s](d, &d->stages[s].arrays, s);
}

} // namespace kro

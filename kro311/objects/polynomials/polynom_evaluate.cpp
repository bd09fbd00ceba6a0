// Polynom data block and evaluation: the block's layout, the power and Chebyshev bases, the
// one-colour slot, scaling and sampling into a Table4d grid.
#include <algorithm>
#include <cstring>
#include <limits>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"

namespace kro {

namespace {

// The sum over the terms of axes 0 .. axis with the coefficients starting at `at` (input 1
// fastest): Horner's rule per axis, the last coefficient first.
double HornerSum(const PolynomData& d, const float* c, int32_t axis, int64_t at, int64_t stride,
                 const double* x) {
    // Called with axis 3 first; each level recurses one axis down until axis 0 reads the
    // coefficients themselves.
    const int32_t t = d.termCounts[axis];
    double a = 0.0;
    // For three coefficients the passes give c2, then c2 * x + c1, then (c2 * x + c1) * x + c0, so
    // no power of x is ever computed.
    for (int32_t i = t - 1; i >= 0; --i) {
        // The stride is the distance between neighbouring terms of this axis, and dividing it by
        // the next lower axis's count gives that axis's stride. Term counts 3, 2, 2, 1 start with
        // 12 on axis 3, then give 6, 3 and 1.
        const double term = axis == 0 ? double(c[at + i])
                                      : HornerSum(d, c, axis - 1, at + i * stride,
                                                  stride / d.termCounts[axis - 1], x);
        a = a * x[axis] + term;
    }
    return a;
}

// The same in Chebyshev polynomials of t = 2x - 1, by Clenshaw's recurrence.
double ClenshawSum(const PolynomData& d, const float* c, int32_t axis, int64_t at, int64_t stride,
                   const double* t) {
    const int32_t n = d.termCounts[axis];
    auto term = [&](int32_t i) {
        return axis == 0 ? double(c[at + i])
                         : ClenshawSum(d, c, axis - 1, at + i * stride,
                                       stride / d.termCounts[axis - 1], t);
    };
    double b1 = 0.0;
    double b2 = 0.0;
    // Stops at 1 because the constant term is added outside the loop without the factor 2. With n
    // = 3 the result is c0 + c1 * t + c2 * (2 * t * t - 1); with n = 1 the loop is skipped and c0
    // is returned.
    for (int32_t i = n - 1; i >= 1; --i) {
        const double b0 = term(i) + 2.0 * t[axis] * b1 - b2;
        // b2 must take the old b1 before b1 is overwritten.
        b2 = b1;
        b1 = b0;
    }
    return term(0) + t[axis] * b1 - b2;
}

} // namespace

// Multiplies degree + 1 over the inputs, so degrees 2, 1, 1, 0 give 3 * 2 * 2 * 1 = 12 terms.
// Returns -1 for a negative degree or a product beyond 32 bits.
int64_t PolynomTermCount(const int32_t degrees[kPolynomMaxInputs]) {
    int64_t terms = 1;
    for (int k = 0; k < kPolynomMaxInputs; ++k) {
        if (degrees[k] < 0) return -1;
        terms *= int64_t{degrees[k]} + 1;
        // Tested after every factor, so the 64-bit product cannot overflow before it is refused.
        if (terms > INT32_MAX) return -1;
    }
    return terms;
}

int64_t PolynomBlockSize(int32_t dimension, int64_t terms) {
    return int64_t{sizeof(PolynomData)} + int64_t{dimension} * terms * 4;
}

int64_t PolynomStoredDataSize(const kroobject* polynom) {
    const auto& d = *static_cast<const PolynomData*>(polynom->lockedData);
    return kPolynomStoredRecordSize + int64_t{d.dimension} * d.terms * 4;
}

// Derives the coefficient pointers from the block's own address, so it must run again whenever the
// block's bytes land elsewhere. It needs dimension and terms already set. With 12 terms, output 2
// starts 24 floats after the record.
void LayoutPolynomData(kroobject* polynom) {
    PolynomData* d = PolynomDataOf(polynom);
    auto* arrays = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(d) + sizeof(PolynomData));
    for (int o = 0; o < 5; ++o)
        d->coefficients[o] = o < d->dimension ? arrays + int64_t{o} * d->terms : nullptr;
}

void AllocatePolynomBlock(kroobject* polynom, const int32_t degrees[kPolynomMaxInputs],
                          int32_t dimension, int32_t termFunction, const ColorInfo& info) {
    LibraryContext* context = polynom->context;
    const int64_t terms = PolynomTermCount(degrees);
    // All shape checks come before the release below, so a refused shape leaves the polynom's
    // present block in place.
    if (dimension < 1 || dimension > kPolynomMaxOutputs || terms < 1)
        RaiseError(kKroErrorBadArgument, context);
    const int64_t size = PolynomBlockSize(dimension, terms);
    if (size > INT32_MAX) RaiseError(kKroErrorBadArgument, context);
    if (polynom->data != nullptr) ReleaseObject(polynom, context);
    // The allocation call takes no size argument, so dataSize has to be set first.
    polynom->dataSize = static_cast<int32_t>(size);
    AllocObjectData(polynom, context);
    PolynomData* d = PolynomDataOf(polynom);
    // Coefficients start at zero, so an output whose array is never supplied evaluates to 0.
    std::memset(static_cast<void*>(d), 0, static_cast<size_t>(size));
    d->info = info;
    d->dimension = dimension;
    d->terms = static_cast<int32_t>(terms);
    d->termFunction = termFunction;
    for (int k = 0; k < kPolynomMaxInputs; ++k)
        d->termCounts[k] = degrees[k] + 1;
    LayoutPolynomData(polynom);
}

void EvaluatePolynom(const PolynomData& d, double x1, double x2, double x3, double x4,
                     float* const outputs[kPolynomMaxOutputs]) {
    if (d.dimension < 1 || d.dimension > kPolynomMaxOutputs) return;
    const bool chebyshev = d.termFunction == kPolynomChebyshev;
    double x[kPolynomMaxInputs] = {x1, x2, x3, x4};
    // Chebyshev polynomials work on -1 .. 1, so inputs in 0 .. 1 are stretched: 0.25 becomes -0.5.
    if (chebyshev)
        for (double& v : x)
            v = 2.0 * v - 1.0;
    // The stride of axis 3: one step in input 4 skips a full set of terms of inputs 1 to 3.
    const int64_t outer = int64_t{d.termCounts[0]} * d.termCounts[1] * d.termCounts[2];
    for (int32_t o = 0; o < d.dimension; ++o) {
        const float* c = d.coefficients[o];
        const double value =
            chebyshev ? ClenshawSum(d, c, 3, 0, outer, x) : HornerSum(d, c, 3, 0, outer, x);
        if (outputs[o] != nullptr) *outputs[o] = static_cast<float>(value);
    }
}

int32_t EvaluatePolynomColor(kroobject* polynom, intptr_t, intptr_t inputCount, intptr_t inputs,
                             intptr_t outputCount, intptr_t outputs) {
    if (polynom->lockedData == nullptr) RaiseError(kKroErrorBadArgument, polynom->context);
    const PolynomData& d = *PolynomDataOf(polynom);
    const auto* in = reinterpret_cast<const float*>(inputs);
    // Inputs the caller does not supply stay 0, and those past the fourth are ignored.
    double x[kPolynomMaxInputs] = {};
    for (intptr_t k = 0; k < std::min<intptr_t>(inputCount, kPolynomMaxInputs) && in != nullptr;
         ++k)
        x[k] = in[k];
    float results[kPolynomMaxOutputs] = {};
    float* const to[kPolynomMaxOutputs] = {&results[0], &results[1], &results[2], &results[3]};
    EvaluatePolynom(d, x[0], x[1], x[2], x[3], to);
    auto* out = reinterpret_cast<float*>(outputs);
    // Writes no more than the caller asked for and the polynom has: 4 requested from a dimension
    // of 3 writes 3 and leaves the fourth value untouched.
    const intptr_t written =
        std::min<intptr_t>(std::clamp<intptr_t>(outputCount, 0, kPolynomMaxOutputs), d.dimension);
    for (intptr_t o = 0; o < written && out != nullptr; ++o)
        out[o] = results[o];
    return 0;
}

void ScalePolynom(kroobject* polynom, float factor) {
    if (polynom->typeId != kPolynomTypeId || polynom->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, polynom->context);
    PolynomData& d = *PolynomDataOf(polynom);
    // Both bases are linear in the coefficients, so scaling each one scales every output by the
    // same factor, whichever term function is set.
    for (int32_t o = 0; o < std::clamp(d.dimension, 0, kPolynomMaxOutputs); ++o)
        for (int32_t i = 0; i < d.terms; ++i)
            d.coefficients[o][i] *= factor;
}

void SamplePolynomToGrid(kroobject* polynom, kroobject* grid) {
    if (polynom->typeId != kPolynomTypeId || polynom->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, polynom->context);
    RequireFloatTable4d(grid);
    LibraryContext* context = polynom->context;
    const PolynomData& p = *PolynomDataOf(polynom);
    Table4dData& g = *Table4dDataOf(grid);
    // Grid outputs beyond the polynom's dimension keep their present values.
    const int32_t outputs = std::min({p.dimension, g.responseDimension, kPolynomMaxOutputs});
    const int32_t d = g.stimulusDimension;
    double normaliser[kTable4dMaxAxes] = {};
    // The last node of each axis becomes input 1: nodes 0, 50, 100 are sampled at 0, 0.5 and 1.
    for (int32_t k = 0; k < d; ++k)
        normaliser[k] = g.indexArrays[k][g.stimuliNumbers[k] - 1];
    const int32_t* n = g.stimuliNumbers;
    ProgressPhase phase;
    // The node product of a valid Table4d fits in 32 bits.
    const int64_t nodes = int64_t{n[0]} * n[1] * n[2] * n[3];
    BeginProgress(&phase, static_cast<int32_t>(std::max<int64_t>(nodes, 1)), context);
    // Counts nodes in step with the loops below, where axis 0 runs fastest, so it indexes the data
    // arrays directly.
    int64_t node = 0;
    int32_t at[kTable4dMaxAxes] = {};
    for (at[3] = 0; at[3] < n[3]; ++at[3])
        for (at[2] = 0; at[2] < n[2]; ++at[2])
            for (at[1] = 0; at[1] < n[1]; ++at[1])
                for (at[0] = 0; at[0] < n[0]; ++at[0], ++node) {
                    PollCancel(context);
                    // Reset for each node, so axes the grid does not use stay at 0.
                    double x[kTable4dMaxAxes] = {};
                    // A one-node axis has no scale: its input is 0.
                    for (int32_t k = 0; k < d; ++k)
                        if (n[k] > 1 && normaliser[k] != 0.0)
                            x[k] = g.indexArrays[k][at[k]] / normaliser[k];
                    float results[kPolynomMaxOutputs] = {};
                    float* const to[kPolynomMaxOutputs] = {&results[0], &results[1], &results[2],
                                                           &results[3]};
                    EvaluatePolynom(p, x[0], x[1], x[2], x[3], to);
                    for (int32_t o = 0; o < outputs; ++o)
                        g.dataArrays[o][node] = results[o];
                    StepProgress(context);
                }
    EndProgress(&phase, context);
}

} // namespace kro

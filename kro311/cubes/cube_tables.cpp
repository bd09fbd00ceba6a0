// The evaluation parameters of a Cube's stages, computed once after its data were given.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/curves/curve_kernels.h"

namespace kro {

namespace {

// Fixed-point parameters of a table of `length` entries on a `bits`-bit input.
CubeAxisParameter FixedPoint(int64_t length, int32_t bits) {
    CubeAxisParameter p{};
    // The index takes b of the input's bits and the fraction the rest. 17 entries on 8 bits give b
    // = 4, shift 4, inverseMask 0x0F and mask 0xF0. With 2 entries the whole input is fraction.
    const int32_t b = length <= 2 ? 0 : FloorLog2(length - 1);
    p.shift = bits - b;
    const uint32_t full = (1u << bits) - 1;
    p.inverseMask = p.shift >= 32 ? full : ((1u << p.shift) - 1) & full;
    p.mask = full & ~p.inverseMask;
    return p;
}

// Max <= min gives scale 0: every input is taken at the minimum.
double ScaleOf(int64_t length, float minimum, float maximum) {
    if (!(maximum > minimum)) return 0.0;
    return double(length - 1) / (double(maximum) - double(minimum));
}

// Spreads the ranges over the stage's channels, sets the lookup parameters and, for float splines,
// writes second derivatives into the stage's own later channel groups.
void CurveTables(kroobject* cube, CubeData* d, int32_t s, const float* minima, const float* maxima,
                 int32_t rangeCount) {
    CubeStage& stage = d->stages[s];
    ArrayDescriptor& a = stage.arrays;
    const int32_t kind = CubeCurveKindOf(stage.word);
    const int32_t factor = d->curveFactors[CubeCurveSide(s)];
    const int32_t curves = a.channels / std::max(factor, 1);
    const int32_t length = a.samples;
    for (int32_t c = 0; c < a.channels; ++c) {
        // Each channel group repeats the curve order: with 3 curves, channel 4 takes range 1.
        // Curves past the last range reuse it.
        const int32_t r = std::min(c % std::max(curves, 1), std::max(rangeCount - 1, 0));
        a.minima[c] = rangeCount > 0 ? minima[r] : 0.0f;
        a.maxima[c] = rangeCount > 0 ? maxima[r] : 0.0f;
    }
    CubeAxisParameter* params = d->curveParameters[CubeCurveSide(s)];
    LibraryContext* context = cube->context;
    auto channel = [&](int32_t c) { return static_cast<float*>(a.channelPointers[c]); };
    // Curve data must be contiguous per channel for the spline routines.
    const bool planar = a.stride == 1;
    for (int32_t c = 0; c < a.channels; ++c) {
        params[c] = {};
        if (d->dataType != kCubeFloat) {
            // A byte input already is an index into 256 entries, so no interpolation is needed.
            if (d->dataType == kCubeUInt8 && length == 256)
                params[c].direct = 1;
            else
                params[c] = FixedPoint(length, d->dataType == kCubeUInt8 ? 8 : 16);
        } else {
            params[c].scale = ScaleOf(length, a.minima[c], a.maxima[c]);
        }
    }
    if (d->dataType != kCubeFloat || curves == 0) return;
    if ((kind == kCubeCurveUniformSpline || kind == kCubeCurveSpline || kind == kCubeCurveBezier) &&
        !planar)
        RaiseError(kKroErrorBadArgument, context);
    std::vector<float> xs(static_cast<size_t>(length));
    for (int32_t i = 0; i < curves; ++i) {
        if (kind == kCubeCurveUniformSpline) {
            const double scale = params[i].scale;
            // With scale 0 the knots would coincide, so sample numbers stand in to keep them
            // distinct.
            for (int32_t j = 0; j < length; ++j)
                xs[size_t(j)] = scale > 0 ? float(a.minima[i] + j / scale) : float(j);
            ComputeSplineSecondDerivatives(context, xs.data(), channel(i), length,
                                           channel(curves + i));
        } else if (kind == kCubeCurveSpline) {
            const float* x = channel(i);
            // Written as a negation so that NaN knots fail too. CurveStageSpline divides by knot
            // differences and relies on this.
            for (int32_t j = 1; j < length; ++j)
                if (!(x[j] > x[j - 1])) RaiseError(kKroErrorBadArgument, context);
            ComputeSplineSecondDerivatives(context, x, channel(curves + i), length,
                                           channel(2 * curves + i));
        } else if (kind == kCubeCurveBezier) {
            ComputeBezierControlPoints(channel(i), channel(curves + i), channel(2 * curves + i),
                                       channel(3 * curves + i), channel(4 * curves + i),
                                       channel(5 * curves + i), length, a.minima[i], a.maxima[i]);
        }
    }
}

// An index past the end repeats the last value: with 3 values, k = 5 reads index 2. An empty list
// gives 0, and k must not be negative.
float RangeAt(const float* values, int32_t count, int32_t k) {
    return count > 0 ? values[std::min(k, count - 1)] : 0.0f;
}

// Prepares the auxiliary channels that FillLazyNode reads: a done flag, then one coordinate per
// input, for each node.
void LazyCoordinates(CubeData* d) {
    CubeStage& grid = d->stages[kCubeGrid];
    ArrayDescriptor& aux = d->aux;
    const int32_t inputs = grid.inputs;
    const int32_t r = d->responseDimension;
    for (int32_t c = 0; c < aux.channels; ++c) {
        aux.minima[c] = RangeAt(d->responseMinima, r, std::max(c - 1, 0));
        aux.maxima[c] = RangeAt(d->responseMaxima, r, std::max(c - 1, 0));
    }
    std::fill_n(d->counters, inputs, 0);
    for (int32_t n = 0; n < aux.samples; ++n) {
        // Clears the flag, so running this again makes a lazy grid compute its nodes anew.
        static_cast<float*>(aux.channelPointers[0])[n] = 0.0f;
        for (int32_t k = 0; k < inputs; ++k) {
            // Ranges beyond the response channels repeat the last one.
            const float lo = RangeAt(d->responseMinima, r, k);
            const float hi = RangeAt(d->responseMaxima, r, k);
            const float step = (hi - lo) / float(grid.sides[k] - 1);
            static_cast<float*>(aux.channelPointers[k + 1])[n] = lo + float(d->counters[k]) * step;
        }
        // Counts like an odometer with input 0 fastest: sides 2 and 3 start (0,0), (1,0), (0,1).
        for (int32_t k = 0; k < inputs; ++k) {
            if (++d->counters[k] < grid.sides[k]) break;
            d->counters[k] = 0;
        }
    }
}

void GridTables(CubeData* d) {
    CubeStage& grid = d->stages[kCubeGrid];
    ArrayDescriptor& a = grid.arrays;
    const int32_t r = d->responseDimension;
    for (int32_t c = 0; c < a.channels; ++c) {
        a.minima[c] = d->responseMinima[c];
        a.maxima[c] = d->responseMaxima[c];
    }
    const int32_t inputs = grid.inputs;
    if (inputs > 0) {
        // Each stride is the product of the sides of the faster axes. Sides 3, 4, 5 give strides
        // 20, 5, 1 here and 1, 3, 12 in the other order.
        if ((grid.word & kCubeLastAxisFastest) != 0) {
            d->strides[inputs - 1] = 1;
            for (int32_t k = inputs - 1; k > 0; --k)
                d->strides[k - 1] = grid.sides[k] * d->strides[k];
        } else {
            d->strides[0] = 1;
            for (int32_t k = 0; k + 1 < inputs; ++k)
                d->strides[k + 1] = grid.sides[k] * d->strides[k];
        }
    }
    const int32_t s = d->stimulusDimension;
    for (int32_t k = 0; k < inputs; ++k) {
        // sideSteps is applied only after all base strides exist, as each base stride is built
        // from its neighbour. The product is formed in 64 bits and held at INT32_MAX instead of
        // wrapping.
        d->strides[k] =
            int32_t(std::min<int64_t>(int64_t{d->strides[k]} * grid.sideSteps[k], INT32_MAX));
        CubeAxisParameter& p = d->axisParameters[k];
        p = {};
        if (d->dataType == kCubeFloat) {
            // Axes beyond the stimulus channels take the last stimulus range, as curves do.
            const float lo = RangeAt(d->stimulusMinima, s, k);
            const float hi = RangeAt(d->stimulusMaxima, s, k);
            const float span = (hi - lo) * float(grid.sideSteps[k]);
            p.scale = span > 0 ? double(float(grid.sides[k] - 1) / span) : 0.0;
        } else {
            p = FixedPoint(grid.sides[k], d->dataType == kCubeUInt8 ? 8 : 16);
        }
    }
    (void)r;
    // One past the highest reachable node, which CheckCubeGridReach compares with the sample
    // count: 3 sides on 3 axes with strides 1, 3, 9 give 1 + 2 + 6 + 18 = 27.
    d->gridReach = 1;
    for (int32_t k = 0; k < inputs; ++k)
        d->gridReach += int64_t{grid.sides[k] - 1} * d->strides[k];
    // Builds Shell sort gaps for SortAxesByFraction, largest first and ending in 1. With 5 inputs
    // h grows to 13 and the list becomes 4, 1, 1; with one input it is just 1.
    int32_t h = 1;
    while (h < inputs)
        h = 3 * h + 1;
    int32_t at = 0;
    while (h > 1) {
        h /= 3;
        d->gaps[at++] = h;
    }
    d->gaps[at] = 1;
}

} // namespace

void ComputeSplineSecondDerivatives(LibraryContext* context, const float* x, const float* y,
                                    int32_t n, float* y2) {
    SplineSecondDerivatives(context, x, y, n, kNaturalEnd, kNaturalEnd, y2);
}

// The stage functions must be chosen before this runs, since on() tests them just as RunCubeStages
// does. The image tables come last because they use the curve parameters, strides and axis
// parameters set before them.
void ComputeCubeStageTables(kroobject* cube) {
    CubeData* d = CubeDataOf(cube);
    const int32_t s = d->stimulusDimension;
    const int32_t r = d->responseDimension;
    auto on = [&](int32_t stage) {
        return (d->stages[stage].word & kCubeStageOn) != 0 && d->functions[stage] != nullptr;
    };
    if (on(kCubeInputMatrix)) {
        ArrayDescriptor& a = d->stages[kCubeInputMatrix].arrays;
        for (int32_t c = 0; c < a.channels; ++c) {
            a.minima[c] = d->stimulusMinima[c];
            a.maxima[c] = d->stimulusMaxima[c];
        }
    }
    if (on(kCubeInputCurves))
        CurveTables(cube, d, kCubeInputCurves, d->stimulusMinima, d->stimulusMaxima, s);
    if (d->lazy != 0) LazyCoordinates(d);
    if (d->stages[kCubeGrid].word != 0) GridTables(d);
    if (on(kCubeOutputCurves))
        CurveTables(cube, d, kCubeOutputCurves, d->responseMinima, d->responseMaxima, r);
    if (on(kCubeOutputMatrix)) {
        ArrayDescriptor& a = d->stages[kCubeOutputMatrix].arrays;
        for (int32_t c = 0; c < a.channels; ++c) {
            a.minima[c] = RangeAt(d->responseMinima, r, c);
            a.maxima[c] = RangeAt(d->responseMaxima, r, c);
        }
    }
    // Files do not store the 8-bit image tables.
    if (d->dataType == kCubeUInt8 && d->stages[kCubeGrid].word != 0) FillCubeImageTables(d);
}

// Precomputes per axis and byte value what GridStageInt derives for each input: the node offset
// and the 16-bit fraction, with the input curves already applied. When there are curves, d->vector
// serves as scratch and loses its contents.
void FillCubeImageTables(CubeData* d) {
    CubeStage& grid = d->stages[kCubeGrid];
    const CubeStage& curves = d->stages[kCubeInputCurves];
    const bool withCurves = curves.word != 0 && d->functions[kCubeInputCurves] != nullptr;
    auto* vector = static_cast<uint8_t*>(d->vector);
    for (int32_t k = 0; k < grid.inputs; ++k) {
        const CubeAxisParameter& p = d->axisParameters[k];
        int32_t* offsets = d->imageOffsets + int64_t{kImageTableLength} * k;
        int32_t* fractions = d->imageFractions + int64_t{kImageTableLength} * k;
        for (int32_t i = 0; i < kImageTableLength; ++i) {
            uint32_t v = uint32_t(std::min(i, 255));
            if (withCurves) {
                // The curve stage processes the whole vector, so the other inputs are set to 0 and
                // only element k is of interest.
                std::fill_n(vector, d->widest, uint8_t(0));
                vector[k] = uint8_t(v);
                d->functions[kCubeInputCurves](d, &d->stages[kCubeInputCurves].arrays,
                                               kCubeInputCurves);
                v = vector[k];
            }
            offsets[i] = int32_t((v & p.mask) >> p.shift) * d->strides[k];
            fractions[i] = int32_t((v & p.inverseMask) << (16 - p.shift));
        }
    }
}

// Computes the nodes no lookup has needed yet, then turns the cube into an ordinary one. A second
// call returns at once, since both lazy marks are cleared.
void CompleteLazyCube(kroobject* cube) {
    CubeData* d = CubeDataOf(cube);
    CubeStage& grid = d->stages[kCubeGrid];
    if ((grid.word & kCubeLazyGrid) == 0 || d->lazy == 0) return;
    const int32_t inputs = grid.inputs;
    auto* done = static_cast<float*>(d->aux.channelPointers[0]);
    for (int32_t n = 0; n < d->aux.samples; ++n) {
        if (done[n] != 0.0f) continue;
        for (int32_t k = 0; k < inputs; ++k)
            d->coordinates[k] = static_cast<float*>(d->aux.channelPointers[k + 1])[n];
        // Results that nodeFunction does not set, or all of them when it is null, are stored as 0
        // instead of the previous node's values.
        std::fill_n(d->results, d->widest, 0.0);
        if (d->nodeFunction != nullptr)
            d->nodeFunction(d->coordinates, d->results, d->nodeFunctionData);
        for (int32_t c = 0; c < grid.arrays.channels; ++c)
            static_cast<float*>(grid.arrays.channelPointers[c])[int64_t{n} * grid.arrays.stride] =
                float(d->results[c]);
        done[n] = 1.0f;
    }
    // Must come before the choice below, which reads d->lazy to pick the simplex function that
    // fills no nodes.
    d->lazy = 0;
    grid.word &= ~kCubeLazyGrid;
    d->functions[kCubeGrid] = CubeStageFunctionFor(*d, kCubeGrid);
}

} // namespace kro

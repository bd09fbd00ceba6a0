// Evaluating a Cube: the one-colour slots and the multilevel grid (the 8-bit image path is in
// cube_image.cpp).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/cubes/cube.h"

namespace kro {

namespace {

// Runs one colour through a cube inside the scratch vector that the cube itself holds: the integer
// and float entry points load it, run the stages in place and copy the front of it out. The
// adaptive grid also takes its inputs from that vector and leaves its results there, blending the
// corner nodes of the finest cell that the records on the way mark as usable. Vector, coordinates,
// fractions and corner list all belong to the cube, so two evaluations of one cube must not
// overlap in time.
template <class T>
void EvaluateInteger(kroobject* cube, intptr_t nIn, intptr_t in, intptr_t nOut, intptr_t out) {
    CubeData* d = CubeDataOf(cube);
    auto* v = static_cast<T*>(d->vector);
    std::memset(v, 0x30, sizeof(T) * size_t(d->widest));
    // A negative count copies nothing, and elements past the stimulus dimension are ignored; the
    // fill stays wherever no input lands.
    const auto n = std::clamp<intptr_t>(nIn, 0, d->stimulusDimension);
    std::memcpy(v, reinterpret_cast<const T*>(in), sizeof(T) * size_t(n));
    RunCubeStages(d);
    const auto m = std::clamp<intptr_t>(nOut, 0, d->responseDimension);
    std::memcpy(reinterpret_cast<T*>(out), v, sizeof(T) * size_t(m));
}

} // namespace

int32_t EvaluateCubeColorFloat(kroobject* cube, intptr_t mode, intptr_t nIn, intptr_t in,
                               intptr_t nOut, intptr_t out) {
    CubeData* d = CubeDataOf(cube);
    const auto* input = reinterpret_cast<const float*>(in);
    auto* output = reinterpret_cast<float*>(out);
    const int32_t r = d->responseDimension;
    // Mode 5 with one response channel returns the first four inputs unchanged and the result as
    // the fifth value, so both counts are checked before the output is touched.
    const bool keepFour = mode == 5 && r == 1;
    if (keepFour && (nOut < 5 || nIn < 4)) RaiseError(kKroErrorBadArgument, cube->context);
    auto* v = static_cast<float*>(d->vector);
    // The vector's few words are filled in a loop: a library call for a copy of a dozen bytes
    // costs more than the copy, once per colour of an array of them. The words past the input
    // hold the fill pattern, byte 0x30.
    const intptr_t given = std::clamp<intptr_t>(nIn, 0, d->widest);
    const auto fill = std::bit_cast<float>(0x30303030u);
    for (intptr_t k = 0; k < d->widest; ++k)
        v[k] = k < given ? input[k] : fill;
    RunCubeStages(d);
    if (keepFour) {
        const float result = v[0];
        std::memmove(output, input, 4 * sizeof(float));
        output[4] = result;
        return 0;
    }
    // With three response channels, four values in and five out, outputs 0 to 2 come from the
    // vector, output 3 from the input, and output 4 is left as it was.
    const auto m = std::clamp<intptr_t>(nOut, 0, r);
    for (intptr_t k = 0; k < m; ++k)
        output[k] = v[k];
    // Further channels pass through, only where the input has them.
    for (intptr_t k = r; k < nOut && k < nIn; ++k)
        output[k] = input[k];
    return 0;
}

int32_t EvaluateCubeColor8(kroobject* cube, intptr_t, intptr_t nIn, intptr_t in, intptr_t nOut,
                           intptr_t out) {
    EvaluateInteger<uint8_t>(cube, nIn, in, nOut, out);
    return 0;
}

int32_t EvaluateCubeColor16(kroobject* cube, intptr_t, intptr_t nIn, intptr_t in, intptr_t nOut,
                            intptr_t out) {
    EvaluateInteger<uint16_t>(cube, nIn, in, nOut, out);
    return 0;
}

// The adaptive grid: records and patterns come from files, so every index is checked
// (kKroErrorBadArgument) and the levels stop at K.
void EvaluateCubeMultilinear(CubeData* d, ArrayDescriptor* a, int32_t) {
    auto* v = static_cast<float*>(d->vector);
    const CubeStage& grid = d->stages[kCubeGrid];
    const int32_t inputs = grid.inputs;
    const int32_t sides = grid.sides[0];
    const int32_t top = d->levels - 1;
    const int32_t s = d->stimulusDimension;
    const int64_t records = d->nodeRecords.samples;
    const auto* bases = static_cast<const uint32_t*>(d->nodeRecords.channelPointers[0]);
    const auto* patterns = static_cast<const uint32_t*>(d->nodeRecords.channelPointers[1]);
    auto fail = [d](Refusal cause) { RaiseError(kKroErrorBadArgument, d->context, cause); };
    if (records < 1) fail(Refusal::kCubeGridNoRecords);
    for (int32_t k = 0; k < inputs; ++k) {
        // Axes past the last stimulus channel borrow that channel's range. An empty range or a NaN
        // puts the coordinate at 0, so the integer conversion below gets a finite number.
        const float lo = s > 0 ? d->stimulusMinima[std::min(k, s - 1)] : 0.0f;
        const float hi = s > 0 ? d->stimulusMaxima[std::min(k, s - 1)] : 0.0f;
        const double u = hi > lo ? (double(v[k]) - lo) / (double(hi) - lo) : 0.0;
        d->coordinates[k] = std::isnan(u) ? 0.0 : std::clamp(u, 0.0, 1.0);
    }
    uint32_t* list = d->corners;
    int32_t level = 0;
    for (;;) {
        list[0] = 0;
        int64_t count = 1;
        bool refined = true;
        // Each level halves the intervals: nine sides give 8, 4, then 2. At level 1 a coordinate
        // of 0.6 gives t = 2.4, so cell 2, fraction 0.4 and table position p = 4.
        const int32_t intervals = (sides - 1) >> level;
        for (int32_t k = inputs - 1; k >= 0 && refined; --k) {
            const double t = d->coordinates[k] * intervals;
            int32_t i = static_cast<int32_t>(t);
            // Coordinate 1 takes the last cell with fraction 1, not a cell past the end.
            if (i >= intervals) i = intervals - 1;
            d->fractions[k] = t - i;
            const int64_t p = int64_t{i} << level;
            for (int64_t e = 0; e < count && refined; ++e) {
                const uint32_t r = list[e];
                if (r >= records) fail(Refusal::kCubeGridRecordPastEnd);
                const uint32_t q = patterns[r];
                if (q >= uint32_t(d->aux.channels)) fail(Refusal::kCubeGridPatternUnknown);
                const auto* pattern = static_cast<const uint32_t*>(d->aux.channelPointers[q]);
                // For each level a pattern holds three runs, each as long as the sides: lower
                // offsets, upper offsets and the level at which a cell is usable.
                const int64_t base = int64_t{3} * sides * level;
                if (int64_t(pattern[base + 2 * sides + p]) != level) refined = false;
            }
            if (!refined) break;
            // Doubling from the back keeps unread entries intact, as entry e is written to 2e and
            // 2e + 1. Record and pattern numbers were checked in the loop above.
            for (int64_t e = count - 1; e >= 0; --e) {
                const uint32_t r = list[e];
                const auto* pattern =
                    static_cast<const uint32_t*>(d->aux.channelPointers[patterns[r]]);
                const int64_t base = int64_t{3} * sides * level;
                list[2 * e] = bases[r] + pattern[base + p];
                list[2 * e + 1] = bases[r] + pattern[base + sides + p];
            }
            count *= 2;
        }
        if (refined) break;
        if (++level > top) fail(Refusal::kCubeGridPastItsLevels);
    }
    // Corner c: bit k set takes the upper side of axis k; the list was built from the last axis.
    const int64_t corners = int64_t{1} << inputs;
    for (int32_t o = 0; o < a->channels; ++o) {
        double sum = 0.0;
        for (int64_t c = 0; c < corners; ++c) {
            long double w = 1.0L;
            int64_t e = 0;
            for (int32_t k = inputs - 1; k >= 0; --k) {
                const bool upper = ((c >> k) & 1) != 0;
                w *= upper ? d->fractions[k] : 1.0 - d->fractions[k];
                // The axis handled first is the highest bit of the list index: with three inputs,
                // c = 5 takes e through 1, 2 and 5.
                e = 2 * e + (upper ? 1 : 0);
            }
            const uint32_t node = list[e];
            if (node >= uint32_t(a->samples)) fail(Refusal::kCubeGridNodePastTheNodes);
            sum += double(float(w)) *
                   static_cast<const float*>(a->channelPointers[o])[int64_t{node} * a->stride];
        }
        d->results[o] = sum;
    }
    for (int32_t o = 0; o < a->channels; ++o)
        v[o] = float(d->results[o]);
}

} // namespace kro

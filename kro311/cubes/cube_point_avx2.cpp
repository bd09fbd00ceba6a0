// The AVX2 forms of a float Cube's many-point stages: the curve table four points a step (its
// positions in double, as the plain loop takes them), the simplex grid eight points a step, the
// axes of each point ordered by rank (ties to the lower axis, as the insertion sort leaves
// them), the same loads, differences and sums in the same order as the plain loop. Entries and
// nodes are fetched by plain loads: the gather instruction is slower on these processors.
#include <immintrin.h>

#include <algorithm>

#include "kro311/cubes/cube_point_vectors.h"
#include "platform/vector_targets.h"

namespace kro {

KRO_AVX2 int32_t CubePointLinearCurveAvx2(const CubeCurveLane& curve, float* lane, int32_t count) {
    const __m256d minimum = _mm256_set1_pd(double(curve.minimum));
    const __m256d scale = _mm256_set1_pd(curve.scale);
    const __m256d top = _mm256_set1_pd(double(curve.length - 1));
    const __m256d zero = _mm256_setzero_pd();
    const __m256d minusOne = _mm256_set1_pd(-1.0);
    const __m128i lastCell = _mm_set1_epi32(std::max(curve.length - 2, 0));
    const __m128i beforeLast = _mm_set1_epi32(curve.length - 2);
    const __m128i minusOneIndex = _mm_set1_epi32(-1);
    const __m128i stride = _mm_set1_epi32(curve.stride);
    const __m128 first = _mm_set1_ps(curve.table[0]);
    const __m128 end = _mm_set1_ps(curve.table[int64_t{curve.length - 1} * curve.stride]);
    const __m128 one = _mm_set1_ps(1.0f);
    int32_t p = 0;
    for (; p + 4 <= count; p += 4) {
        const __m256d t =
            _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(lane + p)), minimum), scale);
        const __m256d above = _mm256_cmp_pd(t, zero, _CMP_GT_OQ);
        const __m256d below = _mm256_cmp_pd(t, zero, _CMP_LT_OQ);
        // CurvePosition: -1 below, 0 at 0 or NaN, else at most the last entry.
        const __m256d position =
            _mm256_blendv_pd(_mm256_and_pd(below, minusOne), _mm256_min_pd(t, top), above);
        const __m128i i = _mm256_cvttpd_epi32(position);
        const __m128 f = _mm256_cvtpd_ps(_mm256_sub_pd(position, _mm256_cvtepi32_pd(i)));
        const __m128i cell = _mm_min_epi32(_mm_max_epi32(i, _mm_setzero_si128()), lastCell);
        const __m128i at = _mm_mullo_epi32(cell, stride);
        alignas(16) int32_t offsets[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(offsets), at);
        const float* t0 = curve.table + offsets[0];
        const float* t1 = curve.table + offsets[1];
        const float* t2 = curve.table + offsets[2];
        const float* t3 = curve.table + offsets[3];
        const __m128 low = _mm_setr_ps(t0[0], t1[0], t2[0], t3[0]);
        const __m128 high =
            _mm_setr_ps(t0[curve.stride], t1[curve.stride], t2[curve.stride], t3[curve.stride]);
        __m128 r = _mm_add_ps(_mm_mul_ps(high, f), _mm_mul_ps(_mm_sub_ps(one, f), low));
        r = _mm_blendv_ps(r, end, _mm_castsi128_ps(_mm_cmpgt_epi32(i, beforeLast)));
        r = _mm_blendv_ps(r, first, _mm_castsi128_ps(_mm_cmpeq_epi32(i, minusOneIndex)));
        _mm_storeu_ps(lane + p, r);
    }
    return p;
}

namespace {

// Eight nodes by plain loads, which beat the gather instruction here.
KRO_AVX2 inline __m256 NodesAt(const float* nodes, const int32_t* at) {
    return _mm256_setr_ps(nodes[at[0]], nodes[at[1]], nodes[at[2]], nodes[at[3]], nodes[at[4]],
                          nodes[at[5]], nodes[at[6]], nodes[at[7]]);
}

} // namespace

KRO_AVX2 int32_t CubePointSimplexGridAvx2(const CubeSimplexLanes& grid, float* const* lanes,
                                          int32_t count) {
    const int32_t inputs = grid.inputs;
    if (inputs < 1 || inputs > kCubeVectorGridInputs) return 0;
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i nodeStride = _mm256_set1_epi32(grid.nodeStride);
    int32_t p = 0;
    for (; p + 8 <= count; p += 8) {
        __m256 fractions[kCubeVectorGridInputs];
        __m256i node = _mm256_setzero_si256();
        for (int32_t k = 0; k < inputs; ++k) {
            const __m256 v = _mm256_loadu_ps(lanes[k] + p);
            const __m256 lo = _mm256_set1_ps(grid.lo[k]);
            const __m256i lastCell = _mm256_set1_epi32(grid.last[k] - 1);
            // std::min(t, last): last where it is the smaller, else t.
            const __m256 t =
                _mm256_min_ps(_mm256_set1_ps(float(grid.last[k])),
                              _mm256_mul_ps(_mm256_sub_ps(v, lo), _mm256_set1_ps(grid.scale[k])));
            __m256i i = _mm256_cvttps_epi32(t);
            __m256 f = _mm256_sub_ps(t, _mm256_cvtepi32_ps(i));
            const __m256i pastLast = _mm256_cmpgt_epi32(i, lastCell);
            i = _mm256_blendv_epi8(i, lastCell, pastLast);
            f = _mm256_blendv_ps(f, one, _mm256_castsi256_ps(pastLast));
            const __m256 notBelowTop = _mm256_cmp_ps(v, _mm256_set1_ps(grid.hi[k]), _CMP_NLT_UQ);
            i = _mm256_blendv_epi8(i, lastCell, _mm256_castps_si256(notBelowTop));
            f = _mm256_blendv_ps(f, one, notBelowTop);
            const __m256 notAboveBottom = _mm256_cmp_ps(v, lo, _CMP_NGT_UQ);
            i = _mm256_andnot_si256(_mm256_castps_si256(notAboveBottom), i);
            f = _mm256_andnot_ps(notAboveBottom, f);
            fractions[k] = f;
            node =
                _mm256_add_epi32(node, _mm256_mullo_epi32(i, _mm256_set1_epi32(grid.strides[k])));
        }
        // The path's step j takes the axis of rank j: larger fractions first, the lower axis
        // first among equal ones.
        __m256i rank[kCubeVectorGridInputs];
        for (int32_t k = 0; k < inputs; ++k) {
            __m256i r = _mm256_setzero_si256();
            for (int32_t j = 0; j < inputs; ++j) {
                if (j == k) continue;
                // The comparison's kind is an immediate of the instruction.
                const __m256 ahead = j < k ? _mm256_cmp_ps(fractions[j], fractions[k], _CMP_GE_OQ)
                                           : _mm256_cmp_ps(fractions[j], fractions[k], _CMP_GT_OQ);
                r = _mm256_sub_epi32(r, _mm256_castps_si256(ahead));
            }
            rank[k] = r;
        }
        __m256i at[kCubeVectorGridInputs + 1];
        __m256 stepFraction[kCubeVectorGridInputs];
        at[0] = _mm256_mullo_epi32(node, nodeStride);
        for (int32_t j = 0; j < inputs; ++j) {
            __m256 f = zero;
            __m256i step = _mm256_setzero_si256();
            for (int32_t k = 0; k < inputs; ++k) {
                const __m256i taken = _mm256_cmpeq_epi32(rank[k], _mm256_set1_epi32(j));
                f = _mm256_or_ps(f, _mm256_and_ps(_mm256_castsi256_ps(taken), fractions[k]));
                step = _mm256_or_si256(step,
                                       _mm256_and_si256(taken, _mm256_set1_epi32(grid.strides[k])));
            }
            stepFraction[j] = f;
            node = _mm256_add_epi32(node, step);
            at[j + 1] = _mm256_mullo_epi32(node, nodeStride);
        }
        alignas(32) int32_t offsets[kCubeVectorGridInputs + 1][8];
        for (int32_t j = 0; j <= inputs; ++j)
            _mm256_store_si256(reinterpret_cast<__m256i*>(offsets[j]), at[j]);
        for (int32_t c = 0; c < grid.channels; ++c) {
            const float* nodes = grid.nodes[c];
            __m256 previous = NodesAt(nodes, offsets[0]);
            __m256 r = previous;
            for (int32_t j = 0; j < inputs; ++j) {
                const __m256 next = NodesAt(nodes, offsets[j + 1]);
                r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_sub_ps(next, previous), stepFraction[j]));
                previous = next;
            }
            _mm256_storeu_ps(lanes[c] + p, r);
        }
    }
    return p;
}

} // namespace kro

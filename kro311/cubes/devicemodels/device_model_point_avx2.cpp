// The AVX2 form of the Neugebauer sums: a lane per output channel. The record holds each
// channel's 2^axes coefficients one channel after the other; four coefficients of one term
// (the three channels and a zero) are put side by side, widened to doubles and multiplied by
// y(a) for the bits a of the term, ascending, then added up from term 0: each lane does the
// portable form's operations on the same values in the same order.
#include <immintrin.h>

#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/cubes/devicemodels/device_model_point_vectors.h"
#include "platform/vector_targets.h"

namespace kro {

namespace {

// Terms first .. first + 7 of the three channels (coefficients at c + terms j + k), one
// register of four doubles a term, lane j = channel j, lane 3 zero.
template <int32_t Terms>
KRO_AVX2 inline void EightTerms(const float* c, int32_t first, __m256d (&term)[8]) {
    const __m256 r0 = _mm256_loadu_ps(c + first);
    const __m256 r1 = _mm256_loadu_ps(c + Terms + first);
    const __m256 r2 = _mm256_loadu_ps(c + 2 * Terms + first);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 low01 = _mm256_unpacklo_ps(r0, r1);  // c0k c1k c0k+1 c1k+1, k = 0 and 4
    const __m256 low2 = _mm256_unpacklo_ps(r2, zero); // c2k 0 c2k+1 0
    const __m256 high01 = _mm256_unpackhi_ps(r0, r1); // terms 2, 3 and 6, 7
    const __m256 high2 = _mm256_unpackhi_ps(r2, zero);
    const __m256 pairs[4] = {
        _mm256_shuffle_ps(low01, low2, 0x44), _mm256_shuffle_ps(low01, low2, 0xee),
        _mm256_shuffle_ps(high01, high2, 0x44), _mm256_shuffle_ps(high01, high2, 0xee)};
    for (int32_t k = 0; k < 4; ++k) {
        term[k] = _mm256_cvtps_pd(_mm256_castps256_ps128(pairs[k]));
        term[k + 4] = _mm256_cvtps_pd(_mm256_extractf128_ps(pairs[k], 1));
    }
}

template <int32_t Axes> KRO_AVX2 inline void PointSums(const PendingPoint& point, float* lab) {
    constexpr int32_t kTerms = 1 << Axes;
    const float* c = point.record + (Axes == 3 ? Neugebauer3Record::kCoefficients
                                               : Neugebauer4Record::kCoefficients);
    __m256d factor[4];
    for (int32_t a = 0; a < Axes; ++a)
        factor[a] = _mm256_set1_pd(point.y[a]);
    __m256d sum = _mm256_setzero_pd();
#pragma GCC unroll 2
    for (int32_t first = 0; first < kTerms; first += 8) {
        __m256d term[8];
        EightTerms<kTerms>(c, first, term);
#pragma GCC unroll 8
        for (int32_t k = 0; k < 8; ++k) {
#pragma GCC unroll 4
            for (int32_t a = 0; a < Axes; ++a)
                if (((first + k) & (1 << a)) != 0) term[k] = _mm256_mul_pd(term[k], factor[a]);
            sum = _mm256_add_pd(sum, term[k]);
        }
    }
    const __m128 out = _mm256_cvtpd_ps(_mm256_mul_pd(sum, _mm256_set1_pd(10.0)));
    _mm_storel_pi(reinterpret_cast<__m64*>(lab), out);
    _mm_store_ss(lab + 2, _mm_movehl_ps(out, out));
}

} // namespace

KRO_AVX2 void DeviceModelPointNeugebauer3Avx2(const PendingPoint* points, int32_t count,
                                              float* lab) {
    for (int32_t i = 0; i < count; ++i)
        PointSums<3>(points[i], lab + 3 * i);
}

KRO_AVX2 void DeviceModelPointNeugebauer4Avx2(const PendingPoint* points, int32_t count,
                                              float* lab) {
    for (int32_t i = 0; i < count; ++i)
        PointSums<4>(points[i], lab + 3 * i);
}

} // namespace kro

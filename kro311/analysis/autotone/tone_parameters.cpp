// The tone curve of the auto tone correction: sixteen increments over the sixteenths of the
// tone range, from the sample shares (A) and texture (B) of the sixteenths, limited in the
// shadows, eased for colourful images, raised for skin, and bent for the target gamma.
#include <algorithm>
#include <climits>
#include <cmath>

#include "kro311/analysis/autotone/auto_tone.h"

namespace kro {

namespace {

constexpr double kFloorIncrement = 1.0 / 32.0; // a positive increment never drops below this
constexpr double kCapIncrement = 0.125;        // nor rises above this from the fourth on
constexpr double kReferenceGammaX1000 = 1800.0;
constexpr double kShadowLimitLow = 2.0;
constexpr double kShadowLimitHigh = 5.0;
constexpr double kSlopeLimit = 2.0;
constexpr int32_t kChromaEase = 30; // median chroma above which the shadow slopes ease

using Increments = double[kSixteenths];

void ScaleRange(Increments t, int32_t from, double keep) {
    double sum = 0.0;
    for (int32_t k = from; k < kSixteenths; ++k)
        sum += t[k];
    if (sum <= 0.0) sum = 1.0;
    for (int32_t k = from; k < kSixteenths; ++k)
        t[k] *= keep / sum;
}

void Normalize(Increments t) {
    ScaleRange(t, 0, 1.0);
}

// Sixteenths with samples but no texture at either end of the used range take the texture of
// the nearest sixteenth inward that has some; none there leaves them 0.
void FillEdgeDetail(const int32_t* a, int32_t* b) {
    int32_t k0 = 0;
    while (k0 < kSixteenths && a[k0] <= 0)
        ++k0;
    if (k0 == kSixteenths) return;
    int32_t k2 = kSixteenths - 1;
    while (a[k2] <= 0)
        --k2;
    if (b[k0] == 0) {
        int32_t k1 = k0 + 1;
        while (k1 < kSixteenths && b[k1] <= 0)
            ++k1;
        if (k1 < kSixteenths) std::fill(b + k0, b + k1, b[k1]);
    }
    if (b[k2] == 0) {
        int32_t k3 = k2 - 1;
        while (k3 >= 0 && b[k3] <= 0)
            --k3;
        if (k3 >= 0) std::fill(b + k3 + 1, b + k2 + 1, b[k3]);
    }
}

// D holds an increasing triple: the shadow quarters brighten steadily.
bool IncreasingTriple(const int32_t* d) {
    return (d[0] < d[1] && d[1] < d[2]) || (d[0] < d[1] && d[1] < d[3]) ||
           (d[0] < d[2] && d[2] < d[3]) || (d[1] < d[2] && d[2] < d[3]);
}

// The shadow contrast from the texture-weighted shares of the darkest quarters.
double ShadowContrast(const ToneAnalysis& analysis, const int32_t* b) {
    const int32_t* c = analysis.shadowQuarterDetail;
    const int32_t* d = analysis.shadowQuarterShare;
    double w2 = 0.0;
    for (int32_t j = 0; j < 4; ++j)
        w2 += double(c[j]) * d[j];
    for (int32_t k = 1; k < kSixteenths; ++k)
        w2 += double(analysis.sixteenthShare[k]) * b[k];
    w2 = std::max(w2, 1.0);
    double q[4];
    for (int32_t j = 0; j < 4; ++j)
        q[j] = double(c[j]) * d[j] / w2;
    if (q[3] <= 1e-6) return 0.0;
    return std::max(0.0, 1.0 - ((q[1] + q[2]) / 2.0) / q[3]);
}

int32_t MaxOfThree(int32_t a, int32_t b, int32_t c) {
    return std::max({a, b, c});
}

} // namespace

void ComputeToneParameters(AutoToneRecord& record, int32_t gammaX1000, bool skinFlag) {
    ToneAnalysis& analysis = record.analysis;
    double* t = analysis.toneIncrements;
    int32_t* b = analysis.sixteenthDetail;
    const int32_t* a = analysis.sixteenthShare;
    const double gr = gammaX1000 / kReferenceGammaX1000;
    const bool colour = record.sourceImage != nullptr && record.sourceImage->channelCount == 3;
    bool flagged[kSixteenths] = {};

    double s0 = -1.0;
    if (record.shadowGamma > 0.0f)
        s0 = std::pow(16.0 / 255.0, record.shadowGamma * 1000.0 / kReferenceGammaX1000) /
             (16.0 / 255.0);
    FillEdgeDetail(a, b);
    double weight = 0.0;
    for (int32_t k = 0; k < kSixteenths; ++k)
        weight += double(a[k]) * b[k];
    weight = std::max(weight, 1.0);
    for (int32_t k = 0; k < kSixteenths; ++k)
        t[k] = double(a[k]) * b[k] / weight;
    double c = ShadowContrast(analysis, b);
    bool m = IncreasingTriple(analysis.shadowQuarterShare);
    if (record.shadowGamma > 0.0f && record.shadowGamma < 1.2f) {
        m = false;
        c = 0.0;
    }

    double r = t[0] / double(record.shadowShare);
    t[0] = r;
    double r2 = kSlopeLimit;
    if (s0 > 0.1) {
        s0 *= 0.85;
        if (r < s0) t[0] = s0;
    }
    r = t[0];
    if (r < 0.5) {
        flagged[1] = true;
        t[1] = r / 0.5 / 16.0;
    }
    t[0] /= 16.0;
    r = std::clamp(r, kShadowLimitLow, kShadowLimitHigh);
    r2 = 2.0 - 0.7 * c;
    r = r - (r - 1.1) * c;
    if (m) {
        r = std::min(r, kSlopeLimit);
        r2 = std::min(r2, kSlopeLimit);
    }
    if (analysis.medianChroma > kChromaEase && colour) {
        const int32_t over = analysis.medianChroma - kChromaEase;
        r /= 1.0 + 0.8 * over / 70.0;
        if (r < 1.2) r = 1.5;
        r2 /= 1.0 + 0.5 * over / 70.0;
        if (r2 < 1.2) r2 = 1.3;
    }
    const int32_t* median = record.toneStatistics.median;
    const int32_t x = colour ? MaxOfThree(median[0], median[1], median[2]) : median[0];
    if (m) {
        const double lim = 6.0 - (x - 30) * 3.0 / 120.0 - r;
        if (r2 > lim) r2 = lim;
        if (lim < 1.0) r2 = 1.0;
    }

    const double slopes[3] = {r, r2, kSlopeLimit};
    for (int32_t j = 0; j < 3; ++j) {
        const double v = slopes[j] / 16.0;
        if (t[j] > v)
            t[j] = v;
        else if (t[j] > 0.0 && t[j] < kFloorIncrement)
            t[j] = kFloorIncrement;
    }
    for (int32_t k = 3; k < kSixteenths; ++k) {
        if (t[k] > kCapIncrement)
            t[k] = kCapIncrement;
        else if (t[k] > 0.0 && t[k] < kFloorIncrement)
            t[k] = kFloorIncrement;
    }
    ScaleRange(t, 3, 1.0 - t[0] - t[1] - t[2]);

    // Texture lifts each increment towards its limit; 64 bits since no non-zero B leaves the
    // smallest at the largest integer.
    int64_t maxB = b[0];
    for (int32_t k = 1; k < kSixteenths; ++k)
        if (b[k] > maxB) maxB = b[k];
    int64_t minB = INT32_MAX;
    for (int32_t k = 0; k < kSixteenths; ++k)
        if (b[k] != 0 && b[k] < minB) minB = b[k];
    if (maxB <= minB) maxB = minB + 1;
    const double spread = double(maxB - minB);
    for (int32_t j = 0; j < 2; ++j) {
        const double v = std::min(slopes[j], kSlopeLimit) / 16.0;
        if (t[j] > 0.0 && t[j] < v && !flagged[j])
            t[j] += (v - t[j]) * double(b[j] - minB) / spread;
    }
    for (int32_t k = 2; k < kSixteenths; ++k)
        if (t[k] > 0.0) t[k] += (kCapIncrement - t[k]) * double(b[k] - minB) / spread;
    ScaleRange(t, 2, 1.0 - t[0] - t[1]);

    if (int64_t(record.toneStatistics.highlight) * 255 > int64_t(record.maxValue) * 250)
        t[15] = 1.0 / 16.0;
    if (analysis.skinWeight > 4 && skinFlag)
        for (int32_t k = 0; k < kSixteenths; ++k)
            t[k] = std::max(t[k], analysis.skinCurve[k]);
    Normalize(t);
    analysis.adjustmentEnable = t[0] + t[1] > 0.175 ? 1 : 0;
    for (int32_t k = 0; k < kSixteenths; ++k)
        t[k] /= gr * std::pow((8.0 + 16.0 * k) / 256.0, gr - 1.0);
    Normalize(t);
}

} // namespace kro

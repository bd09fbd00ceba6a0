// The unsharp masks' tables, built once at prepare so that the per-sample work is a lookup and
// an addition.
#include "kro311/filters/sharpen/unsharp_tables.h"

#include <algorithm>
#include <cmath>

namespace kro {

namespace {

// Truncation of a float that may lie outside the integer range.
int32_t Trunc(double value, double limit) {
    if (std::isnan(value)) return 0;
    return int32_t(std::trunc(std::clamp(value, -limit, limit)));
}

} // namespace

void FillCurveTable256(int32_t k, const float* points, float* table, float value) {
    std::fill(table, table + 256, value);
    if (k < 1 || points == nullptr) return;
    for (int32_t i = 0; k > 1 && i + 1 < k; ++i) {
        const auto x0 = int16_t(Trunc(255.0 * points[2 * i], 32767));
        const auto x1 = int16_t(Trunc(255.0 * points[2 * i + 2], 32767));
        const auto y0 = int16_t(Trunc(double(value) * points[2 * i + 1], 32767));
        const auto y1 = int16_t(Trunc(double(value) * points[2 * i + 3], 32767));
        const float slope = x0 == x1 ? 1.0f : float(y1 - y0) / float(x1 - x0);
        for (int32_t x = std::max<int32_t>(x0, 0); x < std::min<int32_t>(x1, 256); ++x)
            table[x] = float(x - x0) * slope + float(y0);
    }
    table[255] = value * points[2 * (k - 1) + 1];
}

void BuildSharpenTable8(const float* curve, float t1, float t2, bool subtractive, uint8_t* table) {
    int32_t g[256];
    for (int32_t i = 0; i < 256; ++i)
        g[i] = Trunc(double(curve[i]) * 256.0 / 200.0, 1 << 20);
    const bool coring = t2 > 1.0f;
    const double high = coring ? 2.0 : std::clamp(double(t2), -2.0, 2.0);
    const double low = std::clamp(double(t1), -2.0, 2.0);
    int32_t lo, hi;
    if (high - low < 0.001) {
        lo = hi = Trunc((low + high) * 128.0, 1024);
    } else {
        lo = Trunc(low * 256.0, 1024);
        hi = Trunc(high * 256.0, 1024);
    }
    const int32_t span = hi - lo == 0 ? 1 : hi - lo;
    for (int32_t b = 0; b < 256; ++b)
        for (int32_t p = 0; p < 256; ++p) {
            const int32_t d = std::abs(p - b);
            int32_t v;
            if (d < lo)
                v = 0;
            else if (coring)
                v = b > p ? d - lo : lo - d;
            else
                v = d < hi ? (d - lo) * (b - p) / span : b - p;
            const int32_t gain = subtractive ? g[255 - p] : g[p];
            // The step -(v gain) / 128 rounded by magnitude: twice a floored half step moves
            // by two levels at once and lowers every odd difference by one, darkening noise.
            const int32_t step = (std::abs(v) * gain + 64) >> 7;
            table[b * 256 + p] = uint8_t(std::clamp(v > 0 ? p - step : p + step, 0, 255));
        }
}

void BuildSharpenTables16(const float* curve, float t1, float t2, int32_t bits, bool subtractive,
                          uint8_t* gain, uint16_t* amount) {
    const int32_t n = 1 << bits, s = 1 << (bits - 8);
    auto curveAt = [&](int32_t i) { return double(curve[subtractive ? 255 - i : i]); };
    for (int32_t i = 0; i < 256; ++i) {
        const double a = curveAt(i), b = i < 255 ? curveAt(i + 1) : a;
        // Stored as bytes: curves above about 1590 % stay at the largest gain.
        for (int32_t k = 0; k < s; ++k)
            gain[i * s + k] = uint8_t(std::clamp(
                Trunc((double(s - k) * a + double(k) * b) * 16.0 / (100.0 * s), 1 << 20), 0, 255));
    }
    const int64_t lo = Trunc(double(t1) * (n - 1), 1 << 20);
    const int64_t hi = Trunc(double(t2) * (n - 1), 1 << 20);
    if (hi > n - 1) {
        for (int32_t i = 0; i < n; ++i)
            amount[i] = uint16_t(i < lo ? 0 : i - lo);
        return;
    }
    const int64_t span = hi - lo < 2 ? 1 : hi - lo;
    for (int32_t i = 0; i < n; ++i) {
        if (i < lo)
            amount[i] = 0;
        else if (i < hi)
            amount[i] = uint16_t((i * hi - lo * hi) / span);
        else
            amount[i] = uint16_t(i);
    }
}

} // namespace kro

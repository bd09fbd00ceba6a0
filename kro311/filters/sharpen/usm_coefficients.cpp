// The unsharp-mask and descreen coefficients: which kernel the parameters ask for, its ring
// weights, and the product, mean, gain, tone and luminance tables.
#include "kro311/filters/sharpen/usm_coefficients.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kro {

// Works out, before any pixel is touched, the numbers the ring kernel and its gain steps look up.
// ResolveUsmSettings turns the parameters into a window width, a mode and percentages, choosing a
// descreen design when the width asks for one. InitUsmCoefficients then takes a one-dimensional
// kernel from UsmKernel, spreads it over concentric square rings with RingWeights and normalizes
// it with ScaleRingWeights, before filling the product, gain, mean and tone tables. It reads
// settings, weights and polarity from the state, so those must be stored first.
const DescreenDesign kDescreenDesigns[kDescreenDesignCount] = {
    {25,
     11,
     7,
     17,
     1000,
     {0.0028, 0.0208, 0.0633, 0.1256, 0.1837, 0.2077, 0.1837, 0.1256, 0.0633, 0.0208, 0.0028}},
    {27, 9, 7, 15, 833, {0.0098, 0.0492, 0.1227, 0.2008, 0.2349, 0.2008, 0.1227, 0.0492, 0.0098}},
    {30, 9, 7, 15, 666, {0.0035, 0.0359, 0.1163, 0.2144, 0.2598, 0.2144, 0.1163, 0.0359, 0.0035}},
    {32, 9, 7, 15, 666, {0.0014, 0.0287, 0.1114, 0.2214, 0.2743, 0.2214, 0.1114, 0.0287, 0.0014}},
    {35, 7, 7, 13, 583, {0.0117, 0.0946, 0.2372, 0.3130, 0.2372, 0.0946, 0.0117}},
    {37, 7, 5, 11, 1383, {0.0086, 0.0881, 0.2406, 0.3253, 0.2406, 0.0881, 0.0086}},
    {40, 7, 5, 11, 1000, {-0.0127, 0.0515, 0.2623, 0.3978, 0.2623, 0.0515, -0.0127}},
};

namespace {

// Clamped before the cast because converting an out-of-range double to int32_t is undefined; NaN
// becomes 0.
int32_t Trunc(double v) {
    if (std::isnan(v)) return 0;
    return int32_t(std::trunc(std::clamp(v, -2e9, 2e9)));
}

std::vector<double> Convolve(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            out[i + j] += a[i] * b[j];
    return out;
}

// -a / m everywhere, 1 + a - a / m in the middle.
std::vector<double> UnsharpRow(double a, int32_t m) {
    // The m taps sum to 1, so a flat area keeps its level: a = 0.9 and m = 3 give -0.3, 1.6, -0.3.
    // m must be odd to have a middle tap.
    std::vector<double> u(size_t(m), -a / m);
    u[size_t(m / 2)] = 1.0 + a - a / m;
    return u;
}

} // namespace

// The pieces meet at their ends, 80 at 300 and 95 at 150. Between them 450 gives 50 + 15 = 65;
// zero or negative resolutions give 95.
int32_t NoiseLevelForResolution(int32_t r) {
    if (r >= 600) return 50;
    if (r >= 300) return 50 + Trunc(30.0 * (600 - r) / 300.0);
    if (r >= 150) return 80 + Trunc(15.0 * (300 - r) / 150.0);
    return 95;
}

UsmSettings ResolveUsmSettings(const FilterParameters& fp, int32_t resolution, int32_t channels) {
    UsmSettings s{};
    int32_t width = fp.width;
    int32_t smoothing = fp.usmValues[0];
    const int32_t ruling = fp.usmValues[3];
    if (ruling > 0) {
        // The replaced resolution also feeds the noise level below, which is then 80 rather than
        // 95.
        if (resolution <= 0) resolution = 300;
        width = 13;
        const int32_t v = Trunc(100.0 * ruling / resolution);
        // Encodes the ruling so that the cut-off below decodes to min(v, 50): ruling 133 at 300
        // gives v = 44, smoothing 12 and cut-off (100 - 12) / 2 = 44, which picks the design at
        // 40, width 11.
        smoothing = 2 * (50 - std::min(v, 50));
    } else if (width <= 0) {
        if (resolution >= 3000)
            width = 7;
        else if (resolution >= 1500)
            width = 5;
    }
    const int32_t p = smoothing < 0 ? 80 : std::min(smoothing, 100);
    s.smoothing = p;
    s.noise = fp.usmValues[1] == -1 ? NoiseLevelForResolution(resolution) : fp.usmValues[1];
    s.noise = std::clamp(s.noise, 0, 100);
    s.keepRatios = std::max(fp.usmValues[2], 0);
    if (width >= 13) {
        const int32_t cutOff = (100 - p) / 2;
        const DescreenDesign* chosen = nullptr;
        // Takes the largest cut-off strictly below the wanted one, so the order of the designs
        // does not matter here; a wanted 25 finds none and falls back to the first entry.
        for (const DescreenDesign& d : kDescreenDesigns)
            if (d.cutOff < cutOff && (chosen == nullptr || d.cutOff > chosen->cutOff)) chosen = &d;
        if (chosen == nullptr) chosen = &kDescreenDesigns[0]; // the smallest cut-off
        width = chosen->width;
        s.descreen = true;
        s.design = chosen;
    }
    // Forces an odd width so the window has a centre row and column; a width still at 0 or below
    // ends up as 3.
    width = std::clamp(width | 1, 3, kUsmMaxWidth);
    s.requestedWidth = width;
    // Width 3 runs in a 5-wide window. With the smoothing of 0 set below, the outermost taps come
    // out as zero, so the kernel still covers only 3 x 3.
    s.width = width == 3 ? 5 : width;
    s.half = s.width / 2;
    s.mode = fp.usmComponent >= 1 && fp.usmComponent <= 5 ? fp.usmComponent : 2;
    if (s.descreen) s.mode = channels == 1 ? 2 : 5;
    s.amount = fp.strength;
    if (channels < 3) s.amount /= 1.33;
    s.kernelSmoothing = width == 3 ? 0 : (width == 5 || width == 7) ? std::min(p, 75) : p;
    // Tests the requested width, not the widened one. Both forms run from 100 at p = 0 to 0 at p =
    // 100, the percentage range FillGainTable scales from.
    if (width == 3)
        s.baseLevel = p <= 80 ? 60 + Trunc((80 - p) / 2.0) : 60 - Trunc(3.0 * (p - 80));
    else
        s.baseLevel = p > 80   ? 60 - Trunc(3.0 * (p - 80))
                      : p < 50 ? 60 + Trunc(0.8 * (50 - p))
                               : 60;
    s.ramp = 150 + (p > 85 ? Trunc(100.0 * (p - 85) / 15.0) : 0);
    s.scale = width <= 9 ? 256 : 1024;
    return s;
}

std::vector<double> UsmKernel(double amount, int32_t pc, int32_t width,
                              const DescreenDesign* design) {
    double a = 0.45 * amount;
    if (width == 5)
        a *= pc >= 50 ? 3.0 : 2.0 + pc / 50.0;
    else if (width == 7)
        a *= pc >= 50 ? 1.5 : 1.5 + pc / 100.0;
    else
        a *= 2.0;
    if (design != nullptr) {
        a = a * design->factor / 1000.0;
        const std::vector<double> inner = UnsharpRow(a, design->m - 2);
        const std::vector<double> u = Convolve({0.25, 0.5, 0.25}, inner);
        // The lengths must agree with the design's width: n taps with an m-tap row give n + m - 1,
        // as in 11 + 7 - 1 = 17.
        return Convolve(std::vector<double>(design->taps, design->taps + design->n), u);
    }
    // Truncated to thousandths, so the three taps may miss 1 slightly: pc = 50 gives 0.166, 0.667,
    // 0.166. ScaleRingWeights divides the error out.
    const double g0 = Trunc(10.0 * pc / 3.0) / 1000.0;
    const double g1 = (1000 - Trunc(20.0 * pc / 3.0)) / 1000.0;
    return Convolve({g0, g1, g0}, UnsharpRow(a, width - 2));
}

std::vector<double> RingWeights(const std::vector<double>& k) {
    const auto K = int32_t(k.size()), h = K / 2;
    std::vector<double> e(k.size(), 0.0);
    double outer = 0.0; // e[0] + ... + e[j - 1]
    for (int32_t j = 0; j <= h; ++j) {
        // Column j of the square crosses each outer ring twice and its own ring in K - 2j cells,
        // so the weight is solved from the outside in. For -0.3, 1.6, -0.3: e[0] = -0.3 / 3 =
        // -0.1, then e[1] = 1.6 + 0.2 = 1.8. The kernel must be symmetric and of odd length.
        e[size_t(j)] = (k[size_t(j)] - 2.0 * outer) / (K - 2 * j);
        e[size_t(K - 1 - j)] = e[size_t(j)];
        outer += e[size_t(j)];
    }
    return e;
}

void ScaleRingWeights(const std::vector<double>& e, int32_t scale, double* d, int16_t* q) {
    const auto K = int32_t(e.size()), h = K / 2;
    double total = e[size_t(h)];
    // Ring r holds 8r cells.
    for (int32_t r = 1; r <= h; ++r)
        total += 8.0 * r * e[size_t(h - r)];
    if (total < 0.01) total = 1.0;
    int64_t sum = 0;
    for (int32_t j = 0; j < K; ++j) {
        d[j] = scale * (e[size_t(j)] / total);
        q[j] = int16_t(std::clamp(std::round(d[j]), -32768.0, 32767.0));
    }
    sum = q[h];
    for (int32_t r = 1; r <= h; ++r)
        sum += 8 * r * q[h - r];
    // The excess (or shortfall) is spent from the outermost ring inwards, the rest on the
    // centre, so that the square sums to N exactly.
    const int32_t sign = sum > scale ? -1 : 1;
    int64_t left = std::abs(sum - scale);
    for (int32_t r = h; r >= 1 && left > 0; --r) {
        // One step on ring r moves the sum by 8r. With h = 2 and 20 left over, ring 2 takes 16,
        // ring 1 is skipped since 4 is not above 8, and the centre takes 4. Only q is corrected; d
        // stays exact.
        if (left > 8 * r) {
            q[h - r] = int16_t(q[h - r] + sign);
            q[K - 1 - (h - r)] = q[h - r];
            left -= 8 * r;
        }
    }
    q[h] = int16_t(q[h] + sign * left);
}

void FillProductTable(double f, int32_t* table) {
    const double magnitude = std::fabs(f);
    if (std::trunc(magnitude) >= 131072.0) {
        for (int32_t i = 0; i < 8192; ++i)
            table[i] = Trunc(i * f + 0.5);
        return;
    }
    // Raises the shift until the step reaches 2^17 or the shift 16, keeping as much of the
    // fraction as that allows. For f = 1.5 the step is 98304 and entry 3 is (32768 + 294912) >> 16
    // = 5; the sign goes on last, so -1.5 gives -5.
    int32_t s = 1;
    while (s < 16 && std::trunc(magnitude * double(1 << s)) < 131072.0)
        ++s;
    const auto step = int64_t(std::trunc(magnitude * double(1 << s)));
    for (int32_t i = 0; i < 8192; ++i) {
        const auto v = int32_t(((int64_t{1} << (s - 1)) + i * step) >> s);
        table[i] = f < 0 ? -v : v;
    }
}

void FillGainTable(int32_t t, int32_t b, int32_t a0, uint16_t* table) {
    // Q15 gain by deviation: a climb from b percent over the first a0 entries, full gain up to
    // thr, then a fall to e percent at twice thr. With t = 80, b = 60, a0 = 150 it climbs from
    // 19660, starts falling at 186 and rests at 5898 from 372. t = 0 never falls. a0 must be above
    // 0, as it divides.
    const int32_t thr = t == 0    ? 100000
                        : t <= 50 ? 2047 - Trunc(1807.0 * t / 50.0)
                                  : 240 - Trunc(double(240 - a0) * (t - 50) / 50.0);
    const int32_t hi = std::min(2 * thr, 8191);
    const int32_t e = 50 - Trunc(40.0 * t / 100.0);
    const int32_t B = Trunc(32767.0 * b / 100.0), E = Trunc(32767.0 * e / 100.0);
    for (int32_t i = 0; i < 8192; ++i) {
        int32_t g;
        if (i < a0)
            g = Trunc(double(i) * (32767 - B) / a0) + B;
        else if (thr >= 8191 || i < thr)
            g = 32767;
        else if (i < hi)
            g = 32767 - Trunc(double(32767 - E) * (i - thr) / double(hi - thr));
        else
            g = E; // up to the last entry, which the deviation can reach
        table[i] = uint16_t(std::clamp(g, 0, 65535));
    }
}

int32_t FillMeanTable(int32_t width, uint16_t* table) {
    const int32_t n = width * width;
    int32_t shift = 0;
    // The smallest shift that fits the largest 13-bit box sum into 16384 entries. For width 5, n =
    // 25 gives shift 4: 25 * 8191 = 204775 becomes index 12798, and that entry is 8191 again.
    while ((int64_t{2} << shift) < n)
        ++shift;
    const auto step = int64_t(std::trunc(double(int64_t{1} << shift) / n * 32768.0));
    for (int32_t i = 0; i < 16384; ++i)
        table[i] = uint16_t(std::min<int64_t>((16384 + i * step) >> 15, 65535));
    return shift;
}

void FillToneTable(const int32_t* percent, bool subtractive, uint16_t* table) {
    int32_t P[5];
    for (int32_t s = 0; s < 5; ++s)
        P[s] = std::clamp(percent[s], 0, 100);
    for (int32_t s = 0; s < 4; ++s) {
        const int32_t S = Trunc(32767.0 * P[s] / 100.0);
        const int32_t D = Trunc(32767.0 * (P[s + 1] - P[s]) / 100.0);
        for (int32_t j = 0; j < 2048; ++j)
            table[2048 * s + j] = uint16_t(S + Trunc(double(j) * D / 2048.0));
    }
    // Reversed so that, for subtractive data, the first percentage applies to the highest sample
    // values.
    if (subtractive) std::reverse(table, table + 8192);
}

void FillLuminanceWeights(const int32_t* w, uint16_t (*tables)[8192]) {
    int32_t q[3] = {33, 34, 33};
    const int32_t w0 = std::max(w[0], 0), w1 = std::max(w[1], 0), w2 = std::max(w[2], 0);
    if (w0 > 0 || w1 > 0 || w2 > 0) {
        const int32_t s = w0 + w1 + w2;
        q[0] = 100 * w0 / s;
        q[1] = 100 * w1 / s;
        q[2] = 100 * w2 / s;
        // The integer divisions can lose a few percent, which the middle weight takes: equal
        // weights give 33, 33, 33 and then 33, 34, 33. White thus keeps its full weight of 100.
        q[1] += 100 - (q[0] + q[1] + q[2]);
    }
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t i = 0; i < 8192; ++i)
            tables[k][i] = uint16_t((50 + i * q[k]) / 100);
}

void InitUsmCoefficients(UsmState* state, const FilterParameters& p) {
    const UsmSettings& s = state->settings;
    FillLuminanceWeights(state->weights, state->luminance);
    const std::vector<double> kernel =
        UsmKernel(s.amount, s.kernelSmoothing, s.width, s.descreen ? s.design : nullptr);
    const std::vector<double> e = RingWeights(kernel);
    double d[kUsmMaxWidth];
    int16_t unused[kUsmMaxWidth];
    // Only the unrounded d is needed here, at the scale FastRing shifts away; the integer weights
    // come from the second call, at GeneralRing's 1024.
    ScaleRingWeights(e, s.scale, d, unused);
    const int32_t h = s.half;
    // The factors 8, 16 and 32 undo the shifts by 3, 4 and 5 that FastRing applies to ring sums
    // before indexing. Ring 3 has 24 cells, so its largest sum, 24 * 8191, indexes 6143 and stays
    // inside the table. The tests on h keep narrow kernels from reading before d[0].
    const double factors[5] = {d[h], 8.0 * d[h - 1], 16.0 * d[h - 2],
                               h >= 3 ? 32.0 * d[h - 3] : 0.0, h >= 4 ? 32.0 * d[h - 4] : 0.0};
    for (int32_t t = 0; t < 5; ++t)
        FillProductTable(factors[t], state->products[t]);
    ScaleRingWeights(e, 1024, state->ringWeights, state->ringQ);
    FillGainTable(s.noise, s.baseLevel, s.ramp, state->gain);
    state->meanShift = FillMeanTable(s.width, state->mean);
    int32_t tones[5];
    bool anyOne = false, allFull = true;
    for (int32_t i = 0; i < 5; ++i) {
        tones[i] = std::clamp(p.usmTonePercent[i], 0, 100);
        anyOne = anyOne || tones[i] >= 1;
        allFull = allFull && tones[i] == 100;
    }
    // Five zeros switch tone weighting off just as five hundreds do, leaving increments unweighted
    // instead of cancelling them.
    state->toneOn = anyOne && !allFull;
    if (state->toneOn) FillToneTable(tones, state->subtractive, state->tone);
}

} // namespace kro

// The text-line test and the three strips of a page it runs on.
#include "kro311/analysis/document/text_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "kro311/analysis/scene/scene_stages.h"
#include "kro311/core/image/color_space.h"

namespace kro {

namespace {

// Every row's mean brightness x 256; RGB weighs its bytes 2 : 5 : 1.
std::vector<float> RowProfile(const ImageBufferDescriptor& strip) {
    const int32_t w = strip.regionWidth, h = strip.regionHeight;
    const int64_t step = strip.channel[0].pixelStride, stride = strip.channel[0].lineStride;
    const bool rgb = strip.colorSpace == color_space::kRGB;
    // Dividing by the width makes strips of different widths comparable. A white 8-bit row comes
    // out as 255 x 256 = 65280, the scale the thresholds are set against.
    const float scale = 256.0f / float(w);
    std::vector<float> profile(static_cast<size_t>(h));
    const uint8_t* row = strip.channel[0].data;
    for (int32_t y = 0; y < h; ++y, row += stride) {
        double sum = 0.0;
        const uint8_t* p = row;
        for (int32_t x = 0; x < w; ++x, p += step)
            sum += rgb ? 0.25 * p[0] + 0.625 * p[1] + 0.125 * p[2] : double(p[0]);
        profile[size_t(y)] = scale * float(sum);
    }
    return profile;
}

// The profile stretched or shrunk to n samples by nearest rows.
void ResampleProfile(const std::vector<float>& profile, int32_t n, float* out) {
    const int64_t h = int64_t(profile.size());
    int64_t j = 0, accumulator = 0;
    // Stretching repeats rows: the accumulator gains h per sample and moves to the next row once
    // it exceeds n. Three rows spread over 8 samples are read as rows 0 0 0 1 1 1 2 2.
    if (h < n) {
        for (int32_t i = 0; i < n; ++i) {
            out[i] = profile[size_t(std::min(j, h - 1))];
            accumulator += h;
            if (accumulator > n) {
                ++j;
                accumulator -= n;
            }
        }
        return;
    }
    for (int64_t i = 0; i < h; ++i) {
        if (j < n) out[j] = profile[size_t(i)]; // each sample keeps the last row mapped to it
        // With h = 5 and n = 2 the accumulator reaches 5 after rows 2 and 4, so those two rows
        // become the samples. When h equals n, every row is copied once.
        accumulator += n;
        if (accumulator >= h) {
            ++j;
            accumulator -= h;
        }
    }
}

// Array k + 1 holds level k's pair means in its first half and their details in its second.
void DecomposeHaar(float* arrays, int32_t n, int32_t levels) {
    for (int32_t k = 0; k < levels; ++k) {
        const float* in = arrays + int64_t(k) * n;
        float* out = arrays + int64_t(k + 1) * n;
        // Each level halves the length in use, but the arrays stay n apart, so every level's
        // details survive until the rebuild.
        const int32_t half = (n >> k) / 2;
        for (int32_t i = 0; i < half; ++i) {
            const float a = in[2 * i], b = in[2 * i + 1];
            const float mean = (a + b) * 0.5f;
            out[i] = mean;
            // Half the difference of the pair: 10 and 4 give mean 7 and detail 3, from which
            // RebuildHaar recovers 7 + 3 and 7 - 3.
            out[half + i] = a - mean;
        }
    }
}

// Only the details of the two coarsest levels survive.
void KeepCoarsestDetails(float* arrays, int32_t n, int32_t levels) {
    float* coarsest = arrays + int64_t(levels) * n;
    // Clearing the coarsest means takes out overall brightness and slow shading, so an evenly grey
    // strip ends at zero whatever its tone.
    std::fill(coarsest, coarsest + (n >> levels), 0.0f);
    // The details of array k start at n >> k, right after its means. With two levels the loop does
    // not run and both detail bands stay.
    for (int32_t k = 1; k <= levels - 2; ++k) {
        float* details = arrays + int64_t(k) * n + (n >> k);
        std::fill(details, details + (n >> k), 0.0f);
    }
}

// Inverts DecomposeHaar from the coarsest level down, because each pass writes the means that the
// next one reads. Only the means half of an array is overwritten, so its details are still there
// when their turn comes; array 0 receives the result.
void RebuildHaar(float* arrays, int32_t n, int32_t levels) {
    for (int32_t k = levels - 1; k >= 0; --k) {
        const int32_t m = n >> (k + 1);
        const float* from = arrays + int64_t(k + 1) * n;
        float* to = arrays + int64_t(k) * n;
        for (int32_t i = 0; i < m; ++i) {
            to[2 * i] = from[i] + from[m + i];
            to[2 * i + 1] = from[i] - from[m + i];
        }
    }
}

// The mean magnitude after values beyond two deviations above the mean are taken as the mean.
double TrimmedMeanMagnitude(const float* values, int32_t n) {
    std::vector<double> a(static_cast<size_t>(n));
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        a[size_t(i)] = std::fabs(double(values[i]));
        sum += a[size_t(i)];
    }
    const double mean = sum / n;
    double squares = 0.0;
    for (double v : a)
        squares += (v - mean) * (v - mean);
    // Keeps a few strong edges from passing for text. Nine values of 1 and one of 11 have mean 2
    // and deviation 3, so the cut is 8; the 11 counts as 2 and the result is 1.1 instead of 2.
    const double cut = mean + 2.0 * std::sqrt(squares / n);
    double trimmed = 0.0;
    for (double v : a)
        trimmed += v > cut ? mean : v;
    return trimmed / n;
}

} // namespace

std::vector<float> TextLineDetails(const ImageBufferDescriptor& strip, const TextLineTest& test) {
    const int32_t levels = test.levels, n = test.samples;
    // The level count must be checked first, since it serves as a shift count and as part of the
    // buffer size below.
    if (levels < 0 || levels > kMostTextLineLevels || n < 1) return {};
    if ((n >> levels) < 1 || strip.regionWidth < 1 || strip.regionHeight < 1) return {};
    if (strip.channel[0].data == nullptr) return {};
    std::vector<float> arrays(size_t(levels + 2) * size_t(n), 0.0f);
    ResampleProfile(RowProfile(strip), n, arrays.data());
    DecomposeHaar(arrays.data(), n, levels);
    KeepCoarsestDetails(arrays.data(), n, levels);
    RebuildHaar(arrays.data(), n, levels);
    // Array 0 holds the rebuilt profile; the arrays behind it were only working space.
    arrays.resize(size_t(n));
    if (test.edgePercent > 0) {
        // Rounded to the nearest sample: 10 % of 256 clears 26 at the start. Cleared samples still
        // count in the length that the strength is averaged over, so a larger edge share lowers
        // the whole-height result.
        const int32_t e = int32_t(std::min<int64_t>((int64_t(n) * test.edgePercent + 50) / 100, n));
        std::fill(arrays.begin(), arrays.begin() + e, 0.0f);
        // One fewer at the far end than at the start.
        for (int32_t i = std::max(n - e + 1, 0); i < n; ++i)
            arrays[size_t(i)] = 0.0f;
    }
    return arrays;
}

int32_t TestTextLineProfile(const ImageBufferDescriptor& strip, const TextLineTest& test) {
    const std::vector<float> details = TextLineDetails(strip, test);
    if (details.empty()) return 0;
    const double strength = TrimmedMeanMagnitude(details.data(), int32_t(details.size()));
    // The fraction is dropped before comparing: with a threshold of 1900, a strength of 1900.9
    // fails and 1901 passes.
    return std::trunc(strength) > double(test.threshold) ? 1 : 0;
}

double StrongestTextBand(const std::vector<float>& details) {
    const int32_t n = int32_t(details.size());
    if (n == 0) return 0.0;
    const int32_t band = std::min(kTextBandSamples, n);
    double strongest = 0.0;
    // For 256 samples the bands start at 0, 8, up to 224, which makes 29. Each is trimmed against
    // its own mean, so blank paper elsewhere does not dilute it. A profile shorter than a band is
    // judged as one piece.
    for (int32_t start = 0; start + band <= n; start += kTextBandStep)
        strongest = std::max(strongest, TrimmedMeanMagnitude(details.data() + start, band));
    return strongest;
}

int32_t TestTextBand(const ImageBufferDescriptor& strip, const TextLineTest& test) {
    const std::vector<float> details = TextLineDetails(strip, test);
    if (details.empty()) return 0;
    return std::trunc(StrongestTextBand(details)) > double(test.threshold) ? 1 : 0;
}

int32_t TextColumnsOf(int32_t width, int32_t pageHeight) {
    const float column = kColumnPitches * float(pageHeight) / kLinesPerPage;
    // Pages of 18 rows or fewer give a column narrower than one pixel, and a height of 0 would
    // divide by zero; both count as one column. A page 3650 high has columns 200 wide, so a strip
    // of 900 gets 4.
    if (width < 1 || !(column >= 1.0f)) return 1;
    return std::max(1, int32_t(float(width) / column));
}

int32_t TestTextColumns(const ImageBufferDescriptor& strip, int32_t columns,
                        int32_t (*judge)(const ImageBufferDescriptor&, const TextLineTest&),
                        const TextLineTest& test) {
    const int32_t w = strip.regionWidth;
    if (columns < 1 || w < columns) return 0;
    int32_t passed = 0;
    for (int32_t i = 0; i < columns; ++i) {
        // Neighbours share their edge, so no pixel is lost or read twice: 10 pixels in 3 columns
        // split at 0, 3, 6 and 10. The check above gives each column at least one pixel.
        const int32_t left = int32_t(int64_t(i) * w / columns);
        const int32_t right = int32_t(int64_t(i + 1) * w / columns);
        ImageBufferDescriptor column = strip;
        column.regionX = strip.regionX + left;
        column.regionWidth = right - left;
        column.channel[0].data += int64_t(left) * strip.channel[0].pixelStride;
        passed += judge(column, test) != 0 ? 1 : 0;
    }
    // Doubling avoids a rounded half: 2 of 3 columns are needed, and 2 of 4 are enough.
    return 2 * passed >= columns ? 1 : 0;
}

int32_t TestRegionTextLines(const ImageBufferDescriptor& region, int32_t pageHeight,
                            const TextLineTest& test) {
    if (TestTextLineProfile(region, test) != 0) return 1;
    const int32_t columns = TextColumnsOf(region.regionWidth, pageHeight);
    // A single column would only repeat the test that has just failed.
    return columns > 1 ? TestTextColumns(region, columns, &TestTextLineProfile, test) : 0;
}

int32_t DetectTextLinesIn(const ImageBufferDescriptor& page, const TextLineTest& test) {
    const int32_t w = page.regionWidth;
    // About three sixteenths of the width. For w = 1600 the strips are 300 wide and start at 250,
    // 650 and 1050; below 8 pixels nothing is left to test.
    const int32_t stripWidth = (w / 4 * 3) / 4;
    if (stripWidth < 1) return 0;
    const int32_t columns = TextColumnsOf(stripWidth, page.regionHeight);
    for (int32_t i = 1; i <= 3; ++i) {
        ImageBufferDescriptor strip = page;
        const int32_t x = (i * w) / 4 - stripWidth / 2;
        strip.regionX = x;
        strip.regionWidth = stripWidth;
        strip.channel[0].data += int64_t(x) * page.channel[0].pixelStride;
        if (TestTextLineProfile(strip, test) != 0) return 1;
        // Runs even with a single column, because the band test can pass where the whole-height
        // test failed.
        if (TestTextColumns(strip, columns, &TestTextBand, test) != 0) return 1;
    }
    return 0;
}

int32_t DetectTextLines(kroobject*, const ImageBufferDescriptor& levels) {
    return DetectTextLinesIn(levels, kPageTextLineTest);
}

} // namespace kro

// The plain white-line estimate, kept as the reference the driver's faster form must equal: a
// 4096-bin histogram per sample over the lines of a shading read.
#ifndef TESTS_NUVDROM_DROM_WHITE_LINE_REFERENCE_H
#define TESTS_NUVDROM_DROM_WHITE_LINE_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "nuvdrom/drom_shading.h"

namespace dromtest {

// Takes the second-highest sample as the white level v, so a lone bright outlier cannot set it,
// then averages from v downward within the window. Samples 4000, 3000, 2990 and 2980 give v =
// 3000, a window of 150 and a result of 2990, with the 4000 left out. Fewer than two samples give
// 0.
inline uint16_t WhiteFromHistogram(const std::vector<int>& histogram, int maximum) {
    int v = 0;
    int counts = 0;
    bool found = false;
    for (int x = maximum; x >= 0; --x) {
        counts += histogram[static_cast<size_t>(x)];
        if (counts >= 2) {
            v = x;
            found = true;
            break;
        }
    }
    if (!found) v = 0;
    int window = std::max(static_cast<int>(std::trunc(0.05 * v)), 64);
    int low = v - window > 0 ? v - window : 0;
    long long n = 0;
    double sum = 0;
    // A bin is added whole, so n can pass 5 when equal samples share the last bin.
    for (int x = v; x >= low && n < 5; --x) {
        int count = histogram[static_cast<size_t>(x)];
        if (count == 0) continue;
        n += count;
        sum += static_cast<double>(x) * count;
    }
    if (n == 0) return static_cast<uint16_t>(v);
    return static_cast<uint16_t>(std::trunc(sum / static_cast<double>(n) + 0.5));
}

inline void EstimateWhiteLinePlain(const uint8_t* buffer, int lines, uint16_t* white) {
    std::vector<int> histogram(4096);
    for (size_t k = 0; k < drom::kShadingSamples; ++k) {
        // The one histogram serves each k in turn; without the clearing, the counts of the sample
        // before would leak in.
        std::fill(histogram.begin(), histogram.end(), 0);
        int maximum = 0;
        for (int y = 0; y < lines; ++y) {
            int s =
                drom::GetPackedSample(buffer + static_cast<size_t>(y) * drom::kShadingLineBytes, k);
            ++histogram[static_cast<size_t>(s)];
            maximum = std::max(maximum, s);
        }
        white[k] = WhiteFromHistogram(histogram, maximum);
    }
}

} // namespace dromtest

#endif

// The adaptive-average kind's set-up and its histogram workspace size.
#ifndef KRO311_FILTERS_RESTORATION_ADAPTIVE_AVERAGE_H
#define KRO311_FILTERS_RESTORATION_ADAPTIVE_AVERAGE_H

#include <cstddef>
#include <cstdint>

#include "kro311/filters/engine/filter_window.h"

namespace kro {

struct FilterRecord;

// Window, inner box, distances, bins, cut-off thresholds and the output step; -1 when the
// inner box does not fit the window or the line.
int32_t ChooseAdaptiveAverageKernels(FilterRecord* record, bool subtractive);
size_t AdaptiveHistogramBytes(const FilterLineWindow& window);

} // namespace kro

#endif

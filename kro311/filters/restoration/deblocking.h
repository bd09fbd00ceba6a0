// Deblocking (FilterType 18): the four-sample corrections across 8 x 8 block edges.
#ifndef KRO311_FILTERS_RESTORATION_DEBLOCKING_H
#define KRO311_FILTERS_RESTORATION_DEBLOCKING_H

#include <cstdint>

namespace kro {

// Smooths the edges between values 8k-1 and 8k of one row of n values, left to right.
void SmoothBlockEdgesInRow(int32_t* row, int32_t n);
// The same correction down each of n columns across the edge between rows[3] and rows[4].
void SmoothBlockEdgesAcrossRows(int32_t* const* rows, int32_t n);

} // namespace kro

#endif

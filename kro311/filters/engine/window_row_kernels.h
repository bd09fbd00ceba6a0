// The window kernels other kinds build on: row window sums, the row convolution and the
// column convolution (8-bit or 16-bit samples, one or three interleaved channels).
#ifndef KRO311_FILTERS_ENGINE_WINDOW_ROW_KERNELS_H
#define KRO311_FILTERS_ENGINE_WINDOW_ROW_KERNELS_H

#include <cstdint>

namespace kro {

struct FilterRecord;

// Per sample, the sum of the window width's samples centred on it, mirrored at the ends.
template <class T, int C>
void SumRowWindow(FilterRecord& record, const uint8_t* line, int32_t* out);
// Per sample, the row through the kernel's factors, / 256, clamped to the sample range.
template <class T, int C> void ConvolveRow(FilterRecord& record, const uint8_t* line, int32_t* out);
// The row buffers, oldest first, through the kernel's factors into an output line.
template <class T, int C>
void ConvolveColumns(FilterRecord& record, uint8_t* const* slots, uint8_t* out);

} // namespace kro

#endif

// The curve-driven unsharp masks of the windowed engine: kind 3 blurs with the box sums,
// kind 11 with its one-row kernel run along and down; each sample is then pushed away from
// its blurred value through the tables the curve and thresholds make.
#ifndef KRO311_FILTERS_SHARPEN_UNSHARP_KERNELS_H
#define KRO311_FILTERS_SHARPEN_UNSHARP_KERNELS_H

#include <cstdint>

namespace kro {

struct FilterRecord;

// Window, steps and table size; -1 when the curve or the kernel cannot serve.
int32_t ChooseUnsharpKernels(FilterRecord* record, bool subtractive);
// Fills the table block the engine allocated (w.usmTable, w.usmBytes).
void BuildUnsharpTable(FilterRecord* record);

} // namespace kro

#endif

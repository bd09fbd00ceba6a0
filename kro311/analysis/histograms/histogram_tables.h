// The plain histogram Table ("Histogram"): one float count per sample value in each stimulus
// array, for images of 1 to 4 channels. Library functions only; nothing in the interface calls
// them.
#ifndef KRO311_ANALYSIS_HISTOGRAMS_HISTOGRAM_TABLES_H
#define KRO311_ANALYSIS_HISTOGRAMS_HISTOGRAM_TABLES_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// An empty histogram Table for the image's layout: kKroErrorWrongClass when the channel count
// is outside 1..4 or the first channel has more than 16 bits (or fewer than 1).
int32_t CreateHistogramTable(kroobject* library, const ImageBufferDescriptor* image,
                             kroobject* table);
// Adds the image region's samples (masked to the table's depth) to the counts.
void AccumulateHistogramTable(const ImageBufferDescriptor* image, kroobject* table);
// Clip levels at one percentage from both ends, one pair per stimulus array.
void ComputeTableClipLevels(kroobject* table, float percent, int32_t* low, int32_t* high);

} // namespace kro

#endif

// The linearisation of a measured printer's inks: from the patches that print one ink alone, a
// smooth rising 256-entry curve per ink from the ink value to the fraction of the response drop
// between paper and full ink that the ink produces. Run over the measured device values, the
// curves make the inks' steps optically even before a model is fitted to them.
#ifndef KRO311_PROFILEGEN_PRINTER_INK_LINEARISATION_H
#define KRO311_PROFILEGEN_PRINTER_INK_LINEARISATION_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Samples of one ink alone fall into 21 bins by their value: bin 0 holds the paper, bin 20
// full ink (values from 0.925 up, 1.0 and anything above included).
constexpr int32_t kInkBins = 21;
constexpr int32_t kInkCurveEntries = 256;
// The bin of a single-ink value (0..1).
int32_t InkBinOfValue(float value);

// `work`: a locked float Table whose N stimulus channels (1..4) are the inks on 0..1 and whose
// responses are the measured colour scaled to a maximum of 1; ink c is measured by response
// channel responseOfInk[c]. `curves`: a locked float Table of N stimulus and N response
// channels and 256 entries, which receives the curves. Each ink keeps as many bins as the
// poorest of the N inks where it can, drops the bins whose drop does not rise by more than 0.01
// over the last kept one, and gets a spline through its own kept bins, straightened where it is
// flat at either end. Raises kKroErrorBadArgument for tables of another shape, a measure
// channel the work table lacks, an ink without paper or full-ink samples, or one whose full ink
// answers as the paper does; kKroErrorNoMemory.
void BuildInkLinearisationCurves(ColorTagData* tag, kroobject* work, kroobject* curves,
                                 const int32_t (&responseOfInk)[4]);

} // namespace kro

#endif

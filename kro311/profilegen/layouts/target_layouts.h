// Target layouts: a chart's patch list filled from measurement Tables by device value, Tables
// built back from a list, a list's XYZ turned into Lab, the 12 x 22 list of a scanner target,
// and the printer layouts "IT873.lay" and "HIFI.lay" loaded from the setup folder.
#ifndef KRO311_PROFILEGEN_LAYOUTS_TARGET_LAYOUTS_H
#define KRO311_PROFILEGEN_LAYOUTS_TARGET_LAYOUTS_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

constexpr int32_t kLayoutKeyChannels = 6;
using LayoutChannelOrder = int32_t[kLayoutKeyChannels];

// Fills the layout's Lab and PatchMark by device value from a copy of the measurement Table
// (its stimuli rescaled to percent, XYZ responses to 1, then turned into Lab; the caller's
// table is left as it is). Entries of the sheet (every entry for sheet -1), last to first:
// device value c goes to key position order[c]; the first measurement whose stimuli equal the
// key's first positions within 0.0001 gives the entry its Lab and mark 0, else the entry gets
// (100, 0, 0) and !Empty. Measurements repeating a device value count once, with the mean
// colour of the repeats (averaged in XYZ). Entries of other sheets count as matched. Fewer
// matched than the table has distinct device values: kKroErrorTooFewPatches. A device entry of more
// than six channels or an order position outside 0..5: kKroErrorBadArgument.
void FillLayoutFromMeasurements(kroobject* layout, uint32_t deviceSpace, kroobject* table,
                                int32_t sheet, const LayoutChannelOrder& order);

// Makes `result` a Table of the sheet's (every sheet's for -1) patches not marked !Empty, in
// layout order: stimuli from the device entry of the layout's StimulusCodes[4] space (CMY,
// RGB, CMYK; HexaChrome as four channels, sheet 1 taking channel 4 first, sheet 2 channel 5
// second), responses from Lab or else XYZ. kKroErrorBadArgument for another device space or a
// layout without these entries.
void BuildTableFromLayout(kroobject* layout, kroobject* result, int32_t sheet);

// A layout's XYZ entry, when it has one, becomes a D50-relative Lab entry.
void ConvertLayoutXyzToLab(kroobject* layout);

// The tag's target list, built first when empty: the 12 x 22 chart of its first measurement
// Table (rows 0-7 take n / 12 chromatic columns, 20 read as 19; rows 8-11 are full).
// Positions past the table's end are !Empty with device values (100, 100, 100).
kroobject* BuildMeasurementList(kroobject* tag);

// The printer tag's target list, loaded and filled first when empty: "IT873.lay" for CMYK
// devices, "HIFI.lay" (three sheets) for HexaChrome devices; other device spaces get none
// (null).
kroobject* LoadTargetLayout(kroobject* tag);

} // namespace kro

#endif

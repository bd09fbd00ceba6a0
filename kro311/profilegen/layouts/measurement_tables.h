// Small operations over measurement Tables that the target layouts and the printer table
// builders share: rescaling one side to new maxima, a paper-relative white adaptation and an
// identity ramp.
#ifndef KRO311_PROFILEGEN_LAYOUTS_MEASUREMENT_TABLES_H
#define KRO311_PROFILEGEN_LAYOUTS_MEASUREMENT_TABLES_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// Every stimulus (response) channel c whose range exceeds 0.001 maps x to
// (x - min) x (maxima[c] - min) / (max - min) + min; then each channel's maximum becomes
// maxima[c] and its minimum stays. kKroErrorBadArgument for an object that is no float Table.
void RescaleStimulusMaxima(kroobject* table, const float (&maxima)[4]);
void RescaleResponseMaxima(kroobject* table, const float (&maxima)[4]);

// Makes the XYZ responses of a measurement Table media-relative in place: each channel scaled by
// D50 over the paper's, so that the paper becomes D50 at Y 1 (the perfect white). The paper is the
// measurement of largest Y (last to first, only a strictly larger Y replaces) among those whose
// device values are all at least 1.0 (RGB) or all at most 0.001 (any other space). A table without
// such a measurement has no white to adapt from: kKroErrorBadArgument.
void AdaptMeasurements(kroobject* table, uint32_t deviceSpace);

// Repeated measurements of one device value become one row, the first's place, of their mean
// colour (XYZ responses averaged as they are, Lab ones as their D50 XYZ, RepeatedColorMean):
// a chart measured n times, in any order, gives the table of the mean of each patch's rows.
// Device values repeat when every stimulus lies within 0.0001 percent of full scale of the
// first's. Responses of other spaces are left as they are. `responseSpace` names what the
// responses are when the table's ColorInfo does not (0: the table's own). kKroErrorBadArgument
// for an object that is no float Table.
void MergeRepeatedTableRows(kroobject* table, uint32_t responseSpace = 0);

// Makes the table 256 entries long with as many responses as stimuli (1 to 4) and fills both
// sides with the ramp i / 255. kKroErrorBadArgument for another stimulus count.
void BuildIdentityRampTable(kroobject* owner, kroobject* table);

} // namespace kro

#endif

// The paper as the measurements give it: the colour of the patch that prints no ink. A profile
// built from measurements names it as its media white, so that an absolute rendering shows the
// paper the press printed on, while its tables stay relative to that paper.
#ifndef KRO311_PROFILEGEN_PRINTER_MEASURED_PAPER_H
#define KRO311_PROFILEGEN_PRINTER_MEASURED_PAPER_H

#include "kro311/kro311.h"

namespace kro {

// XYZ (Y of a perfect white 1) of the first row of a measurement Table whose device values are
// all 0, its colours read as Lab or as XYZ (0..100) by the Table's response space. false, with
// `xyz` untouched, when the Table holds no such row, no finite colour or another space.
bool ReadMeasuredPaperXyz(kroobject* measurements, float* xyz);

} // namespace kro

#endif

// The ColorTag's command key: rebuilds of its working objects (codes 2 to 6).
#ifndef KRO311_PROFILES_COLORTAG_COLOR_TAG_COMMANDS_H
#define KRO311_PROFILES_COLORTAG_COLOR_TAG_COMMANDS_H

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/kro311.h"

namespace kro {

// Takes the command code (a ColorTagCommand; for kColorTagRebuildCubes also its tolerance) from
// the list and runs it; other codes are consumed and ignored. kColorTagSetUpByClass hands the
// rest of the list to the class set-up.
void RunColorTagCommand(kroobject* tag, AttributeList* list);

// A cell of column 0 of the ParameterModel entry of the tag's ParameterList; a tag without one
// reads 0 and ignores the write.
double GetColorTagParameterCell(kroobject* tag, int32_t row);
void SetColorTagParameterCell(kroobject* tag, int32_t row, double value);

} // namespace kro

#endif

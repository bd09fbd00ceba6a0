// Tables turned round: stimuli and responses exchanged, which makes a set of tone curves the
// lookup of their inverse.
#ifndef KRO311_PROFILEGEN_TABLE_SIDES_H
#define KRO311_PROFILEGEN_TABLE_SIDES_H

#include "kro311/kro311.h"

namespace kro {

// Makes the target a Table with the source's sides exchanged: dimensions, ranges, arrays, and
// the reversed ColorInfo (names and codes exchanged, dated now, the library as creator).
// kKroErrorBadArgument for a source that is no float Table, or a target that is the source.
void CopyTableSidesSwapped(kroobject* source, kroobject* target);
// The same in place: the table keeps its handle.
void SwapTableSides(kroobject* table);

} // namespace kro

#endif

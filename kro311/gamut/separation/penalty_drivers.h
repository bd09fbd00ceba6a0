// The drivers that run a penalty problem over many targets: the rows of a separation grid with
// L* on its first axis, each solved from its middle outward with a monotone ink course, and a
// plain list of targets.
#ifndef KRO311_GAMUT_SEPARATION_PENALTY_DRIVERS_H
#define KRO311_GAMUT_SEPARATION_PENALTY_DRIVERS_H

#include "kro311/kro311.h"

namespace kro {

// `table`: a locked float Table4d whose first axis is L*; data arrays 1..3 hold each node's
// target L*, a*, b* on entry. On exit data array i + 1 holds ink i in percent of its axis's
// upper bound (two-stage form: the fourth the callback's black in percent); with five or more
// responses the fifth holds the node's colour distance. Each row starts cold at its middle node;
// the darker nodes below it may only gain ink, the lighter ones above it only lose it.
// `problem` was built by SetupPenaltySeparation for `model`, whose context gives progress and
// cancelling (one progress step per row, a cancel poll per node). Raises kKroErrorBadArgument
// for a table or model that does not fit the problem (fewer model axes than its variables, fewer
// responses than the arrays written, a zero upper bound), kKroErrorCancelled; nodes written
// before a cancel stay.
void SeparateRowsByPenalty(kroobject* model, kroobject* table, kroobject* problem);

// `list`: a locked float Table whose stimulus arrays 1..3 hold targets L*, a*, b*. Its response
// arrays 1..3 receive the predicted colour when the fifth response code of its ColorInfo is Lab,
// else the inks (and the fourth ink in response array 4 when it has more than three responses).
// A target lighter than the one before starts cold, any other from the previous solution.
// Raises as SeparateRowsByPenalty.
void SeparateListByPenalty(kroobject* model, kroobject* list, kroobject* problem);

} // namespace kro

#endif

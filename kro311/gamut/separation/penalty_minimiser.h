// The direction-set search of a penalty problem. A set of unit directions (the ink axes at first)
// is tried one at a time; a direction's step doubles when it improves the cost and reverses, and
// on a second failure shrinks, when it does not. A stage ends when every direction is finished
// (failed after a success, or its step fell below the minimum); the directions are then turned
// toward the stage's total move. Stages that hardly move restart from the ink axes with larger
// steps, a few times, before the direction set gives up. With four inks a walk along the target's
// colour follows: the inks that print a colour form a thin tube (black traded for the others)
// whose wall the direction set cannot pass along; the walk steps along it, and when it gains, the
// direction set runs again from its end.
#ifndef KRO311_GAMUT_SEPARATION_PENALTY_MINIMISER_H
#define KRO311_GAMUT_SEPARATION_PENALTY_MINIMISER_H

#include "kro311/gamut/separation/penalty_problem.h"

namespace kro {

// One optimisation for the record's target. The caller sets `target`, `warmStart` and
// `rowDirection` (and, through earlier searches, `best`, `bestResponse` and `previousInRow`) and
// reads `best`, `bestResponse` and `distance`. A cold start takes the best feasible grid node
// (node 0 when no node is feasible); a warm start continues from `best`. Allocates nothing and
// raises nothing of its own; `stages` and `walks` count the stages and the walks that gained.
void MinimisePenalty(PenaltyProblem* problem);

// A failed step: a positive one reverses, any other is multiplied by the fail factor (negative,
// so it reverses and shrinks).
double FailedPenaltyStep(double step, double failFactor);

// Turns the directions toward the last stage's move (`stageMove`): the accumulated moves of the
// directions from each one on, made orthogonal in order and normalised; every step becomes 1.
// When one of them has no length left the directions and steps stay as they are; answers
// whether they were turned.
bool TurnPenaltyDirections(PenaltyProblem* problem);

} // namespace kro

#endif

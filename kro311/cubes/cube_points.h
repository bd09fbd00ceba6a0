// Many points of a float Cube per call, with the one-colour slot's results to the bit.
#ifndef KRO311_CUBES_CUBE_POINTS_H
#define KRO311_CUBES_CUBE_POINTS_H

#include <cstdint>

#include "kro311/cubes/cube.h"

namespace kro {

// True when the cube's evaluate-buffers slot may run EvaluateCubePoints with these flags: a
// float cube evaluated by its plain one-colour slot, outside the mode that keeps the inputs,
// while the blocks are in use.
bool CubeEvaluatesPointsInBlocks(const kroobject& cube, int32_t flags);
// Turns the blocks on (the default) or off process-wide, so that tests can build the same
// tables both ways and compare them.
void UseCubePointBlocks(bool on);
// Every sample of the float input through the cube into the float output, in blocks of points,
// as the one-colour slot would answer each (channels past the cube's as it passes them). Polls
// the cancel callback once a point, before the point is written (kKroErrorCancelled).
void EvaluateCubePoints(kroobject* cube, const ArrayDescriptor& input,
                        const ArrayDescriptor& output);

} // namespace kro

#endif

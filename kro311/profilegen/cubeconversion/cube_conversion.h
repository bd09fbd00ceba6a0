// Turning a Matrix3x3, a Table, a float Table4d or a whole transform set of a ColorTag into one
// Cube that evaluates as the source does.
#ifndef KRO311_PROFILEGEN_CUBECONVERSION_CUBE_CONVERSION_H
#define KRO311_PROFILEGEN_CUBECONVERSION_CUBE_CONVERSION_H

#include <cstdint>
#include <vector>

#include "kro311/kro311.h"

namespace kro {

// The class of the temporary handle whose data is one transform set of a ColorTag.
constexpr uint32_t kTransformSetCompositeClassId = 0x1100000;

// Creates in `cube` a Cube equivalent to `source`; a source of any other class leaves the target
// untouched.
void ConvertObjectToCube(kroobject* source, kroobject* cube);

// Replaces the Cube by one whose multilevel grid keeps a node only where the colour, compared
// over the first `count` outputs, cannot be interpolated within `tolerance` from coarser nodes.
// Grids other than float ones of 2^L + 1 <= 33 nodes on every axis raise kKroErrorBadArgument
// and leave the Cube as it was.
void ThinCube(kroobject* cube, float tolerance, int32_t count);

// The level of position p in a line of m = 2^levels + 1 nodes: the ends are level 0, an inner
// position of t trailing zero bits is level `levels` - t.
int32_t LevelOfLinePosition(int32_t p, int32_t m, int32_t levels);

// The records of a multilevel grid (Cube grid mode 0x3000) over a side of m = 2^L + 1 nodes: one
// pattern's L + 1 levels from the finest down, each m left ranks, m right ranks and m marks
// (L minus the higher level of the bracketing pair). `kept` names the kept positions of a line
// (the two ends are always kept).
std::vector<uint32_t> BuildNodePatternRecord(const std::vector<bool>& kept, int32_t levels);

} // namespace kro

#endif

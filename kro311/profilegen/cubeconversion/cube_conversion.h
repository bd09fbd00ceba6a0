// Turning a Matrix3x3, a Table, a Table4d (float or 8-bit) or a whole transform set of a ColorTag
// into one Cube that evaluates as the source does.
#ifndef KRO311_PROFILEGEN_CUBECONVERSION_CUBE_CONVERSION_H
#define KRO311_PROFILEGEN_CUBECONVERSION_CUBE_CONVERSION_H

#include <cstdint>
#include <span>
#include <vector>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {

// The class of the temporary handle whose data is one transform set of a ColorTag.
constexpr uint32_t kTransformSetCompositeClassId = class_id::kDataBlock;

// Creates in `cube` a Cube equivalent to `source`; a source of any other class leaves the target
// untouched.
void ConvertObjectToCube(kroobject* source, kroobject* cube);

// An 8-bit Table4d (flag word kTable4dBytes) as an 8-bit Cube over its own bytes, with input
// curves from BuildIndexCurve8 when an axis is not the one the Cube's fixed-point grid reads by
// itself (nodes at 0, step, 2 step, ..., 255). Index arrays that do not increase within 0..255
// raise kKroErrorBadArgument, as the Cube does for sides other than 2^b + 1.
void ConvertByteTable4dToCube(kroobject* source, kroobject* cube);

// The input curve of an 8-bit grid axis of n index entries: entry v is the grid position of the
// index value v in the Cube's byte scale, 256 x position / (n - 1) rounded and held at 255;
// values below the first index give 0 and values from the last on 255, so every entry is set.
constexpr int32_t kIndexCurve8Length = 256;
void BuildIndexCurve8(const int32_t* index, int32_t n,
                      std::span<uint8_t, kIndexCurve8Length> curve);

// Derives the 8-bit image path's node offset and fraction tables of an 8-bit Cube from its input
// curves, after these were written in place (kKroErrorBadArgument for another Cube).
void SplitIndexTables8(kroobject* cube);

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

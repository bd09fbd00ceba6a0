// Curves of a one-input Table evaluated per channel, stimulus to response (forward) or back
// (inverse), and the spline table of second derivatives they use.
#ifndef KRO311_OBJECTS_TABLES_TABLE_CURVES_H
#define KRO311_OBJECTS_TABLES_TABLE_CURVES_H

#include <cstdint>
#include <optional>

#include "kro311/kro311.h"
#include "kro311/objects/curves/linear_curve_index.h"

namespace kro {

// The channel and direction word: bits 1, 2, 4, 8 select channels 1-4; bit 16 set evaluates
// forward (stimulus in, response out), clear inverse. Unselected channels are neither read nor
// written.
using TableChannelMask = uint32_t;
constexpr TableChannelMask kTableMaskForward = 16;
constexpr TableChannelMask kTableMaskChannels = 15;

// Flags of PrepareTableSplines: 0 both directions.
constexpr int32_t kSplinesForward = 16;
constexpr int32_t kSplinesInverse = 32;

// Makes `splines` a copy of `curves` whose response arrays hold the second derivatives of
// response over stimulus and whose stimulus arrays those of stimulus over response.
// `endSlopes` is null or four pointers (one per channel), each null or four floats: forward
// slope at the first and last node, inverse slope at the first and last node. What `splines`
// held is released. Raises
// kKroErrorBadArgument for a table the curve operations refuse, kKroErrorNoMemory; on a raise
// the splines handle is left empty.
void PrepareTableSplines(kroobject* curves, kroobject* splines, const float* const* endSlopes,
                         int32_t flags);

// Each runs its kernel over the selected channels with the vectors of four floats (element 0 =
// channel 1). They allocate nothing and raise kKroErrorBadArgument for a handle that is no
// locked Table, a table in 8-bit storage, fewer than two nodes or a selected channel missing
// on either side.
void EvaluateTableLinear(kroobject* table, float stimulus[4], float response[4],
                         TableChannelMask mask);
// EvaluateTableLinear at many points: the table is checked once, as EvaluateTableLinear checks
// it (and raises as it does), and each selected channel's curve gets a search index, so every
// result is the one EvaluateTableLinear gives. The table's nodes must not change meanwhile.
// A channel given an input it had lately (bit for bit: a grid's nodes take a few levels on each
// axis, over and over) gives that result again, from a small memo of recent inputs.
class TableLinearCurves {
  public:
    TableLinearCurves(kroobject* table, TableChannelMask mask);
    void Evaluate(float stimulus[4], float response[4]);
    // Whether channel c is selected, and its curve's value at `input` (a selected channel).
    bool Selected(int c) const { return curves_[c].has_value(); }
    float ValueAt(int c, float input);

  private:
    struct Remembered {
        bool given = false;
        uint32_t input = 0; // the bits of the input
        float result = 0;
    };
    // Entries of each channel's memo, found by a hash of the input's bits: room for the levels
    // of a grid axis (33 at most in a link's grid) with few collisions.
    static constexpr int kMemoBits = 7;
    TableChannelMask mask_;
    std::optional<LinearCurveIndex> curves_[4];
    Remembered memo_[4][1 << kMemoBits];
};
// `splines` as PrepareTableSplines made it for this table.
void EvaluateTableSpline(kroobject* table, kroobject* splines, float stimulus[4], float response[4],
                         TableChannelMask mask);
void EvaluateTableBSpline(kroobject* table, float stimulus[4], float response[4],
                          TableChannelMask mask);
// The Hermite curve.
void EvaluateTableCurve(kroobject* table, float stimulus[4], float response[4],
                        TableChannelMask mask);
// Scattered nodes over several input dimensions: forward, the stimulus arrays are the node
// positions and the response arrays the values; inverse the other way round. Unselected input
// components count as 0. Each node is weighted by how far the input lies towards it from every
// other node; the result is the weighted mean of the node values (a node at the input weighs
// alone, nodes at the same place share).
void EvaluateTableScattered(kroobject* table, const float input[4], float output[4],
                            TableChannelMask mask);

} // namespace kro

#endif

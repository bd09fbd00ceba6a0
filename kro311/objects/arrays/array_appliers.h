// The evaluate-buffers slots of Matrix3x3, Polynom, Table4d and Table: each runs its object over
// every sample of a float input descriptor into a float output descriptor (they may be the same
// for in-place work), with a progress step per sample that polls the cancel callback
// (kKroErrorCancelled; samples already written stay). Non-float descriptors, an output with
// fewer samples, and objects that are not locked or of another class raise kKroErrorBadArgument.
// Channels a descriptor lacks read 0 and their results are dropped.
#ifndef KRO311_OBJECTS_ARRAYS_ARRAY_APPLIERS_H
#define KRO311_OBJECTS_ARRAYS_ARRAY_APPLIERS_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// Three channels through the matrix.
void ApplyMatrix3x3ToArrays(kroobject* matrix, int32_t flags, ArrayDescriptor* input,
                            ArrayDescriptor* output);
// Up to four inputs, each normalised from its declared range onto 0..1 (a channel whose range
// is empty reads 0), into up to four outputs.
void ApplyPolynomToArrays(kroobject* polynom, int32_t flags, ArrayDescriptor* input,
                          ArrayDescriptor* output);
// Up to StimulusDimension inputs, each mapped from its declared range onto the first to the last
// index value of its axis (a channel whose range is empty reads 0), into up to five outputs.
// Packed tables are refused.
void ApplyTable4dToArrays(kroobject* table, int32_t flags, ArrayDescriptor* input,
                          ArrayDescriptor* output);

// Flags of ApplyTableToArrays: the interpolation kind in bits 0-3 (1 spline, 2 B-spline,
// 3 Hermite curve, 4 scattered nodes, any other linear), bit 4 the inverse direction.
constexpr int32_t kTableKindMask = 15;
constexpr int32_t kTableInverseFlag = 16;
enum TableInterpolation : int32_t {
    kTableLinear = 0,
    kTableSpline = 1,
    kTableBSpline = 2,
    kTableHermite = 3,
    kTableScattered = 4,
};
// Each channel through its one-dimensional table: forward from stimulus to response, inverse
// back. Channels whose declared input range is empty are not evaluated and pass through, as do
// channels past StimulusDimension; at most four channels.
void ApplyTableToArrays(kroobject* table, int32_t flags, ArrayDescriptor* input,
                        ArrayDescriptor* output);
// The node data of a float Table4d through the Table in place: output channel c of the grid
// through curve c, by the interpolation kind, inverse when the flag is set.
void ApplyTableToTable4d(kroobject* table, kroobject* grid, int32_t kind, int32_t inverse);

} // namespace kro

#endif

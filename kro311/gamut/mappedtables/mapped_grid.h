// The Lab grid a mapped-table builder walks: the grid Table4d of the PCS2Signal set (one float
// array per value) or a variant Cube (five interleaved values per node), checked against their
// data before anything is read.
#ifndef KRO311_GAMUT_MAPPEDTABLES_MAPPED_GRID_H
#define KRO311_GAMUT_MAPPEDTABLES_MAPPED_GRID_H

#include <cstdint>

#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/kro311.h"

namespace kro {

// The values of a node: L*, a*, b*, the fourth device value, the distance.
constexpr int32_t kMappedNodeValues = 5;
constexpr int32_t kMappedDistance = 4;

struct MappedGrid {
    int32_t counts[3] = {}; // L*, a*, b* nodes
    float* values[kMappedNodeValues] = {};
    int64_t step = 1; // floats from one node's value to the next node's
    // The L* the highlight depth is measured from.
    float topLightness = 100.0f;

    int64_t NodeCount() const { return int64_t{counts[0]} * counts[1] * counts[2]; }
    // Node (iL, ia, ib): L* fastest, b* outermost.
    int64_t NodeOf(int32_t l, int32_t a, int32_t b) const {
        return l + int64_t{counts[0]} * (a + int64_t{counts[1]} * b);
    }
    float& At(int32_t value, int64_t node) const { return values[value][node * step]; }
};

// A float Table4d of three inputs and five outputs whose node data hold every node; its top
// lightness is the L* of node nL - 2 (the last but one L* node). kKroErrorBadArgument otherwise.
MappedGrid MappedGridOfTable4d(kroobject* table, LibraryContext* context);
// A float Cube of three inputs and five outputs whose grid holds every node; its top lightness is
// the last L* node value of its axis curves. kKroErrorBadArgument otherwise.
MappedGrid MappedGridOfCube(kroobject* cube, LibraryContext* context);

// The grid sources of SeparationMethod: the tag's grid Table4d, whose nodes hold their colours, or
// the method's variant Cube, whose node colours its axis curves give.
enum GridSource : int32_t { kTable4dSource = 0, kVariantSource = 1 };

// The grid a method reads by the grid source of SeparationMethod; another source, or a missing or
// unfit table, kKroErrorBadArgument.
MappedGrid MappedGridOfSource(PrinterTagObjects* objects, PrinterTagVariant variant);

} // namespace kro

#endif

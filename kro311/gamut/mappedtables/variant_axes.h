// The axis curves of a variant Cube, from which the Cube-grid builders read a node's colour:
// channels 0, 1, 2 hold the L*, a*, b* node values of the Lab grid axes, channels 3, 4, 5 their
// evenly spaced positions.
#ifndef KRO311_GAMUT_MAPPEDTABLES_VARIANT_AXES_H
#define KRO311_GAMUT_MAPPEDTABLES_VARIANT_AXES_H

#include <cstdint>
#include <optional>

#include "kro311/gamut/mappedtables/mapped_grid.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/kro311.h"

namespace kro {

enum class AxisChannels : int32_t { kNodeValues = 0, kPositions = 3 };

struct VariantAxes {
    const float* axis[3] = {};
    int64_t stride = 1;
    // The colour of node (l, a, b): one value from each axis curve.
    void Colour(int32_t l, int32_t a, int32_t b, float* lab) const {
        const int32_t index[3] = {l, a, b};
        for (int32_t k = 0; k < 3; ++k)
            lab[k] = axis[k][index[k] * stride];
    }
};

// The three curves from `channels` of the Cube whose grid is `grid`; kKroErrorBadArgument
// unless they are float curves long enough for every node index of their axis.
VariantAxes VariantAxesOf(kroobject* cube, const MappedGrid& grid, AxisChannels channels,
                          LibraryContext* context);

// Where the builders that follow the grid source of entry 203 read a node's colour: for the
// variant Cube its axis node values (channels 0, 1, 2), whatever its nodes hold before they are
// written; for the grid Table4d nothing, its nodes hold their colours. `grid` is the grid
// MappedGridOfSource gave for the same variant.
std::optional<VariantAxes> SourceAxesOf(PrinterTagObjects* objects, PrinterTagVariant variant,
                                        const MappedGrid& grid);

// The colour of node (l, a, b) of such a grid.
inline void SourceColour(const MappedGrid& grid, const std::optional<VariantAxes>& axes, int32_t l,
                         int32_t a, int32_t b, float* lab) {
    if (axes) return axes->Colour(l, a, b, lab);
    const int64_t node = grid.NodeOf(l, a, b);
    for (int32_t k = 0; k < 3; ++k)
        lab[k] = grid.At(k, node);
}

} // namespace kro

#endif

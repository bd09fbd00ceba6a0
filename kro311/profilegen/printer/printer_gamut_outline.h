// The outline of a printer's gamut in the xy chromaticity diagram: the device cube's edges
// drawn into a 513 x 513 byte raster (chromaticity x in lines, y in columns, 512 steps of 1)
// and the drawn figure's outer border traced into a boundary contour.
#ifndef KRO311_PROFILEGEN_PRINTER_PRINTER_GAMUT_OUTLINE_H
#define KRO311_PROFILEGEN_PRINTER_PRINTER_GAMUT_OUTLINE_H

#include <array>
#include <cstdint>
#include <vector>

#include "kro311/kro311.h"

namespace kro {

constexpr int32_t kOutlineRasterSide = 513;

// The raster point (line, column) of a colour's chromaticity: floor(0.5 + 512 x), floor(0.5 +
// 512 y), each at most 512; a colour with a negative component or a sum of 0 is drawn at x =
// y = 1/3, (171, 171).
std::array<int32_t, 2> ChromaticityRasterPoint(const float* xyz);

// Traces the border of the first figure in scan order (pixels of 255) into a new closed contour
// of the boundary's level 0, points (column, line); a raster without a drawn pixel adds none.
void TraceGamutOutline(kroobject* boundary, const ImageBufferDescriptor* raster, int32_t width,
                       int32_t height);
// The points of the boundary's first contour in list order, (column, line) each.
std::vector<std::array<int32_t, 2>> OutlinePoints(kroobject* boundary);

} // namespace kro

#endif

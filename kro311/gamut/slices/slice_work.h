// What the gamut slicers of both kinds share around their tracing: the checked model, a face
// Cube's cell records, the face's pinned device values, the working boundary of one slice and
// the loop over a level list.
#ifndef KRO311_GAMUT_SLICES_SLICE_WORK_H
#define KRO311_GAMUT_SLICES_SLICE_WORK_H

#include <cstdint>
#include <functional>

#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/gamut/slices/face_level_lines.h"
#include "kro311/gamut/slices/gamut_slices.h"

namespace kro {

// The face Cubes a slicer reads, as a mask: the faces of three channels (the facets of four),
// the square faces of four channels.
constexpr uint32_t kNeedFaces = 1;
constexpr uint32_t kNeedSquareFaces = 2;

// The model's record; kKroErrorBadArgument for another kind or channel count, or face Cubes
// that were never built.
DeviceModelRecord* CheckedSliceModel(kroobject* model, uint32_t kind, uint32_t channels,
                                     uint32_t needed);

// kKroErrorBadArgument unless every channel's limits are the model's own box (the faces were
// built there, so a slice elsewhere would lose a side) and the totals are an ordered pair.
void CheckSliceLimits(const InkLimits& limits, const DeviceModelRecord& record,
                      LibraryContext* context);

// The records of a face Cube of `axes` free axes and `width` entries; a Cube without records
// answers a table of none (with its domain).
CellTable FaceCellsOf(kroobject* face, int32_t axes, int32_t width, LibraryContext* context);

// Face f of a model (three channels: one of the six faces 2p + s; four channels: one of the 24
// square faces) with its channels pinned at low[c] (side 0) or high[c] (side 1); answers the
// sum of the pinned values.
float PinFace(int32_t channels, int32_t f, const float* low, const float* high, FacePoint* point);

// A three-channel view of facet k of a four-channel Neugebauer-kind model: a model over the
// facet's cells with the source's axis tables of the free channels, whose cell Cube is the facet
// Cube itself, borrowed (cubePresent stays 0). ReleaseFacetModel empties the borrowed handle
// before releasing the view, so the facet stays with its model.
void MakeFacetModel(kroobject* parent, const DeviceModelRecord& source, int32_t k, kroobject* view);
void ReleaseFacetModel(kroobject* view, LibraryContext* context);

// One slice: a working boundary of the model's point shape, filled by trace and outlined into
// out (by default as the slice at the level through the raster), released on every path.
void RunSlice(kroobject* parent, int32_t channels, float level, kroobject* out,
              const std::function<void(kroobject* work)>& trace,
              const std::function<void(kroobject* work)>& outline = {});

// A level-list builder: out created with the levels, slices[k] called for k = 0 .. sliced - 1
// with a progress step each, and every contour it adds tagged k.
void BuildLevelSlices(kroobject* parent, kroobject* out, int32_t channels, int32_t levelCount,
                      const float* levels, int32_t keepDeviceValues, int32_t sliced,
                      const std::function<void(int32_t k)>& slice);

} // namespace kro

#endif

// Face Cubes of a DeviceModel: record Cubes over the faces, facets and square faces of the device
// cube, and the slice of a four-channel model at one value of an axis, each holding one record
// for every cell record of the model that lies on it. The gamut slicers trace them; the facet
// inversion solves in them.
#ifndef KRO311_CUBES_DEVICEMODELS_FACE_CUBES_H
#define KRO311_CUBES_DEVICEMODELS_FACE_CUBES_H

#include <array>
#include <cstdint>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/cell_records.h"

namespace kro {

// Three channels: the six two-axis faces (face 2a + s: axis a at its low or high side) of a
// Neugebauer-kind (24-entry records) or linear-kind (38-entry records) model, into the model's
// first six faces.
void BuildTwoAxisCellCube24A(kroobject* library, DeviceModelRecord* model);
void BuildTwoAxisCellCube38(kroobject* library, DeviceModelRecord* model);
// Four channels, linear kind, bounded by the ink limits, which must be levels of their axes
// (kKroErrorBadArgument otherwise): the eight three-axis facets (42-entry records) into faces,
// and the 24 square faces (38-entry records) into squareFaces.
void BuildDerivedCubeA(kroobject* library, DeviceModelRecord* model, const float* inkMinima,
                       const float* inkMaxima);
void BuildDerivedCubeB(kroobject* library, DeviceModelRecord* model, const float* inkMinima,
                       const float* inkMaxima);
// Four channels, Neugebauer kind: the eight facets as three-axis records of the three-channel
// layout (151 entries, elimination parts included) and the 24 square faces (24 entries).
void BuildFacetCellCubes(kroobject* library, DeviceModelRecord* model);
void BuildSquareFaceCellCubes(kroobject* library, DeviceModelRecord* model);
// The cut of a four-channel Neugebauer-kind model at device value x of `axis`, a three-axis Cube
// of 151-entry records over the other axes, created into `slice`; the caller releases it. With
// deferred parts the records' elimination parts are left for the readers to make (a table of
// the cut read with DeferredEliminationParts).
enum class CutParts { kWritten, kDeferred };
void BuildSliceCellCube(kroobject* library, kroobject* model, kroobject* slice, float x,
                        int32_t axis, CutParts parts = CutParts::kWritten);

// The face pairs of square faces, in face order: (0,1), (0,2), (0,3), (1,2), (1,3), (2,3).
constexpr int32_t kSquareFacePairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// The free axes of a face of `axes` axes that fixes the axes in `fixedMask`, ascending.
inline int32_t FreeAxesOf(int32_t axes, int32_t fixedMask, int32_t* free) {
    int32_t n = 0;
    for (int32_t a = 0; a < axes; ++a)
        if ((fixedMask & (1 << a)) == 0) free[n++] = a;
    return n;
}

// A value at a fixed side of a box: the corner value on that side, or, where the face's fixed
// coordinate x lies inside the box (a high side below 1.0, a low side above 0.0), the value
// interpolated linearly at x between the box's lower and upper corner.
inline float FixedSideValue(float lower, float upper, float low, float high, int32_t side,
                            float x) {
    if (side == 1 ? !(x < 1.0f) : !(x > 0.0f)) return side == 1 ? upper : lower;
    return lower + (x - low) * (upper - lower) / (high - low);
}

// The shape of one face Cube.
struct FaceShape {
    int32_t axes;
    int32_t width;
    int32_t sides[3];
    float minima[3];
    float maxima[3];
};

// The one sequence of every face builder: count the cell records on each face (a record on an
// edge counts for every face it touches), create the face Cubes in face order with those counts,
// then walk the cell records in order and write each face's next record. With releaseHeld, what
// the handles held before (a model's earlier faces) is released first.
template <class Lies, class Shape, class Write>
void BuildFaceCubes(kroobject* library, const CellTable& cells, kroobject* faces, int32_t count,
                    bool releaseHeld, Lies&& lies, Shape&& shape, Write&& write,
                    LibraryContext* context) {
    std::array<int32_t, kDeviceModelSquareFaces> records{};
    for (int32_t r = 0; r < cells.records; ++r)
        for (int32_t f = 0; f < count; ++f)
            if (lies(r, f)) ++records[size_t(f)];
    std::array<CellTable, kDeviceModelSquareFaces> tables{};
    for (int32_t f = 0; f < count; ++f) {
        if (releaseHeld) ReleaseObject(&faces[f], faces[f].context);
        const FaceShape face = shape(f);
        CreateRecordCube(library, &faces[f], face.axes, face.width, face.sides, records[size_t(f)],
                         face.minima, face.maxima);
        if (records[size_t(f)] > 0)
            tables[size_t(f)] = CellTableOf(&faces[f], face.axes, face.width, context);
    }
    std::array<int32_t, kDeviceModelSquareFaces> next{};
    for (int32_t r = 0; r < cells.records; ++r)
        for (int32_t f = 0; f < count; ++f)
            if (lies(r, f)) write(f, tables[size_t(f)], next[size_t(f)]++, r);
}

} // namespace kro

#endif

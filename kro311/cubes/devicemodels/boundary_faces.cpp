// The six two-axis faces of a three-channel device cube, from the model's cell records: the box
// polynomial or the tetrahedra of every cell record on a face, restricted to it.
#include "kro311/cubes/devicemodels/face_cubes.h"

namespace kro {

namespace {

constexpr int32_t kCubeFaces = 6;

// The tetrahedra of a cell that lie on each face (face 2a + s), as the face's two triangles: the
// first has the face's first free axis ahead of its second.
constexpr int32_t kFaceTetrahedra[kCubeFaces][2] = {{3, 5}, {0, 1}, {1, 4}, {2, 3}, {0, 2}, {4, 5}};

// A three-channel face: its fixed axis and side, its free axes, and the cell Cube's tables.
struct CubeFace {
    int32_t axis;
    int32_t side;
    int32_t free[2];
};

CubeFace CubeFaceOf(int32_t f) {
    CubeFace face{f / 2, f % 2, {}};
    FreeAxesOf(3, 1 << face.axis, face.free);
    return face;
}

// On face 2a + s when the record's level number on axis a is the grid's first or last.
bool OnCubeFace(const CellTable& cells, int32_t record, int32_t f) {
    const CubeFace face = CubeFaceOf(f);
    const float level = cells.At(2 * face.axis + face.side, record);
    return level == (face.side == 0 ? 0.0f : float(cells.sides[face.axis]));
}

FaceShape CubeFaceShape(const CellTable& cells, int32_t f, int32_t width) {
    const CubeFace face = CubeFaceOf(f);
    FaceShape shape{2, width, {}, {}, {}};
    for (int32_t i = 0; i < 2; ++i) {
        shape.sides[i] = cells.sides[face.free[i]];
        shape.minima[i] = cells.minima[face.free[i]];
        shape.maxima[i] = cells.maxima[face.free[i]];
    }
    return shape;
}

// Level numbers and positions of the free axes, and the face's cells in its index.
void WriteFaceBounds(const CellTable& cells, int32_t record, const CubeFace& face,
                     int32_t positions, const CellTable& out, int32_t faceRecord) {
    int32_t lo[2], hi[2];
    for (int32_t i = 0; i < 2; ++i) {
        const int32_t b = face.free[i];
        for (int32_t e = 0; e < 2; ++e) {
            out.At(2 * i + e, faceRecord) = cells.At(2 * b + e, record);
            out.At(4 + 2 * i + e, faceRecord) = cells.At(positions + 2 * b + e, record);
        }
        lo[i] = int32_t(cells.At(2 * b, record));
        hi[i] = int32_t(cells.At(2 * b + 1, record));
    }
    MarkCells(out, lo, hi, uint32_t(faceRecord));
}

void WriteNeugebauerFace(const CellTable& cells, int32_t record, int32_t f, const CellTable& out,
                         int32_t faceRecord) {
    using R = Neugebauer3Record;
    using F = NeugebauerFaceRecord;
    const CubeFace face = CubeFaceOf(f);
    WriteFaceBounds(cells, record, face, R::kPositions, out, faceRecord);
    const int32_t a = face.axis, bit = 1 << a;
    // Low faces sit at the range's minimum, high faces at its maximum.
    const float x = face.side == 1 ? cells.maxima[a] : cells.minima[a];
    const float low = cells.At(R::kPositions + 2 * a, record);
    const float high = cells.At(R::kPositions + 2 * a + 1, record);
    for (int32_t m = 0; m < 4; ++m) {
        const int32_t k = (m & 1) * (1 << face.free[0]) + (m >> 1) * (1 << face.free[1]);
        for (int32_t j = 0; j < 3; ++j)
            out.At(F::kCoefficients + 4 * j + m, faceRecord) =
                cells.At(R::kCoefficients + 8 * j + k, record) +
                cells.At(R::kCoefficients + 8 * j + k + bit, record) * x;
        out.At(F::kLightness + m, faceRecord) =
            FixedSideValue(cells.At(R::kCorners + k, record),
                           cells.At(R::kCorners + k + bit, record), low, high, face.side, x);
    }
}

void WriteLinearFace(const CellTable& cells, int32_t record, int32_t f, const CellTable& out,
                     int32_t faceRecord) {
    using R = Linear3Record;
    using F = LinearFaceRecord;
    const CubeFace face = CubeFaceOf(f);
    WriteFaceBounds(cells, record, face, R::kPositions, out, faceRecord);
    const int32_t a = face.axis;
    // A high face carries its fixed position in the constant terms; a low face keeps o_j.
    const float fixed = face.side == 1 ? cells.At(R::kPositions + 2 * a + 1, record) : 0.0f;
    for (int32_t q = 0; q < 2; ++q) {
        const int32_t base = R::kTetrahedra + R::kTetrahedronSize * kFaceTetrahedra[f][q];
        const int32_t triangle = F::kTriangles + F::kTriangleSize * q;
        for (int32_t j = 0; j < 3; ++j) {
            const float slope = cells.At(base + R::kSlopes + 3 * j + a, record);
            out.At(triangle + j, faceRecord) =
                cells.At(base + j, record) + (face.side == 1 ? slope * fixed : 0.0f);
            for (int32_t i = 0; i < 2; ++i)
                out.At(triangle + 3 + 2 * j + i, faceRecord) =
                    cells.At(base + R::kSlopes + 3 * j + face.free[i], record);
        }
    }
    for (int32_t j = 0; j < 3; ++j) {
        int32_t m = 0;
        for (int32_t v = 0; v < 8; ++v)
            if (((v >> a) & 1) == face.side)
                out.At(F::kCorners + 4 * j + m++, faceRecord) =
                    cells.At(R::kCorners + 8 * j + v, record);
    }
}

template <class Write>
void BuildCubeFaces(kroobject* library, DeviceModelRecord* model, int32_t cellWidth,
                    int32_t faceWidth, Write&& write) {
    LibraryContext* context = library->context;
    if (model->channels != 3) RaiseError(kKroErrorBadArgument, context);
    model->facesPresent = 1;
    const CellTable cells = CellTableOf(&model->cube, 3, cellWidth, context);
    BuildFaceCubes(
        library, cells, model->faces, kCubeFaces, true,
        [&](int32_t r, int32_t f) { return OnCubeFace(cells, r, f); },
        [&](int32_t f) { return CubeFaceShape(cells, f, faceWidth); },
        [&](int32_t f, const CellTable& out, int32_t faceRecord, int32_t r) {
            write(cells, r, f, out, faceRecord);
        },
        context);
}

} // namespace

void BuildTwoAxisCellCube24A(kroobject* library, DeviceModelRecord* model) {
    BuildCubeFaces(library, model, Neugebauer3Record::kEntries, NeugebauerFaceRecord::kEntries,
                   WriteNeugebauerFace);
}

void BuildTwoAxisCellCube38(kroobject* library, DeviceModelRecord* model) {
    BuildCubeFaces(library, model, Linear3Record::kEntries, LinearFaceRecord::kEntries,
                   WriteLinearFace);
}

} // namespace kro

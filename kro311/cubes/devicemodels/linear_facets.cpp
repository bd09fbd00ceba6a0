// The facets and square faces of a four-channel linear-kind model, bounded by its ink limits:
// each limit is a level of its axis, level numbers on a face count from the minimum's level, and
// a cell record lies on a side when its level number there is the limit's.
#include <algorithm>

#include "kro311/cubes/devicemodels/face_cubes.h"

namespace kro {

namespace {

// Per axis the levels of the ink minimum and maximum.
struct InkLevels {
    int32_t lo[4];
    int32_t hi[4];
};

// The first level equal to the minimum, and the first from there equal to the maximum; only the
// axis's own levels are searched, and a limit that is none of them is refused.
InkLevels FindInkLevels(const DeviceModelRecord& model, const float* minima, const float* maxima,
                        LibraryContext* context) {
    if (minima == nullptr || maxima == nullptr) RaiseError(kKroErrorBadArgument, context);
    InkLevels ink{};
    for (int32_t x = 0; x < 4; ++x) {
        const auto last = int32_t(model.gridCounts[x]);
        int32_t lo = 0;
        while (lo <= last && DeviceTableAt(model.levels, lo, x) != minima[x])
            ++lo;
        int32_t hi = lo;
        while (hi <= last && DeviceTableAt(model.levels, hi, x) != maxima[x])
            ++hi;
        if (hi > last || hi <= lo) RaiseError(kKroErrorBadArgument, context);
        ink.lo[x] = lo;
        ink.hi[x] = hi;
    }
    return ink;
}

bool OnInkSide(const CellTable& cells, const InkLevels& ink, int32_t record, int32_t axis,
               int32_t side) {
    const float level = cells.At(Linear4Record::kLevels + 2 * axis + side, record);
    return level == float(side == 0 ? ink.lo[axis] : ink.hi[axis]);
}

FaceShape InkFaceShape(const InkLevels& ink, const int32_t* free, int32_t axes, int32_t width,
                       const float* minima, const float* maxima) {
    FaceShape shape{axes, width, {}, {}, {}};
    for (int32_t i = 0; i < axes; ++i) {
        shape.sides[i] = ink.hi[free[i]] - ink.lo[free[i]] + 1;
        shape.minima[i] = minima[free[i]];
        shape.maxima[i] = maxima[free[i]];
    }
    return shape;
}

// Level numbers counted from the minimum's level and positions of the free axes; the record's
// cells inside the limits into the face's index when `index` is set.
void WriteInkBounds(const CellTable& cells, int32_t record, const InkLevels& ink,
                    const int32_t* free, int32_t axes, int32_t positionsAt, const CellTable& out,
                    int32_t faceRecord, bool index) {
    using R = Linear4Record;
    int32_t lo[3], hi[3];
    for (int32_t i = 0; i < axes; ++i) {
        const int32_t b = free[i];
        for (int32_t e = 0; e < 2; ++e) {
            out.At(2 * i + e, faceRecord) =
                cells.At(R::kLevels + 2 * b + e, record) - float(ink.lo[b]);
            out.At(positionsAt + 2 * i + e, faceRecord) =
                cells.At(R::kPositions + 2 * b + e, record);
        }
        lo[i] = int32_t(cells.At(R::kLevels + 2 * b, record)) - ink.lo[b];
        hi[i] = std::min(int32_t(cells.At(R::kLevels + 2 * b + 1, record)), ink.hi[b]) - ink.lo[b];
    }
    if (index) MarkCells(out, lo, hi, uint32_t(faceRecord));
}

void WriteInkFacet(const CellTable& cells, int32_t record, const InkLevels& ink, int32_t f,
                   const CellTable& out, int32_t faceRecord) {
    using R = Linear4Record;
    using F = LinearFacetRecord;
    const int32_t a = f / 2, s = f % 2;
    int32_t free[3];
    FreeAxesOf(4, 1 << a, free);
    WriteInkBounds(cells, record, ink, free, 3, F::kPositions, out, faceRecord, true);
    for (int32_t j = 0; j < 3; ++j) {
        float corners[8];
        for (int32_t w = 0; w < 8; ++w) {
            int32_t v = s << a;
            for (int32_t i = 0; i < 3; ++i)
                v += ((w >> i) & 1) << free[i];
            corners[w] = cells.At(R::kCorners + 16 * j + v, record);
            out.At(F::kCorners + 8 * j + w, faceRecord) = corners[w];
        }
        CornerRange(corners, 8, &out.At(F::kRanges + 2 * j, faceRecord),
                    &out.At(F::kRanges + 2 * j + 1, faceRecord));
    }
}

// A square face of the simplex interpolation: the four-axis simplices restricted to a face with
// its fixed axes at box sides split it along its diagonal into two triangles, the first with b0
// ahead of b1. Each triangle's affine map is stated in positions, like the three-channel faces'.
void WriteSquareTriangles(const float (*corners)[4], const float* low, const float* high,
                          const CellTable& out, int32_t faceRecord) {
    using F = LinearFaceRecord;
    for (int32_t q = 0; q < 2; ++q) {
        const int32_t first = q == 0 ? 0 : 1; // the free axis stepped first
        const int32_t middle = 1 << first;
        const int32_t triangle = F::kTriangles + F::kTriangleSize * q;
        for (int32_t j = 0; j < 3; ++j) {
            float slope[2];
            slope[first] = (corners[j][middle] - corners[j][0]) / (high[first] - low[first]);
            slope[1 - first] =
                (corners[j][3] - corners[j][middle]) / (high[1 - first] - low[1 - first]);
            out.At(triangle + j, faceRecord) =
                corners[j][0] - slope[0] * low[0] - slope[1] * low[1];
            out.At(triangle + 3 + 2 * j, faceRecord) = slope[0];
            out.At(triangle + 4 + 2 * j, faceRecord) = slope[1];
        }
    }
}

void WriteInkSquareFace(const CellTable& cells, int32_t record, const InkLevels& ink, int32_t f,
                        const CellTable& out, int32_t faceRecord) {
    using R = Linear4Record;
    using F = LinearFaceRecord;
    const int32_t* pair = kSquareFacePairs[f / 4];
    const int32_t fixedCorner = ((f & 1) << pair[0]) + (((f >> 1) & 1) << pair[1]);
    int32_t free[2];
    FreeAxesOf(4, (1 << pair[0]) | (1 << pair[1]), free);
    WriteInkBounds(cells, record, ink, free, 2, F::kPositions, out, faceRecord, false);
    float corners[3][4], low[2], high[2];
    for (int32_t i = 0; i < 2; ++i) {
        low[i] = cells.At(R::kPositions + 2 * free[i], record);
        high[i] = cells.At(R::kPositions + 2 * free[i] + 1, record);
    }
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t m = 0; m < 4; ++m) {
            const int32_t v = fixedCorner + ((m & 1) << free[0]) + ((m >> 1) << free[1]);
            corners[j][m] = cells.At(R::kCorners + 16 * j + v, record);
            out.At(F::kCorners + 4 * j + m, faceRecord) = corners[j][m];
        }
    WriteSquareTriangles(corners, low, high, out, faceRecord);
}

struct InkModel {
    CellTable cells;
    InkLevels ink;
};

InkModel InkModelOf(DeviceModelRecord* model, const float* minima, const float* maxima,
                    LibraryContext* context) {
    if (model->channels != 4) RaiseError(kKroErrorBadArgument, context);
    return {CellTableOf(&model->cube, 4, Linear4Record::kEntries, context),
            FindInkLevels(*model, minima, maxima, context)};
}

} // namespace

void BuildDerivedCubeA(kroobject* library, DeviceModelRecord* model, const float* inkMinima,
                       const float* inkMaxima) {
    LibraryContext* context = library->context;
    model->facesPresent = 1;
    const InkModel m = InkModelOf(model, inkMinima, inkMaxima, context);
    BuildFaceCubes(
        library, m.cells, model->faces, kDeviceModelFaces, true,
        [&](int32_t r, int32_t f) { return OnInkSide(m.cells, m.ink, r, f / 2, f % 2); },
        [&](int32_t f) {
            int32_t free[3];
            FreeAxesOf(4, 1 << (f / 2), free);
            return InkFaceShape(m.ink, free, 3, LinearFacetRecord::kEntries, inkMinima, inkMaxima);
        },
        [&](int32_t f, const CellTable& out, int32_t faceRecord, int32_t r) {
            WriteInkFacet(m.cells, r, m.ink, f, out, faceRecord);
        },
        context);
}

void BuildDerivedCubeB(kroobject* library, DeviceModelRecord* model, const float* inkMinima,
                       const float* inkMaxima) {
    LibraryContext* context = library->context;
    model->squareFacesPresent = 1;
    const InkModel m = InkModelOf(model, inkMinima, inkMaxima, context);
    BuildFaceCubes(
        library, m.cells, model->squareFaces, kDeviceModelSquareFaces, true,
        [&](int32_t r, int32_t f) {
            const int32_t* pair = kSquareFacePairs[f / 4];
            return OnInkSide(m.cells, m.ink, r, pair[0], f & 1) &&
                   OnInkSide(m.cells, m.ink, r, pair[1], (f >> 1) & 1);
        },
        [&](int32_t f) {
            const int32_t* pair = kSquareFacePairs[f / 4];
            int32_t free[2];
            FreeAxesOf(4, (1 << pair[0]) | (1 << pair[1]), free);
            return InkFaceShape(m.ink, free, 2, LinearFaceRecord::kEntries, inkMinima, inkMaxima);
        },
        [&](int32_t f, const CellTable& out, int32_t faceRecord, int32_t r) {
            WriteInkSquareFace(m.cells, r, m.ink, f, out, faceRecord);
        },
        context);
}

} // namespace kro

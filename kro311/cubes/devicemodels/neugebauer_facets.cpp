// Facets, square faces and slices of a four-channel Neugebauer-kind model: lower-dimensional
// record Cubes made by substituting fixed coordinates into the box polynomials of its cell
// records. Low sides sit at the range's minimum and high sides at its maximum, as the slicers
// and the facet inversion place them.
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/face_cubes.h"

namespace kro {

namespace {

using Cell4 = Neugebauer4Record;

// One fixed axis of a derived record: the side it sits on (a facet) or, for a slice, a value
// that every corner is interpolated at.
struct AxisCut {
    int32_t axis;
    int32_t side;
    float x;
    bool slice;
};

float CutCornerValue(const AxisCut& cut, float lower, float upper, float low, float high) {
    if (cut.slice) return lower + (cut.x - low) * (upper - lower) / (high - low);
    return FixedSideValue(lower, upper, low, high, cut.side, cut.x);
}

// The four-axis monomial (or corner) of a face's k: bit i of k on free axis i.
int32_t SpreadBits(int32_t k, const int32_t* free, int32_t count) {
    int32_t spread = 0;
    for (int32_t i = 0; i < count; ++i)
        spread += ((k >> i) & 1) << free[i];
    return spread;
}

// A three-axis record of the three-channel Neugebauer layout from a four-axis record cut on one
// axis: bounds of the free axes, coefficients with the cut substituted, corners at the cut, their
// ranges, the elimination parts and the record's free-axis cells in the index.
void WriteCutRecord(const CellTable& cells, int32_t record, const AxisCut& cut,
                    const CellTable& out, int32_t faceRecord,
                    CutParts elimination = CutParts::kWritten) {
    using F = Neugebauer3Record;
    int32_t free[3], lo[3], hi[3];
    FreeAxesOf(4, 1 << cut.axis, free);
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t e = 0; e < 2; ++e) {
            out.At(F::kLevels + 2 * i + e, faceRecord) =
                cells.At(Cell4::kLevels + 2 * free[i] + e, record);
            out.At(F::kPositions + 2 * i + e, faceRecord) =
                cells.At(Cell4::kPositions + 2 * free[i] + e, record);
        }
        lo[i] = int32_t(cells.At(Cell4::kLevels + 2 * free[i], record));
        hi[i] = int32_t(cells.At(Cell4::kLevels + 2 * free[i] + 1, record));
    }
    const int32_t bit = 1 << cut.axis;
    const float low = cells.At(Cell4::kPositions + 2 * cut.axis, record);
    const float high = cells.At(Cell4::kPositions + 2 * cut.axis + 1, record);
    float coefficients[3][8];
    for (int32_t c = 0; c < 3; ++c) {
        float corners[8];
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t K = SpreadBits(k, free, 3);
            coefficients[c][k] = cells.At(Cell4::kCoefficients + 16 * c + K, record) +
                                 cells.At(Cell4::kCoefficients + 16 * c + K + bit, record) * cut.x;
            corners[k] =
                CutCornerValue(cut, cells.At(Cell4::kCorners + 16 * c + K, record),
                               cells.At(Cell4::kCorners + 16 * c + K + bit, record), low, high);
            out.At(F::kCoefficients + 8 * c + k, faceRecord) = coefficients[c][k];
            out.At(F::kCorners + 8 * c + k, faceRecord) = corners[k];
        }
        CornerRange(corners, 8, &out.At(F::kRanges + 2 * c, faceRecord),
                    &out.At(F::kRanges + 2 * c + 1, faceRecord));
    }
    if (elimination == CutParts::kWritten) {
        float parts[kEliminationParts];
        ComputeEliminationParts(coefficients, parts);
        for (int32_t e = 0; e < kEliminationParts; ++e)
            out.At(F::kElimination + e, faceRecord) = parts[e];
    }
    MarkCells(out, lo, hi, uint32_t(faceRecord));
}

// The fixed coordinate of a side: the range's minimum or maximum on that axis.
float SideCoordinate(const CellTable& cells, int32_t axis, int32_t side) {
    return side == 1 ? cells.maxima[axis] : cells.minima[axis];
}

bool OnFacet(const CellTable& cells, int32_t record, int32_t axis, int32_t side) {
    const float level = cells.At(Cell4::kLevels + 2 * axis + side, record);
    return level == (side == 0 ? 0.0f : float(cells.sides[axis]));
}

// The shape over the free axes (all axes but those in fixedMask) of the cell Cube.
FaceShape FreeAxesShape(const CellTable& cells, int32_t fixedMask, int32_t width) {
    int32_t free[3];
    const int32_t count = FreeAxesOf(4, fixedMask, free);
    FaceShape shape{count, width, {}, {}, {}};
    for (int32_t i = 0; i < count; ++i) {
        shape.sides[i] = cells.sides[free[i]];
        shape.minima[i] = cells.minima[free[i]];
        shape.maxima[i] = cells.maxima[free[i]];
    }
    return shape;
}

// A square face of two fixed axes a < b: bounds of the free axes, the bilinear coefficients with
// both fixed coordinates substituted, and L*/10 at the face's corners, interpolated along a and
// then along b where a fixed coordinate lies inside the box.
void WriteSquareFaceRecord(const CellTable& cells, int32_t record, int32_t f, const CellTable& out,
                           int32_t faceRecord) {
    using F = NeugebauerFaceRecord;
    const int32_t* pair = kSquareFacePairs[f / 4];
    const AxisCut cutA{pair[0], f & 1, SideCoordinate(cells, pair[0], f & 1), false};
    const AxisCut cutB{pair[1], (f >> 1) & 1, SideCoordinate(cells, pair[1], (f >> 1) & 1), false};
    const int32_t bitA = 1 << pair[0], bitB = 1 << pair[1];
    int32_t free[2];
    FreeAxesOf(4, bitA | bitB, free);
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t e = 0; e < 2; ++e) {
            out.At(F::kLevels + 2 * i + e, faceRecord) =
                cells.At(Cell4::kLevels + 2 * free[i] + e, record);
            out.At(F::kPositions + 2 * i + e, faceRecord) =
                cells.At(Cell4::kPositions + 2 * free[i] + e, record);
        }
    auto position = [&](int32_t axis, int32_t e) {
        return cells.At(Cell4::kPositions + 2 * axis + e, record);
    };
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t K = SpreadBits(k, free, 2);
        for (int32_t c = 0; c < 3; ++c) {
            auto coefficient = [&](int32_t m) {
                return cells.At(Cell4::kCoefficients + 16 * c + m, record);
            };
            out.At(F::kCoefficients + 4 * c + k, faceRecord) =
                coefficient(K) + coefficient(K | bitA) * cutA.x +
                (coefficient(K | bitB) + coefficient(K | bitA | bitB) * cutA.x) * cutB.x;
        }
        auto lightness = [&](int32_t m) { return cells.At(Cell4::kCorners + m, record); };
        const float lowB = CutCornerValue(cutA, lightness(K), lightness(K | bitA),
                                          position(pair[0], 0), position(pair[0], 1));
        const float highB = CutCornerValue(cutA, lightness(K | bitB), lightness(K | bitA | bitB),
                                           position(pair[0], 0), position(pair[0], 1));
        out.At(F::kLightness + k, faceRecord) =
            CutCornerValue(cutB, lowB, highB, position(pair[1], 0), position(pair[1], 1));
    }
}

CellTable NeugebauerCells4(const DeviceModelRecord& model, LibraryContext* context) {
    if (model.channels != 4) RaiseError(kKroErrorBadArgument, context);
    return CellTableOf(const_cast<kroobject*>(&model.cube), 4, Cell4::kEntries, context);
}

} // namespace

void BuildFacetCellCubes(kroobject* library, DeviceModelRecord* model) {
    LibraryContext* context = library->context;
    model->facesPresent = 1;
    const CellTable cells = NeugebauerCells4(*model, context);
    BuildFaceCubes(
        library, cells, model->faces, kDeviceModelFaces, true,
        [&](int32_t r, int32_t f) { return OnFacet(cells, r, f / 2, f % 2); },
        [&](int32_t f) { return FreeAxesShape(cells, 1 << (f / 2), Neugebauer3Record::kEntries); },
        [&](int32_t f, const CellTable& out, int32_t faceRecord, int32_t r) {
            const AxisCut cut{f / 2, f % 2, SideCoordinate(cells, f / 2, f % 2), false};
            WriteCutRecord(cells, r, cut, out, faceRecord);
        },
        context);
}

void BuildSquareFaceCellCubes(kroobject* library, DeviceModelRecord* model) {
    LibraryContext* context = library->context;
    model->squareFacesPresent = 1;
    const CellTable cells = NeugebauerCells4(*model, context);
    BuildFaceCubes(
        library, cells, model->squareFaces, kDeviceModelSquareFaces, true,
        [&](int32_t r, int32_t f) {
            const int32_t* pair = kSquareFacePairs[f / 4];
            return OnFacet(cells, r, pair[0], f & 1) && OnFacet(cells, r, pair[1], (f >> 1) & 1);
        },
        [&](int32_t f) {
            const int32_t* pair = kSquareFacePairs[f / 4];
            return FreeAxesShape(cells, (1 << pair[0]) | (1 << pair[1]),
                                 NeugebauerFaceRecord::kEntries);
        },
        [&](int32_t f, const CellTable& out, int32_t faceRecord, int32_t r) {
            WriteSquareFaceRecord(cells, r, f, out, faceRecord);
        },
        context);
}

void BuildSliceCellCube(kroobject* library, kroobject* model, kroobject* slice, float x,
                        int32_t axis, CutParts parts) {
    LibraryContext* context = library->context;
    const DeviceModelRecord* record = model != nullptr ? DeviceModelOf(model) : nullptr;
    if (record == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    if (axis < 0 || axis > 3 || slice == nullptr) RaiseError(kKroErrorBadArgument, context);
    const CellTable cells = NeugebauerCells4(*record, context);
    int32_t cell = 0;
    const auto at = float(MapOnAxis(ForwardLines(*record), axis, record->gridCounts[axis], x,
                                    AxesLinearised(*record), LevelEnds::ExtendEndCell, &cell));
    const AxisCut cut{axis, 0, at, true};
    auto crosses = [&](int32_t r, int32_t) {
        return cells.At(Cell4::kLevels + 2 * axis, r) <= float(cell) &&
               float(cell) < cells.At(Cell4::kLevels + 2 * axis + 1, r);
    };
    BuildFaceCubes(
        library, cells, slice, 1, false, crosses,
        [&](int32_t) { return FreeAxesShape(cells, 1 << axis, Neugebauer3Record::kEntries); },
        [&](int32_t, const CellTable& out, int32_t sliceRecord, int32_t r) {
            WriteCutRecord(cells, r, cut, out, sliceRecord, parts);
        },
        context);
}

} // namespace kro

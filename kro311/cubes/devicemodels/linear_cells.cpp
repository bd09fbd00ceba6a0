// Linear-kind cell records: every box of the conditioned measured grid becomes one record of its
// bounds and corner colours; three-channel records also hold the six tetrahedra of the box with
// their affine maps and inverse maps, computed once here so that evaluation and inversion only
// read them.
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/objects/matrix/matrix3x3.h"

namespace kro {

namespace {

// The axis orders (i, k, m) of the six tetrahedra, in lexicographic order: tetrahedron t is the
// part of the box where s_i >= s_k >= s_m, from corner 0 through 2^i and 2^i + 2^k to corner 7.
constexpr int32_t kTetrahedronOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                              {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

// Tetrahedron t of a box: the slopes along each step of its path, the constant terms that make
// the map absolute in positions, and the inverse of the slope matrix (NaN when singular).
void StoreTetrahedron(const CellTable& table, int32_t record, int32_t t, const float (*corners)[8],
                      const float* low, const float* high) {
    const int32_t* order = kTetrahedronOrders[t];
    const int32_t base = Linear3Record::kTetrahedra + Linear3Record::kTetrahedronSize * t;
    float slopes[9];
    for (int32_t j = 0; j < 3; ++j) {
        int32_t from = 0;
        for (int32_t step = 0; step < 3; ++step) {
            const int32_t axis = order[step];
            const int32_t to = from + (1 << axis);
            slopes[3 * j + axis] = (corners[j][to] - corners[j][from]) / (high[axis] - low[axis]);
            from = to;
        }
        float constant = corners[j][0];
        for (int32_t a = 0; a < 3; ++a)
            constant -= slopes[3 * j + a] * low[a];
        table.At(base + j, record) = constant;
    }
    float inverse[9];
    InvertMatrix3(slopes, inverse);
    for (int32_t e = 0; e < 9; ++e) {
        table.At(base + Linear3Record::kSlopes + e, record) = slopes[e];
        table.At(base + Linear3Record::kInverse + e, record) = inverse[e];
    }
}

template <class Layout> struct LinearFiller : CellFillerBase {
    void Box(const GridBox& box) {
        float low[4], high[4];
        WriteBoxBounds(table, record, grid, box, Layout::kLevels, Layout::kPositions, low, high,
                       context);
        float corners[3][16];
        for (int32_t c = 0; c < 3; ++c)
            StoreBoxCorners(table, record, grid, box, c, Layout::kCorners, Layout::kRanges,
                            corners[c]);
        if constexpr (Layout::kEntries == Linear3Record::kEntries) {
            float three[3][8];
            for (int32_t c = 0; c < 3; ++c)
                for (int32_t k = 0; k < 8; ++k)
                    three[c][k] = corners[c][k];
            for (int32_t t = 0; t < 6; ++t)
                StoreTetrahedron(table, record, t, three, low, high);
        }
        MarkCells(table, box.lo, box.hi, uint32_t(record));
        ++record;
    }
};

} // namespace

void FillLinearCellCube3(DeviceModelRecord* model, kroobject* measured, LibraryContext* context) {
    FillModelCellRecords<LinearFiller<Linear3Record>>(model, measured, 3, Linear3Record::kEntries,
                                                      context);
}

void FillLinearCellCube4(DeviceModelRecord* model, kroobject* measured, LibraryContext* context) {
    FillModelCellRecords<LinearFiller<Linear4Record>>(model, measured, 4, Linear4Record::kEntries,
                                                      context);
}

} // namespace kro

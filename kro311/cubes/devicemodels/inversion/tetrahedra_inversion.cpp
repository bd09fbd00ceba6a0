// The six-tetrahedra cell solvers of three-channel linear-kind models and their drivers.
#include "kro311/cubes/devicemodels/inversion/tetrahedra_inversion.h"

#include <cmath>
#include <utility>

#include "kro311/core/runtime/errors/error_frame.h"

namespace kro {

namespace {

using TetrahedraRecord = Linear3Record;

// Tolerances of the inside tests: on the stored inverse maps (axis and normalised coordinates),
// and on the local coordinates of a solve from corner colours.
constexpr float kRecordTolerance = 0.001f;
// This bounds fractions of the box's own width, so the slack in axis units shrinks with the box:
// on an axis 0.1 wide a solution may lie 0.0005 past a bound.
constexpr float kCornerTolerance = 0.005f;
// How far past a face of the device box a solution on it may round (axis coordinates): a few
// units of the last place of values near 1, far below the inside tests' tolerances.
constexpr float kBoxFaceRounding = 1e-5f;
// Two solutions closer than this in every value are one.
constexpr float kSameSolution = 0.0001f;

// Cramer's rule for M x = r with the columns of M given; false for a zero determinant.
bool SolveColumns(const float (&columns)[3][3], const float* r, float* x) {
    // Takes columns and expands along the first row, so replacing one argument by r gives that
    // unknown's numerator.
    auto det = [](const float* c0, const float* c1, const float* c2) {
        return c0[0] * (c1[1] * c2[2] - c1[2] * c2[1]) - c1[0] * (c0[1] * c2[2] - c0[2] * c2[1]) +
               c2[0] * (c0[1] * c1[2] - c0[2] * c1[1]);
    };
    const float d = det(columns[0], columns[1], columns[2]);
    // Only an exact zero is refused. A nearly flat tetrahedron still divides by a tiny d, and the
    // huge or NaN x that may result is left to the caller's inside test.
    if (d == 0.0f) return false;
    x[0] = det(r, columns[1], columns[2]) / d;
    x[1] = det(columns[0], r, columns[2]) / d;
    x[2] = det(columns[0], columns[1], r) / d;
    return true;
}

bool SamePoint(const AxisPoint& a, const AxisPoint& b) {
    // The negated comparison makes a NaN coordinate count as different, so such a point equals
    // nothing, itself included.
    for (size_t i = 0; i < 3; ++i)
        if (!(std::fabs(a[i] - b[i]) < kSameSolution)) return false;
    return true;
}

float ValueSum(const AxisPoint& p) {
    return p[0] + p[1] + p[2];
}

} // namespace

CellTable LinearCellTableOf(kroobject* model) {
    LibraryContext* context = model->context;
    DeviceModelRecord* record = DeviceModelOf(model);
    // The next check dereferences record, so this order relies on RaiseError not returning.
    if (record == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    if (record->kind != kDeviceModelLinear || record->channels != 3)
        RaiseError(kKroErrorBadArgument, context);
    if (record->cubePresent != 1) RaiseError(kKroErrorNoDataBlock, context);
    return CellTableOf(&record->cube, 3, TetrahedraRecord::kEntries, context);
}

void InvertCellSixTetrahedra(const CellTable& cells, int32_t record, const float* t,
                             CellSolutions* solutions) {
    solutions->count = 0;
    // The count is already zero here, so a target outside the record's colour box leaves an empty
    // result and none of the six inverse maps is evaluated.
    if (!ColorBoxHolds(cells, TetrahedraRecord::kRanges, record, t)) return;
    float lower[3], upper[3];
    for (int32_t a = 0; a < 3; ++a) {
        // Bounds are stored as lower, upper pairs per axis: axis 1 reads entries kPositions + 2
        // and kPositions + 3.
        lower[a] = cells.At(TetrahedraRecord::kPositions + 2 * a, record);
        upper[a] = cells.At(TetrahedraRecord::kPositions + 2 * a + 1, record);
    }
    for (int32_t q = 0; q < 6; ++q) {
        // Each tetrahedron has its own block: three reference colour values first, then at
        // kInverse a 3 x 3 matrix by rows. No lower bound is added to the product, so the
        // reference is the colour the affine map gives at axis coordinates zero, which need not be
        // a corner of the box.
        const int32_t base = TetrahedraRecord::kTetrahedra + TetrahedraRecord::kTetrahedronSize * q;
        float x[3], n[3];
        for (int32_t i = 0; i < 3; ++i) {
            x[i] = 0.0f;
            for (int32_t j = 0; j < 3; ++j)
                x[i] += cells.At(base + TetrahedraRecord::kInverse + 3 * i + j, record) *
                        (t[j] - cells.At(base + j, record));
            // Maps the bounds to 0 and 1 so that different axes can be compared; this needs upper
            // and lower to differ.
            n[i] = (x[i] - lower[i]) / (upper[i] - lower[i]);
        }
        // The tetrahedron is the set 1 >= n[order[0]] >= n[order[1]] >= n[order[2]] >= 0, so four
        // tests suffice. The outer two are made in axis coordinates, the middle two in normalised
        // ones. With n = (0.8, 0.3, 0.5), order {0, 2, 1} passes as 0.8 >= 0.5 >= 0.3, while order
        // {0, 1, 2} fails because 0.5 exceeds 0.3.
        const int32_t* order = kBoxTetrahedra[q].order;
        if (x[order[0]] - kRecordTolerance <= upper[order[0]] &&
            lower[order[2]] <= x[order[2]] + kRecordTolerance &&
            n[order[1]] <= n[order[0]] + kRecordTolerance &&
            n[order[2]] <= n[order[1]] + kRecordTolerance)
            solutions->points[solutions->count++] = {x[0], x[1], x[2]};
    }
}

bool SolveBoxTetrahedron(const float* t, const float* const* corners,
                         const BoxTetrahedron& tetrahedron, float* x) {
    float r[3], columns[3][3];
    // Corner 0 can serve as the origin for every tetrahedron because all six paths start there.
    for (int32_t m = 0; m < 3; ++m)
        r[m] = t[m] - corners[m][0];
    // Each column is the colour change along one edge of the path. For corners {0, 2, 6, 7} the
    // edges raise axes 1, 2 and 0 in turn, which is why x follows the table's order array and not
    // the axis numbers.
    for (int32_t step = 0; step < 3; ++step)
        for (int32_t m = 0; m < 3; ++m)
            columns[step][m] =
                corners[m][tetrahedron.corners[step + 1]] - corners[m][tetrahedron.corners[step]];
    return SolveColumns(columns, r, x);
}

void InvertCornersSixTetrahedra(const float* t, const float* cornerL, const float* cornerA,
                                const float* cornerB, const float* lower, const float* upper,
                                CellSolutions* solutions) {
    solutions->count = 0;
    const float* corners[3] = {cornerL, cornerA, cornerB};
    for (const BoxTetrahedron& tetrahedron : kBoxTetrahedra) {
        float x[3];
        if (!SolveBoxTetrahedron(t, corners, tetrahedron, x)) continue;
        // Written as a negated conjunction so that a NaN coordinate, which fails every comparison,
        // is dropped too.
        if (!(x[0] - kCornerTolerance <= 1.0f && x[2] >= -kCornerTolerance &&
              x[1] <= x[0] + kCornerTolerance && x[2] <= x[1] + kCornerTolerance))
            continue;
        AxisPoint& point = solutions->points[solutions->count++];
        for (int32_t step = 0; step < 3; ++step) {
            const int32_t a = tetrahedron.order[step];
            // x[step] is the fraction of the way along axis a: bounds 0.2 and 0.6 with x = 0.5
            // give 0.4. Indexing by step instead of a would swap axes in five of the six
            // tetrahedra.
            point[size_t(a)] = lower[a] + (upper[a] - lower[a]) * x[step];
        }
    }
}

int32_t SearchCubeCellsTetra(const CellTable& cells, const float* target, float* out,
                             uint32_t* start, std::span<uint32_t> visited) {
    // Scaled once here, because the records hold colours divided by 10; the search and the cell
    // solver must see the same scaled target.
    const std::array<float, 3> t = ScaledTarget(target);
    return SearchCellShells(
        cells, {TetrahedraRecord::kPositions, TetrahedraRecord::kRanges}, t.data(),
        [&](int32_t record, CellSolutions* solutions) {
            InvertCellSixTetrahedra(cells, record, t.data(), solutions);
        },
        out, start, visited, StartCellUpdate::InRangeOnly, kBoxFaceRounding);
}

int32_t CollectDistinctSolutions(kroobject* model, const float* target,
                                 std::vector<AxisPoint>* list, float capacity) {
    const CellTable cells = LinearCellTableOf(model);
    const std::array<float, 3> t = ScaledTarget(target);
    list->clear();
    int32_t total = 0;
    // Starts below any sum expected of the coordinates, so the first stored solution sets both
    // best and bestIndex.
    float best = -1.0f; // the largest device-value sum in the list
    size_t bestIndex = 0;
    CellSolutions found;
    for (int32_t record = 0; record < cells.records; ++record) {
        InvertCellSixTetrahedra(cells, record, t.data(), &found);
        for (int32_t q = 0; q < found.count; ++q) {
            const AxisPoint& s = found.points[q];
            bool distinct = true;
            for (const AxisPoint& listed : *list)
                if (SamePoint(listed, s)) {
                    distinct = false;
                    break;
                }
            if (!distinct) continue;
            // Counted before the capacity test, so the answer can exceed the size of the list.
            ++total;
            if (float(list->size()) < capacity) {
                // Tracking the largest sum while the list fills means a full list knows its entry
                // to evict without a scan.
                if (ValueSum(s) > best) {
                    best = ValueSum(s);
                    bestIndex = list->size();
                }
                list->push_back(s);
            } else if (!list->empty() && ValueSum(s) < best) {
                // A full list gives up its largest sum only to a smaller one.
                (*list)[bestIndex] = s;
                // The evicted entry was the largest, so the new largest must be searched for. With
                // two places holding sums 1.2 and 0.9, a solution of 1.0 replaces 1.2 and best
                // becomes 1.0; a later 1.1 is then turned away.
                best = ValueSum((*list)[0]);
                bestIndex = 0;
                for (size_t i = 1; i < list->size(); ++i)
                    if (ValueSum((*list)[i]) > best) {
                        best = ValueSum((*list)[i]);
                        bestIndex = i;
                    }
            }
        }
    }
    // The bound is written i + 1 < size because size() - 1 would wrap around for an empty list.
    for (size_t i = 0; i + 1 < list->size(); ++i)
        for (size_t k = i + 1; k < list->size(); ++k)
            if (ValueSum((*list)[k]) < ValueSum((*list)[i])) std::swap((*list)[i], (*list)[k]);
    return total;
}

int32_t CollectTetrahedraSolutions(const CellTable& cells, const DeviceModelRecord& axes,
                                   const float* scaledTarget, std::vector<AxisPoint>* solutions) {
    return CollectInDeviceRange(
        cells, axes,
        [&](int32_t record, CellSolutions* found) {
            InvertCellSixTetrahedra(cells, record, scaledTarget, found);
        },
        solutions);
}

int32_t ListTetrahedraSolutions(const CellTable& cells, const DeviceModelRecord& axes,
                                const float* target, std::vector<AxisPoint>* solutions) {
    const std::array<float, 3> t = ScaledTarget(target);
    int32_t count = 0;
    CellSolutions found;
    for (int32_t record = 0; record < cells.records; ++record) {
        InvertCellSixTetrahedra(cells, record, t.data(), &found);
        for (int32_t q = 0; q < found.count; ++q) {
            // Appends to whatever the caller's list already holds, while count covers this call
            // only. Duplicates from shared faces are kept.
            solutions->push_back(ToDeviceValues(cells, axes, found.points[q]));
            ++count;
        }
    }
    return count;
}

int32_t ListTetrahedraSolutionsForModel(kroobject* model, const float* target,
                                        std::vector<AxisPoint>* solutions) {
    const CellTable cells = LinearCellTableOf(model);
    // DeviceModelOf needs no null test here, since LinearCellTableOf has already raised an error
    // for a model without a record; keep that call first.
    return ListTetrahedraSolutions(cells, *DeviceModelOf(model), target, solutions);
}

} // namespace kro

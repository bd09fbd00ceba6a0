// The forward model: device values located in the grid, mapped to response coordinates, and the
// record of their cell in the cell Cube evaluated. Every gamut, separation and profile step
// calls it per grid point, so it reads the record and the Cube's tables directly.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/cube.h"
#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/cubes/devicemodels/curved_axis.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/device_model_point_vectors.h"
#include "kro311/objects/arrays/array_descriptor.h"

namespace kro {

namespace {

// Record channels of each kind and channel count (outputs j = 0..2 are L*/10, a*/10, b*/10).
constexpr int32_t kNeugebauer3Coefficients = Neugebauer3Record::kCoefficients; // 12 + 8j + k
constexpr int32_t kNeugebauer4Coefficients = Neugebauer4Record::kCoefficients; // 16 + 16j + k
constexpr int32_t kLinear3Ranges = Linear3Record::kPositions; // low 6 + 2a, high 7 + 2a
constexpr int32_t kLinear3Simplices = Linear3Record::kTetrahedra;
constexpr int32_t kLinear3SimplexSize = Linear3Record::kTetrahedronSize;
constexpr int32_t kLinear4Ranges = Linear4Record::kPositions; // low 8 + 2a, high 9 + 2a
constexpr int32_t kLinear4Corners = Linear4Record::kCorners;  // V(j, v) at 16 + 16j + v

// The record channels a kind reads, so that a Cube of fewer is refused before any is read.
int32_t RecordChannelsNeeded(uint32_t kind, uint32_t channels) {
    if (kind == kDeviceModelNeugebauer)
        return channels == 3 ? Neugebauer3Record::kCoefficientsEnd
                             : Neugebauer4Record::kCoefficientsEnd;
    return channels == 3 ? Linear3Record::kTetrahedraEnd : Linear4Record::kCornersEnd;
}

struct CellRecord {
    const ArrayDescriptor* table;
    int64_t at; // the record's element offset in every channel
    double operator[](int32_t entry) const {
        return static_cast<const float*>(table->channelPointers[entry])[at];
    }
    // The entries first .. first + count - 1 of the record as one run of floats, or null when
    // they are not next to each other (a planar table).
    const float* Run(int32_t first, int32_t count) const {
        const auto* start = static_cast<const float*>(table->channelPointers[first]);
        const auto* end = static_cast<const float*>(table->channelPointers[first + count - 1]);
        return end - start == count - 1 ? start + at : nullptr;
    }
};

// The cell Cube's record table and cell index, checked once for a model: the reads below trust
// what this checked.
struct CellTableView {
    const ArrayDescriptor* table;
    const uint32_t* index;
    int64_t indexWords;
    int64_t records;
    int64_t step; // element step of one record in every channel
};

CellTableView CheckedCellTable(const DeviceModelRecord& model, LibraryContext* context) {
    const CubeData* cube = static_cast<const CubeData*>(model.cube.lockedData);
    if (model.cubePresent != 1 || cube == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    const ArrayDescriptor& table = cube->stages[kCubeGrid].arrays;
    const ArrayDescriptor& index = cube->nodeRecords;
    if (table.sampleType != kArrayFloat || table.channelPointers == nullptr ||
        table.channels < RecordChannelsNeeded(model.kind, model.channels) ||
        index.channelPointers == nullptr || index.sampleType != kArrayUInt32)
        RaiseError(kKroErrorBadArgument, context);
    const int64_t step = (cube->stages[kCubeGrid].word & kCubePlanar) != 0 ? 1 : table.stride;
    return {&table, static_cast<const uint32_t*>(index.channelPointers[0]), index.samples,
            table.samples, step};
}

// The grid cell of the located cells, numbered with the first axis fastest.
inline int64_t CellNumber(const DeviceModelRecord& model, const int32_t* cells) {
    int64_t cell = 0;
    for (int32_t a = int32_t(model.channels) - 1; a >= 0; --a)
        cell = cell * model.gridCounts[a] + cells[a];
    return cell;
}

// The record's element offset of a cell; kKroErrorBadArgument for a cell or record the tables
// do not hold.
inline int64_t RecordOffset(const CellTableView& view, int64_t cell, LibraryContext* context) {
    if (cell >= view.indexWords) RaiseError(kKroErrorBadArgument, context);
    const uint32_t record = view.index[cell];
    if (int64_t{record} >= view.records) RaiseError(kKroErrorBadArgument, context);
    return int64_t{record} * view.step;
}

inline CellRecord FindCellRecord(const DeviceModelRecord& model, const int32_t* cells,
                                 LibraryContext* context) {
    const CellTableView view = CheckedCellTable(model, context);
    return {view.table, RecordOffset(view, CellNumber(model, cells), context)};
}

void EvaluateNeugebauer(const CellRecord& r, int32_t axes, const double* y, float* lab) {
    const int32_t base = axes == 3 ? kNeugebauer3Coefficients : kNeugebauer4Coefficients;
    const int32_t terms = 1 << axes;
    for (int32_t j = 0; j < 3; ++j) {
        double sum = 0.0;
        for (int32_t k = 0; k < terms; ++k) {
            double term = r[base + terms * j + k];
            for (int32_t a = 0; a < axes; ++a)
                if ((k & (1 << a)) != 0) term *= y[a];
            sum += term;
        }
        lab[j] = float(10.0 * sum);
    }
}

// The local coordinate of each axis inside the record's range.
void LocalCoordinates(const CellRecord& r, int32_t ranges, int32_t axes, const double* y, double* t,
                      LibraryContext* context) {
    for (int32_t a = 0; a < axes; ++a) {
        const double low = r[ranges + 2 * a];
        const double width = r[ranges + 2 * a + 1] - low;
        if (!(width > 0.0)) RaiseError(kKroErrorBadArgument, context);
        t[a] = (y[a] - low) / width;
    }
}

// The simplex of the order of t: its place in the lexicographic list of the six axis orders.
int32_t SimplexOf(const double* t) {
    if (t[0] > t[1]) return t[1] > t[2] ? 0 : (t[0] > t[2] ? 1 : 4);
    return t[2] > t[1] ? 5 : (t[2] > t[0] ? 3 : 2);
}

void EvaluateLinear3(const CellRecord& r, const double* y, float* lab, LibraryContext* context) {
    double t[3];
    LocalCoordinates(r, kLinear3Ranges, 3, y, t, context);
    const int32_t block = kLinear3Simplices + kLinear3SimplexSize * SimplexOf(t);
    for (int32_t j = 0; j < 3; ++j) {
        double sum = r[block + j];
        for (int32_t a = 0; a < 3; ++a)
            sum += r[block + 3 + 3 * j + a] * y[a];
        lab[j] = float(10.0 * sum);
    }
}

void EvaluateLinear4(const CellRecord& r, const double* y, float* lab, LibraryContext* context) {
    double t[4];
    LocalCoordinates(r, kLinear4Ranges, 4, y, t, context);
    int32_t order[4] = {0, 1, 2, 3}; // axes by descending t; ties keep axis order
    for (int32_t i = 1; i < 4; ++i)
        for (int32_t k = i; k > 0 && t[order[k]] > t[order[k - 1]]; --k)
            std::swap(order[k], order[k - 1]);
    for (int32_t j = 0; j < 3; ++j) {
        int32_t corner = 0;
        double sum = r[kLinear4Corners + 16 * j];
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t next = corner + (1 << order[i]);
            sum += (r[kLinear4Corners + 16 * j + next] - r[kLinear4Corners + 16 * j + corner]) *
                   t[order[i]];
            corner = next;
        }
        lab[j] = float(10.0 * sum);
    }
}

// The fast form. Every operation of the plain form happens here too, on the same values and in
// the same order, so the results are the same to the bit; what goes is the per-call generality:
// the cell of a value is found from a guess on evenly spread levels and a step or two instead
// of a scan, and the Neugebauer terms are formed two at a time, unrolled per channel count.

// The cell LocateOnLevels answers, found from where x would lie on evenly spread levels and
// corrected by stepping to the first level not below x (the levels rise, so that level is the
// one the plain scan stops at). The levels and x are floats, so comparing them as floats
// decides as the plain scan's doubles do; the guess only saves steps, its rounding is harmless.
// `level(k)` reads level k of the axis.
template <class Level>
[[gnu::always_inline]] inline int32_t LocateFromGuess(const Level& level, uint32_t cells, float x) {
    const auto n = int32_t(cells);
    const float first = level(0);
    const float last = level(n);
    if (!(x > first)) return 0;
    if (!(x < last)) return n - 1;
    // Levels from 0 to 1 are the usual grid: their guess needs no division.
    const float span = last - first;
    float fraction = x - first;
    if (span != 1.0f) fraction /= span;
    int32_t k = int32_t(fraction * float(n)) + 1;
    if (k > n) k = n;
    while (k > 1 && !(level(k - 1) < x))
        --k;
    while (level(k) < x)
        ++k;
    return k - 1;
}

// MapOnAxis with the end cells' lines extended.
double MapFast(const AxisLines& lines, int32_t axis, uint32_t cells, float device, bool mapped,
               int32_t* cell) {
    const auto level = [&](int32_t k) { return DeviceTableAt(*lines.levels, k, axis); };
    *cell = LocateFromGuess(level, cells, device);
    const double x = device;
    if (!mapped) return x;
    if (lines.curved != nullptr) return CurvedAxisCoordinate(*lines.curved, axis, *cell, x);
    return double(DeviceTableAt(*lines.slopes, *cell, axis)) * x +
           double(DeviceTableAt(*lines.offsets, *cell, axis));
}

// The box polynomial of each output with its terms in the plain order: term k is its
// coefficient times y(a) for the bits a of k, ascending, and the terms are summed from k = 0.
// Terms 2p and 2p + 1 share every bit but bit 0, so they are formed as a pair, the even one
// multiplied by 1.0 where the odd one takes y(0): a product with 1.0 is exact, so each term is
// the plain one to the bit. The record's coefficients are read as one run of floats.
// The three outputs' sums run side by side (each still from k = 0 upwards), so that their
// additions overlap instead of waiting on one another.
template <int32_t Axes>
[[gnu::always_inline]] inline void NeugebauerPairs(const float* coefficients, const double* y,
                                                   float* lab) {
    constexpr int32_t kTerms = 1 << Axes;
    const __m128d first = _mm_set_pd(y[0], 1.0);
    __m128d factors[4];
    for (int32_t a = 1; a < Axes; ++a)
        factors[a] = _mm_set1_pd(y[a]);
    double sums[3] = {0.0, 0.0, 0.0};
#pragma GCC unroll 8
    for (int32_t k = 0; k < kTerms; k += 2) {
#pragma GCC unroll 3
        for (int32_t j = 0; j < 3; ++j) {
            double two = 0.0; // the floats k and k + 1 of output j, as eight bytes
            std::memcpy(&two, coefficients + kTerms * j + k, sizeof two);
            const __m128 stored = _mm_castpd_ps(_mm_set_sd(two));
            __m128d term = _mm_mul_pd(_mm_cvtps_pd(stored), first);
#pragma GCC unroll 4
            for (int32_t a = 1; a < Axes; ++a)
                if ((k & (1 << a)) != 0) term = _mm_mul_pd(term, factors[a]);
            sums[j] += _mm_cvtsd_f64(term);
            sums[j] += _mm_cvtsd_f64(_mm_unpackhi_pd(term, term));
        }
    }
    for (int32_t j = 0; j < 3; ++j)
        lab[j] = float(10.0 * sums[j]);
}

template <int32_t Axes> void NeugebauerFast(const CellRecord& r, const double* y, float* lab) {
    constexpr int32_t kBase = Axes == 3 ? kNeugebauer3Coefficients : kNeugebauer4Coefficients;
    const float* run = r.Run(kBase, 3 << Axes);
    if (run == nullptr) return EvaluateNeugebauer(r, Axes, y, lab);
    const DeviceModelPointVectorKernels& kernels = DeviceModelPointVectors().Selected();
    const NeugebauerPointSums sums = Axes == 3 ? kernels.neugebauer3 : kernels.neugebauer4;
    if (sums == nullptr) return NeugebauerPairs<Axes>(run, y, lab);
    PendingPoint point{{y[0], y[1], y[2], Axes == 4 ? y[3] : 0.0}, {}, run - kBase, nullptr};
    sums(&point, 1, lab);
}

// The linear kinds read their record through one pointer when its entries lie next to each
// other (an interleaved table): the plain form's CellRecord loads a channel's pointer for every
// entry. The local coordinates, the simplex and the sums are the plain form's, term by term.
template <int32_t Axes> struct LinearLayout;
template <> struct LinearLayout<3> {
    static constexpr int32_t kRanges = kLinear3Ranges;
    static constexpr int32_t kEnd = Linear3Record::kTetrahedraEnd;
};
template <> struct LinearLayout<4> {
    static constexpr int32_t kRanges = kLinear4Ranges;
    static constexpr int32_t kEnd = Linear4Record::kCornersEnd;
};

// The local coordinates on an interleaved record (entry e at record[e]).
template <int32_t Axes>
void RecordLocalCoordinates(const float* record, const double* y, double* t,
                            LibraryContext* context) {
    constexpr int32_t kRanges = LinearLayout<Axes>::kRanges;
    for (int32_t a = 0; a < Axes; ++a) {
        const double low = record[kRanges + 2 * a];
        const double width = double(record[kRanges + 2 * a + 1]) - low;
        if (!(width > 0.0)) RaiseError(kKroErrorBadArgument, context);
        t[a] = (y[a] - low) / width;
    }
}

// The three-channel record's tetrahedron holding local coordinates t.
// SimplexOf without branches: the same five comparisons decide, combined arithmetically, so
// that scattered points do not pay a mispredicted branch each (ties and NaN included, the
// answer is SimplexOf's).
inline int32_t SimplexOfWithoutBranches(const double* t) {
    const int32_t first = t[0] > t[1], secondAbove = t[1] > t[2], firstAbove = t[0] > t[2];
    const int32_t thirdAboveSecond = t[2] > t[1], thirdAboveFirst = t[2] > t[0];
    const int32_t whenFirst = (1 - secondAbove) * (4 - 3 * firstAbove);
    const int32_t otherwise = thirdAboveSecond * 5 + (1 - thirdAboveSecond) * (2 + thirdAboveFirst);
    return first * whenFirst + (1 - first) * otherwise;
}

inline const float* Linear3Block(const float* record, const double* t) {
    return record + kLinear3Simplices + kLinear3SimplexSize * SimplexOfWithoutBranches(t);
}

[[gnu::always_inline]] inline void Linear3Sums(const float* block, const double* y, float* lab) {
    for (int32_t j = 0; j < 3; ++j) {
        double sum = block[j];
        for (int32_t a = 0; a < 3; ++a)
            sum += double(block[3 + 3 * j + a]) * y[a];
        lab[j] = float(10.0 * sum);
    }
}

[[gnu::always_inline]] inline void Linear4Sums(const float* record, const double* t, float* lab) {
    int32_t order[4] = {0, 1, 2, 3}; // axes by descending t; ties keep axis order
    for (int32_t i = 1; i < 4; ++i)
        for (int32_t k = i; k > 0 && t[order[k]] > t[order[k - 1]]; --k)
            std::swap(order[k], order[k - 1]);
    for (int32_t j = 0; j < 3; ++j) {
        const float* corners = record + kLinear4Corners + 16 * j;
        int32_t corner = 0;
        double sum = corners[0];
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t next = corner + (1 << order[i]);
            sum += (double(corners[next]) - double(corners[corner])) * t[order[i]];
            corner = next;
        }
        lab[j] = float(10.0 * sum);
    }
}

template <int32_t Axes>
void LinearFast(const CellRecord& r, const double* y, float* lab, LibraryContext* context) {
    using Layout = LinearLayout<Axes>;
    const float* run = r.Run(Layout::kRanges, Layout::kEnd - Layout::kRanges);
    if (run == nullptr) {
        Axes == 3 ? EvaluateLinear3(r, y, lab, context) : EvaluateLinear4(r, y, lab, context);
        return;
    }
    const float* record = run - Layout::kRanges; // entry e at record[e]
    double t[Axes];
    RecordLocalCoordinates<Axes>(record, y, t, context);
    if constexpr (Axes == 3)
        Linear3Sums(Linear3Block(record, t), y, lab);
    else
        Linear4Sums(record, t, lab);
}

// Both forms: the record's checks, the located cells and response coordinates, the cell record
// and its kind's evaluation. `Fast` takes the fast form's location and Neugebauer terms.
// The model's record, or null for a kind or channel count that evaluation leaves alone;
// kKroErrorNoDataBlock for an empty handle.
const DeviceModelRecord* EvaluatedRecord(kroobject* model) {
    const DeviceModelRecord* record = DeviceModelOf(model);
    if (record == nullptr) RaiseError(kKroErrorNoDataBlock, model->context);
    if ((record->kind != kDeviceModelNeugebauer && record->kind != kDeviceModelLinear) ||
        (record->channels != 3 && record->channels != 4))
        return nullptr;
    return record;
}

template <bool Fast> void EvaluateModel(kroobject* model, const float* device, float* lab) {
    LibraryContext* context = model->context;
    const DeviceModelRecord* record = EvaluatedRecord(model);
    if (record == nullptr) return;
    const auto axes = int32_t(record->channels);
    const AxisLines lines = ForwardLines(*record);
    const bool mapped = AxesLinearised(*record);
    int32_t cells[4];
    double y[4];
    for (int32_t a = 0; a < axes; ++a)
        y[a] = Fast ? MapFast(lines, a, record->gridCounts[a], device[a], mapped, &cells[a])
                    : MapOnAxis(lines, a, record->gridCounts[a], device[a], mapped,
                                LevelEnds::ExtendEndCell, &cells[a]);
    const CellRecord cell = FindCellRecord(*record, cells, context);
    if (record->kind == kDeviceModelNeugebauer) {
        if constexpr (Fast)
            axes == 3 ? NeugebauerFast<3>(cell, y, lab) : NeugebauerFast<4>(cell, y, lab);
        else
            EvaluateNeugebauer(cell, axes, y, lab);
    } else if constexpr (Fast) {
        axes == 3 ? LinearFast<3>(cell, y, lab, context) : LinearFast<4>(cell, y, lab, context);
    } else if (axes == 3) {
        EvaluateLinear3(cell, y, lab, context);
    } else {
        EvaluateLinear4(cell, y, lab, context);
    }
}

// Many points of one model. The model's checks and its axes' tables are read once; the points
// go in blocks whose cells, records and sums are taken pass by pass, so that the memory reads of
// a block's points overlap: the records of a large model lie far apart, and each point's is
// most often a cache miss. Every point's values and operations are the fast form's above.

constexpr int64_t kEvaluationBlock = 16; // points whose records are fetched together

// One axis's levels and lines, side by side.
struct AxisTables {
    std::vector<float> levels, slopes, offsets;
    std::vector<float> knots, along, tangents; // a curved axis's ramp knots
    uint32_t cells = 0;
};

AxisTables CopyAxisTables(const DeviceModelRecord& record, int32_t axis, bool mapped) {
    AxisTables tables;
    tables.cells = record.gridCounts[axis];
    // Sized once: the surface fits evaluate many small batches, and every batch copies.
    tables.levels.reserve(size_t(tables.cells) + 1);
    if (mapped) {
        tables.slopes.reserve(tables.cells);
        tables.offsets.reserve(tables.cells);
    }
    if (record.linearised == kAxesCurved) {
        const uint32_t knots = record.rampKnotCounts[axis];
        tables.knots.reserve(knots);
        tables.along.reserve(knots);
        tables.tangents.reserve(knots);
        for (uint32_t k = 0; k < knots; ++k) {
            tables.knots.push_back(DeviceTableAt(record.rampKnots, int32_t(k), axis));
            tables.along.push_back(DeviceTableAt(record.rampAlong, int32_t(k), axis));
            tables.tangents.push_back(DeviceTableAt(record.rampTangents, int32_t(k), axis));
        }
    }
    for (int32_t k = 0; k <= int32_t(tables.cells); ++k)
        tables.levels.push_back(DeviceTableAt(record.levels, k, axis));
    for (int32_t c = 0; mapped && c < int32_t(tables.cells); ++c) {
        tables.slopes.push_back(DeviceTableAt(record.slopes, c, axis));
        tables.offsets.push_back(DeviceTableAt(record.offsets, c, axis));
    }
    return tables;
}

// MapFast on the copied tables.
[[gnu::always_inline]] inline double MapCopied(const AxisTables& axis, float device, bool mapped,
                                               int32_t* cell) {
    const float* levels = axis.levels.data();
    *cell = LocateFromGuess([levels](int32_t k) { return levels[k]; }, axis.cells, device);
    const double x = device;
    if (!mapped) return x;
    if (axis.knots.size() >= 2) {
        const auto read = [](const std::vector<float>& table) {
            return [values = table.data()](int32_t k) { return values[k]; };
        };
        using Read = decltype(read(axis.knots));
        const RampKnots<Read, Read, Read> knots{read(axis.knots), read(axis.along),
                                                read(axis.tangents), int32_t(axis.knots.size())};
        return CurvedCoordinate(knots, levels[*cell], levels[*cell + 1], x);
    }
    return double(axis.slopes[size_t(*cell)]) * x + double(axis.offsets[size_t(*cell)]);
}

// Asks for the cache lines of entries first .. end - 1 of a record.
inline void FetchEntries(const float* record, int32_t first, int32_t end) {
    for (int32_t e = first; e < end; e += 16)
        __builtin_prefetch(record + e);
    __builtin_prefetch(record + end - 1);
}

// What a kind reads of a record: the entries that must lie next to each other, the ones fetched
// with the record, and the pass between the fetch and the sums (the linear kinds' local
// coordinates, which choose the tetrahedron that a three-channel record fetches next).
template <int32_t Axes> struct NeugebauerPoints {
    static constexpr int32_t kFirst =
        Axes == 3 ? kNeugebauer3Coefficients : kNeugebauer4Coefficients;
    static constexpr int32_t kEnd = kFirst + (3 << Axes);
    static constexpr int32_t kFetchEnd = kEnd;
    static constexpr bool kLocates = false;
    static void Locate(PendingPoint&, LibraryContext*) {}
    static void Finish(const PendingPoint& point, float* lab) {
        NeugebauerPairs<Axes>(point.record + kFirst, point.y, lab);
    }
    static NeugebauerPointSums VectorSums(const DeviceModelPointVectorKernels& kernels) {
        return Axes == 3 ? kernels.neugebauer3 : kernels.neugebauer4;
    }
};

template <int32_t Axes> struct LinearPoints {
    static constexpr int32_t kFirst = LinearLayout<Axes>::kRanges;
    static constexpr int32_t kEnd = LinearLayout<Axes>::kEnd;
    static constexpr int32_t kFetchEnd = Axes == 3 ? kFirst + 2 * Axes : kEnd;
    static constexpr bool kLocates = true;
    static void Locate(PendingPoint& point, LibraryContext* context) {
        RecordLocalCoordinates<Axes>(point.record, point.y, point.t, context);
        if constexpr (Axes == 3) {
            point.block = Linear3Block(point.record, point.t);
            FetchEntries(point.block, 0, 3 + 9);
        }
    }
    static void Finish(const PendingPoint& point, float* lab) {
        if constexpr (Axes == 3)
            Linear3Sums(point.block, point.y, lab);
        else
            Linear4Sums(point.record, point.t, lab);
    }
    static NeugebauerPointSums VectorSums(const DeviceModelPointVectorKernels&) { return nullptr; }
};

// A block of points on its way through the passes.
struct PointBlock {
    PendingPoint points[kEvaluationBlock];
    int64_t cells[kEvaluationBlock];
    int64_t start = 0;
    int32_t count = 0;
};

// The passes of a block run as a pipeline: while block b is summed, block b + 1 takes its
// local coordinates, block b + 2 its records and block b + 3 its cells, so that every fetch is
// asked for a pass before its values are read.
constexpr int64_t kPipelineBlocks = 4;

template <class Kind, int32_t Axes>
void EvaluateInBlocks(const DeviceModelRecord& model, const CellTableView& view,
                      const float* records, std::span<const AxisTables> axes,
                      std::span<const float> device, std::span<float> lab,
                      LibraryContext* context) {
    const bool mapped = AxesLinearised(model);
    const auto count = int64_t(device.size() / Axes);
    const int64_t blocks = (count + kEvaluationBlock - 1) / kEvaluationBlock;
    PointBlock ring[kPipelineBlocks];
    const auto cellsOf = [&](PointBlock& block, int64_t number) {
        block.start = number * kEvaluationBlock;
        block.count = int32_t(std::min(kEvaluationBlock, count - block.start));
        for (int32_t i = 0; i < block.count; ++i) {
            const float* point = &device[size_t(block.start + i) * Axes];
            int32_t cells[4];
            for (int32_t a = 0; a < Axes; ++a)
                block.points[i].y[a] = MapCopied(axes[size_t(a)], point[a], mapped, &cells[a]);
            block.cells[i] = CellNumber(model, cells);
            if (block.cells[i] < view.indexWords) __builtin_prefetch(view.index + block.cells[i]);
        }
    };
    const auto recordsOf = [&](PointBlock& block) {
        for (int32_t i = 0; i < block.count; ++i) {
            block.points[i].record = records + RecordOffset(view, block.cells[i], context);
            FetchEntries(block.points[i].record, Kind::kFirst, Kind::kFetchEnd);
        }
    };
    const auto locate = [&](PointBlock& block) {
        if constexpr (Kind::kLocates)
            for (int32_t i = 0; i < block.count; ++i)
                Kind::Locate(block.points[i], context);
    };
    const NeugebauerPointSums vectorSums = Kind::VectorSums(DeviceModelPointVectors().Selected());
    const auto finish = [&](const PointBlock& block) {
        float* out = &lab[size_t(block.start) * 3];
        if (vectorSums != nullptr) return vectorSums(block.points, block.count, out);
        for (int32_t i = 0; i < block.count; ++i)
            Kind::Finish(block.points[i], out + 3 * i);
    };
    for (int64_t b = 0; b < blocks + kPipelineBlocks - 1; ++b) {
        if (b < blocks) cellsOf(ring[b % kPipelineBlocks], b);
        if (b >= 1 && b - 1 < blocks) recordsOf(ring[(b - 1) % kPipelineBlocks]);
        if (b >= 2 && b - 2 < blocks) locate(ring[(b - 2) % kPipelineBlocks]);
        if (b >= 3 && b - 3 < blocks) finish(ring[(b - 3) % kPipelineBlocks]);
    }
}

// The record table's entries `first` .. `end` - 1 lie next to each other in every record: the
// record as one pointer (entry e at [e]), or null.
const float* InterleavedRecords(const ArrayDescriptor& table, int32_t first, int32_t end) {
    const CellRecord probe{&table, 0};
    const float* run = probe.Run(first, end - first);
    return run == nullptr ? nullptr : run - first;
}

template <class Kind, int32_t Axes>
bool EvaluateKindPoints(const DeviceModelRecord& model, std::span<const float> device,
                        std::span<float> lab, LibraryContext* context) {
    const CellTableView view = CheckedCellTable(model, context);
    const float* records = InterleavedRecords(*view.table, Kind::kFirst, Kind::kEnd);
    if (records == nullptr) return false;
    std::array<AxisTables, Axes> axes;
    const bool mapped = AxesLinearised(model);
    for (int32_t a = 0; a < Axes; ++a)
        axes[size_t(a)] = CopyAxisTables(model, a, mapped);
    EvaluateInBlocks<Kind, Axes>(model, view, records, axes, device, lab, context);
    return true;
}

} // namespace

void EvaluateDeviceModel(kroobject* model, const float* device, float* lab) {
    EvaluateModel<true>(model, device, lab);
}

void EvaluateDeviceModelPlain(kroobject* model, const float* device, float* lab) {
    EvaluateModel<false>(model, device, lab);
}

void EvaluateDeviceModelPoints(kroobject* model, std::span<const float> device,
                               std::span<float> lab) {
    LibraryContext* context = model->context;
    const DeviceModelRecord* record = EvaluatedRecord(model);
    if (record == nullptr) return;
    const size_t channels = record->channels;
    const size_t count = device.size() / channels;
    if (device.size() % channels != 0 || lab.size() < 3 * count)
        RaiseError(kKroErrorBadArgument, context);
    const bool neugebauer = record->kind == kDeviceModelNeugebauer;
    bool done = false;
    if (channels == 3)
        done = neugebauer
                   ? EvaluateKindPoints<NeugebauerPoints<3>, 3>(*record, device, lab, context)
                   : EvaluateKindPoints<LinearPoints<3>, 3>(*record, device, lab, context);
    else
        done = neugebauer
                   ? EvaluateKindPoints<NeugebauerPoints<4>, 4>(*record, device, lab, context)
                   : EvaluateKindPoints<LinearPoints<4>, 4>(*record, device, lab, context);
    // A planar record table: the records' entries lie apart, one point after the other.
    for (size_t i = 0; !done && i < count; ++i)
        EvaluateModel<true>(model, &device[i * channels], &lab[i * 3]);
}

} // namespace kro

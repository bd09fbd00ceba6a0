// Cell records of a DeviceModel: the record Cubes (LutType 10240) that hold one float record per
// box of the measured grid and a cell index naming the record of every grid cell, their entry
// layouts, and the fillers of the model's cell Cube. Evaluation, the face Cubes and the
// inversions read the records through the names below, so every layout is stated once, here.
#ifndef KRO311_CUBES_DEVICEMODELS_CELL_RECORDS_H
#define KRO311_CUBES_DEVICEMODELS_CELL_RECORDS_H

#include <cstdint>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/devicemodels/box_partition.h"
#include "kro311/cubes/devicemodels/device_model.h"

namespace kro {

// The LutType of a record container: the grid stage holds records, not nodes.
constexpr int32_t kCellRecordLutType = 10240;

// Neugebauer kind, three channels (151 entries): level numbers lo, hi per axis; their positions;
// the box polynomial's coefficients in axis coordinates at 12 + 8c + k (bit a of k = axis a);
// the elimination parts; the corner colours at 121 + 8c + k; the smallest and largest corner
// colour of channel c at 145 + 2c and 146 + 2c.
struct Neugebauer3Record {
    static constexpr int32_t kLevels = 0;
    static constexpr int32_t kPositions = 6;
    static constexpr int32_t kCoefficients = 12;
    static constexpr int32_t kCoefficientsEnd = kCoefficients + 3 * 8;
    static constexpr int32_t kElimination = 36;
    static constexpr int32_t kCorners = 121;
    static constexpr int32_t kRanges = 145;
    static constexpr int32_t kEntries = 151;
};
// Neugebauer kind, four channels (118 entries).
struct Neugebauer4Record {
    static constexpr int32_t kLevels = 0;
    static constexpr int32_t kPositions = 8;
    static constexpr int32_t kCoefficients = 16; // 16 + 16c + k
    static constexpr int32_t kCoefficientsEnd = kCoefficients + 3 * 16;
    static constexpr int32_t kCorners = 64; // 64 + 16c + k
    static constexpr int32_t kRanges = 112;
    static constexpr int32_t kEntries = 118;
};
// Linear kind, three channels (168 entries): six tetrahedra of 21 entries from 12: constant terms
// (+0..2), slopes S[j][a] (+3 + 3j + a) and the inverse of S (+12..20), each row by row.
struct Linear3Record {
    static constexpr int32_t kLevels = 0;
    static constexpr int32_t kPositions = 6;
    static constexpr int32_t kTetrahedra = 12;
    static constexpr int32_t kTetrahedronSize = 21;
    static constexpr int32_t kTetrahedraEnd = kTetrahedra + 6 * kTetrahedronSize;
    static constexpr int32_t kSlopes = 3;
    static constexpr int32_t kInverse = 12;
    static constexpr int32_t kCorners = 138; // 138 + 8c + k
    static constexpr int32_t kRanges = 162;
    static constexpr int32_t kEntries = 168;
};
// Linear kind, four channels (70 entries).
struct Linear4Record {
    static constexpr int32_t kLevels = 0;
    static constexpr int32_t kPositions = 8;
    static constexpr int32_t kCorners = 16; // 16 + 16c + k
    static constexpr int32_t kCornersEnd = kCorners + 3 * 16;
    static constexpr int32_t kRanges = 64;
    static constexpr int32_t kEntries = 70;
};
// Each run ends where the next field begins.
static_assert(Neugebauer3Record::kCoefficientsEnd == Neugebauer3Record::kElimination);
static_assert(Neugebauer4Record::kCoefficientsEnd == Neugebauer4Record::kCorners);
static_assert(Linear3Record::kTetrahedraEnd == Linear3Record::kCorners);
static_assert(Linear4Record::kCornersEnd == Linear4Record::kRanges);

// A Neugebauer two-axis face (24 entries): levels and positions of the free axes b0, b1; the
// bilinear coefficients of channel c at 8 + 4c + k (bit 0 = b0, bit 1 = b1); L*/10 at the four
// face corners.
struct NeugebauerFaceRecord {
    static constexpr int32_t kLevels = 0;
    static constexpr int32_t kPositions = 4;
    static constexpr int32_t kCoefficients = 8;
    static constexpr int32_t kLightness = 20;
    static constexpr int32_t kEntries = 24;
};
// A linear two-axis face (38 entries): levels, positions, two triangles of nine entries (the
// constant terms of the three channels, then the slopes of channel j along b0 and b1 at 3 + 2j
// and 4 + 2j), the four corner colours of channel c at 26 + 4c + m.
struct LinearFaceRecord {
    static constexpr int32_t kLevels = 0;
    static constexpr int32_t kPositions = 4;
    static constexpr int32_t kTriangles = 8;
    static constexpr int32_t kTriangleSize = 9;
    static constexpr int32_t kCorners = 26;
    static constexpr int32_t kEntries = 38;
};
// A linear three-axis facet of a four-channel model (42 entries).
struct LinearFacetRecord {
    static constexpr int32_t kLevels = 0;
    static constexpr int32_t kPositions = 6;
    static constexpr int32_t kCorners = 12; // 12 + 8c + w
    static constexpr int32_t kRanges = 36;
    static constexpr int32_t kEntries = 42;
};

// The elimination parts of a three-axis record (entries 36..120): the coefficients, split by
// their dependence on the target, of the polynomial in u whose roots are the points where the
// box polynomial meets a target colour, and of the rational forms of v and w at such a root.
constexpr int32_t kEliminationParts = 85;

// The box polynomial coefficients of a three-axis record, channel by channel (bit a of k = axis
// a), in, and the elimination parts out. Single precision throughout.
void ComputeEliminationParts(const float (&coefficients)[3][8], float (&parts)[kEliminationParts]);

// The records and cell index of a record Cube as fillers and readers see them.
class DeferredEliminationParts;

struct CellTable {
    void** entries; // channel pointer e: entry e of every record
    int64_t step;   // element step of one record
    int32_t width;  // entries per record
    int32_t records;
    uint32_t* index;
    int64_t cells; // index words
    int32_t axes;
    int32_t sides[4]; // cells per axis
    const float* minima;
    const float* maxima;
    // Three-axis records whose elimination parts are made when a reader first needs them (see
    // DeferredEliminationParts); null when every record holds its parts.
    const DeferredEliminationParts* deferred = nullptr;

    float& At(int32_t entry, int32_t record) const {
        return static_cast<float*>(entries[entry])[record * step];
    }
};

// The tables of a record Cube. kKroErrorNoDataBlock for an empty handle; kKroErrorBadArgument
// unless it is a record container of `axes` axes whose records have at least `width` entries and
// whose index has a word for every cell.
CellTable CellTableOf(kroobject* cube, int32_t axes, int32_t width, LibraryContext* context);

// The elimination parts of a table of three-axis Neugebauer records, each made from the record's
// own coefficients when a reader first asks for it: a cut of a model's cells lists every cell of
// its layer, and the searches over it invert few of them (a printer build cuts some 600 layers
// of hundreds of cells). The parts made are the ones the record's builder would have written.
// One table's readers at a time; Reset before the table's records are read again.
class DeferredEliminationParts {
  public:
    void Reset(int32_t records) { made_.assign(size_t(records > 0 ? records : 0), 0); }
    // Writes the record's parts unless they are written already.
    void Complete(const CellTable& cells, int32_t record) const;

  private:
    mutable std::vector<uint8_t> made_;
};
// The parts of `record` in a table of three-axis Neugebauer records, made first where deferred.
inline void CompleteEliminationParts(const CellTable& cells, int32_t record) {
    if (cells.deferred != nullptr) cells.deferred->Complete(cells, record);
}

// Creates a record Cube of `records` records of `width` entries over `sides` cells per axis,
// parented by the library handle.
void CreateRecordCube(kroobject* library, kroobject* cube, int32_t axes, int32_t width,
                      const int32_t* sides, int32_t records, const float* minima,
                      const float* maxima);

// Names `record` in the index for every cell c with lo <= c < hi on each axis, counted in the
// table's own cells; cells outside [0, sides) are skipped.
void MarkCells(const CellTable& table, const int32_t* lo, const int32_t* hi, uint32_t record);

// The smallest and largest of `count` corner colours: a later corner not above the smallest
// (not below the largest) takes its place.
void CornerRange(const float* corners, int32_t count, float* smallest, float* largest);

// Writes a box's level numbers (as floats) and positions, lo and hi per axis, from the entries
// `levelsAt` and `positionsAt`, and answers the positions. kKroErrorBadArgument for a box whose
// two positions on an axis are not increasing.
void WriteBoxBounds(const CellTable& table, int32_t record, const NodeGrid& grid,
                    const GridBox& box, int32_t levelsAt, int32_t positionsAt, float* low,
                    float* high, LibraryContext* context);
// Colour channel c of the box's 2^axes corners, in corner order, into `corners` and into the
// record at cornersAt + 2^axes c + k, with their range at rangesAt + 2c and rangesAt + 2c + 1.
void StoreBoxCorners(const CellTable& table, int32_t record, const NodeGrid& grid,
                     const GridBox& box, int32_t channel, int32_t cornersAt, int32_t rangesAt,
                     float* corners);

// The box walk of the model's measured grid, checked against the cell Cube: kKroErrorBadArgument
// when the boxes found are not exactly as many as the Cube's records.
NodeGrid CheckedNodeGrid(kroobject* measured, const DeviceModelRecord& model,
                         const CellTable& table, LibraryContext* context);

// What every visitor that fills a cell Cube holds: the grid, the Cube's tables, the context and
// the number of the record the next box gets.
struct CellFillerBase {
    const NodeGrid& grid;
    const CellTable& table;
    LibraryContext* context;
    int32_t record = 0;
    void Span(int32_t, const GridBox&) {}
};

// The walk every filler of the model's cell Cube runs: cubePresent set, the Cube and the grid
// checked, then the visitor (built from the grid, the table and the context) over every box in
// walk order.
template <class Filler>
void FillModelCellRecords(DeviceModelRecord* model, kroobject* measured, int32_t axes,
                          int32_t width, LibraryContext* context) {
    if (model->channels != uint32_t(axes)) RaiseError(kKroErrorBadArgument, context);
    model->cubePresent = 1;
    const CellTable table = CellTableOf(&model->cube, axes, width, context);
    const NodeGrid grid = CheckedNodeGrid(measured, *model, table, context);
    Filler filler{{grid, table, context}};
    WalkBoxPartition(grid, grid.axes, GridBox{}, filler);
}

// Fill the model's cell Cube from the conditioned measured grid, one record per box in walk
// order, and its cell index; each sets cubePresent first. kKroErrorBadArgument for a Cube or
// grid that does not fit the model, or a box of zero width.
void FillNeugebauerCellRecords3(DeviceModelRecord* model, kroobject* measured,
                                LibraryContext* context);
void FillNeugebauerCellRecords4(DeviceModelRecord* model, kroobject* measured,
                                LibraryContext* context);
void FillLinearCellCube3(DeviceModelRecord* model, kroobject* measured, LibraryContext* context);
void FillLinearCellCube4(DeviceModelRecord* model, kroobject* measured, LibraryContext* context);

} // namespace kro

#endif

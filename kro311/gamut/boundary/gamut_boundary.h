// GamutBoundary: the gamut of a device or colour space as lightness slices, each outlined by
// closed a*b* contours of points. Points and their links live in chunked tables that only grow;
// builders append through the set slot or write straight into the tables through the addresses
// the get slot hands out (the fast path). The record is declared here because the geometry, the
// raster tracer and the builders above read it directly. The class has no file form.
//
// References between records are entry numbers, not addresses: entry n of the point table and
// entry n of the link table belong together (chunk n / 1024, place n % 1024), and a link record
// is three words {n, previous link, next link} with kNoLink for none. The first word of every
// link record is written when its chunk is laid out, so a fast-path writer reads its own entry
// number there and sets only previous and next (the following record of a chunk is n + 1).
#ifndef KRO311_GAMUT_BOUNDARY_GAMUT_BOUNDARY_H
#define KRO311_GAMUT_BOUNDARY_GAMUT_BOUNDARY_H

#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kGamutBoundaryTypeId = class_id::kGamutBoundary;

// Keys (none has a keyword name).
constexpr uint32_t kGamutContourCountKey = 0x1a010a1;
constexpr uint32_t kGamutContourPointCountKey = 0x1a020a1;
constexpr uint32_t kGamutKindKey = 0x1a030a1;
constexpr uint32_t kGamutPointDimensionKey = 0x1a040a1;
constexpr uint32_t kGamutContourSliceKey = 0x1a050a1;
constexpr uint32_t kGamutCurrentContourKey = 0x1a060a1;
constexpr uint32_t kGamutContourPointKey = 0x1a07141;
constexpr uint32_t kGamutJoinContoursKey = 0x1a080a2;
constexpr uint32_t kGamutReverseContourKey = 0x1a090a1;
constexpr uint32_t kGamutPackContoursKey = 0x1a0a0a0;
constexpr uint32_t kGamutFirstPointCoordsKey = 0x1a0b141;
constexpr uint32_t kGamutLastPointCoordsKey = 0x1a0c141;
constexpr uint32_t kGamutContourFlagsKey = 0x1a0d0a1;
constexpr uint32_t kGamutContourClosureKey = 0x1a0e0a1;
constexpr uint32_t kGamutNewContourKey = 0x1a0f0a1;
constexpr uint32_t kGamutDeleteContourPointKey = 0x1a100a1;
constexpr uint32_t kGamutPointIndexKey = 0x1a110a1;
constexpr uint32_t kGamutPointSampleTypeKey = 0x1a120a1;
constexpr uint32_t kGamutSliceCountKey = 0x1a130a1;
constexpr uint32_t kGamutSliceLevelsKey = 0x1a14141;
constexpr uint32_t kGamutLastContourRecordsKey = 0x1a150a2;
constexpr uint32_t kGamutNextPointEntryKey = 0x1a160a2;
constexpr uint32_t kGamutPointsUsedAddressKey = 0x1a17081;
constexpr uint32_t kGamutPointChunkCapacityKey = 0x1a18081;
constexpr uint32_t kGamutReservePointChunkKey = 0x1a190a1;
constexpr uint32_t kGamutLastContourEndsKey = 0x1a1a0a1;
constexpr uint32_t kGamutNextLinkRecordKey = 0x1a1b0a1;
constexpr uint32_t kGamutContourRecordsKey = 0x1a1c0a2;
constexpr uint32_t kGamutReservedPointEntryKey = 0x1a1d0a2;
constexpr uint32_t kGamutContourEndsKey = 0x1a1e0a1;
constexpr uint32_t kGamutReservedLinkRecordKey = 0x1a1f0a1;
constexpr uint32_t kGamutPointDimensionAltKey = 0x1a200a1;

constexpr int32_t kGamutFloatPoints = 0;   // PointSampleType: 32-bit floats
constexpr int32_t kGamutIntegerPoints = 3; // 32-bit integers
constexpr int32_t kGamutMaxPointDimension = 8;
constexpr int32_t kGamutMaxSlices = 1 << 16;

constexpr int32_t kContoursPerChunk = 64;
constexpr int32_t kPointsPerChunk = 1024;
constexpr int32_t kNoLink = -1;
constexpr int32_t kContourClosedRing = 2; // ContourClosure of a closed contour
constexpr int32_t kContourTraced = 1;     // ContourFlags of a traced contour

// The four words of a contour and the two of its ends.
enum ContourWord : int32_t { kContourFlags = 0, kContourClosure, kContourPoints, kContourSlice };
enum ContourEndWord : int32_t { kContourFirst = 0, kContourLast };
// The three words of a link record.
enum LinkWord : int32_t { kLinkPoint = 0, kLinkPrevious, kLinkNext };

// The data block is this record followed by the first chunk's buffers of the level, contour,
// point, contour-end and link tables, in that order; prepare lays them out again. Appended
// point and link chunks are also listed in a directory block so that entry n is found at once.
struct GamutBoundaryRecord {
    int32_t kind;
    int32_t contourCount;
    int32_t lastContourChunk;
    int32_t lastContourPosition;
    int32_t sliceCount;
    ArrayDescriptor levels;   // 1 channel x slice count floats
    int32_t contourShape[3];  // 4, 64, 1
    ArrayDescriptor contours; // chain of 4 x 64 words
    ArrayDescriptor contourEnds;
    int32_t pointChunk;      // number of point chunks - 1
    int32_t pointsUsed;      // entries used in the current point chunk
    int32_t pointShape[3];   // dimension, 1024, 1
    int32_t pointSampleType; // kGamutFloatPoints or kGamutIntegerPoints
    ArrayDescriptor points;  // chain of dimension x 1024 values
    ArrayDescriptor links;   // chain of 3 x 1024 words
    int32_t reservedEntry;   // the entry last reported by the fast-path keys
    void* directoryBlock;    // chunks 1.. of points and links, two pointers a chunk
    int32_t directoryCapacity;
};

inline GamutBoundaryRecord* GamutBoundaryOf(kroobject* boundary) {
    return static_cast<GamutBoundaryRecord*>(boundary->lockedData);
}
inline const GamutBoundaryRecord* GamutBoundaryOf(const kroobject* boundary) {
    return static_cast<const GamutBoundaryRecord*>(boundary->lockedData);
}

// ---- storage (gamut_boundary_storage.cpp) ----

// The four words of contour i and its two end words; kKroErrorBadArgument for an index outside
// the contour count.
int32_t* ContourWordsOf(GamutBoundaryRecord* record, int32_t contour, LibraryContext* context);
int32_t* ContourEndsOf(GamutBoundaryRecord* record, int32_t contour, LibraryContext* context);
// The link words and the point values of entry n (no check: n comes from the tables).
int32_t* LinkOf(const GamutBoundaryRecord* record, int32_t entry);
void* PointOf(const GamutBoundaryRecord* record, int32_t entry);
inline int32_t PointDimensionOf(const GamutBoundaryRecord& record) {
    return record.pointShape[0];
}
// Value k of a point as a double, whatever the sample type; values first .. first + count - 1
// of one point together, the point looked up once (the contour walks read every point of a
// contour per query).
double PointValueOf(const GamutBoundaryRecord& record, int32_t entry, int32_t k);
void PointValuesOf(const GamutBoundaryRecord& record, int32_t entry, int32_t first, int32_t count,
                   double* out);
inline double PointAOf(const GamutBoundaryRecord& record, int32_t entry) {
    return PointValueOf(record, entry, PointDimensionOf(record) - 2);
}
inline double PointBOf(const GamutBoundaryRecord& record, int32_t entry) {
    return PointValueOf(record, entry, PointDimensionOf(record) - 1);
}

// Builders: each keeps the record's invariants and raises kKroErrorBadArgument for an index or
// position outside its contour.
int32_t AppendContour(GamutBoundaryRecord* record, int32_t slice, LibraryContext* context);
// Takes the next free entry pair, appending chunks when the current one is full; answers n.
int32_t TakePointEntry(GamutBoundaryRecord* record, LibraryContext* context);
void AppendContourPoint(GamutBoundaryRecord* record, int32_t contour, const void* values,
                        LibraryContext* context);
void CloseContourRing(GamutBoundaryRecord* record, int32_t contour, LibraryContext* context);
void JoinContourPair(GamutBoundaryRecord* record, int32_t first, int32_t second,
                     LibraryContext* context);
void ReverseContourLinks(GamutBoundaryRecord* record, int32_t contour, LibraryContext* context);
void DeletePointAt(GamutBoundaryRecord* record, int32_t contour, int32_t position,
                   LibraryContext* context);
void PackEmptyContours(GamutBoundaryRecord* record, LibraryContext* context);
// The link entry at a position of the contour, counted along the next links.
int32_t EntryAtPosition(GamutBoundaryRecord* record, int32_t contour, int32_t position,
                        LibraryContext* context);
// Appends a point and a link chunk when the current one is full; answers the next free entry.
int32_t ReserveChunkIfFull(GamutBoundaryRecord* record, LibraryContext* context);
// The entry the next TakePointEntry would give, or kNoLink when the current chunk is full.
int32_t NextFreeEntry(const GamutBoundaryRecord& record);

// Slices are traced and looked up in order of lightness: kKroErrorBadArgument for a level that
// is not finite, or below the one before it (it would leave colours in no slice, and every
// colour in gamut), and for a negative count or missing levels.
void CheckSliceLevels(int32_t count, const float* levels, LibraryContext* context);
// Fills the record of a new boundary; kKroErrorBadArgument for a shape outside the limits.
void InitGamutBoundaryRecord(GamutBoundaryRecord* record, int32_t dimension, int32_t sampleType,
                             int32_t slices, LibraryContext* context);
// Bytes of the block for a filled record (-1 when it cannot be sized).
int64_t GetGamutBoundarySize(const GamutBoundaryRecord& record);
// Points the five first-chunk descriptors into the block again; with fresh, also numbers the
// first link chunk.
void LayoutGamutBoundary(kroobject* boundary, bool fresh);
// Frees every appended chunk and the directory.
void FreeGamutBoundaryChunks(GamutBoundaryRecord* record, LibraryContext* context);

// Creates a boundary into an empty handle through the class's create slot, in the parent's
// library context.
void CreateGamutBoundary(const kroobject* parent, kroobject* boundary, int32_t kind,
                         int32_t dimension, int32_t sampleType, int32_t slices);

void InitGamutBoundaryClass(kroobject* boundary);
void RegisterGamutBoundaryClass(kroobject* library);

} // namespace kro

#endif

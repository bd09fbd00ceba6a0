// The chunked tables of a GamutBoundary: the block's layout, finding contours and entries,
// appending chunks, and the contour edits that keep the links consistent.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/objects/arrays/array_descriptor.h"

namespace kro {

namespace {

// Stores contours, their end entries, points and links in tables whose first chunks share one
// block with the record, while further chunks hang on descriptor chains. A point is named by an
// entry number, chunk times kPointsPerChunk plus place, and LinkOf and PointOf turn it into an
// address through a directory of the appended chunks. Contours are doubly linked lists over those
// entries, with a point count that decides whether the end words mean anything. Contour and end
// tables must grow and shrink together, as must points and links. The edits change links and
// counts, not the place of a point.
constexpr int32_t kContourWords = 4;
constexpr int32_t kEndWords = 2;
constexpr int32_t kLinkWords = 3;
// Entry numbers are 32-bit: the last chunk must still be numbered.
constexpr int32_t kMostPointChunks = INT32_MAX / kPointsPerChunk - 1;

// Clearing the descriptor also clears its chain and data pointers, so a shaped table has no
// storage until the layout. Samples are 32 bits wide for float and integer alike, which the 4-byte
// arithmetic elsewhere depends on.
void SetShape(ArrayDescriptor* table, int32_t channels, int32_t samples, uint32_t type) {
    std::memset(static_cast<void*>(table), 0, sizeof *table);
    table->channels = channels;
    table->samples = samples;
    table->stride = channels;
    table->sampleType = type;
    table->bits = 32;
}

// The five first-chunk tables in block order.
ArrayDescriptor* BoundaryTableInBlockOrder(GamutBoundaryRecord* record, int32_t i) {
    // Sizing and layout both walk this order, so a changed order moves both together; a table
    // added here also needs their loop bounds raised.
    ArrayDescriptor* tables[5] = {&record->levels, &record->contours, &record->points,
                                  &record->contourEnds, &record->links};
    return tables[i];
}

// Chunk 0 is the head itself. A chain that is too short gives null, which WordsOfChunk doesn't
// test for, so its index must lie within the chunks that exist.
ArrayDescriptor* ChunkOfChain(ArrayDescriptor* head, int32_t chunk) {
    ArrayDescriptor* link = head;
    for (int32_t i = 0; i < chunk && link != nullptr; ++i)
        link = link->next;
    return link;
}

// Keeps the first `keep` links of a chain (the head counts) and frees the rest.
void TrimChain(ArrayDescriptor* head, int32_t keep, LibraryContext* context) {
    // The head lies in the object's block and can't be freed here, so keep counts as at least 1.
    // Trimming a chain of three to 1 removes the second link, then the third.
    ArrayDescriptor* link = ChunkOfChain(head, std::max(keep, 1) - 1);
    while (link != nullptr && link->next != nullptr) {
        ArrayDescriptor* doomed = link->next;
        void* block = link->nextBlock;
        // The successor and its block are taken over from the doomed link before the memory is
        // released, so nothing is read from it afterwards.
        link->next = doomed->next;
        link->nextBlock = doomed->nextBlock;
        if (link->next != nullptr) link->next->previous = link;
        UnlockMemory(block, context);
        FreeMemory(block, context);
    }
}

void NumberLinkChunk(ArrayDescriptor* chunk, int32_t chunkNumber) {
    auto* words = static_cast<int32_t*>(chunk->channelPointers[0]);
    for (int32_t i = 0; i < kPointsPerChunk; ++i) {
        // Each link record carries its own entry number: record 5 of chunk 2 gets 2 *
        // kPointsPerChunk + 5. The neighbours start as none.
        words[i * kLinkWords + kLinkPoint] = chunkNumber * kPointsPerChunk + i;
        words[i * kLinkWords + kLinkPrevious] = kNoLink;
        words[i * kLinkWords + kLinkNext] = kNoLink;
    }
}

ArrayDescriptor** DirectoryOf(const GamutBoundaryRecord* record) {
    return static_cast<ArrayDescriptor**>(record->directoryBlock);
}

void GrowDirectory(GamutBoundaryRecord* record, int32_t chunks, LibraryContext* context) {
    if (chunks <= record->directoryCapacity) return;
    // Doubling keeps the copies rare: asking for 1, 2, 3 and 5 chunks gives capacities 1, 2, 4 and
    // 8. Each chunk takes two pointers, one for points and one for links.
    const int32_t capacity = std::max(chunks, 2 * record->directoryCapacity);
    void* grown = AllocArray(size_t(capacity) * 2, sizeof(ArrayDescriptor*), context);
    if (record->directoryBlock != nullptr) {
        // Copies the old capacity alone; the slots beyond it are written as chunks are appended.
        std::memcpy(grown, record->directoryBlock,
                    size_t(record->directoryCapacity) * 2 * sizeof(ArrayDescriptor*));
        FreeMemory(record->directoryBlock, context);
    }
    record->directoryBlock = grown;
    record->directoryCapacity = capacity;
}

// Appends a chain link to each of two tables that grow together; on failure neither keeps one.
void AppendTogether(ArrayDescriptor* a, ArrayDescriptor* b, int32_t chunks,
                    LibraryContext* context) {
    // Both chains have `chunks` links on entry. If the second append fails, the first is trimmed
    // back to that length, so the pair stays equally long.
    AppendArrayDescriptor(a, context);
    RunWithCleanup(
        context, [&] { AppendArrayDescriptor(b, context); },
        [&] { TrimChain(a, chunks, context); });
}

void AppendPointChunks(GamutBoundaryRecord* record, LibraryContext* context) {
    const int32_t added = record->pointChunk + 1;
    // At the limit the last entry number is (INT32_MAX / kPointsPerChunk) * kPointsPerChunk - 1,
    // which still fits in 32 bits.
    if (added > kMostPointChunks) RaiseError(kKroErrorNoMemory, context);
    // The directory grows before the chains do: a failure here leaves them untouched, and a larger
    // directory does no harm if the chunk append then fails.
    GrowDirectory(record, added, context);
    AppendTogether(&record->points, &record->links, added, context);
    ArrayDescriptor** directory = DirectoryOf(record);
    // The first chunk has no directory slot, so chunk 1 uses slots 0 and 1, chunk 2 uses slots 2
    // and 3. The even slot holds points and the odd one links.
    directory[2 * (added - 1)] = ChunkOfChain(&record->points, added);
    directory[2 * (added - 1) + 1] = ChunkOfChain(&record->links, added);
    NumberLinkChunk(directory[2 * (added - 1) + 1], added);
    // Moved on last, so an error raised above leaves the record at its old, full chunk, and a
    // later call can try again.
    record->pointChunk = added;
    record->pointsUsed = 0;
}

int32_t* WordsOfChunk(ArrayDescriptor* head, int32_t index, int32_t words) {
    // The division picks the chunk and the remainder the row within it. No range check is made;
    // callers go through CheckContour or stay below contourCount themselves.
    ArrayDescriptor* chunk = ChunkOfChain(head, index / kContoursPerChunk);
    return static_cast<int32_t*>(chunk->channelPointers[0]) + (index % kContoursPerChunk) * words;
}

void CheckContour(const GamutBoundaryRecord& record, int32_t contour, LibraryContext* context) {
    if (contour < 0 || contour >= record.contourCount) RaiseError(kKroErrorBadArgument, context);
}

// Writes both directions at once, so a neighbour pair can't end up agreeing on one side only.
// Neither entry may be kNoLink.
void LinkPair(const GamutBoundaryRecord* record, int32_t from, int32_t to) {
    LinkOf(record, from)[kLinkNext] = to;
    LinkOf(record, to)[kLinkPrevious] = from;
}

} // namespace

// Accepts a null array when the count is 0. Levels must be finite and must not fall: 0, 50, 50
// passes, while 50, 40 is refused.
void CheckSliceLevels(int32_t count, const float* levels, LibraryContext* context) {
    if (count < 0 || (count > 0 && levels == nullptr))
        RaiseError(kKroErrorBadArgument, context, Refusal::kSliceLevelsMissing);
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(levels[i]) || (i > 0 && levels[i] < levels[i - 1]))
            RaiseError(kKroErrorBadArgument, context, Refusal::kSliceLevelsOutOfOrder);
}

void InitGamutBoundaryRecord(GamutBoundaryRecord* record, int32_t dimension, int32_t sampleType,
                             int32_t slices, LibraryContext* context) {
    // Refused before anything is written to the record. No memory is taken in this method; it sets
    // shapes and counters from which the block size is then computed.
    if (dimension < 1 || dimension > kGamutMaxPointDimension ||
        (sampleType != kGamutFloatPoints && sampleType != kGamutIntegerPoints) || slices < 0 ||
        slices > kGamutMaxSlices)
        RaiseError(kKroErrorBadArgument, context);
    record->contourCount = 0;
    record->lastContourChunk = 0;
    record->lastContourPosition = 0;
    record->sliceCount = slices;
    SetShape(&record->levels, 1, slices, kArrayFloat);
    record->levels.stride = 1;
    record->contourShape[0] = kContourWords;
    record->contourShape[1] = kContoursPerChunk;
    record->contourShape[2] = 1;
    SetShape(&record->contours, kContourWords, kContoursPerChunk, kArrayUInt32);
    SetShape(&record->contourEnds, kEndWords, kContoursPerChunk, kArrayUInt32);
    record->pointChunk = 0;
    record->pointsUsed = 0;
    record->pointShape[0] = dimension;
    record->pointShape[1] = kPointsPerChunk;
    record->pointShape[2] = 1;
    record->pointSampleType = sampleType;
    SetShape(&record->points, dimension, kPointsPerChunk, uint32_t(sampleType));
    SetShape(&record->links, kLinkWords, kPointsPerChunk, kArrayUInt32);
    // Entry 0 is also the first free entry of an empty boundary.
    record->reservedEntry = 0;
    // Appended chunks alone need a directory, so none exists until the first point chunk fills up.
    record->directoryBlock = nullptr;
    record->directoryCapacity = 0;
}

int64_t GetGamutBoundarySize(const GamutBoundaryRecord& record) {
    // The cast is there because the table helper takes a mutable record; nothing is changed.
    auto* tables = const_cast<GamutBoundaryRecord*>(&record);
    int64_t size = sizeof(GamutBoundaryRecord);
    for (int32_t i = 0; i < 5; ++i) {
        const int64_t bytes = GetArrayBufferSize(*BoundaryTableInBlockOrder(tables, i));
        // A table whose size can't be given makes the whole size -1, which the create slot turns
        // into an error.
        if (bytes < 0) return -1;
        size += bytes;
    }
    return size;
}

void LayoutGamutBoundary(kroobject* boundary, bool fresh) {
    GamutBoundaryRecord* record = GamutBoundaryOf(boundary);
    // The tables follow the record directly, one behind the other, in the order the size was
    // summed.
    uint8_t* buffer = reinterpret_cast<uint8_t*>(record) + sizeof(GamutBoundaryRecord);
    for (int32_t i = 0; i < 5; ++i) {
        ArrayDescriptor* table = BoundaryTableInBlockOrder(record, i);
        const int64_t bytes = GetArrayBufferSize(*table);
        LayoutArrayBuffer(table, buffer);
        buffer += bytes;
    }
    // Numbering resets the neighbours to none, so doing it on a block already in use would cut its
    // contours apart.
    if (fresh) NumberLinkChunk(&record->links, 0);
}

void FreeGamutBoundaryChunks(GamutBoundaryRecord* record, LibraryContext* context) {
    // The levels have no appended chunks and are left out. The directory merely points at chunks
    // the chains own, so its own block is all that is freed for it.
    FreeArrayChain(&record->contours, context);
    FreeArrayChain(&record->contourEnds, context);
    FreeArrayChain(&record->points, context);
    FreeArrayChain(&record->links, context);
    if (record->directoryBlock != nullptr) FreeMemory(record->directoryBlock, context);
    // Cleared so that a repeated call doesn't free the directory twice.
    record->directoryBlock = nullptr;
    record->directoryCapacity = 0;
}

// The pointer stays good while contours or points are appended, since growing adds chunks and
// doesn't move existing ones. PackEmptyContours may move the row or free its chunk.
int32_t* ContourWordsOf(GamutBoundaryRecord* record, int32_t contour, LibraryContext* context) {
    CheckContour(*record, contour, context);
    return WordsOfChunk(&record->contours, contour, kContourWords);
}

int32_t* ContourEndsOf(GamutBoundaryRecord* record, int32_t contour, LibraryContext* context) {
    CheckContour(*record, contour, context);
    return WordsOfChunk(&record->contourEnds, contour, kEndWords);
}

int32_t* LinkOf(const GamutBoundaryRecord* record, int32_t entry) {
    const int32_t chunk = entry / kPointsPerChunk;
    // Entry kPointsPerChunk + 3 is in chunk 1: directory slot 1 gives the link table and 3 the
    // record in it. The first chunk is read from the record itself, so the directory needs no
    // update when the block is laid out anew. The entry is not checked, and callers must rule out
    // kNoLink.
    const ArrayDescriptor* table =
        chunk == 0 ? &record->links : DirectoryOf(record)[2 * (chunk - 1) + 1];
    return static_cast<int32_t*>(table->channelPointers[0]) +
           (entry % kPointsPerChunk) * kLinkWords;
}

void* PointOf(const GamutBoundaryRecord* record, int32_t entry) {
    const int32_t chunk = entry / kPointsPerChunk;
    const ArrayDescriptor* table =
        chunk == 0 ? &record->points : DirectoryOf(record)[2 * (chunk - 1)];
    // Stepping in int32_t units is right for float points too, as both types are 4 bytes wide.
    // With dimension 3, place 10 starts at value 30.
    return static_cast<int32_t*>(table->channelPointers[0]) +
           int64_t{entry % kPointsPerChunk} * record->pointShape[0];
}

// A double represents each float and each 32-bit integer exactly, so the conversion loses nothing.
double PointValueOf(const GamutBoundaryRecord& record, int32_t entry, int32_t k) {
    const void* values = PointOf(&record, entry);
    if (record.pointSampleType == kGamutFloatPoints) return static_cast<const float*>(values)[k];
    return static_cast<const int32_t*>(values)[k];
}

void PointValuesOf(const GamutBoundaryRecord& record, int32_t entry, int32_t first, int32_t count,
                   double* out) {
    const void* values = PointOf(&record, entry);
    // The sample type is tested once for the whole run. The caller must keep first + count within
    // the point dimension, as no check is made here.
    if (record.pointSampleType == kGamutFloatPoints) {
        const float* from = static_cast<const float*>(values) + first;
        for (int32_t k = 0; k < count; ++k)
            out[k] = from[k];
        return;
    }
    const int32_t* from = static_cast<const int32_t*>(values) + first;
    for (int32_t k = 0; k < count; ++k)
        out[k] = from[k];
}

int32_t NextFreeEntry(const GamutBoundaryRecord& record) {
    // A full chunk has no free entry until another is appended, even though the numbering could go
    // on. With pointChunk 2 and pointsUsed 5 the result is 2 * kPointsPerChunk + 5.
    if (record.pointsUsed >= kPointsPerChunk) return kNoLink;
    return record.pointChunk * kPointsPerChunk + record.pointsUsed;
}

// Reserving doesn't count the entry as used: repeated calls give the same one until pointsUsed
// moves on.
int32_t ReserveChunkIfFull(GamutBoundaryRecord* record, LibraryContext* context) {
    if (record->pointsUsed >= kPointsPerChunk) AppendPointChunks(record, context);
    record->reservedEntry = NextFreeEntry(*record);
    return record->reservedEntry;
}

// Entries are handed out in rising order. Those of deleted or joined-away points are not given
// back, so the point tables grow with the appends made, not with the points still linked.
int32_t TakePointEntry(GamutBoundaryRecord* record, LibraryContext* context) {
    const int32_t entry = ReserveChunkIfFull(record, context);
    ++record->pointsUsed;
    return entry;
}

int32_t AppendContour(GamutBoundaryRecord* record, int32_t slice, LibraryContext* context) {
    const int32_t index = record->contourCount;
    // The count would overflow on the increment below.
    if (index == INT32_MAX) RaiseError(kKroErrorNoMemory, context);
    // The first chunk is already in the block, so index 0 appends nothing. At index
    // kContoursPerChunk one chunk exists and the second is added.
    if (index > 0 && index % kContoursPerChunk == 0)
        AppendTogether(&record->contours, &record->contourEnds, index / kContoursPerChunk, context);
    // Raised before the lookups below, whose range check would otherwise refuse the new index.
    record->contourCount = index + 1;
    record->lastContourChunk = index / kContoursPerChunk;
    record->lastContourPosition = index % kContoursPerChunk;
    int32_t* words = ContourWordsOf(record, index, context);
    // Written out in full because the row may still hold a contour that packing moved or dropped.
    words[kContourFlags] = 0;
    words[kContourClosure] = 0;
    words[kContourPoints] = 0;
    words[kContourSlice] = slice;
    int32_t* ends = ContourEndsOf(record, index, context);
    ends[kContourFirst] = kNoLink;
    ends[kContourLast] = kNoLink;
    return index;
}

void AppendContourPoint(GamutBoundaryRecord* record, int32_t contour, const void* values,
                        LibraryContext* context) {
    int32_t* words = ContourWordsOf(record, contour, context);
    int32_t* ends = ContourEndsOf(record, contour, context);
    // May append a chunk and replace the directory, but words and ends stay valid, since the
    // contour tables aren't touched.
    const int32_t entry = TakePointEntry(record, context);
    std::memcpy(PointOf(record, entry), values, size_t(record->pointShape[0]) * 4);
    int32_t* link = LinkOf(record, entry);
    link[kLinkPrevious] = kNoLink;
    link[kLinkNext] = kNoLink;
    // With no points the end words may be stale, so the new entry becomes first without looking at
    // them.
    if (words[kContourPoints] == 0) {
        ends[kContourFirst] = entry;
    } else {
        LinkPair(record, ends[kContourLast], entry);
        // A closed ring stays closed: the new last point links back to the first.
        if (words[kContourClosure] == kContourClosedRing)
            LinkPair(record, entry, ends[kContourFirst]);
    }
    ends[kContourLast] = entry;
    ++words[kContourPoints];
}

void CloseContourRing(GamutBoundaryRecord* record, int32_t contour, LibraryContext* context) {
    int32_t* words = ContourWordsOf(record, contour, context);
    const int32_t* ends = ContourEndsOf(record, contour, context);
    words[kContourClosure] = kContourClosedRing;
    // A ring of one point is the point alone: it keeps no neighbours.
    if (words[kContourPoints] >= 2) LinkPair(record, ends[kContourLast], ends[kContourFirst]);
}

void JoinContourPair(GamutBoundaryRecord* record, int32_t first, int32_t second,
                     LibraryContext* context) {
    int32_t* words = ContourWordsOf(record, first, context);
    int32_t* ends = ContourEndsOf(record, first, context);
    int32_t* otherWords = ContourWordsOf(record, second, context);
    const int32_t* otherEnds = ContourEndsOf(record, second, context);
    // Checked before the first write: joining a contour to itself would clear its own point count.
    if (first == second) RaiseError(kKroErrorBadArgument, context);
    const int32_t added = otherWords[kContourPoints];
    // The second contour is emptied even when nothing is added, which leaves it for
    // PackEmptyContours to drop.
    otherWords[kContourPoints] = 0;
    // The second's first point is the first's last: a second of one point adds nothing.
    if (added < 2) return;
    // The join starts at the second's second point. Joining A B C with C D E takes D here and
    // gives A B C D E, with a count of 3 + 2 = 5.
    const int32_t secondLink = LinkOf(record, otherEnds[kContourFirst])[kLinkNext];
    // An empty first contour also takes over from the second's second point, so the count below is
    // added - 1 in both cases.
    if (words[kContourPoints] == 0) {
        ends[kContourFirst] = secondLink;
        LinkOf(record, secondLink)[kLinkPrevious] = kNoLink;
    } else {
        LinkPair(record, ends[kContourLast], secondLink);
    }
    words[kContourPoints] += added - 1;
    ends[kContourLast] = otherEnds[kContourLast];
    // The first contour's closure word decides the new end, not the second's. The else branch also
    // cuts the link a closed second had from its last point back to its first.
    if (words[kContourClosure] == kContourClosedRing && words[kContourPoints] >= 2)
        LinkPair(record, ends[kContourLast], ends[kContourFirst]);
    else
        LinkOf(record, ends[kContourLast])[kLinkNext] = kNoLink;
}

void ReverseContourLinks(GamutBoundaryRecord* record, int32_t contour, LibraryContext* context) {
    const int32_t* words = ContourWordsOf(record, contour, context);
    int32_t* ends = ContourEndsOf(record, contour, context);
    const int32_t count = words[kContourPoints];
    if (count == 0) return;
    int32_t entry = ends[kContourFirst];
    // Bounded by the count because a ring's links don't end in kNoLink. The next entry is read
    // before the swap, which puts the previous one in its place.
    for (int32_t k = 0; k < count && entry != kNoLink; ++k) {
        int32_t* link = LinkOf(record, entry);
        const int32_t next = link[kLinkNext];
        std::swap(link[kLinkPrevious], link[kLinkNext]);
        entry = next;
    }
    std::swap(ends[kContourFirst], ends[kContourLast]);
}

int32_t EntryAtPosition(GamutBoundaryRecord* record, int32_t contour, int32_t position,
                        LibraryContext* context) {
    const int32_t* words = ContourWordsOf(record, contour, context);
    const int32_t* ends = ContourEndsOf(record, contour, context);
    // An empty contour is refused at any position, so its stale end words aren't followed.
    if (position < 0 || position >= words[kContourPoints])
        RaiseError(kKroErrorBadArgument, context);
    int32_t entry = ends[kContourFirst];
    // Walks the links from the first point, so the cost grows with the position; reading a whole
    // contour by position takes quadratic time.
    for (int32_t k = 0; k < position; ++k)
        entry = LinkOf(record, entry)[kLinkNext];
    return entry;
}

void DeletePointAt(GamutBoundaryRecord* record, int32_t contour, int32_t position,
                   LibraryContext* context) {
    int32_t* words = ContourWordsOf(record, contour, context);
    int32_t* ends = ContourEndsOf(record, contour, context);
    const int32_t count = words[kContourPoints];
    // Returns before the position is looked at, so on an empty contour even a position out of
    // range passes without an error.
    if (count == 0) return; // an empty contour has nothing to delete
    const int32_t entry = EntryAtPosition(record, contour, position, context);
    const bool ring = words[kContourClosure] == kContourClosedRing;
    // Lowered after EntryAtPosition, which checks the position against the old count. When the
    // last point goes, the end words keep its entry, and readers must go by the count.
    words[kContourPoints] = count - 1;
    if (count == 1) return;
    const int32_t* link = LinkOf(record, entry);
    if (position == 0) {
        ends[kContourFirst] = link[kLinkNext];
    } else if (position == count - 1) {
        ends[kContourLast] = link[kLinkPrevious];
    } else {
        // A point in the middle leaves the ends as they are, so joining its neighbours is enough
        // for open contours and rings alike.
        LinkPair(record, link[kLinkPrevious], link[kLinkNext]);
        return;
    }
    // An end was removed, so the closing link must join the new ends. A ring of three goes on as
    // two linked points; a ring of two becomes one point without neighbours.
    if (ring && count - 1 >= 2) {
        LinkPair(record, ends[kContourLast], ends[kContourFirst]);
    } else {
        LinkOf(record, ends[kContourFirst])[kLinkPrevious] = kNoLink;
        LinkOf(record, ends[kContourLast])[kLinkNext] = kNoLink;
    }
}

void PackEmptyContours(GamutBoundaryRecord* record, LibraryContext* context) {
    int32_t kept = 0;
    for (int32_t i = 0; i < record->contourCount; ++i) {
        int32_t* words = WordsOfChunk(&record->contours, i, kContourWords);
        if (words[kContourPoints] == 0) continue;
        if (kept != i) {
            // kept is below i here, so rows move down in order and none is overwritten before it
            // has been read. Words and ends move together, while the points stay put, since entry
            // numbers don't depend on the contour index.
            std::memcpy(WordsOfChunk(&record->contours, kept, kContourWords), words,
                        sizeof(int32_t) * kContourWords);
            std::memcpy(WordsOfChunk(&record->contourEnds, kept, kEndWords),
                        WordsOfChunk(&record->contourEnds, i, kEndWords),
                        sizeof(int32_t) * kEndWords);
        }
        ++kept;
    }
    record->contourCount = kept;
    // With nothing kept, both fields return to 0, as in a new record.
    record->lastContourChunk = kept > 0 ? (kept - 1) / kContoursPerChunk : 0;
    record->lastContourPosition = kept > 0 ? (kept - 1) % kContoursPerChunk : 0;
    // Rounds up: kContoursPerChunk contours need one chunk and one more needs two. Trimming
    // exactly to this lets AppendContour add a chunk when the index reaches the next multiple. For
    // 0, TrimChain still keeps the head.
    const int32_t chunks = (kept + kContoursPerChunk - 1) / kContoursPerChunk;
    TrimChain(&record->contours, chunks, context);
    TrimChain(&record->contourEnds, chunks, context);
}

} // namespace kro

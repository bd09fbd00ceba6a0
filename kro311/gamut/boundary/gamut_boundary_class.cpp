// The GamutBoundary class: its key table and the create, destroy, prepare, set and get slots.
// Set and get act on one chosen contour, chosen anew in each call (the key cursor's index holds
// it, plus one, so that 0 means none); a key that needs a contour before one is chosen, or an
// index or position outside the tables, is refused with kKroErrorBadArgument.
#include <cstddef>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/objects/arrays/array_descriptor.h"

namespace kro {

namespace {

// Binds the class's attribute keys to the storage functions that hold contours, points and links.
// Create gathers its keys into a GamutBoundaryCreation, builds a record on the stack, sizes the
// block from it, then allocates and lays the block out. Set and get reach a hook through the key
// table; the hook takes its arguments from call.list and edits or answers from the record. The
// chosen contour and point position live in call.cursor, so the order of keys in a list matters.
// The reserved entry lives in the record and outlasts the call.
constexpr int32_t kNotGiven = -1;

// Filled through the table's `made` offsets. A key left out keeps the default here: a missing
// dimension stays -1, which InitGamutBoundaryRecord refuses as below 1, while a kind or slice
// count of 0 is accepted.
struct GamutBoundaryCreation {
    int32_t kind = 0;
    int32_t dimension = kNotGiven;
    int32_t sampleType = kNotGiven;
    int32_t slices = 0;
};

GamutBoundaryRecord* BoundaryRecordOf(const KeyCall& call) {
    return static_cast<GamutBoundaryRecord*>(call.record);
}
LibraryContext* BoundaryContextOf(const KeyCall& call) {
    return call.object->context;
}

// Contour 4 is stored as 5, and -1 is stored as 0, which Chosen refuses as no choice.
// LastContourRecordsHook relies on that when the boundary has no contours.
void Choose(KeyCall& call, int32_t contour) {
    call.cursor->index = int64_t{contour} + 1;
}
int32_t Chosen(const KeyCall& call) {
    if (call.cursor->index <= 0) RaiseError(kKroErrorBadArgument, BoundaryContextOf(call));
    return static_cast<int32_t>(call.cursor->index - 1);
}
// ContourWordsOf checks the index against contourCount again on each lookup, so the stored choice
// alone doesn't grant access.
int32_t* ChosenWords(const KeyCall& call) {
    return ContourWordsOf(BoundaryRecordOf(call), Chosen(call), BoundaryContextOf(call));
}
int32_t* ChosenEnds(const KeyCall& call) {
    return ContourEndsOf(BoundaryRecordOf(call), Chosen(call), BoundaryContextOf(call));
}

// ---- keys of set and get alike ----

bool CurrentContourHook(KeyCall& call) {
    const int32_t contour = call.list->TakeInt();
    // Called for its range check, with the result dropped. It comes before Choose so that a bad
    // index raises without replacing the earlier choice.
    ContourWordsOf(BoundaryRecordOf(call), contour, BoundaryContextOf(call));
    Choose(call, contour);
    return true;
}

// A contour word set by set and answered by get.
template <ContourWord word> bool ContourWordHook(KeyCall& call) {
    if (call.phase == KeyPhase::Get) {
        // The point count uses this branch alone: its row is placed on get, so the count changes
        // through the point edits and not by a key.
        AnswerValue(call.list, ChosenWords(call)[word]);
        return true;
    }
    const int32_t value = call.list->TakeInt();
    ChosenWords(call)[word] = value;
    return true;
}

// Closing a ring must also link the last point to the first, so that value goes through
// CloseContourRing instead of a plain store of the word.
bool ContourClosureHook(KeyCall& call) {
    if (call.phase == KeyPhase::Get) return ContourWordHook<kContourClosure>(call);
    const int32_t value = call.list->TakeInt();
    if (value == kContourClosedRing) {
        CloseContourRing(BoundaryRecordOf(call), Chosen(call), BoundaryContextOf(call));
        return true;
    }
    ChosenWords(call)[kContourClosure] = value;
    return true;
}

// Set appends a point to the chosen contour; get copies the point at the position PointIndex
// gave (position 0 when none was given in the call).
bool ContourPointHook(KeyCall& call) {
    GamutBoundaryRecord* record = BoundaryRecordOf(call);
    // The same argument is the source of the coordinates on set and the caller's destination on
    // get, which is why the get branch casts the const away.
    const void* values = call.list->TakePointer();
    if (values == nullptr) RaiseError(kKroErrorBadArgument, BoundaryContextOf(call));
    // Both sample types take 4 bytes per coordinate, so a point of dimension 3 is 12 bytes. On get
    // the caller's buffer must have room for that many.
    const size_t bytes = size_t(PointDimensionOf(*record)) * 4;
    if (call.phase == KeyPhase::Set) {
        AppendContourPoint(record, Chosen(call), values, BoundaryContextOf(call));
        return true;
    }
    // A PointIndex key has to come earlier in the same list than this one to have an effect.
    // EntryAtPosition refuses a position outside the contour.
    const int32_t entry =
        EntryAtPosition(record, Chosen(call), call.cursor->positions[0], BoundaryContextOf(call));
    std::memcpy(const_cast<void*>(values), PointOf(record, entry), bytes);
    return true;
}

bool SliceLevelsHook(KeyCall& call) {
    GamutBoundaryRecord* record = BoundaryRecordOf(call);
    if (call.phase == KeyPhase::Get) {
        // Answers the address of the descriptor inside the record, not a copy of the levels.
        AnswerValue<ArrayDescriptor*>(call.list, &record->levels);
        return true;
    }
    const auto* levels = static_cast<const float*>(call.list->TakePointer());
    if (levels == nullptr) RaiseError(kKroErrorBadArgument, BoundaryContextOf(call));
    // The length comes from the slice count fixed at creation, not from the caller: with 11
    // slices, 44 bytes are read from the given array.
    std::memcpy(record->levels.channelPointers[0], levels, size_t(record->sliceCount) * 4);
    return true;
}

// ---- set ----

bool NewContourHook(KeyCall& call) {
    const int32_t slice = call.list->TakeInt();
    // The new contour becomes the chosen one, so point keys later in the same list go to it
    // without a separate choice.
    Choose(call, AppendContour(BoundaryRecordOf(call), slice, BoundaryContextOf(call)));
    return true;
}

// Both contours are named by index and the choice is left alone. The second stays in the table
// with no points until PackContours drops it, so the other indices don't shift here.
bool JoinContoursHook(KeyCall& call) {
    const int32_t first = call.list->TakeInt();
    const int32_t second = call.list->TakeInt();
    JoinContourPair(BoundaryRecordOf(call), first, second, BoundaryContextOf(call));
    return true;
}

bool ReverseContourHook(KeyCall& call) {
    const int32_t contour = call.list->TakeInt();
    ReverseContourLinks(BoundaryRecordOf(call), contour, BoundaryContextOf(call));
    // Chosen after the reversal, whose range check has by then accepted the index.
    Choose(call, contour);
    return true;
}

// Dropping empty contours renumbers those behind them: if contour 1 of 0, 1, 2 is empty, contour 2
// becomes 1. Later keys in the list that need a contour are refused until one is chosen again.
bool PackContoursHook(KeyCall& call) {
    PackEmptyContours(BoundaryRecordOf(call), BoundaryContextOf(call));
    call.cursor->index = 0; // the indices moved
    return true;
}

// The position counts from the contour's first point along the links, so deleting position 0 twice
// removes the first two points.
bool DeleteContourPointHook(KeyCall& call) {
    const int32_t position = call.list->TakeInt();
    DeletePointAt(BoundaryRecordOf(call), Chosen(call), position, BoundaryContextOf(call));
    return true;
}

// ---- get ----

bool ContourCountHook(KeyCall& call) {
    // Contours emptied by a join or by deletions still count until they are packed away.
    AnswerValue(call.list, BoundaryRecordOf(call)->contourCount);
    return true;
}

bool PointIndexHook(KeyCall& call) {
    // Stored unchecked, because the contour it applies to may be chosen later in the list; the
    // check comes when ContourPoint is answered.
    call.cursor->positions[0] = call.list->TakeInt();
    return true;
}

template <ContourEndWord end> bool EndPointCoordsHook(KeyCall& call) {
    const int32_t* words = ChosenWords(call);
    const int32_t* ends = ChosenEnds(call);
    // The point count decides, not the end words: deleting the last remaining point leaves the old
    // entry numbers in them. The answer points into the point table.
    void* point = words[kContourPoints] > 0 ? PointOf(BoundaryRecordOf(call), ends[end]) : nullptr;
    AnswerValue(call.list, point);
    return true;
}

// Takes two destinations from the list, first for the contour words and then for the end words.
bool ContourRecordsHook(KeyCall& call) {
    AnswerValue<void*>(call.list, ChosenWords(call));
    AnswerValue<void*>(call.list, ChosenEnds(call));
    return true;
}

bool ContourEndsHook(KeyCall& call) {
    AnswerValue<void*>(call.list, ChosenEnds(call));
    return true;
}

bool LastContourRecordsHook(KeyCall& call) {
    // With no contours this stores index 0, and the lookup in ContourRecordsHook raises the error.
    Choose(call, BoundaryRecordOf(call)->contourCount - 1);
    return ContourRecordsHook(call);
}

// Unlike LastContourRecordsHook, this leaves the chosen contour as it was. With no contours the
// index is -1 and ContourEndsOf refuses it.
bool LastContourEndsHook(KeyCall& call) {
    GamutBoundaryRecord* record = BoundaryRecordOf(call);
    AnswerValue<void*>(call.list,
                       ContourEndsOf(record, record->contourCount - 1, BoundaryContextOf(call)));
    return true;
}

// The point entry and link record of an entry number; null for none.
void AnswerEntry(const KeyCall& call, int32_t entry, bool point, bool link) {
    GamutBoundaryRecord* record = BoundaryRecordOf(call);
    // When both are wanted, the point is answered before the link, and callers must pass their
    // destinations in that order.
    if (point) AnswerValue<void*>(call.list, entry == kNoLink ? nullptr : PointOf(record, entry));
    if (link) AnswerValue<void*>(call.list, entry == kNoLink ? nullptr : LinkOf(record, entry));
}

bool NextPointEntryHook(KeyCall& call) {
    GamutBoundaryRecord* record = BoundaryRecordOf(call);
    // No chunk is appended here: when the current chunk is full the entry is kNoLink and both
    // answers are null. ReservePointChunk is the key that makes room. The entry is kept for the
    // Reserved keys but not counted as used.
    record->reservedEntry = NextFreeEntry(*record);
    AnswerEntry(call, record->reservedEntry, true, true);
    return true;
}

bool NextLinkRecordHook(KeyCall& call) {
    GamutBoundaryRecord* record = BoundaryRecordOf(call);
    record->reservedEntry = NextFreeEntry(*record);
    AnswerEntry(call, record->reservedEntry, false, true);
    return true;
}

bool PointsUsedAddressHook(KeyCall& call) {
    // Hands out the live counter. A write through the address moves the entry NextFreeEntry
    // computes next.
    AnswerValue<int32_t*>(call.list, &BoundaryRecordOf(call)->pointsUsed);
    return true;
}

bool PointChunkCapacityHook(KeyCall& call) {
    AnswerValue(call.list, kPointsPerChunk);
    return true;
}

bool ReservePointChunkHook(KeyCall& call) {
    // Appends a chunk first when the current one is full, in which case the entry answered is the
    // first of the new chunk.
    const int32_t entry = ReserveChunkIfFull(BoundaryRecordOf(call), BoundaryContextOf(call));
    AnswerEntry(call, entry, true, true);
    return true;
}

bool ReservedPointEntryHook(KeyCall& call) {
    // Answers the entry most recently reserved, in this call or an earlier one. Appending a point
    // also reserves its entry on the way, so after an append this is the point just added. A new
    // record starts at entry 0.
    AnswerEntry(call, BoundaryRecordOf(call)->reservedEntry, true, true);
    return true;
}

bool ReservedLinkRecordHook(KeyCall& call) {
    AnswerEntry(call, BoundaryRecordOf(call)->reservedEntry, false, true);
    return true;
}

// For keys whose work is done wholly by a hook; such rows need no `made` or `held` offset.
#define KRO_GAMUT_ROW(k, where, function)                                                          \
    { .key = k, .value = KeyValue::Int, .places = where, .hook = function }

// `made` is an offset into GamutBoundaryCreation and `held` one into GamutBoundaryRecord, so the
// two must not be mixed. The dimension is read back from pointShape, whose first element holds it.
constexpr KeyRow kGamutBoundaryRows[] = {
    {.key = kGamutKindKey,
     .value = KeyValue::Int,
     .places = kOnCreate,
     .made = offsetof(GamutBoundaryCreation, kind)},
    {.key = kGamutPointDimensionKey,
     .value = KeyValue::Int,
     .places = kOnCreateGet,
     .made = offsetof(GamutBoundaryCreation, dimension),
     .held = offsetof(GamutBoundaryRecord, pointShape)},
    {.key = kGamutPointDimensionAltKey,
     .value = KeyValue::Int,
     .places = kOnGet,
     .held = offsetof(GamutBoundaryRecord, pointShape)},
    {.key = kGamutPointSampleTypeKey,
     .value = KeyValue::Int,
     .places = kOnCreate,
     .made = offsetof(GamutBoundaryCreation, sampleType)},
    {.key = kGamutSliceCountKey,
     .value = KeyValue::Int,
     .places = kOnCreateGet,
     .made = offsetof(GamutBoundaryCreation, slices),
     .held = offsetof(GamutBoundaryRecord, sliceCount),
     .range = {true, 0, kGamutMaxSlices}},
    KRO_GAMUT_ROW(kGamutCurrentContourKey, kOnSetGet, CurrentContourHook),
    KRO_GAMUT_ROW(kGamutContourSliceKey, kOnSetGet, ContourWordHook<kContourSlice>),
    KRO_GAMUT_ROW(kGamutContourFlagsKey, kOnSet, ContourWordHook<kContourFlags>),
    KRO_GAMUT_ROW(kGamutContourClosureKey, kOnSetGet, ContourClosureHook),
    KRO_GAMUT_ROW(kGamutContourPointKey, kOnSetGet, ContourPointHook),
    KRO_GAMUT_ROW(kGamutSliceLevelsKey, kOnSetGet, SliceLevelsHook),
    KRO_GAMUT_ROW(kGamutNewContourKey, kOnSet, NewContourHook),
    KRO_GAMUT_ROW(kGamutJoinContoursKey, kOnSet, JoinContoursHook),
    KRO_GAMUT_ROW(kGamutReverseContourKey, kOnSet, ReverseContourHook),
    KRO_GAMUT_ROW(kGamutPackContoursKey, kOnSet, PackContoursHook),
    KRO_GAMUT_ROW(kGamutDeleteContourPointKey, kOnSet, DeleteContourPointHook),
    KRO_GAMUT_ROW(kGamutContourCountKey, kOnGet, ContourCountHook),
    KRO_GAMUT_ROW(kGamutContourPointCountKey, kOnGet, ContourWordHook<kContourPoints>),
    KRO_GAMUT_ROW(kGamutPointIndexKey, kOnGet, PointIndexHook),
    KRO_GAMUT_ROW(kGamutFirstPointCoordsKey, kOnGet, EndPointCoordsHook<kContourFirst>),
    KRO_GAMUT_ROW(kGamutLastPointCoordsKey, kOnGet, EndPointCoordsHook<kContourLast>),
    KRO_GAMUT_ROW(kGamutContourRecordsKey, kOnGet, ContourRecordsHook),
    KRO_GAMUT_ROW(kGamutContourEndsKey, kOnGet, ContourEndsHook),
    KRO_GAMUT_ROW(kGamutLastContourRecordsKey, kOnGet, LastContourRecordsHook),
    KRO_GAMUT_ROW(kGamutLastContourEndsKey, kOnGet, LastContourEndsHook),
    KRO_GAMUT_ROW(kGamutNextPointEntryKey, kOnGet, NextPointEntryHook),
    KRO_GAMUT_ROW(kGamutNextLinkRecordKey, kOnGet, NextLinkRecordHook),
    KRO_GAMUT_ROW(kGamutPointsUsedAddressKey, kOnGet, PointsUsedAddressHook),
    KRO_GAMUT_ROW(kGamutPointChunkCapacityKey, kOnGet, PointChunkCapacityHook),
    KRO_GAMUT_ROW(kGamutReservePointChunkKey, kOnGet, ReservePointChunkHook),
    KRO_GAMUT_ROW(kGamutReservedPointEntryKey, kOnGet, ReservedPointEntryHook),
    KRO_GAMUT_ROW(kGamutReservedLinkRecordKey, kOnGet, ReservedLinkRecordHook),
};

#undef KRO_GAMUT_ROW

// Kept at namespace scope as a constant because the set and get slots take it as a template
// argument.
constexpr KeyTable kGamutBoundaryKeys{.rows = kGamutBoundaryRows};

int32_t GamutBoundaryCreateSlot(kroobject* boundary, AttributeList* list) {
    LibraryContext* context = boundary->context;
    GamutBoundaryCreation creation;
    CreateWithKeys(kGamutBoundaryKeys, boundary, &creation, list);
    GamutBoundaryRecord record;
    // The record is later copied into the block as raw bytes, so it is cleared whole, before the
    // fields are filled.
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    record.kind = creation.kind;
    InitGamutBoundaryRecord(&record, creation.dimension, creation.sampleType, creation.slices,
                            context);
    // The size follows from the table shapes alone, so it is known before any memory is taken. It
    // is computed in 64 bits and checked because dataSize holds 32; a negative size means a
    // table's size could not be given.
    const int64_t size = GetGamutBoundarySize(record);
    if (size < 0 || size > INT32_MAX) RaiseError(kKroErrorBadArgument, context);
    boundary->dataSize = static_cast<int32_t>(size);
    AllocObjectData(boundary, context);
    std::memset(boundary->lockedData, 0, size_t(size));
    // The record goes into the block before the layout, which reads the table shapes from there.
    // Passing true also numbers the first link chunk.
    std::memcpy(boundary->lockedData, &record, sizeof record);
    LayoutGamutBoundary(boundary, true);
    return 0;
}

void GamutBoundaryDestroySlot(kroobject* boundary) {
    // Skips a boundary without data, such as one with no block to look in. The chunks and the
    // directory lie outside the block and are freed separately.
    if (GamutBoundaryRecord* record = GamutBoundaryOf(boundary))
        FreeGamutBoundaryChunks(record, boundary->context);
}

void GamutBoundaryPrepareSlot(kroobject* boundary) {
    // Sets the first-chunk tables up again at the block's present address; false keeps the links
    // already stored there.
    LayoutGamutBoundary(boundary, false);
}

void GamutBoundaryUnprepareSlot(kroobject*) {}

} // namespace

void InitGamutBoundaryClass(kroobject* boundary) {
    boundary->create = GamutBoundaryCreateSlot;
    boundary->destroy = GamutBoundaryDestroySlot;
    boundary->prepare = GamutBoundaryPrepareSlot;
    boundary->unprepare = GamutBoundaryUnprepareSlot;
    boundary->set = SetWithKeysSlot<kGamutBoundaryKeys>;
    boundary->get = GetWithKeysSlot<kGamutBoundaryKeys>;
}

// Goes through the same key list as any other creation, so range checks and refusals are the same
// as for a caller who passes the keys directly.
void CreateGamutBoundary(const kroobject* parent, kroobject* boundary, int32_t kind,
                         int32_t dimension, int32_t sampleType, int32_t slices) {
    AttributeArguments keys;
    keys.Word(kGamutKindKey).Int(kind);
    keys.Word(kGamutPointDimensionKey).Int(dimension);
    keys.Word(kGamutPointSampleTypeKey).Int(sampleType);
    keys.Word(kGamutSliceCountKey).Int(slices);
    AttributeList list = keys.List();
    CreateObject(parent, kGamutBoundaryTypeId, boundary, &list);
}

void RegisterGamutBoundaryClass(kroobject* library) {
    RegisterObjectClass(library, kGamutBoundaryTypeId, InitGamutBoundaryClass);
}

} // namespace kro

// Creating LUT sets from node counts and kinds, and composing two of them.
#include "kro311/transform/luts/lut_set.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

namespace {

constexpr uint32_t kSystemCode = 0xc00081;

// Channel tables made here and not (yet) taken over by the transform are released.
struct ChannelTables {
    LibraryContext* context;
    // Zeroed at the start, so the destructor can walk every slot even when a raise came after the
    // first few were made.
    kroobject tables[kLutChannels] = {};
    ~ChannelTables() {
        for (kroobject& table : tables)
            ReleaseObject(&table, context);
    }
};

// Makes a one-input, one-output table of count nodes and tags it with its channel, kind and colour
// space; the node values are left for others to fill.
void CreateChannelTable(kroobject* library, kroobject* table, int32_t channel, uint32_t space,
                        uint32_t kind, int32_t count, const char* info, const char* comment) {
    AttributeArguments keys;
    keys.Word(kTableStimulusDimensionKey).Int(1);
    keys.Word(kTableResponseDimensionKey).Int(1);
    keys.Word(kTableArraylengthKey).Int(count);
    keys.Word(kInfoCodeKey).Int(kFlavorLut);
    // The master is channel code 5, so that a code of 0 never names a channel.
    keys.Word(kGeneralCodesKey).Int(channel == 0 ? 5 : channel).Word(kind).Int(0).Int(0).Int(0);
    // The space goes fifth in both code lists, the entry LutSetColorSpace later reads from the
    // stimulus side.
    keys.Word(kStimulusCodesKey).Word(kSystemCode).Int(0).Int(0).Int(0).Word(space);
    keys.Word(kResponseCodesKey).Word(kSystemCode).Int(0).Int(0).Int(0).Word(space);
    keys.Word(kCreatorKey).Text("KRO");
    keys.Word(kDateCodeKey).Int(ToDateCode(std::time(nullptr)));
    if (info != nullptr) keys.Word(kInfoKey).Text(info);
    if (comment != nullptr) keys.Word(kCommentKey).Text(comment);
    AttributeList list = keys.List();
    CreateObject(library, kTableTypeId, table, &list);
    if (table->typeId != kTableTypeId || table->data == nullptr)
        RaiseError(kKroErrorBadArgument, library->context);
}

// Builds the channel tables, hands them to a new transform, and copies the handle into out as the
// last step, so a raise on the way leaves out untouched. kinds and counts must each hold n + 1
// entries, the master's first.
void MakeLutSet(kroobject* library, kroobject* out, uint32_t space, int32_t n,
                const uint32_t* kinds, const int32_t* counts, const LutSetAddresses& addresses,
                const char* info, const char* comment) {
    LibraryContext* context = library->context;
    // The record has room for the master and four channels.
    if (out == nullptr || n < 0 || n >= kLutChannels || kinds == nullptr || counts == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kAddressMissing);
    ChannelTables made{context};
    kroobject* given[kLutChannels] = {};
    for (int32_t i = 0; i <= n; ++i) {
        CreateChannelTable(library, &made.tables[i], i, space, kinds[i], counts[i], info, comment);
        given[i] = &made.tables[i];
    }
    AttributeArguments keys;
    keys.Word(kTransformFlavorKey).Int(kFlavorLut).Int(n).Pointer(given);
    AttributeList list = keys.List();
    kroobject transform{};
    CreateObject(library, kTransformTypeId, &transform, &list);
    TransformData* d = TransformDataOf(&transform);
    if (d == nullptr) RaiseError(kKroErrorBadArgument, context);
    LutSet& lut = d->lut;
    // A new set starts with no channel flagged, so whoever writes nodes must set changed for that
    // channel, as Compose does; otherwise a later rendering at the same depths would keep the old
    // tables.
    std::fill(std::begin(lut.changed), std::end(lut.changed), uint8_t{0});
    std::fill(std::begin(lut.reserved), std::end(lut.reserved), 0);
    // These addresses point into the set's own record, not to copies, so they are valid only as
    // long as that record.
    if (addresses.reserved != nullptr) *addresses.reserved = lut.reserved;
    if (addresses.stimulus != nullptr) *addresses.stimulus = lut.stimulus;
    if (addresses.response != nullptr) *addresses.response = lut.response;
    if (addresses.changed != nullptr) *addresses.changed = lut.changed;
    *out = transform;
}

} // namespace

int32_t CreateLutSet(kroobject* library, kroobject* out, uint32_t space, int32_t n,
                     const uint32_t* kinds, const int32_t* counts, const LutSetAddresses& addresses,
                     const char* info, const char* comment) {
    if (library == nullptr || library->context == nullptr) return 1;
    return RunInFrame(
               library->context,
               [&] { MakeLutSet(library, out, space, n, kinds, counts, addresses, info, comment); })
               ? 0
               : 1;
}

void RefreshLutSetAddresses(LutSet& lut) {
    for (int32_t ch = 0; ch < kLutChannels; ++ch) {
        kroobject& table = lut.channels[ch];
        // A table that is not locked gets null pointers, so that no stale address is left in the
        // record.
        const bool live = table.typeId == kTableTypeId && table.lockedData != nullptr;
        lut.stimulus[ch] = live ? TableDataOf(&table)->stimulusArrays[0] : nullptr;
        lut.response[ch] = live ? TableDataOf(&table)->responseArrays[0] : nullptr;
    }
}

uint32_t LutSetColorSpace(LutSet& lut) {
    // Searches from the master upwards, so a set whose master carries no info still answers
    // through a colour channel.
    for (kroobject& table : lut.channels)
        if (const ColorInfo* info = InfoOfPart(&table))
            return info->stimulusCodes[kColorInfoSpaceCode];
    return 0;
}

namespace {

constexpr int32_t kComposeInBits = 9;
// A's 12-bit results are direct indexes into B's 12-bit input tables, so no rescaling or rounding
// comes between the two sets.
constexpr int32_t kComposeBits = 12;
constexpr int32_t kComposeNodes = 256;

const uint16_t* RenderedWords(const LutSet& lut, int32_t channel) {
    // Channel c lives in table c - 1. A channel above the set's highest falls back to table 0,
    // which is the master's in a master-only set and channel 1's otherwise. The channel must be at
    // least 1, as 0 would give table -1.
    const int32_t table = channel <= lut.highest ? channel - 1 : 0;
    return lut.rendering->words.data() + (size_t(table) << lut.renderedInputBits);
}

void Compose(kroobject* library, kroobject* a, kroobject* b, kroobject* out) {
    LibraryContext* context = library->context;
    TransformData* da = TransformDataOf(a);
    TransformData* db = TransformDataOf(b);
    if (da == nullptr || db == nullptr || da->flavor != kFlavorLut || db->flavor != kFlavorLut)
        RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
    const int32_t n = std::max({da->lut.highest, db->lut.highest, 0});
    const uint32_t space = LutSetColorSpace(da->lut);
    RenderLutSet(a, kComposeInBits, kComposeBits, 1024);
    // A's tables are kept apart, so that a set composed with itself reads both renderings.
    std::vector<std::vector<uint16_t>> first(size_t(n) + 1);
    for (int32_t c = 0; c <= n; ++c) {
        const uint16_t* t = RenderedWords(da->lut, std::max(c, 1));
        first[size_t(c)].assign(t, t + (1 << kComposeInBits));
    }
    RenderLutSet(b, kComposeBits, kComposeBits, 1024);
    // With no colour channels the masters alone carry the curves: the composed master holds
    // them, where an identity would drop both.
    uint32_t kinds[kLutChannels] = {n == 0 ? 2u : 1u, 2, 2, 2, 2};
    int32_t counts[kLutChannels] = {n == 0 ? kComposeNodes : 0, kComposeNodes, kComposeNodes,
                                    kComposeNodes, kComposeNodes};
    // With colour channels the new master gets 0 nodes, which renders as identity; both source
    // masters are already inside the rendered tables and must not be applied twice.
    MakeLutSet(library, out, space, n, kinds, counts, LutSetAddresses{}, "Composed lut",
               "Composed lut");
    LutSet& lut = TransformDataOf(out)->lut;
    for (int32_t c = n == 0 ? 0 : 1; c <= n; ++c) {
        const uint16_t* tA = first[size_t(c)].data();
        const uint16_t* tB = RenderedWords(db->lut, std::max(c, 1));
        for (int32_t k = 0; k < kComposeNodes; ++k) {
            // Picks 256 of the 512 samples and keeps both ends: k = 127 gives 254, k = 128 gives
            // 257 and k = 255 gives 511. The single step of 3 in the middle makes up the
            // difference.
            const int32_t s = k < 128 ? 2 * k : 2 * k + 1;
            lut.stimulus[c][k] = float(s) * 255.0f / 511.0f;
            // The mask keeps the index within the 4096 entries of tB, and the scaling takes level
            // 4095 back to 255.
            lut.response[c][k] = float(tB[tA[s] & 0xfff]) * 255.0f / 4095.0f;
        }
        lut.changed[c] = 1;
    }
}

} // namespace

void FlattenLutSets(kroobject* library, std::span<kroobject* const> sets, kroobject* out) {
    LibraryContext* context = library->context;
    if (sets.empty()) RaiseError(kKroErrorBadArgument, context);
    for (kroobject* set : sets) {
        TransformData* d = TransformDataOf(set);
        if (d == nullptr || d->flavor != kFlavorLut) RaiseError(kKroErrorBadArgument, context);
    }
    LutSet& head = TransformDataOf(sets[0])->lut;
    const int32_t n = std::clamp(head.highest, 0, kLutChannels - 1);
    // As in a composition, a set of the master alone keeps the curves in its master.
    const int32_t from = n == 0 ? 0 : 1;
    uint32_t kinds[kLutChannels] = {n == 0 ? 2u : 1u, 2, 2, 2, 2};
    int32_t counts[kLutChannels] = {n == 0 ? kComposeNodes : 0, kComposeNodes, kComposeNodes,
                                    kComposeNodes, kComposeNodes};
    kroobject made{};
    MakeLutSet(library, &made, LutSetColorSpace(head), n, kinds, counts, LutSetAddresses{}, "temp",
               "temporary");
    // The cleanup runs only when the work fails; on success the handle passes to out and must not
    // be released.
    RunWithCleanup(
        context,
        [&] {
            LutSet& lut = TransformDataOf(&made)->lut;
            // Each channel starts as the identity, node k holding k, and every set then replaces
            // the responses by its own results for them. If one set maps 10 to 40 and the next
            // maps 40 to 35, node 10 ends at 35.
            for (int32_t c = from; c <= n; ++c)
                for (int32_t k = 0; k < kComposeNodes; ++k)
                    lut.stimulus[c][k] = lut.response[c][k] = float(k);
            for (kroobject* set : sets) {
                // The lock spans both rendering and reading, as the pointers into the set are used
                // until the end of the pass.
                ScopedObjectLock lock(set);
                if (!RenderLutSet(set, 8, 8, 1024)) RaiseError(kKroErrorBadArgument, context);
                const LutSet& item = TransformDataOf(set)->lut;
                for (int32_t c = from; c <= n; ++c) {
                    // Same choice as in RenderedWords: a set without this channel contributes its
                    // table 0.
                    const int32_t table = std::max(c, 1) <= item.highest ? std::max(c, 1) - 1 : 0;
                    const uint8_t* t = item.rendering->bytes.data() + (size_t(table) << 8);
                    for (int32_t k = 0; k < kComposeNodes; ++k)
                        lut.response[c][k] = float(t[std::clamp(int(lut.response[c][k]), 0, 255)]);
                }
            }
            for (int32_t c = from; c <= n; ++c)
                lut.changed[c] = 1;
        },
        [&] { ReleaseObject(&made, context); });
    *out = made;
}

// Opens its own error frame and answers with a code, unlike FlattenLutSets, whose raises pass on
// to its caller.
int32_t ComposeLutSets(kroobject* library, kroobject* a, kroobject* b, kroobject* out) {
    if (library == nullptr || library->context == nullptr) return 1;
    return RunInFrame(library->context, [&] { Compose(library, a, b, out); }) ? 0 : 1;
}

} // namespace kro

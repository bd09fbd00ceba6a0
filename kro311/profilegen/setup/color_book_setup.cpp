// The ColorBook index: a Luv grid from the setup file, and per node the named colours of its
// window (a bucket in the colour list) and the nearest named colour, so that a lookup needs to
// search neither the whole book nor the grid.
#include "kro311/profilegen/setup/color_book_setup.h"

#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/profilegen/setup/setup_file.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/pointops/point_ops.h"

namespace kro {

namespace {

// The grid table's outputs.
constexpr int kNearestOutput = 0;
constexpr int kBucketStartOutput = 1;
constexpr int kBucketCountOutput = 2;
// The index stamps of the grid table and the colour list.
constexpr uint32_t kColorBookIndexInfoCode = 3;

// A float NamedColors of at least L, u and v per colour.
NamedColorsData* RequireLuvColors(kroobject* colors, LibraryContext* context) {
    if (colors->typeId != kNamedColorsClassId) RaiseError(kKroErrorNotSuitable, context);
    NamedColorsData* data = NamedColorsDataOf(colors);
    if (data == nullptr || data->values.sampleType != 0 || data->values.channels < 3)
        RaiseError(kKroErrorNotSuitable, context);
    return data;
}

float& ColorValue(const NamedColorsData& colors, int32_t channel, int32_t index) {
    return static_cast<float*>(
        colors.values.channelPointers[channel])[int64_t{index} * colors.values.stride];
}

void RequireIndexGrid(kroobject* grid, LibraryContext* context) {
    RequireFloatTable4d(grid);
    const Table4dData* t = Table4dDataOf(grid);
    if (t->stimulusDimension < 3 || t->responseDimension < 3)
        RaiseError(kKroErrorNotSuitable, context);
}

struct NodeLuv {
    double l, u, v;
};

NodeLuv NodeOf(const Table4dData& nodes, int32_t i) {
    return {nodes.dataArrays[0][i], nodes.dataArrays[1][i], nodes.dataArrays[2][i]};
}

// Step 8: the colours of each node's window, bucket after bucket in node order, written to the
// front of the list. A list that is full (overlapping windows) takes no more: the node counts
// say what was written.
void FillBuckets(const Table4dData& nodes, Table4dData* index, const NamedColorsData& book,
                 NamedColorsData* list, LibraryContext* context) {
    const int32_t capacity = list->values.samples;
    int32_t written = 0;
    for (int32_t i = 0; i < nodes.arrayLength; ++i) {
        const NodeLuv node = NodeOf(nodes, i);
        int32_t count = 0;
        index->dataArrays[kBucketStartOutput][i] = float(written);
        for (int32_t j = 0; j < book.values.samples && written < capacity; ++j) {
            const double l = ColorValue(book, 0, j), u = ColorValue(book, 1, j),
                         v = ColorValue(book, 2, j);
            if (l < node.l - kColorBookWindowL || l >= node.l + kColorBookWindowL ||
                u < node.u - kColorBookWindowCodes || u >= node.u + kColorBookWindowCodes ||
                v < node.v - kColorBookWindowCodes || v >= node.v + kColorBookWindowCodes)
                continue;
            std::memcpy(list->names + int64_t{written} * kNamedColorNameSize,
                        book.names + int64_t{j} * kNamedColorNameSize, kNamedColorNameSize);
            for (int32_t c = 0; c < 3; ++c)
                ColorValue(*list, c, written) = ColorValue(book, c, j);
            ++written;
            ++count;
        }
        index->dataArrays[kBucketCountOutput][i] = float(count);
        StepProgress(context);
    }
}

// Step 9: the nearest entry of the colour list to each node; the first of equal distances.
void FindNearestColors(const Table4dData& nodes, Table4dData* index, const NamedColorsData& list,
                       LibraryContext* context) {
    for (int32_t i = 0; i < nodes.arrayLength; ++i) {
        const NodeLuv node = NodeOf(nodes, i);
        double best = kColorBookFarDistance;
        int32_t position = 0;
        for (int32_t j = 0; j < list.values.samples; ++j) {
            const double dl = node.l - ColorValue(list, 0, j), du = node.u - ColorValue(list, 1, j),
                         dv = node.v - ColorValue(list, 2, j);
            const double distance = dl * dl + du * du + dv * dv;
            if (distance < best) {
                best = distance;
                position = j;
            }
        }
        index->dataArrays[kNearestOutput][i] = float(position);
        StepProgress(context);
    }
}

void StampIndexMember(kroobject* member, uint32_t stimulusSpace, uint32_t responseSpace) {
    SetObjectAttributes(7, member, kInfoCodeKey, kColorBookIndexInfoCode, kFifthStimulusCodeKey,
                        stimulusSpace, kFifthResponseCodeKey, responseSpace);
}

void BuildIndex(kroobject* tag, ColorTagData* d, kroobject* nodes) {
    LibraryContext* context = tag->context;
    kroobject* grid = &d->pcs2Signal.grid;
    kroobject* list = &d->pcs2Signal.outputCurves;
    kroobject* book = &d->measurements[0];
    SetupEntryFilter filter;
    filter.infoCode = setup_entry::kColorBookGrid;
    filter.stimulusSpace = color_space::kLab;
    filter.responseSpace = color_space::kCMYK;
    filter.floatEntries = true;
    LoadSetupFileEntry(tag, nodes, filter);
    if (nodes->typeId != kTable4dTypeId) RaiseError(kKroErrorNotSuitable, context);
    SetObjectAttributes(3, nodes, kTable4dArrayLengthKey, -1);
    ScopedObjectLock nodesLock(nodes);
    RequireIndexGrid(nodes, context);
    CopyObject(nodes, grid);
    StampIndexMember(grid, color_space::kLuv, d->signalSpace);
    const int32_t n = Table4dDataOf(nodes)->arrayLength;
    ProgressPhase phase;
    BeginProgress(&phase, 2 * n + 2, context);
    uint32_t luv = color_space::kLuv;
    WalkTable4dGrid(nodes, DecodeSignalNode, &luv);
    StepProgress(context);
    // The book's colours in Luv, in the order of the tag's list: the source of the buckets.
    // The tag's own book keeps its space: its evaluation and its files read it as it is.
    kroobject luvBook{};
    RunWithCleanup(
        context,
        [&] {
            CopyObject(book, &luvBook);
            ScopedObjectLock luvLock(&luvBook);
            RequireLuvColors(&luvBook, context);
            ConvertResponseColorSpace(&luvBook, color_space::kLuv);
            StepProgress(context);
            CopyObject(&luvBook, list);
            StampIndexMember(list, d->signalSpace, d->signalSpace);
            ScopedObjectLock gridLock(grid);
            ScopedObjectLock listLock(list);
            RequireIndexGrid(grid, context);
            const NamedColorsData& colors = *RequireLuvColors(&luvBook, context);
            NamedColorsData* entries = RequireLuvColors(list, context);
            FillBuckets(*Table4dDataOf(nodes), Table4dDataOf(grid), colors, entries, context);
            FindNearestColors(*Table4dDataOf(nodes), Table4dDataOf(grid), *entries, context);
        },
        [&] { ReleaseObject(&luvBook, context); });
    ReleaseObject(&luvBook, context);
    // The index is the PCS2Signal set, its PCS side Luv, as a stored tag's reader places it.
    d->pcs2Signal.space = color_space::kLuv;
    EndProgress(&phase, context);
}

} // namespace

void BuildColorBookSetup(kroobject* tag, ColorTagData* d) {
    LibraryContext* context = tag->context;
    if (d->pcs2Signal.grid.typeId != 0) return;
    kroobject nodes{};
    RunWithCleanup(
        context, [&] { BuildIndex(tag, d, &nodes); },
        [&] {
            ReleaseObject(&nodes, context);
            ReleaseObject(&d->pcs2Signal.grid, context);
            ReleaseObject(&d->pcs2Signal.outputCurves, context);
        });
    ReleaseObject(&nodes, context);
}

void BuildColorBookSetupOf(kroobject* tag) {
    BuildColorBookSetup(tag, ColorTagDataOf(tag));
}

void BuildSystemSetup(kroobject* tag) {
    SetUpColorTagModel(tag);
}

} // namespace kro

// Making a selective colour transform from base and target colours and the nodes' parameter
// blocks: the node Table, then the flavour 34 Transform that takes it over.
#include <ctime>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/transform/selective/selective_color.h"
#include "kro311/transform/transform.h"

namespace kro {

namespace {

// Turns per-channel base and target colours into a node Table and wraps it in a flavour 34
// Transform. The arguments are checked before anything is created; then the Table is made, filled
// in place and handed to the Transform, whose creation empties the local handle. The fill and that
// creation run inside an error frame, so that a failure can release the Table before the error is
// raised again.
constexpr int32_t kBlockFloats = 8;
constexpr uint32_t kCmySpace = 0xc05003;

void FillSelectiveTable(TableData& t, const SelectiveColorNodes& nodes) {
    for (int32_t i = 0; i < nodes.entryCount; ++i) {
        // Node i owns nine consecutive entries: node 2 starts at 18, with its base value there and
        // its eight block floats at 19 to 26.
        const int32_t at = i * kSccEntriesPerNode;
        for (int32_t c = 0; c < t.stimulusDimension; ++c) {
            float* s = t.stimulusArrays[c] + at;
            s[0] = nodes.base[c][i];
            // The blocks have three rows, one per HLS coordinate, so a fourth channel gets only
            // its first entry per node.
            if (c < 3)
                for (int32_t j = 0; j < kBlockFloats; ++j)
                    s[1 + j] = nodes.stimulusBlocks[c][kBlockFloats * i + j];
        }
        for (int32_t c = 0; c < t.responseDimension; ++c) {
            float* r = t.responseArrays[c] + at;
            // The response holds a shift, not the target itself: base 100 and target 90 store -10.
            r[0] = nodes.target[c][i] - nodes.base[c][i];
            if (c < 3)
                for (int32_t j = 0; j < kBlockFloats; ++j)
                    r[1 + j] = nodes.responseBlocks[c][kBlockFloats * i + j];
        }
    }
}

bool AllGiven(const float* const* arrays, int32_t count) {
    if (arrays == nullptr) return false;
    for (int32_t c = 0; c < count; ++c)
        if (arrays[c] == nullptr) return false;
    return true;
}

} // namespace

// Zero doubles as the refusal that the creation and the entry function test for.
int32_t SelectiveColorChannels(uint32_t space) {
    if (space == color_space::kRGB || space == kCmySpace || space == color_space::kLab) return 3;
    return space == color_space::kCMYK ? 4 : 0;
}

void CreateSelectiveColorTransform(kroobject* library, kroobject* transform,
                                   const SelectiveColorNodes& nodes) {
    LibraryContext* context = library->context;
    const int32_t in = SelectiveColorChannels(nodes.inputSpace);
    const int32_t out = SelectiveColorChannels(nodes.outputSpace);
    // The fill reads base for the response channels too, so RGB in and CMYK out needs four base
    // arrays.
    const int32_t both = in > out ? in : out;
    if (in == 0 || out == 0 || transform == nullptr || nodes.entryCount < 1 ||
        nodes.entryCount > kSccNodes || !AllGiven(nodes.base, both) ||
        !AllGiven(nodes.target, out) || !AllGiven(nodes.stimulusBlocks, 3) ||
        !AllGiven(nodes.responseBlocks, 3))
        RaiseError(kKroErrorBadArgument, context, Refusal::kAddressMissing);
    kroobject table;
    InitObject(library, &table, 0);
    AttributeArguments keys;
    keys.Word(kTableStimulusDimensionKey).Int(in);
    keys.Word(kTableResponseDimensionKey).Int(out);
    keys.Word(kTableArraylengthKey).Int(kSccEntriesPerNode * nodes.entryCount);
    keys.Word(kFifthStimulusCodeKey).Word(nodes.inputSpace);
    keys.Word(kFifthResponseCodeKey).Word(nodes.outputSpace);
    keys.Word(kDateCodeKey).Int(static_cast<int32_t>(std::time(nullptr)));
    AttributeList list = keys.List();
    CreateObject(library, kTableTypeId, &table, &list);
    const bool made = RunInFrame(context, [&] {
        FillSelectiveTable(*TableDataOf(&table), nodes);
        AttributeArguments transformKeys;
        transformKeys.Word(kTransformFlavorKey).Int(kFlavorSelectiveColor).Pointer(&table);
        transformKeys.Word(kFifthStimulusCodeKey).Word(nodes.inputSpace);
        transformKeys.Word(kFifthResponseCodeKey).Word(nodes.outputSpace);
        AttributeList transformList = transformKeys.List();
        CreateObject(library, kTransformTypeId, transform, &transformList);
    });
    if (!made) {
        // The creation failed before the Transform took the Table, so it still belongs to this
        // function. After a success the handle is empty and needs no release.
        ReleaseObject(&table, context);
        RaiseError(ContextErrorCode(context), context);
    }
}

} // namespace kro

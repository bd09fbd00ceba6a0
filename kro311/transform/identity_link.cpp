// Identity links: Table4d tables whose nodes answer their own positions, on which a list of
// transforms is run to flatten it into one table.
#include "kro311/transform/identity_link.h"

#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

namespace {

constexpr int32_t kLinkOutputs = kCorrectionOutputs;

struct LinkShape {
    const char* name; // null: not looked up nor stored
    int32_t inputs;
    int32_t nodes;
};

LinkShape ShapeOf(ColorSpaceCode space) {
    switch (space) {
    case color_space::kRGB:
        return {"flrgb", 3, 33};
    case color_space::kCMYK:
        return {"flcmyk", 4, 17};
    case color_space::kLab:
        return {"fllab", 3, 33};
    default:
        return {nullptr, 3, 33};
    }
}

// Axes past the inputs count as one node, so that products and loops over the axes hold for three
// and four inputs alike: 33 x 33 x 33 x 1 = 35937 nodes, or 17^4 = 83521.
int32_t NodesOfAxis(const LinkShape& shape, int32_t axis) {
    return axis < shape.inputs ? shape.nodes : 1;
}

// The keys of the stored link, for both the load and the save.
AttributeArguments FileKeys(const char* name) {
    AttributeArguments keys;
    keys.Word(kObjectNameKey).Text(name);
    keys.Word(kObjectKindKey).Int(kKindSetup);
    keys.Word(kFileFormKey).Int(kFormBinary);
    keys.Word(kByteEntriesKey).Int(kTable4dBytes);
    return keys;
}

// A file found under the link's name is used only when it holds this link: any other object
// would be taken for the identity by whoever flattens through it.
bool IsIdentityLink(kroobject* link, const LinkShape& shape, ColorSpaceCode space) {
    // Type and flags are tested before Table4dDataOf, whose result is read as a table from then
    // on.
    if (link->typeId != kTable4dTypeId || link->flags != kTable4dBytes ||
        link->lockedData == nullptr)
        return false;
    const Table4dData& data = *Table4dDataOf(link);
    if (data.stimulusDimension != shape.inputs || data.responseDimension != kLinkOutputs ||
        data.packedData == nullptr)
        return false;
    int64_t nodes = 1;
    for (int32_t axis = 0; axis < kTable4dMaxAxes; ++axis) {
        if (data.stimuliNumbers[axis] != NodesOfAxis(shape, axis)) return false;
        nodes *= data.stimuliNumbers[axis];
    }
    if (data.arrayLength != nodes) return false;
    // The levels are compared one by one, since a table of the right size may still have its nodes
    // at other positions.
    for (int32_t axis = 0; axis < shape.inputs; ++axis)
        for (int32_t i = 0; i < shape.nodes; ++i)
            if (data.indexArrays[axis][i] != IdentityNodeLevel(i, shape.nodes - 1)) return false;
    return data.info.stimulusCodes[kColorInfoSpaceCode] == space &&
           data.info.responseCodes[kColorInfoSpaceCode] == space;
}

// Expects an emptied link handle. The grid borrows the local levels, so it must not be kept beyond
// this call.
void BuildIdentityLink(kroobject* library, kroobject* link, const LinkShape& shape,
                       ColorSpaceCode space) {
    std::vector<int32_t> levels(static_cast<size_t>(shape.nodes));
    for (int32_t i = 0; i < shape.nodes; ++i)
        levels[static_cast<size_t>(i)] = IdentityNodeLevel(i, shape.nodes - 1);
    CorrectionGrid grid;
    grid.inputs = shape.inputs;
    grid.nodes = shape.nodes;
    grid.levels = levels.data();
    CreateCorrectionGrid(library, link, space, &grid);
    int32_t at[kTable4dMaxAxes] = {};
    const int32_t n = shape.nodes;
    size_t node = 0;
    // Axis 0 runs fastest: node = at[0] + n at[1] + n^2 at[2] + n^3 at[3]. For three-input links
    // the at[3] loop runs once.
    for (at[3] = 0; at[3] < NodesOfAxis(shape, 3); ++at[3])
        for (at[2] = 0; at[2] < n; ++at[2])
            for (at[1] = 0; at[1] < n; ++at[1])
                for (at[0] = 0; at[0] < n; ++at[0], ++node) {
                    for (int32_t c = 0; c < shape.inputs; ++c)
                        grid.planes[c][node] = static_cast<float>(levels[size_t(at[c])]);
                    // Outputs without an input of their own answer 0.
                    for (int32_t c = shape.inputs; c < kLinkOutputs; ++c)
                        grid.planes[c][node] = 0.0f;
                }
    // Comes after the loops because they write the planes as floats, while kTable4dBytes is the
    // form that FileKeys names and IsIdentityLink accepts.
    SetObjectAttributes(3, link, kByteEntriesKey, kTable4dBytes);
}

} // namespace

int32_t IdentityNodeLevel(int32_t i, int32_t cells) {
    // The 0.499 rounds to the nearest level with exact halves going down: of 32 cells, node 1
    // gives 8.468 and so 8, node 16 gives 127.999 and so 127, node 32 gives 255.
    return static_cast<int32_t>(0.499 + i * 255.0 / cells);
}

// Tries the stored link first, then builds one, each inside RunInFrame so that a raised error
// comes back as false. The handle is emptied after each failed attempt, so that no partly loaded
// or partly built table reaches the caller.
int32_t LoadOrCreateFlatLink(kroobject* library, kroobject* link, ColorSpaceCode space) {
    LibraryContext* context = library->context;
    InitObject(library, link, 0);
    const LinkShape shape = ShapeOf(space);
    // A missing file or a failed save is no failure of the operation: the caller keeps the code
    // it had.
    const int32_t code = ContextErrorCode(context);
    const AttributeArguments fileKeys = FileKeys(shape.name);
    if (shape.name != nullptr) {
        const bool loaded = RunInFrame(context, [&] {
            AttributeList list = fileKeys.List();
            LoadObjectInto(library, link, &list);
        });
        if (loaded && IsIdentityLink(link, shape, space)) return 0;
        // A wrong object found under the name is dropped in the same way as a failed load, and the
        // earlier error code is put back, so that a successful build leaves no trace of the
        // attempt.
        ReleaseObject(link, context);
        InitObject(library, link, 0);
        SetContextErrorCode(context, code);
    }
    // On failure the error code stays as the build left it, since the caller finds the reason
    // there.
    if (!RunInFrame(context, [&] { BuildIdentityLink(library, link, shape, space); })) {
        ReleaseObject(link, context);
        InitObject(library, link, 0);
        return 1;
    }
    if (shape.name != nullptr) {
        // The result is ignored: the link is already complete in memory, and without the file a
        // later call simply builds it again.
        RunInFrame(context, [&] {
            AttributeList list = fileKeys.List();
            SaveObject(link, &list);
        });
        SetContextErrorCode(context, code);
    }
    return 0;
}

} // namespace kro

// The Lab helper tables of selective colour in the setup folder: "ab2ch" (a, b to chroma and
// hue) and "ch2ab" (chroma and hue back to a, b), 256 x 256 entries of bytes each.
#include <algorithm>
#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/transform/selective/selective_color.h"

namespace kro {

namespace {

// Provides two 256 by 256 tables that turn Lab a and b into chroma and hue and back. LoadOrBuild
// tries the stored file first and takes it only if its shape fits; otherwise it computes the
// entries, packs them into bytes and saves the table for later use. Both directions share this
// path and differ only in their HelperTable record. The handle passed in is released first, so it
// must be initialised already.
constexpr int32_t kHelperEntries = 65536;
constexpr double kPi = 3.141592654;

struct HelperTable {
    const char* name;
    float minima[2];
    float maxima[2];
    void (*fill)(int32_t i, int32_t j, float* first, float* second);
};

void FillAb2ch(int32_t i, int32_t j, float* chroma, float* hue) {
    // Index 128 stands for zero on both axes, so indices 0 to 255 cover -128 to 127.
    const double x = i - 128, y = j - 128;
    *chroma = static_cast<float>(std::min(std::sqrt(x * x + y * y), 255.0));
    double h;
    // On the vertical axis the hue is set directly, a quarter or three quarters of the 256-step
    // circle. The origin, which has no direction, gets 64.
    if (std::fabs(x) <= 0.0001) {
        h = y >= 0 ? 64 : 192;
    } else {
        // A turn has 256 steps: x = 100, y = -100 gives -32, which becomes 224. The small
        // tolerance keeps a rounding error just below 0 from jumping to 256; the clamp brings it
        // to 0.
        h = std::atan2(y, x) * 128 / kPi;
        if (h < -0.0001) h += 256;
    }
    *hue = static_cast<float>(std::clamp(h, 0.0, 255.0));
}

void FillCh2ab(int32_t i, int32_t j, float* a, float* b) {
    // The angle uses the same 256 steps as the other table. Chroma can exceed what a or b holds,
    // so i = 200 at j = 0 is clamped from 200 to 127.
    const double angle = j * kPi / 128;
    *a = static_cast<float>(std::clamp(std::cos(angle) * i, -128.0, 127.0));
    *b = static_cast<float>(std::clamp(std::sin(angle) * i, -128.0, 127.0));
}

constexpr HelperTable kAb2ch{"ab2ch", {0, 0}, {255, 255}, FillAb2ch};
constexpr HelperTable kCh2ab{"ch2ab", {-128, -128}, {127, 127}, FillCh2ab};

// Loading and saving share these keys, so a table is looked up under the name, kind and form it
// was stored with.
AttributeArguments FileKeys(const char* name) {
    AttributeArguments keys;
    keys.Word(kObjectNameKey).Text(name);
    keys.Word(kObjectKindKey).Int(kKindSetup);
    keys.Word(kFileFormKey).Int(kFormBinary);
    keys.Word(kByteEntriesKey).Int(kTableBytesRounded);
    return keys;
}

// Readers index the table by (i, j) without checks, so a file of any other shape is no table.
bool HasHelperShape(kroobject* table) {
    if (table->typeId != kTableTypeId || !TableIsPacked(table->flags)) return false;
    const TableData* data = TableDataOf(table);
    return data != nullptr && data->stimulusDimension == 2 && data->responseDimension == 0 &&
           data->arraylength == kHelperEntries && data->packedEntries != nullptr;
}

void BuildHelper(kroobject* library, kroobject* table, const HelperTable& helper) {
    AttributeArguments keys;
    keys.Word(kTableTypeId).Pointer(table);
    keys.Word(kTableStimulusDimensionKey).Int(2);
    keys.Word(kTableResponseDimensionKey).Int(0);
    keys.Word(kTableArraylengthKey).Int(kHelperEntries);
    keys.Word(kTableStimulusMinimaKey).Int(2).Pointer(helper.minima);
    keys.Word(kTableStimulusMaximaKey).Int(2).Pointer(helper.maxima);
    AttributeList list = keys.List();
    CreateObjectFromList(library, &list);
    TableData* data = TableDataOf(table);
    if (data == nullptr || data->stimulusArrays[0] == nullptr || data->stimulusArrays[1] == nullptr)
        RaiseError(kKroErrorNoDataBlock, library->context);
    // The first index varies slowest: i = 128, j = 192 is entry 32960.
    for (int32_t i = 0; i < 256; ++i)
        for (int32_t j = 0; j < 256; ++j)
            helper.fill(i, j, &data->stimulusArrays[0][256 * i + j],
                        &data->stimulusArrays[1][256 * i + j]);
    // Packing comes last because the fill writes floats through stimulusArrays.
    SetObjectAttributes(3, table, kByteEntriesKey, kTableBytesRounded);
}

void LoadOrBuild(kroobject* library, kroobject* table, const HelperTable& helper) {
    LibraryContext* context = library->context;
    ReleaseObject(table, context);
    InitObject(library, table, 0);
    // The earlier error code is kept and put back after a failed load, since a missing file is
    // normal the first time and the build makes up for it.
    const int32_t code = ContextErrorCode(context);
    const AttributeArguments fileKeys = FileKeys(helper.name);
    const bool loaded = RunInFrame(context, [&] {
        AttributeList list = fileKeys.List();
        LoadObjectInto(library, table, &list);
    });
    if (loaded && HasHelperShape(table)) return;
    // A file of the wrong shape or a load that broke off can leave something in the handle, so it
    // is emptied before the build.
    ReleaseObject(table, context);
    InitObject(library, table, 0);
    SetContextErrorCode(context, code);
    if (!RunInFrame(context, [&] { BuildHelper(library, table, helper); })) {
        DiscardFailedObject(table);
        RaiseError(ContextErrorCode(context), context);
    }
    AttributeList list = fileKeys.List();
    SaveObject(table, &list);
}

} // namespace

void LoadOrBuildAb2ch(kroobject* library, kroobject* table) {
    LoadOrBuild(library, table, kAb2ch);
}

void LoadOrBuildCh2ab(kroobject* library, kroobject* table) {
    LoadOrBuild(library, table, kCh2ab);
}

} // namespace kro

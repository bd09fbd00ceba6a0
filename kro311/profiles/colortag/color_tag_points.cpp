// The tag's white and black point as a member of its file.
#include "kro311/profiles/colortag/color_tag_points.h"

#include <cmath>

#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

namespace {

// Carries the two points between the tag's float fields and a small Table, one way for a save and
// the other for a read. Both directions share these constants, so the shape and entry order
// written are those the read checks and indexes by. The read only hands the values out; its caller
// stores them in the tag.
constexpr int32_t kWhiteEntry = 0;
constexpr int32_t kBlackEntry = 1;
constexpr int32_t kPointEntries = 2;
constexpr int32_t kPointValues = 3;

} // namespace

void MakeColorTagPointsMember(kroobject* tag, kroobject* into) {
    const ColorTagData* d = ColorTagDataOf(tag);
    CreateObjectKeys(9, tag, kTableTypeId, into, kTableArraylengthKey, kPointEntries,
                     kTableStimulusDimensionKey, kPointValues, kTableResponseDimensionKey, 0);
    ScopedObjectLock lock(into);
    TableData* t = TableDataOf(into);
    t->info.infoCode = kTagPointsInfoCode;
    // Arrays go by component, then entry: for k = 1, whitePoint[1] lands in stimulusArrays[1][0]
    // and blackPoint[1] in stimulusArrays[1][1].
    for (int32_t k = 0; k < kPointValues; ++k) {
        t->stimulusArrays[k][kWhiteEntry] = d->whitePoint[k];
        t->stimulusArrays[k][kBlackEntry] = d->blackPoint[k];
    }
}

bool ReadColorTagPointsMember(kroobject* member, float* white, float* black) {
    if (member->typeId != kTableTypeId || member->data == nullptr) return false;
    ScopedObjectLock lock(member);
    const TableData* t = TableDataOf(member);
    // The exact shape is required before any array is indexed, which bounds both subscripts below.
    if (t == nullptr || t->info.infoCode != kTagPointsInfoCode || t->arraylength != kPointEntries ||
        t->stimulusDimension != kPointValues)
        return false;
    // Gathered here first, so a non-finite value met at k = 2 cannot leave the caller with two
    // components already overwritten.
    float read[2][kPointValues];
    for (int32_t k = 0; k < kPointValues; ++k) {
        // An 8-bit table keeps no float arrays.
        if (t->stimulusArrays[k] == nullptr) return false;
        read[0][k] = t->stimulusArrays[k][kWhiteEntry];
        read[1][k] = t->stimulusArrays[k][kBlackEntry];
        if (!std::isfinite(read[0][k]) || !std::isfinite(read[1][k])) return false;
    }
    for (int32_t k = 0; k < kPointValues; ++k) {
        white[k] = read[0][k];
        black[k] = read[1][k];
    }
    return true;
}

} // namespace kro

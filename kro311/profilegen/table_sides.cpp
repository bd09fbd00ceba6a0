// Exchanging the two sides of a Table, into another handle or in place.
#include "kro311/profilegen/table_sides.h"

#include <algorithm>
#include <ctime>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/object_exchange.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

namespace {

// Builds a Table whose stimuli are another Table's responses and the reverse.
// CopyTableSidesSwapped creates the target with crossed dimensions, then copies ranges, channels
// and the ColorInfo across while both objects are locked. SwapTableSides runs that copy into a
// temporary and exchanges the two objects' data, so the caller's table changes only after the copy
// has succeeded.
void CopyChannels(float* const* from, float* const* to, int32_t channels, int32_t length) {
    for (int32_t c = 0; c < channels; ++c)
        std::copy(from[c], from[c] + length, to[c]);
}

} // namespace

void CopyTableSidesSwapped(kroobject* source, kroobject* target) {
    LibraryContext* context = source->context;
    if (source == target || target == nullptr || source->typeId != kTableTypeId ||
        TableIsPacked(source->flags))
        RaiseError(kKroErrorBadArgument, context);
    ScopedObjectLock sourceLock(source);
    const TableData& from = *TableDataOf(source);
    // The 9 counts the arguments after it, source included, so one more key with its value makes
    // it 11. A source of 3 stimulus and 4 response channels gives a target of 4 and 3.
    CreateObjectKeys(9, source, kTableTypeId, target, kTableStimulusDimensionKey,
                     from.responseDimension, kTableResponseDimensionKey, from.stimulusDimension,
                     kTableArraylengthKey, from.arraylength);
    ScopedObjectLock targetLock(target);
    TableData& to = *TableDataOf(target);
    std::copy(from.responseMinima, from.responseMinima + from.responseDimension, to.stimulusMinima);
    std::copy(from.responseMaxima, from.responseMaxima + from.responseDimension, to.stimulusMaxima);
    std::copy(from.stimulusMinima, from.stimulusMinima + from.stimulusDimension, to.responseMinima);
    std::copy(from.stimulusMaxima, from.stimulusMaxima + from.stimulusDimension, to.responseMaxima);
    CopyChannels(from.stimulusArrays, to.responseArrays, from.stimulusDimension, from.arraylength);
    CopyChannels(from.responseArrays, to.stimulusArrays, from.responseDimension, from.arraylength);
    ReverseColorInfo(&from.info, &to.info, ToDateCode(std::time(nullptr)), context->identification);
}

void SwapTableSides(kroobject* table) {
    LibraryContext* context = table->context;
    kroobject swapped{};
    // A failed copy releases the partly built temporary and leaves the table untouched.
    RunWithCleanup(
        context, [&] { CopyTableSidesSwapped(table, &swapped); },
        [&] { ReleaseObject(&swapped, context); });
    // From here the temporary holds the old sides, and the release below frees those.
    ExchangeObjectData(table, &swapped);
    ReleaseObject(&swapped, context);
}

} // namespace kro

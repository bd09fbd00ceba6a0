// The view a fast table takes of a packed Table4d.
#include "kro311/objects/table4d/fast_table_source.h"
#include "kro311/objects/table4d/table4d.h"

namespace kro {

bool FillFastTableSource(kroobject* table, FastTableSource* source) {
    if (table == nullptr || source == nullptr || table->typeId != kTable4dTypeId ||
        table->lockedData == nullptr || table->lockCount < 1)
        return false;
    Table4dData* data = Table4dDataOf(table);
    if (data->packedData == nullptr) return false;
    *source = FastTableSource{};
    source->stimulusDimension = data->stimulusDimension;
    source->responseDimension = data->responseDimension;
    source->arrayLength = data->arrayLength;
    for (int k = 0; k < kTable4dMaxAxes; ++k) {
        source->stimuliNumbers[k] = data->stimuliNumbers[k];
        source->indexArrays[k] = data->indexArrays[k];
    }
    source->storageMode = table->flags;
    // The colour spaces are the last codes of the stimulus and response groups.
    source->stimulusColorSpace = data->info.stimulusCodes[kColorInfoSpaceCode];
    source->responseColorSpace = data->info.responseCodes[kColorInfoSpaceCode];
    source->nodeData = data->packedData;
    source->dataBlock = table->data;
    return true;
}

} // namespace kro

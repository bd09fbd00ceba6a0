// The objects and parameters of a printer tag as the mapped tables and the separation read them.
#include "kro311/gamut/printer_tag_objects.h"

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"

namespace kro {

namespace {

// The BuildParameters Table's locked record when it holds float entries with a response array.
TableData* WorkingTableOf(ColorTagData* tag) {
    kroobject& table = tag->buildParameters;
    if (table.typeId != kTableTypeId || table.lockedData == nullptr) return nullptr;
    TableData* data = TableDataOf(&table);
    if (data->responseDimension < 1 || data->responseArrays[0] == nullptr || data->arraylength < 0)
        return nullptr;
    return data;
}

// The ParameterModel entry of the locked parameter list, channel 0, rows by the entry's stride.
SeparationParameterView ParameterListView(ColorTagData* tag) {
    kroobject& list = tag->parameterList;
    if (list.typeId != kVarListClassId || list.lockedData == nullptr) return {};
    const VarListData& data = *VarListDataOf(&list);
    const int32_t entry = FindVarListEntry(data, color_space::kParameterModel);
    if (entry < 0) return {};
    const ArrayDescriptor& arrays = data.arrays[entry];
    if (arrays.sampleType != kArrayFloat || arrays.channels < 1 || arrays.samples < 0 ||
        arrays.stride < 1 || arrays.channelPointers == nullptr ||
        arrays.channelPointers[0] == nullptr)
        return {};
    return {static_cast<const float*>(arrays.channelPointers[0]), arrays.samples, arrays.stride};
}

kroobject* OfClass(kroobject& object, uint32_t typeId) {
    return object.typeId == typeId ? &object : nullptr;
}

} // namespace

SeparationParameterView SeparationParametersOf(ColorTagData* tag) {
    // A tag that holds a BuildParameters Table is read through it even when the Table is not
    // usable: the list then holds values the working copy may already have replaced.
    if (tag->buildParameters.typeId == kTableTypeId) {
        const TableData* working = WorkingTableOf(tag);
        if (working == nullptr) return {};
        return {working->responseArrays[0], working->arraylength, 1};
    }
    return ParameterListView(tag);
}

float* WorkingParametersOf(ColorTagData* tag) {
    TableData* working = WorkingTableOf(tag);
    return working != nullptr ? working->responseArrays[0] : nullptr;
}

int32_t WorkingParameterCountOf(ColorTagData* tag) {
    const TableData* working = WorkingTableOf(tag);
    return working != nullptr ? working->arraylength : 0;
}

PrinterTagObjects::PrinterTagObjects(ColorTagData* record, uint32_t needs) : tag(record) {
    if (record == nullptr || record->owner == nullptr) RaiseError(kKroErrorBadArgument, nullptr);
    owner = record->owner;
    context = owner->context;
    // Locking the tag locks the members it keeps locked: the model, the parameters, the sets.
    Hold(owner);
    forwardModel = OfClass(record->forwardModel, kDeviceModelTypeId);
    boundary = OfClass(record->reserved, kGamutBoundaryTypeId);
    grid = OfClass(record->pcs2Signal.grid, kTable4dTypeId);
    inputCurves = OfClass(record->pcs2Signal.inputCurves, kTableTypeId);
    const bool missing = ((needs & printer_tag_need::kForwardModel) && forwardModel == nullptr) ||
                         ((needs & printer_tag_need::kBoundary) && boundary == nullptr) ||
                         ((needs & printer_tag_need::kGrid) && grid == nullptr) ||
                         ((needs & printer_tag_need::kInputCurves) && inputCurves == nullptr);
    if (missing) RaiseError(kKroErrorBadArgument, context);
    // The boundary is none of the members the tag locks.
    if (boundary != nullptr) Hold(boundary);
    parameters = SeparationParametersOf(record);
}

kroobject* PrinterTagObjects::Hold(kroobject* object) {
    for (int i = 0; i < heldCount_; ++i)
        if (heldObjects_[i] == object) return object;
    held_[heldCount_] = std::make_unique<ScopedObjectLock>(object);
    heldObjects_[heldCount_++] = object;
    return object;
}

kroobject* PrinterTagObjects::Variant(PrinterTagVariant which) {
    const int32_t index = static_cast<int32_t>(which);
    if (index < 0 || index >= kColorTagVariantCount) return nullptr;
    kroobject* variant = OfClass(tag->preVariants[index], kCubeTypeId);
    return variant != nullptr ? Hold(variant) : nullptr;
}

kroobject* PrinterTagObjects::RequireVariant(PrinterTagVariant which) {
    kroobject* variant = Variant(which);
    if (variant == nullptr) RaiseError(kKroErrorBadArgument, context);
    return variant;
}

} // namespace kro

// Curve Cubes of the tag's banks.
#include "kro311/profilegen/separation/curve_cubes.h"

#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/cubes/cube.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

namespace {

// Builds one-input curves as Cubes, keeps them in bank slots, and reads, rescales and copies them
// there. Points from the interface pass through the type conversion and end in MakeCurveCube,
// which swaps a slot's object only once the new one is complete. Reading goes the other way:
// CurveArraysOf finds the stage's own arrays, ReadCurvePoints copies them and fills in x where
// none is kept, and StoreCurveOutputs writes changed y values back. KeepsInputs decides on both
// paths whether the data is x and y or y alone.
constexpr uint32_t kCurveDataKey = CubeStageDataKey(kCubeInputCurves);

// Curve kinds whose stage keeps the x values beside the y values (x first, then y).
bool KeepsInputs(uint32_t itrcType) {
    // A kind listed here is stored as two arrays, x at index 0 and y at index 1; the others have y
    // at index 0. A kind that needs its x values but is missing here would be read back with
    // evenly spaced ones.
    switch (CubeCurveKindOf(itrcType)) {
    case kCubeCurvePairs:
    case kCubeCurveSpline:
    case kCubeCurveArrayPair6:
    case kCubeCurveArrayPair7:
    case kCubeCurveBezier:
        return true;
    default:
        return false;
    }
}

// Interface curve types and their ItrcType.
struct CurveTypeRow {
    int32_t interfaceType;
    uint32_t itrcType;
};
// ItrcTypeToCurveType spells out the inverse by hand, so a new row needs a case there as well.
constexpr CurveTypeRow kCurveTypes[] = {{2, 0x100}, {3, 0x105}, {4, 0x106},
                                        {5, 0x107}, {6, 0x102}, {7, 0x108}};

} // namespace

uint32_t CurveTypeToItrcType(int32_t interfaceType) {
    for (const CurveTypeRow& row : kCurveTypes)
        if (row.interfaceType == interfaceType) return row.itrcType;
    // A type without a row passes through unchanged, so an ItrcType given directly is kept: 0x108
    // stays 0x108, while 7 becomes 0x108.
    return uint32_t(interfaceType);
}

int32_t ItrcTypeToCurveType(uint32_t itrcType) {
    // Only the low four bits choose the kind. Kinds without a case, such as 1, give 1, which
    // CurveTypeToItrcType passes through as 1 again.
    switch (itrcType & 0xf) {
    case 0:
        return 2;
    case 2:
        return 6;
    case 5:
        return 3;
    case 6:
        return 4;
    case 7:
        return 5;
    case 8:
        return 7;
    default:
        return 1;
    }
}

void SetInterfaceCurve(kroobject* owner, kroobject* slot, uint32_t infoCode, int32_t type,
                       int32_t count, const float* inputs, const float* outputs) {
    if (count < 2 || inputs == nullptr || outputs == nullptr)
        RaiseError(kKroErrorBadArgument, owner->context);
    MakeCurveCube(owner, slot, infoCode, CurveTypeToItrcType(type), count, inputs, outputs);
}

int32_t TakeInterfaceCurve(kroobject* owner, kroobject* bank, uint32_t infoCode, int32_t limit,
                           AttributeList* list) {
    // The takes are separate statements because the list is read in order; as arguments of one
    // call they would have no fixed order in C++.
    const int32_t index = list->TakeInt();
    const int32_t type = list->TakeInt();
    const int32_t count = list->TakeInt();
    const auto* inputs = static_cast<const float*>(list->TakePointer());
    const auto* outputs = static_cast<const float*>(list->TakePointer());
    // The bank size is tested beside the limit, so a limit larger than the bank cannot lead to a
    // slot past its end.
    if (index < 0 || index >= limit || index >= kColorTagBankSize)
        RaiseError(kKroErrorBadArgument, owner->context);
    SetInterfaceCurve(owner, &bank[index], infoCode, type, count, inputs, outputs);
    return index;
}

void MakeCurveCube(kroobject* owner, kroobject* slot, uint32_t infoCode, uint32_t itrcType,
                   int32_t points, const float* x, const float* y) {
    LibraryContext* context = owner->context;
    if (points < 2 || x == nullptr || y == nullptr) RaiseError(kKroErrorBadArgument, context);
    const float lo = 0.0f;
    const float hi = float(kCurveRangeTop);
    const bool pairs = KeepsInputs(itrcType);
    // Kinds without x use only the first entry, so y must stand there; the 1 or 2 passed with
    // kCurveDataKey says how many entries count.
    void* arrays[2] = {pairs ? const_cast<float*>(x) : const_cast<float*>(y),
                       const_cast<float*>(y)};
    AttributeArguments keys;
    keys.Word(kCubeStimulusDimensionKey).Int(1).Word(kCubeResponseDimensionKey).Int(1);
    keys.Word(kCubeItrcLengthKey).Int(points).Word(kCubeItrcTypeKey).Word(itrcType);
    keys.Word(kCubeStimulusMinimaKey).Int(1).Pointer(&lo);
    keys.Word(kCubeStimulusMaximaKey).Int(1).Pointer(&hi);
    keys.Word(kCubeResponseMinimaKey).Int(1).Pointer(&lo);
    keys.Word(kCubeResponseMaximaKey).Int(1).Pointer(&hi);
    keys.Word(kCurveDataKey).Int(pairs ? 2 : 1).Pointer(arrays);
    AttributeList list = keys.List();
    kroobject made{};
    // What a create or set that raises part way made is freed here; the slot keeps its curve.
    RunWithCleanup(
        context, [&] { CreateObject(owner, kCubeTypeId, &made, &list); },
        [&] { DiscardFailedObject(&made); });
    // The object is fully created by now, so a failure here is undone by ReleaseObject instead of
    // DiscardFailedObject.
    RunWithCleanup(
        context, [&] { SetObjectAttributes(3, &made, kInfoCodeKey, infoCode); },
        [&] { ReleaseObject(&made, context); });
    // The old object goes only after both guarded steps have succeeded. The plain assignment then
    // hands the new object to the slot, so made must not be released afterwards.
    ReleaseObject(slot, context);
    *slot = made;
}

float EvaluateCurve(kroobject* slot, float x) {
    if (!HoldsCurve(*slot)) return 0.0f;
    float in = x;
    float out = 0.0f;
    EvaluateObjectColor(slot, 0, 1, reinterpret_cast<intptr_t>(&in), 1,
                        reinterpret_cast<intptr_t>(&out));
    return out;
}

CurveArrays CurveArraysOf(kroobject* slot) {
    CurveArrays arrays;
    if (!HoldsCurve(*slot) || slot->typeId != kCubeTypeId) return arrays;
    ScopedObjectLock lock(slot);
    const CubeData* cube = CubeDataOf(slot);
    const CubeStage& stage = cube->stages[kCubeInputCurves];
    const int32_t n = cube->lengths[kCubeInputCurves];
    if (cube->dataType != kCubeFloat || n < 1 || stage.arrays.channelPointers == nullptr)
        return arrays;
    // With a single channel present, channel 0 is taken as y and x stays null, so no missing
    // second channel is read.
    const bool pairs = KeepsInputs(stage.word) && stage.arrays.channels >= 2;
    arrays.x = pairs ? static_cast<const float*>(stage.arrays.channelPointers[0]) : nullptr;
    arrays.y = static_cast<const float*>(stage.arrays.channelPointers[pairs ? 1 : 0]);
    arrays.count = n;
    arrays.itrcType = stage.word;
    return arrays;
}

CurvePoints ReadCurvePoints(kroobject* slot) {
    const CurveArrays arrays = CurveArraysOf(slot);
    CurvePoints points;
    points.itrcType = arrays.itrcType;
    const int32_t n = arrays.count;
    for (int32_t i = 0; i < n; ++i) {
        // Five points without stored x get 0, 25, 50, 75 and 100. A single point gets 0, since n -
        // 1 would divide by zero.
        points.x.push_back(arrays.x != nullptr ? arrays.x[i]
                           : n > 1             ? float(kCurveRangeTop) * float(i) / float(n - 1)
                                               : 0.0f);
        points.y.push_back(arrays.y[i]);
    }
    return points;
}

void StoreCurveOutputs(kroobject* slot, const std::vector<float>& y) {
    CurvePoints points = ReadCurvePoints(slot);
    // An empty slot reads back as no points, so it raises here even when y is empty too.
    if (points.y.size() != y.size() || y.empty()) RaiseError(kKroErrorBadArgument, slot->context);
    const bool pairs = KeepsInputs(points.itrcType);
    // The key takes x and y together for these kinds, so the unchanged x values are passed again
    // with the new y.
    void* arrays[2] = {pairs ? points.x.data() : const_cast<float*>(y.data()),
                       const_cast<float*>(y.data())};
    SetObjectAttributes(4, slot, kCurveDataKey, pairs ? 2 : 1, arrays);
}

void ScaleCurveToEndValue(kroobject* slot, float value) {
    CurvePoints points = ReadCurvePoints(slot);
    if (points.y.empty()) return;
    const float last = points.y.back();
    // A curve that ends at 0 has no scale that would bring it to the value.
    if (!(std::fabs(last) > 0.0f) || !std::isfinite(last)) return;
    // A curve ending at 80 that should end at 90 gets the factor 1.125, so an output of 40 becomes
    // 45. Results are not cut at kCurveRangeTop.
    const float factor = value / last;
    for (float& y : points.y)
        y *= factor;
    StoreCurveOutputs(slot, points.y);
}

void CopyCurveAs(kroobject* source, kroobject* target, uint32_t infoCode) {
    // Releasing the target would destroy the source when both are the same slot, so only the
    // InfoCode changes.
    if (source == target) {
        SetObjectAttributes(3, target, kInfoCodeKey, infoCode);
        return;
    }
    ReleaseObject(target, source->context);
    // The target has already been released, so an empty source leaves it empty.
    if (!HoldsCurve(*source)) return;
    CopyObject(source, target);
    SetObjectAttributes(3, target, kInfoCodeKey, infoCode);
}

void CopyDefaultBlackCurve(kroobject* tag, kroobject* target) {
    ColorTagData* d = ColorTagDataOf(tag);
    kroobject* black = &d->curveBanks[kInkCurveBank][3];
    // A target that already has a curve keeps it and only gets the InfoCode; when both slots are
    // empty, nothing changes.
    if (!HoldsCurve(*target) && HoldsCurve(*black)) CopyObject(black, target);
    if (HoldsCurve(*target))
        SetObjectAttributes(3, target, kInfoCodeKey, kCurveBankKeys[kBlackCurveBank]);
}

} // namespace kro

// The Abstract class's builder.
#include "kro311/profilegen/abstract_profile.h"

#include <array>
#include <cmath>
#include <ctime>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/profilegen/separation/curve_cubes.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/pointops/point_ops.h"

namespace kro {

namespace {

constexpr uint32_t kSignalSpaceKey = 0xc00003;
constexpr int32_t kAbstractOutputs = 5;
// Weight slots: lightness weights by lightness and by chroma, chroma weights likewise.
constexpr int kLightnessWeights[2] = {0, 1};
// Slots of the same weight bank as the lightness pair. Slot 2 lies between the pairs and is not
// read.
constexpr int kChromaWeights[2] = {3, 4};

// The index values of the grid: 0, 16, ..., 240, 255 on the 0..255 scale.
std::array<int32_t, kAbstractGridNodes> AbstractIndexValues() {
    std::array<int32_t, kAbstractGridNodes> values{};
    // The last of the 17 nodes would fall at 16 * 16 = 256, so it is pinned to 255 and the final
    // step is 15 wide instead of 16.
    for (int32_t i = 0; i < kAbstractGridNodes; ++i)
        values[size_t(i)] = i == kAbstractGridNodes - 1 ? 255 : 16 * i;
    return values;
}

void CreateAbstractTable(kroobject* tag, kroobject* table, uint32_t space) {
    // The key list carries the addresses of the levels, minima and maxima, so these locals must
    // outlive the CreateObjectFromList call at the end.
    const std::array<int32_t, kAbstractGridNodes> levels = AbstractIndexValues();
    const float minima[kAbstractOutputs] = {0, 0, 0, 0, 0};
    const float maxima[kAbstractOutputs] = {100, 100, 100, 100, 100};
    AttributeArguments keys;
    keys.Word(kTable4dTypeId).Pointer(table);
    keys.Word(kTable4dStimulusDimensionKey).Int(3);
    keys.Word(kTable4dResponseDimensionKey).Int(kAbstractOutputs);
    // The fourth count is 1 because only three axes are in use, giving 17 * 17 * 17 = 4913 nodes.
    keys.Word(kTable4dStimuliNumbersKey)
        .Int(kAbstractGridNodes)
        .Int(kAbstractGridNodes)
        .Int(kAbstractGridNodes)
        .Int(1);
    keys.Word(kTable4dIndexArrays1Key + 2 * 0x1001);
    for (int32_t axis = 0; axis < 3; ++axis)
        keys.Int(kAbstractGridNodes).Pointer(levels.data());
    keys.Word(kTable4dArrayLengthKey).Int(-1);
    keys.Word(kTable4dResponseMinimaKey).Int(kAbstractOutputs).Pointer(minima);
    keys.Word(kTable4dResponseMaximaKey).Int(kAbstractOutputs).Pointer(maxima);
    keys.Word(kObjectVersionKey).Text("2.0.1R");
    keys.Word(kGeneralNameKey).Text("Release Version 3.11, %E%");
    keys.Word(kResponseNameKey).Text("Abstract Profile");
    keys.Word(kDateCodeKey).Int(static_cast<int32_t>(std::time(nullptr)));
    keys.Word(kInfoCodeKey).Word(2);
    // Both code lists end in the same colour space, which makes the table map that space onto
    // itself.
    keys.Word(kStimulusCodesKey).Word(device_class::kAbstract).Word(0).Word(0).Word(0).Word(space);
    keys.Word(kResponseCodesKey).Word(device_class::kSystem).Word(0).Word(0).Word(0).Word(space);
    AttributeList list = keys.List();
    CreateObjectFromList(tag, &list);
}

float CurveOrZero(kroobject* bank, int slot, float x) {
    return bank != nullptr ? EvaluateCurve(&bank[slot], x) : 0.0f;
}

// The hue brought into min..max by whole turns of max.
float WrapHue(float h, float lo, float hi) {
    // A hue that is not finite, or a range whose maximum is not positive, falls back to the
    // minimum; this also keeps a zero divisor away from fmod.
    if (!std::isfinite(h) || !(hi > 0.0f)) return lo;
    if (h > hi) h = std::fmod(h, hi);
    // fmod keeps the sign of its input, hence the added turn. In a range of 0 to 360, -30 becomes
    // 330 and 370 became 10 above, while exactly 360 stays as it is.
    if (h < lo) h = std::fmod(h, hi) + hi;
    return h < lo ? lo : h;
}

// Walks the list to its end. Each branch must consume exactly its key's values, or the next value
// would be taken for a key.
void ReadAbstractKeys(kroobject* tag, AttributeList* list) {
    ColorTagData* d = ColorTagDataOf(tag);
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        int bank = -1;
        for (int b = 0; b < kColorTagBankCount; ++b)
            if (kCurveBankKeys[b] == key) bank = b;
        if (bank >= 0) {
            const int32_t index =
                TakeInterfaceCurve(tag, d->curveBanks[bank], key, kColorTagBankSize, list);
            // inkCount is the highest slot seen plus one, not the number of curves: slots 0 and 3
            // give 4. Curves of all the banks raise it, weights included.
            if (d->inkCount < index + 1) d->inkCount = index + 1;
        } else if (key == kSignalSpaceKey) {
            d->signalSpace = list->TakeWord();
        } else {
            SkipKeyValue(key, list);
        }
    }
}

} // namespace

// Expects the table's first three responses to be L, C and h already; nothing here converts or
// checks the colour space. The lock is held until return because the nodes are changed in place.
void ApplyAbstractCurves(kroobject* curves, kroobject* weights, kroobject* table) {
    ScopedObjectLock lock(table);
    RequireFloatTable4d(table);
    Table4dData& t = *Table4dDataOf(table);
    if (t.responseDimension < 3) RaiseError(kKroErrorBadArgument, table->context);
    const float* lo = t.responseMinima;
    const float* hi = t.responseMaxima;
    // Curves are read at a percentage of the response range, so 50 in a range of 0 to 200 is
    // looked up at 25. An empty range yields 0 instead of dividing by zero.
    auto percentOf = [&](int c, float v) {
        const float span = hi[c] - lo[c];
        return span != 0.0f ? (v - lo[c]) * 100.0f / span : 0.0f;
    };
    // Counts down in a signed 64-bit index, so a table without nodes starts at -1 and the loop
    // does not run.
    for (int64_t node = int64_t(t.arrayLength) - 1; node >= 0; --node) {
        float& l = t.dataArrays[0][node];
        float& c = t.dataArrays[1][node];
        float& h = t.dataArrays[2][node];
        // Both positions are taken before l and c change, since these are references into the
        // table. Otherwise the chroma weights would see the adjusted lightness.
        const float x0 = percentOf(0, l);
        const float x1 = percentOf(1, c);
        const float y0 = CurveOrZero(curves, 0, x0);
        const float y1 = CurveOrZero(curves, 1, x1);
        // Curve outputs are added in response units, not as percentages or factors: an output of 5
        // raises L by 5.
        if (weights == nullptr) {
            l += y0;
            c += y1;
        } else {
            // The two weights are summed and scale the change: 8 with weights 0.25 and 0.5 adds 6.
            // If both are 0 the node keeps its lightness.
            l += y0 * (CurveOrZero(weights, kLightnessWeights[0], x0) +
                       CurveOrZero(weights, kLightnessWeights[1], x1));
            c += y1 * (CurveOrZero(weights, kChromaWeights[0], x0) +
                       CurveOrZero(weights, kChromaWeights[1], x1));
        }
        // No curve acts on the hue; it is only brought back into its range. L and C are not
        // clamped here.
        h = WrapHue(h, lo[2], hi[2]);
    }
}

// The two unnamed arguments are ignored and the class is always set to Abstract. The keys are read
// first because the signal space they may set decides the codes and conversions of the table.
void BuildAbstractProfile(kroobject* tag, bool, uint32_t, AttributeList* list) {
    ReadAbstractKeys(tag, list);
    ColorTagData* d = ColorTagDataOf(tag);
    d->deviceClass = device_class::kAbstract;
    uint32_t space = d->signalSpace;
    kroobject* table = &d->pcs2Pcs.grid;
    // The grid handle may still hold a table from an earlier build, so it is released before a new
    // one is created in it.
    ReleaseObject(table, tag->context);
    CreateAbstractTable(tag, table, space);
    SetDefaultRanges(table);
    WalkTable4dGrid(table, DecodeSignalNode, &space);
    // The curves work on L and C, so the node colours must be in LCh before ApplyAbstractCurves
    // and go back to the signal space after it.
    ConvertResponseColorSpace(table, color_space::kLch);
    // Slot 0 alone decides whether the weight bank counts. Passing null applies the curves in
    // full, whereas a bank of missing weights would count as 0 and cancel them.
    kroobject* weights =
        HoldsCurve(d->curveBanks[kGreyCurveBank][0]) ? d->curveBanks[kGreyCurveBank] : nullptr;
    ApplyAbstractCurves(d->curveBanks[kInkCurveBank], weights, table);
    ConvertResponseColorSpace(table, space);
    d->pcs2Pcs.space = space;
    for (int i = 0; i < 3; ++i) {
        d->blackPoint[i] = 0.0f;
        d->whitePoint[i] = float(kD50White[i]);
    }
    // Comes last, once the grid, its space and the black and white points are in place.
    SetUpColorTagModel(tag);
}

} // namespace kro

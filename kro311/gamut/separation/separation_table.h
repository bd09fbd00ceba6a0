// What every separation builder shares: the output table (a float Table4d, or a Cube with five
// values per node) seen as nodes of values, the done marker of nodes already separated, the
// parameters of the device range, the step that pulls an unseparable target toward the neutral
// axis, the yellow pass over the lightest plane, and the frame every builder runs in.
//
// Node (i, j, k) of an s0 x s1 x s2 grid is number i + s0 (j + s1 k) (L* fastest). On entry a node
// holds its target (L*, a*, b* in values 0..2); on exit its device values in percent.
#ifndef KRO311_GAMUT_SEPARATION_SEPARATION_TABLE_H
#define KRO311_GAMUT_SEPARATION_SEPARATION_TABLE_H

#include <array>
#include <cstdint>
#include <utility>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/parameter_values.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// A first value at or above this marks a separated node; the marker adds kDoneOffset to it.
constexpr float kDoneThreshold = 125.0f;
constexpr float kDoneOffset = 255.0f;
// Nodes within this of the black point's (white's) lightness get its values.
constexpr float kEndLightnessMargin = 0.01f;
// Values per node of a Cube table.
constexpr int32_t kCubeNodeValues = 5;

// The output table as nodes of values.
struct SeparationTable {
    float* values[kCubeNodeValues] = {};
    int64_t step = 1; // floats from one node to the next
    int32_t sides[3] = {};
    int64_t nodes = 0;
    kroobject* cube = nullptr; // the Cube, when the table is one

    float& At(int32_t value, int64_t node) const { return values[value][node * step]; }
    int64_t Node(int32_t i, int32_t j, int32_t k) const {
        return i + int64_t{sides[0]} * (j + int64_t{sides[1]} * k);
    }
};

// The table's nodes with `count` values (3 or 4) in use. kKroErrorBadArgument for a table of
// another class, a Table4d that is not in float mode, has fewer than `count` outputs or whose
// ArrayLength is not the product of its three node counts, or a Cube without five values per
// node on a three-axis float grid.
SeparationTable SeparationTableOf(kroobject* table, int32_t count, LibraryContext* context);

// The parameters of the device range and the ends of the neutral axis.
struct SeparationRange {
    float lowest[4];
    float highest[4];
    float lowestSum;
    float highestSum;
    float blackLightness; // Lb
    float whiteLightness; // Lw
    float blackPoint[4];  // fractions
    bool cubeSolver;      // FindDeviceValuesInCube rather than its twin
};
// The one reading of the solver selector (entry 204): 0.5 or above selects FindDeviceValuesInCube.
// The black point search takes its selector from its caller, which passes this.
inline bool UsesCubeSolver(SeparationParameterView parameters) {
    return parameters[separation_entry::kInversionVariant] >= 0.5f;
}
// kKroErrorOutOfRange when Lw does not lie above Lb: nothing can be placed between them.
SeparationRange SeparationRangeOf(SeparationParameterView parameters, LibraryContext* context);

// The desaturation step: the larger of |a*|, |b*| (b* on a tie) moves `step` toward 0 and the
// other follows so that the hue stays; within the step the target becomes neutral and L* rises
// by `rise`. Answers true when it became neutral.
bool DesaturateTarget(float* lab, float step, float rise);

// The yellow pass over the last L* plane, when entry 380 is not 0.0 and entry 204 is exactly 0.0:
// nodes whose hue lies within entry 381 (degrees) of the device's yellow lose colour inks (and
// black, when `scaleBlack`) by the hue difference's share of the width and gain yellow. The hue
// difference is folded into 0..180. The grid's a*, b* axis values come from the Cube's own axes, or
// for a Table4d from the tag's PCS2Signal axis Table: the Lab grid's shaping curves (stimulus
// arrays 1 and 2) or one array of all three axes in a row (kKroErrorBadArgument for a Table laid
// out neither way or holding too few values).
void RunYellowPass(ColorTagData* tag, kroobject* model, const SeparationTable& table,
                   SeparationParameterView parameters, bool scaleBlack);

// Values 0..count-1 of a node from device fractions (clamped into 0..1), in percent.
inline void StorePercent(const SeparationTable& table, int64_t node, const float* fractions,
                         int32_t count) {
    for (int32_t v = 0; v < count; ++v) {
        const float f = fractions[v] < 0.0f ? 0.0f : fractions[v] > 1.0f ? 1.0f : fractions[v];
        table.At(v, node) = 100.0f * f;
    }
}

// A builder's frame: on a raise the context's progress phases are dropped and the code raised
// again.
void DropProgressStack(LibraryContext* context);
template <class Work> void RunSeparationFrame(LibraryContext* context, Work&& work) {
    RunWithCleanup(context, std::forward<Work>(work), [&] { DropProgressStack(context); });
}

} // namespace kro

#endif

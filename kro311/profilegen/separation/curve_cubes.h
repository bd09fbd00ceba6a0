// The one-input curve Cubes of a tag's curve banks (ink, black-generation, grey-balance and
// output curves): made from points, read at one input, read back as points, rescaled, copied.
// Every curve maps 0..100 onto 0..100.
#ifndef KRO311_PROFILEGEN_SEPARATION_CURVE_CUBES_H
#define KRO311_PROFILEGEN_SEPARATION_CURVE_CUBES_H

#include <cstdint>
#include <vector>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// ItrcType of the curves the separation builds itself (x and y values, smooth between them).
constexpr uint32_t kBezierCurveType = 0x108;
constexpr uint32_t kCurveRangeTop = 100;

// Whether a bank slot holds an object.
inline bool HoldsCurve(const kroobject& slot) {
    return slot.typeId != 0;
}

// Replaces the slot's object by a curve of `points` points (x ascending) with the InfoCode and
// the ItrcType given. Fewer than two points raise kKroErrorBadArgument.
void MakeCurveCube(kroobject* owner, kroobject* slot, uint32_t infoCode, uint32_t itrcType,
                   int32_t points, const float* x, const float* y);
// Curve types at the interface and the curve kinds (ItrcType) they stand for.
uint32_t CurveTypeToItrcType(int32_t interfaceType);
int32_t ItrcTypeToCurveType(uint32_t itrcType);
// Replaces the slot's object by a curve given at the interface: type, point count, inputs and
// outputs, with the InfoCode given (fewer than two points or missing arrays raise
// kKroErrorBadArgument).
void SetInterfaceCurve(kroobject* owner, kroobject* slot, uint32_t infoCode, int32_t type,
                       int32_t count, const float* inputs, const float* outputs);
// Reads a curve key's values from the list (slot index, type, count, inputs, outputs) into the
// bank; the index must lie in 0..limit-1 (else kKroErrorBadArgument). Answers the index.
int32_t TakeInterfaceCurve(kroobject* owner, kroobject* bank, uint32_t infoCode, int32_t limit,
                           AttributeList* list);

// The curve at x; an empty slot answers 0.
float EvaluateCurve(kroobject* slot, float x);

// A curve's points as its stage holds them: kinds that keep x and y give both, the others their
// values with x spread evenly over 0..100.
struct CurvePoints {
    uint32_t itrcType = 0;
    std::vector<float> x;
    std::vector<float> y;
};
CurvePoints ReadCurvePoints(kroobject* slot);
// The curve's own arrays (null x for kinds that keep only values); valid while the curve
// lives. An empty slot or a curve that is not a float Cube answers no arrays.
struct CurveArrays {
    const float* x = nullptr;
    const float* y = nullptr;
    int32_t count = 0;
    uint32_t itrcType = 0;
};
CurveArrays CurveArraysOf(kroobject* slot);
// Stores new outputs (one per point) into a curve of a kind that keeps x and y, or into the
// values of the others.
void StoreCurveOutputs(kroobject* slot, const std::vector<float>& y);

// Multiplies every output by value / last output, so the curve ends at value. A curve whose
// last output is 0 (or not a number) is left as it is, as is an empty slot.
void ScaleCurveToEndValue(kroobject* slot, float value);
// An empty target receives a copy of the tag's default black curve (the fourth ink curve); the
// target's InfoCode then says it is a black-generation curve.
void CopyDefaultBlackCurve(kroobject* tag, kroobject* target);
// Copies the curve into the target slot (replacing its object) and gives it the InfoCode.
void CopyCurveAs(kroobject* source, kroobject* target, uint32_t infoCode);

} // namespace kro

#endif

// The transforms that run through an evaluator's fast table: the parameter adjustment (its
// tone curve, contrast and gamma acting on lightness, its saturation setting on saturation,
// baked into a 33-node RGB grid on first use) and the held Table4d.
#ifndef KRO311_TRANSFORM_ADJUSTMENT_CUBE_H
#define KRO311_TRANSFORM_ADJUSTMENT_CUBE_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/transform/transform.h"

namespace kro {

// The three lookup tables the adjustment grid is built from.
struct AdjustmentTables {
    uint8_t saturation[256]; // A: output saturation by input saturation
    uint8_t lightness[256];  // T after the contrast and gamma table B
};
AdjustmentTables BuildAdjustmentTables(const AdjustmentPart& part);
// The adjusted colour of one RGB node.
void AdjustNode(const AdjustmentTables& tables, const int32_t rgb[3], int32_t out[3]);

// Builds the grid and its evaluator unless a valid one exists; an invalid one is released first.
void EnsureAdjustmentCube(kroobject* transform);
void ApplyAdjustmentCubeToImage(kroobject* transform, ImageBufferDescriptor* input,
                                ImageBufferDescriptor* output);
void ApplyAdjustmentCubeToTable4d(kroobject* transform, kroobject* target);

// Wraps the held table into its evaluator on first use. False when there is neither.
bool EnsureTable4dEvaluator(kroobject* transform);
void ApplyTable4dTransformToImage(kroobject* transform, ImageBufferDescriptor* input,
                                  ImageBufferDescriptor* output);
void ApplyTable4dTransformToTable4d(kroobject* transform, kroobject* target);

} // namespace kro

#endif

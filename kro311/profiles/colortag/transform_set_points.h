// A tag's transform set applied at many points, each as ApplyTransformSet applies it at one: a
// set of a float Table4d grid between piecewise-linear Table curves has its grid axes read once
// and its curves searched through an index with a memo of recent inputs (TableLinearCurves);
// any other set is applied point by point through ApplyTransformSet.
#ifndef KRO311_PROFILES_COLORTAG_TRANSFORM_SET_POINTS_H
#define KRO311_PROFILES_COLORTAG_TRANSFORM_SET_POINTS_H

#include <cstdint>
#include <optional>

#include "kro311/kro311.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/tables/table_curves.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

class TransformSetPoints {
  public:
    // The set's members must stay locked and unchanged while this lives; a set the prepared
    // form takes raises here what its first point would raise.
    TransformSetPoints(kroobject* tag, TransformSet* set);
    // ApplyTransformSet(tag, set, in, out), to the bit.
    void Apply(float* in, float* out);
    // False where every point goes through ApplyTransformSet.
    bool Prepared() const { return prepared_; }

  private:
    kroobject* tag_;
    TransformSet* set_;
    bool prepared_ = false;
    std::optional<TableLinearCurves> inputCurves_, outputCurves_;
    GridAxes axes_;
    int32_t responses_ = 0;
};

} // namespace kro

#endif

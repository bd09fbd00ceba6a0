// The prepared form of a transform set: the steps of ApplyTransformSet's grid branch with the
// grid's axes and the curves' indices made once.
#include "kro311/profiles/colortag/transform_set_points.h"

#include <algorithm>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"

namespace kro {

namespace {

// The curve masks ApplyTransformSet's curves take for one to four channels.
constexpr TableChannelMask kCurveMasks[4] = {0x11, 0x13, 0x17, 0x1f};

// The curves of a set member as ApplyTransformSet runs them: none (no locked Table, or one
// without nodes), piecewise-linear ones (true, into `curves`), or a gamma or a channel count the
// prepared form leaves to ApplyTransformSet (false).
bool PrepareCurves(kroobject* member, int32_t channels, std::optional<TableLinearCurves>* curves) {
    if (member->typeId != kTableTypeId || member->lockedData == nullptr) return true;
    const TableData* t = TableDataOf(member);
    if (t->arraylength <= 0) return true;
    if (t->arraylength == 1 || channels < 1 || channels > 4) return false;
    curves->emplace(member, kCurveMasks[channels - 1]);
    return true;
}

} // namespace

TransformSetPoints::TransformSetPoints(kroobject* tag, TransformSet* set) : tag_(tag), set_(set) {
    kroobject* grid = &set->grid;
    if (grid->typeId != kTable4dTypeId || grid->lockedData == nullptr ||
        grid->flags != kTable4dFloat || set->inputCurves.typeId == kNamedColorsClassId ||
        set->outputCurves.typeId == kNamedColorsClassId)
        return;
    for (int32_t i = 0; i < 4; ++i)
        if (i < set->inChannels && set->inMaxima[i] - set->inMinima[i] == 0) return;
    if (!PrepareCurves(&set->inputCurves, set->inChannels, &inputCurves_) ||
        !PrepareCurves(&set->outputCurves, set->outChannels, &outputCurves_)) {
        inputCurves_.reset();
        outputCurves_.reset();
        return;
    }
    const Table4dData& data = *Table4dDataOf(grid);
    axes_ = MakeGridAxes(data.stimulusDimension, data.indexArrays, data.stimuliNumbers);
    responses_ = std::clamp(data.responseDimension, 0, kTable4dMaxOutputs);
    prepared_ = true;
}

void TransformSetPoints::Apply(float* in, float* out) {
    if (!prepared_) {
        ApplyTransformSet(tag_, set_, in, out);
        return;
    }
    TransformSet* set = set_;
    float v[kColorTagResultFloats] = {};
    const int32_t n = std::clamp(set->inChannels, 0, 4);
    std::copy(in, in + n, v);
    if (inputCurves_) inputCurves_->Evaluate(v, v);
    if (set->matrix.typeId == kMatrix3x3TypeId && set->matrix.lockedData != nullptr) {
        MultiplyMatrix3x3(&set->matrix, v[0], v[1], v[2], &v[0], &v[1], &v[2]);
        for (int32_t k = 0; k < 3; ++k)
            v[k] = std::max(v[k], 0.0f);
    }
    float t[4];
    for (int32_t i = 0; i < 4; ++i) {
        const float width = set->inMaxima[i] - set->inMinima[i];
        t[i] = width != 0 ? (v[i] - set->inMinima[i]) / width * set->gridMaxima[i] : 0;
    }
    const double point[4] = {t[0], t[1], t[2], t[3]};
    double results[kTable4dMaxOutputs] = {};
    const Table4dData& data = *Table4dDataOf(&set->grid);
    InterpolateGridAxes(axes_, responses_, point, results, data.dataArrays);
    for (int32_t o = 0; o < responses_; ++o)
        v[o] = static_cast<float>(results[o]);
    PollCancel(set->grid.context);
    if (outputCurves_) outputCurves_->Evaluate(v, v);
    const int32_t outChannels = set->outChannels;
    if (outChannels >= 1 && outChannels <= 4) std::copy(v, v + outChannels, out);
    // A device grid's fifth channel (a printer's gamut measure) comes along in the result's room.
    if (outChannels == 4 && data.responseDimension >= 5) out[4] = v[4];
}

} // namespace kro

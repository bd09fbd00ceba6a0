// Many points of a float Cube per call: the points of a block run through each stage in turn,
// so that a stage's parameters are read once a block and the stage's work is a plain loop over
// points. A stage with no many-point form runs point by point through its one-colour function.
// The results are those of the one-colour slot to the bit: both forms use the same arithmetic
// (cube_stage_steps.h) in the same order.
#include "kro311/cubes/cube_points.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <vector>

#include "kro311/core/runtime/progress.h"
#include "kro311/cubes/cube_stage_steps.h"

namespace kro {

namespace {

// Points a block holds: the block's working vectors (a few channels of this many floats) stay
// in the first-level cache.
constexpr int32_t kBlockPoints = 256;

std::atomic<bool> blocksInUse{true};

// The working vectors of a block, channel by channel: lane(k)[p] is word k of point p's vector.
struct Block {
    std::vector<float> words;
    int32_t points = 0;
    float* lane(int32_t k) { return words.data() + size_t(k) * kBlockPoints; }
};

void LinearCurvesOverBlock(const CubeData& d, int32_t index, Block* block) {
    const ArrayDescriptor& a = d.stages[index].arrays;
    const int32_t side = CubeCurveSide(index);
    const int32_t curves = a.channels / std::max(d.curveFactors[side], 1);
    for (int32_t c = 0; c < curves; ++c) {
        const auto* table = static_cast<const float*>(a.channelPointers[c]);
        const float minimum = a.minima[c];
        const double scale = d.curveParameters[side][c].scale;
        float* lane = block->lane(c);
        for (int32_t p = 0; p < block->points; ++p)
            lane[p] = LinearCurveAt(table, a.stride, a.samples, minimum, scale, lane[p]);
    }
}

void SimplexGridOverBlock(const CubeData& d, Block* block) {
    CheckCubeGridReach(d);
    const ArrayDescriptor& a = d.stages[kCubeGrid].arrays;
    const int32_t inputs = d.stages[kCubeGrid].inputs;
    float v[kCubeMaxGridInputs];
    SimplexCell cell;
    for (int32_t p = 0; p < block->points; ++p) {
        for (int32_t k = 0; k < inputs; ++k)
            v[k] = block->lane(k)[p];
        LocateSimplexCell(d, v, &cell);
        for (int32_t c = 0; c < a.channels; ++c)
            block->lane(c)[p] = InterpolateSimplex(static_cast<const float*>(a.channelPointers[c]),
                                                   a.stride, d.strides, inputs, cell);
    }
}

// Any other stage: each point's vector through the stage's one-colour function.
void StagePointByPoint(CubeData* d, int32_t index, Block* block) {
    auto* v = static_cast<float*>(d->vector);
    for (int32_t p = 0; p < block->points; ++p) {
        for (int32_t k = 0; k < d->widest; ++k)
            v[k] = block->lane(k)[p];
        d->functions[index](d, &d->stages[index].arrays, index);
        for (int32_t k = 0; k < d->widest; ++k)
            block->lane(k)[p] = v[k];
    }
}

void RunStagesOverBlock(CubeData* d, Block* block) {
    for (int32_t s = 0; s < kCubeStages; ++s) {
        if ((d->stages[s].word & kCubeStageOn) == 0 || d->functions[s] == nullptr) continue;
        switch (CubeStageFormOf(*d, s)) {
        case CubeStageForm::kLinearCurves:
            LinearCurvesOverBlock(*d, s, block);
            break;
        case CubeStageForm::kSimplexGrid:
            SimplexGridOverBlock(*d, block);
            break;
        default:
            StagePointByPoint(d, s, block);
            break;
        }
    }
}

} // namespace

void UseCubePointBlocks(bool on) {
    blocksInUse.store(on, std::memory_order_relaxed);
}

bool CubeEvaluatesPointsInBlocks(const kroobject& cube, int32_t flags) {
    if (!blocksInUse.load(std::memory_order_relaxed)) return false;
    if (cube.evaluateColor != EvaluateCubeColorFloat || cube.lockedData == nullptr) return false;
    const CubeData& d = *static_cast<const CubeData*>(cube.lockedData);
    // Mode 5 on a one-response cube keeps the four inputs beside the result: one colour at a time.
    return d.dataType == kCubeFloat && !(flags == 5 && d.responseDimension == 1);
}

void EvaluateCubePoints(kroobject* cube, const ArrayDescriptor& input,
                        const ArrayDescriptor& output) {
    CubeData* d = CubeDataOf(cube);
    LibraryContext* context = cube->context;
    const int32_t inputs = std::max(input.channels, 0);
    const int32_t outputs = std::max(output.channels, 0);
    // As the one-colour slot is called: the missing stimulus channels read 0, the vector's
    // words past them hold the fill pattern (byte 0x30); results past the responses pass the
    // input's channel where it has one (a missing stimulus channel: 0), else stay 0.
    const int32_t given = std::min(std::max(inputs, d->stimulusDimension), d->widest);
    const int32_t passedUpTo = std::max(inputs, d->stimulusDimension);
    const int32_t results = std::min(outputs, d->responseDimension);
    const auto fill = std::bit_cast<float>(0x30303030u);
    Block block;
    block.words.resize(size_t(std::max(d->widest, 1)) * kBlockPoints);
    auto inputAt = [&](int32_t c, int64_t i) {
        return c < inputs ? static_cast<const float*>(input.channelPointers[c])[i * input.stride]
                          : 0.0f;
    };
    auto outputAt = [&](int32_t c, int64_t i) -> float& {
        return static_cast<float*>(output.channelPointers[c])[i * output.stride];
    };
    for (int64_t first = 0; first < input.samples; first += kBlockPoints) {
        block.points = int32_t(std::min<int64_t>(kBlockPoints, input.samples - first));
        for (int32_t k = 0; k < d->widest; ++k) {
            float* lane = block.lane(k);
            for (int32_t p = 0; p < block.points; ++p)
                lane[p] = k < given ? inputAt(k, first + p) : fill;
        }
        RunStagesOverBlock(d, &block);
        // A cancel keeps the points written before the poll that stops, as the one-colour
        // walk does: one poll a point, before the point is written. The results past the
        // responses are read before the point is written, for work in place.
        for (int32_t p = 0; p < block.points; ++p) {
            PollCancel(context);
            const int64_t i = first + p;
            for (int32_t c = results; c < outputs; ++c) {
                const float passed =
                    c >= d->responseDimension && c < passedUpTo ? inputAt(c, i) : 0.0f;
                outputAt(c, i) = passed;
            }
            for (int32_t c = 0; c < results; ++c)
                outputAt(c, i) = block.lane(c)[p];
        }
    }
}

} // namespace kro

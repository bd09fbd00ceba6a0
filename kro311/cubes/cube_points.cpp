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

#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/cubes/cube_point_vectors.h"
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

// Element offsets the vector forms may compute in 32 bits.
constexpr int64_t kVectorOffsets = int64_t{1} << 31;

void LinearCurvesOverBlock(const CubeData& d, int32_t index, const CubePointVectorKernels& forms,
                           Block* block) {
    const ArrayDescriptor& a = d.stages[index].arrays;
    const int32_t side = CubeCurveSide(index);
    const int32_t curves = a.channels / std::max(d.curveFactors[side], 1);
    // The forms read two neighbouring entries of every point's cell.
    const bool vector = forms.linearCurve != nullptr && a.samples >= 2 && a.stride >= 1 &&
                        int64_t{a.samples} * a.stride < kVectorOffsets;
    for (int32_t c = 0; c < curves; ++c) {
        const auto* table = static_cast<const float*>(a.channelPointers[c]);
        const float minimum = a.minima[c];
        const double scale = d.curveParameters[side][c].scale;
        float* lane = block->lane(c);
        int32_t p = 0;
        if (vector)
            p = forms.linearCurve({table, int32_t(a.stride), a.samples, minimum, scale}, lane,
                                  block->points);
        for (; p < block->points; ++p)
            lane[p] = LinearCurveAt(table, a.stride, a.samples, minimum, scale, lane[p]);
    }
}

// The grid as the vector forms take it; false where they have none for it (more inputs than
// an insertion sort orders alike, an axis of one node, offsets past 31 bits).
bool SimplexLanesOf(const CubeData& d, std::vector<const float*>* nodes, CubeSimplexLanes* lanes) {
    const CubeStage& grid = d.stages[kCubeGrid];
    const ArrayDescriptor& a = grid.arrays;
    if (grid.inputs < 1 || grid.inputs > kCubeVectorGridInputs || d.gaps[0] != 1 || a.stride < 1 ||
        d.gridReach * a.stride >= kVectorOffsets)
        return false;
    const int32_t s = d.stimulusDimension;
    lanes->inputs = grid.inputs;
    lanes->channels = a.channels;
    lanes->nodeStride = int32_t(a.stride);
    for (int32_t k = 0; k < grid.inputs; ++k) {
        if (grid.sides[k] < 2) return false;
        lanes->lo[k] = s > 0 ? d.stimulusMinima[std::min(k, s - 1)] : 0.0f;
        lanes->hi[k] = s > 0 ? d.stimulusMaxima[std::min(k, s - 1)] : 0.0f;
        lanes->last[k] = grid.sides[k] - 1;
        lanes->scale[k] = float(d.axisParameters[k].scale);
        lanes->strides[k] = d.strides[k];
    }
    nodes->resize(size_t(a.channels));
    for (int32_t c = 0; c < a.channels; ++c)
        (*nodes)[size_t(c)] = static_cast<const float*>(a.channelPointers[c]);
    lanes->nodes = nodes->data();
    return true;
}

void SimplexGridOverBlock(const CubeData& d, const CubePointVectorKernels& forms, Block* block) {
    CheckCubeGridReach(d);
    const ArrayDescriptor& a = d.stages[kCubeGrid].arrays;
    const int32_t inputs = d.stages[kCubeGrid].inputs;
    int32_t p = 0;
    CubeSimplexLanes lanes{};
    std::vector<const float*> nodes;
    if (forms.simplexGrid != nullptr && SimplexLanesOf(d, &nodes, &lanes)) {
        std::vector<float*> words(size_t(std::max(d.widest, 1)));
        for (int32_t k = 0; k < d.widest; ++k)
            words[size_t(k)] = block->lane(k);
        p = forms.simplexGrid(lanes, words.data(), block->points);
    }
    float v[kCubeMaxGridInputs];
    SimplexCell cell;
    for (; p < block->points; ++p) {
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

void RunStagesOverBlock(CubeData* d, const CubePointVectorKernels& forms, Block* block) {
    for (int32_t s = 0; s < kCubeStages; ++s) {
        if ((d->stages[s].word & kCubeStageOn) == 0 || d->functions[s] == nullptr) continue;
        switch (CubeStageFormOf(*d, s)) {
        case CubeStageForm::kLinearCurves:
            LinearCurvesOverBlock(*d, s, forms, block);
            break;
        case CubeStageForm::kSimplexGrid:
            SimplexGridOverBlock(*d, forms, block);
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
    const CubePointVectorKernels& forms = CubePointVectors().Selected();
    Block block;
    block.words.resize(size_t(std::max(d->widest, 1)) * kBlockPoints);
    auto inputAt = [&](int32_t c, int64_t i) {
        return c < inputs ? static_cast<const float*>(input.channelPointers[c])[i * input.stride]
                          : 0.0f;
    };
    auto outputAt = [&](int32_t c, int64_t i) -> float& {
        return static_cast<float*>(output.channelPointers[c])[i * output.stride];
    };
    // The channels past the results, read with the block's inputs: the one-colour walk reads
    // a sample's inputs before it writes any of its outputs, whatever channels these share.
    const int32_t passedChannels = std::max(outputs - results, 0);
    std::vector<float> passed(size_t(passedChannels) * kBlockPoints);
    auto resultAt = [&](int32_t c, int32_t p) {
        return c < results ? block.lane(c)[p] : passed[size_t(c - results) * kBlockPoints + p];
    };
    for (int64_t first = 0; first < input.samples; first += kBlockPoints) {
        block.points = int32_t(std::min<int64_t>(kBlockPoints, input.samples - first));
        for (int32_t k = 0; k < d->widest; ++k) {
            float* lane = block.lane(k);
            if (k < inputs && k < given) {
                const auto* from = static_cast<const float*>(input.channelPointers[k]);
                for (int32_t p = 0; p < block.points; ++p)
                    lane[p] = from[(first + p) * input.stride];
            } else {
                std::fill_n(lane, block.points, k < given ? 0.0f : fill);
            }
        }
        for (int32_t c = results; c < outputs; ++c) {
            const bool passes = c >= d->responseDimension && c < passedUpTo;
            for (int32_t p = 0; p < block.points; ++p)
                passed[size_t(c - results) * kBlockPoints + p] =
                    passes ? inputAt(c, first + p) : 0.0f;
        }
        RunStagesOverBlock(d, forms, &block);
        // A cancel keeps the points written before the poll that stops, as the one-colour
        // walk does: one poll a point, before the point is written. Without a cancel callback
        // the polls have nothing to ask (the interface lock keeps the host from installing one
        // meanwhile), and the block is written channel by channel: every input of the block
        // was read before.
        if (context->cancelCallback != nullptr) {
            for (int32_t p = 0; p < block.points; ++p) {
                PollCancel(context);
                for (int32_t c = 0; c < outputs; ++c)
                    outputAt(c, first + p) = resultAt(c, p);
            }
            continue;
        }
        for (int32_t c = 0; c < outputs; ++c) {
            float* to = &outputAt(c, first);
            const int64_t stride = output.stride;
            const float* from =
                c < results ? block.lane(c) : &passed[size_t(c - results) * kBlockPoints];
            for (int32_t p = 0; p < block.points; ++p)
                to[p * stride] = from[p];
        }
    }
}

} // namespace kro

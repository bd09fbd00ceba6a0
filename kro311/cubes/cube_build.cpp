// Building a Cube from its description: the shape checks, the block's layout (one walk that
// both sizes the block and points the record's arrays into it) and the stage functions.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/declared_values.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/arrays/array_descriptor.h"

namespace kro {

namespace {

// Channel arrays per curve, by kind.
constexpr int32_t kCurveFactors[kCubeCurveKinds] = {1, 1, 1, 2, 2, 3, 2, 2, 6};

// Shape failures all end here as a bad-argument error. It doesn't return, so the code after a
// check may rely on the condition that was checked.
[[noreturn]] void Refuse(LibraryContext* context) {
    RaiseError(kKroErrorBadArgument, context);
}

// 17 passes, since 16 & 15 is 0; 18 fails, since 17 & 16 is 16. The smallest length accepted is 2,
// because 1 leaves m at 0.
bool IsPowerOfTwoPlusOne(int64_t n) {
    const int64_t m = n - 1;
    return m >= 1 && (m & (m - 1)) == 0;
}

// Walks the block in layout order. With a base, points the record's arrays into it; answers
// the bytes the block needs.
class BlockWalk {
  public:
    BlockWalk(CubeData* data, uint8_t* base) : data_(data), base_(base) {}

    // Starts each array on a multiple of 8: with the offset at 20, three floats begin at 24 and
    // end at 36, and the next array begins at 40. Without a base the offset still advances, so the
    // sizing walk and the pointing walk agree on each position.
    template <class T> T* Take(int64_t count) {
        offset_ = (offset_ + 7) & ~int64_t{7};
        T* at = base_ != nullptr ? reinterpret_cast<T*>(base_ + offset_) : nullptr;
        offset_ += count * int64_t(sizeof(T));
        return at;
    }
    // A negative buffer size takes no room. The channel pointers are laid out only when there is a
    // real block.
    void Buffer(ArrayDescriptor* arrays) {
        const int64_t size = GetArrayBufferSize(*arrays);
        auto* buffer = Take<uint8_t>(size < 0 ? 0 : size);
        if (buffer != nullptr) LayoutArrayBuffer(arrays, buffer);
    }
    int64_t Walk();

  private:
    CubeData* data_;
    uint8_t* base_;
    // The record itself sits at the front of the block, so the arrays begin after it.
    int64_t offset_ = sizeof(CubeData);
};

// The order of the Take calls is the block's layout. It may depend only on shape fields of the
// record, never on array contents or on pointers set earlier, because the same walk runs first to
// size the block and again whenever the pointers are derived anew.
int64_t BlockWalk::Walk() {
    CubeData& d = *data_;
    // A dimension of 0 still gets one element, so the range pointers are distinct places inside
    // the block.
    const int32_t ranges[2] = {std::max(d.stimulusDimension, 1), std::max(d.responseDimension, 1)};
    d.stimulusMinima = Take<float>(ranges[0]);
    d.stimulusMaxima = Take<float>(ranges[0]);
    d.responseMinima = Take<float>(ranges[1]);
    d.responseMaxima = Take<float>(ranges[1]);
    CubeStage& grid = d.stages[kCubeGrid];
    const int32_t inputs = std::max(grid.inputs, 1);
    // Without a grid these pointers are not assigned and stay null from the cleared record.
    if (grid.word != 0) {
        grid.sides = Take<int32_t>(inputs);
        grid.sideSteps = Take<int32_t>(inputs);
        d.strides = Take<int32_t>(inputs);
        d.axisParameters = Take<CubeAxisParameter>(inputs);
    }
    for (int32_t s = 0; s < kCubeStages; ++s) {
        if (d.stages[s].word == 0) continue;
        Buffer(&d.stages[s].arrays);
        if (s == kCubeInputCurves || s == kCubeOutputCurves)
            d.curveParameters[s == kCubeOutputCurves] =
                Take<CubeAxisParameter>(std::max(d.stages[s].arrays.channels, 1));
    }
    // Node records and auxiliary arrays come after the stages, matching the numbering in
    // CubeArraysOf.
    if ((grid.word & kCubeHasNodeRecords) != 0) Buffer(&d.nodeRecords);
    if (d.lazy != 0 || (grid.word & kCubeModeMask) == kCubeModeMultilevel) Buffer(&d.aux);
    const int32_t widest = std::max(d.widest, 1);
    // From here on comes working room, sized by the widest vector that occurs between stages, so
    // one vector can pass through the stages in place.
    d.gaps = Take<int32_t>(widest + 2);
    d.order = Take<int32_t>(widest);
    d.counters = Take<int32_t>(widest);
    // Twice 2^inputs words for a multilevel grid: 3 inputs take 16. The shift is done in 64 bits,
    // and CheckGridShape has already limited the inputs.
    d.corners = Take<uint32_t>(
        (grid.word & kCubeModeMask) == kCubeModeMultilevel ? int64_t{2} << grid.inputs : 1);
    d.vector = Take<float>(widest);
    d.fractions = Take<double>(widest);
    d.coordinates = Take<double>(widest);
    d.results = Take<double>(widest);
    // The per-input image tables exist only for 8-bit cubes that have a grid; code using them must
    // check both conditions.
    if (grid.word != 0 && d.dataType == kCubeUInt8) {
        d.imageOffsets = Take<int32_t>(int64_t{kImageTableLength} * inputs);
        d.imageFractions = Take<int32_t>(int64_t{kImageTableLength} * inputs);
    }
    return (offset_ + 7) & ~int64_t{7};
}

void SetArrays(ArrayDescriptor* arrays, int64_t channels, int64_t samples, uint32_t word,
               uint32_t type, LibraryContext* context) {
    // Six times the channel limit, because a Bezier curve takes six arrays. The check comes before
    // the values are narrowed to 32 bits.
    if (channels > kCubeMaxChannels * 6 || samples > INT32_MAX) Refuse(context);
    arrays->channels = static_cast<int32_t>(channels);
    arrays->samples = static_cast<int32_t>(samples);
    // Planar channels are contiguous, with stride 1. Interleaved ones step over each other, so 3
    // channels give stride 3.
    arrays->stride = (word & kCubePlanar) != 0 ? 1 : std::max(arrays->channels, 1);
    arrays->sampleType = type;
    arrays->bits = type == kArrayUInt8 ? 8 : type == kArrayUInt16 ? 16 : 32;
}

// Integer tables need 2^b + 1 entries (the masks leave other entries unused); a direct 8-bit
// curve has 256.
void CheckIntegerLength(int64_t length, int32_t type, bool curve, LibraryContext* context) {
    if (type == kCubeFloat) return;
    if (curve && type == kCubeUInt8 && length == 256) return;
    // The accepted lengths are 2, 3, 5, 9 and so on, up to 257 for 8-bit and 65537 for 16-bit
    // tables.
    const int64_t limit = (type == kCubeUInt8 ? 256 : 65536) + 1;
    if (!IsPowerOfTwoPlusOne(length) || length > limit) Refuse(context);
}

// Validates the grid before anything is sized from it. The node count goes in and out: a negative
// one is replaced by the product of the sides, so this has to run before the lengths are copied
// into the record.
void CheckGridShape(const CubeDescription& desc, CubeData* d, int64_t* nodes,
                    LibraryContext* context) {
    CubeStage& grid = d->stages[kCubeGrid];
    const uint32_t mode = grid.word & kCubeModeMask;
    // The length of the sides array is checked here because the loop below reads one side per
    // input.
    if (grid.inputs > kCubeMaxGridInputs ||
        (grid.inputs > 0 && (desc.sides == nullptr || desc.sidesCount < grid.inputs)))
        Refuse(context);
    if (mode != kCubeModeSimplex && mode != kCubeModePolynomial && mode != kCubeModeRecords &&
        mode != kCubeModeMultilevel)
        Refuse(context);
    // Interpolation needs two nodes along an axis; only a record container that isn't lazy may
    // have a side of 1.
    const int32_t least = mode == kCubeModeRecords && d->lazy == 0 ? 1 : 2;
    int64_t product = 1;
    for (int32_t k = 0; k < grid.inputs; ++k) {
        const int64_t side = desc.sides[k];
        if (side < least || side > INT32_MAX) Refuse(context);
        // The level count and the auxiliary arrays are later derived from the first side alone, so
        // the others must equal it.
        if (mode == kCubeModeMultilevel && side != desc.sides[0]) Refuse(context);
        if (mode != kCubeModePolynomial) CheckIntegerLength(side, d->dataType, false, context);
        // Checked after each factor: both operands are then below 2^31, so the 64-bit product
        // cannot overflow. GridCellCount depends on this limit.
        product *= side;
        if (product > INT32_MAX) Refuse(context);
        // Steps that weren't given become 1 when the block is filled; a given one has to be at
        // least 1.
        if (desc.sideSteps != nullptr && k < desc.sideStepsCount && desc.sideSteps[k] < 1)
            Refuse(context);
    }
    // Three sides of 33 with a negative count give 35937 nodes.
    if (*nodes < 0) *nodes = product;
    // These grids hold exactly one node per cell of the product. The other modes may store a
    // different number.
    const bool exact = mode == kCubeModeSimplex || mode == kCubeModePolynomial || d->lazy != 0;
    if (exact && *nodes != product) Refuse(context);
    if (mode == kCubeModeMultilevel && (d->dataType != kCubeFloat || grid.inputs < 1))
        Refuse(context);
    if (d->lazy != 0 && (d->dataType != kCubeFloat || mode != kCubeModeSimplex)) Refuse(context);
}

// The product of the grid's sides (checked to fit 32 bits by CheckGridShape).
int32_t GridCellCount(const CubeDescription& desc, int32_t inputs) {
    int64_t product = 1;
    for (int32_t k = 0; k < inputs; ++k)
        product *= desc.sides[k];
    return static_cast<int32_t>(product);
}

// A Cube's file carries every enabled stage's data, its node records and its auxiliary data in
// full: a description read from a file is built only when the file can hold them.
void RequireDataInFile(CubeData& d, const ObjectIo* file, LibraryContext* context) {
    int64_t samples = 0;
    int64_t words = 0;
    for (int32_t w = 0; w < kCubeStages + 2; ++w) {
        // Only stages can be skipped here. Node records and auxiliary arrays that aren't used have
        // zero counts from the cleared record and add nothing.
        if (w < kCubeStages && (d.stages[w].word == 0 || d.lengths[w] == 0)) continue;
        const ArrayDescriptor& a = *CubeArraysOf(&d, w);
        const int64_t n = int64_t{std::max(a.channels, 0)} * std::max(a.samples, 0);
        (w < kCubeStages ? samples : words) += n;
    }
    const uint32_t type = d.dataType == kCubeUInt8    ? kValueByte
                          : d.dataType == kCubeUInt16 ? kValueInt16
                                                      : kValueFloat;
    RequireValuesInFile(file, {{samples, type}, {words, kValueCode}}, context);
}

} // namespace

// Rounds down: 16 and 17 both give 4. Values of 1 or less give 0.
int32_t FloorLog2(int64_t n) {
    int32_t b = 0;
    while ((int64_t{2} << b) <= n)
        ++b;
    return b;
}

int64_t CubeElementSize(const CubeData& data) {
    return data.dataType == kCubeUInt8 ? 1 : data.dataType == kCubeUInt16 ? 2 : 4;
}

// One numbering for all the arrays: the stages first, then kCubeStages for the node records, and a
// higher number for the auxiliary arrays. Loops that run past kCubeStages rely on this order.
ArrayDescriptor* CubeArraysOf(CubeData* data, int32_t which) {
    if (which < kCubeStages) return &data->stages[which].arrays;
    return which == kCubeStages ? &data->nodeRecords : &data->aux;
}

// Points the arrays into the block again after it was allocated or copied, and renews the context,
// which a copied record would still hold from its source. It changes no array contents.
void LayoutCubeData(kroobject* cube) {
    auto* data = CubeDataOf(cube);
    if (data == nullptr) return;
    data->context = cube->context;
    BlockWalk(data, reinterpret_cast<uint8_t*>(data)).Walk();
}

// The curve stages' kinds (an invalid one becomes a table), lengths and channel factors.
void CheckCurveStages(CubeData& d, int64_t* lengths, LibraryContext* context) {
    for (int32_t s : {kCubeInputCurves, kCubeOutputCurves}) {
        CubeStage& curves = d.stages[s];
        if (curves.word == 0) continue;
        int32_t kind = CubeCurveKindOf(curves.word);
        // The kind bits are cleared in the word as well as in the local, so later readers of the
        // word see the same kind. It also keeps the index into kCurveFactors in range.
        if (kind >= kCubeCurveKinds) {
            curves.word &= ~kCubeCurveKindMask;
            kind = kCubeCurveTable;
        }
        // Three float kinds have no evaluation: an enabled stage of them is refused.
        if (d.dataType == kCubeFloat && (kind == kCubeCurveValues || kind == kCubeCurveArrayPair6 ||
                                         kind == kCubeCurveArrayPair7))
            Refuse(context);
        CheckIntegerLength(lengths[s], d.dataType, true, context);
        // Integer curves have one array whatever their kind; a float Bezier curve has six.
        d.curveFactors[CubeCurveSide(s)] = d.dataType == kCubeFloat ? kCurveFactors[kind] : 1;
    }
}

// Every stage's channel arrays; the output matrix refuses more than kCubeMaxChannels outputs.
void SetStageArrays(CubeData& d, const int64_t* lengths, int32_t inputs, uint32_t type,
                    LibraryContext* context) {
    CubeStage& grid = d.stages[kCubeGrid];
    const int32_t outputs = d.responseDimension;
    // The matrices are shaped differently. This one has a channel per stimulus component and a
    // sample per result, while the output matrix has a channel per result and a sample per
    // response component. Thus 4 to 3 on input and 3 to 4 on output both make 4 channels of 3
    // samples.
    SetArrays(&d.stages[kCubeInputMatrix].arrays, d.stimulusDimension, lengths[kCubeInputMatrix],
              d.stages[kCubeInputMatrix].word, type, context);
    SetArrays(&d.stages[kCubeInputCurves].arrays,
              int64_t{inputs} * d.curveFactors[CubeCurveSide(kCubeInputCurves)],
              lengths[kCubeInputCurves], d.stages[kCubeInputCurves].word, type, context);
    SetArrays(&grid.arrays, outputs, lengths[kCubeGrid], grid.word, type, context);
    SetArrays(&d.stages[kCubeOutputCurves].arrays,
              int64_t{outputs} * d.curveFactors[CubeCurveSide(kCubeOutputCurves)],
              lengths[kCubeOutputCurves], d.stages[kCubeOutputCurves].word, type, context);
    SetArrays(&d.stages[kCubeOutputMatrix].arrays, lengths[kCubeOutputMatrix], outputs,
              d.stages[kCubeOutputMatrix].word, type, context);
    if (d.stages[kCubeOutputMatrix].word != 0 && lengths[kCubeOutputMatrix] > kCubeMaxChannels)
        Refuse(context);
}

// Everything is checked and sized on a temporary record first, and the cube gets its block only
// once the description has passed. Then the record is copied in, the pointers are laid out, and
// the sides and evaluation functions are set. The caller copies ranges and table data afterwards.
void BuildCubeFromDescription(kroobject* cube, const CubeDescription& desc) {
    LibraryContext* context = cube->context;
    if (desc.dataType < kCubeFloat || desc.dataType > kCubeUInt16) Refuse(context);
    if (desc.stimulusDimension < 0 || desc.stimulusDimension > kCubeMaxChannels ||
        desc.responseDimension < 0 || desc.responseDimension > kCubeMaxChannels)
        Refuse(context);
    auto record = std::make_unique<CubeData>();
    CubeData& d = *record;
    std::memset(&d, 0, sizeof d);
    d.info = desc.info;
    d.stimulusDimension = desc.stimulusDimension;
    d.responseDimension = desc.responseDimension;
    d.dataType = desc.dataType;
    const auto type = static_cast<uint32_t>(desc.dataType);
    // Kept in 64 bits because the grid's length may still be negative, meaning "take the product
    // of the sides", until CheckGridShape has replaced it.
    int64_t lengths[kCubeStages];
    for (int32_t s = 0; s < kCubeStages; ++s) {
        d.stages[s].word = desc.words[s];
        lengths[s] = desc.lengths[s];
    }
    CubeStage& grid = d.stages[kCubeGrid];
    d.lazy = static_cast<int32_t>(grid.word & kCubeLazyGrid);
    const uint32_t mode = grid.word & kCubeModeMask;
    // Both modes need node records, whether or not the caller's word asks for them.
    if (mode == kCubeModeRecords || mode == kCubeModeMultilevel) grid.word |= kCubeHasNodeRecords;
    // A stage needs both a length and a word. If either is missing both are zeroed, so later code
    // can test the word alone.
    for (int32_t s : {kCubeInputMatrix, kCubeInputCurves, kCubeOutputCurves, kCubeOutputMatrix})
        if (lengths[s] < 1 || d.stages[s].word == 0) {
            lengths[s] = 0;
            d.stages[s].word = 0;
        }
    // The grid is treated apart because only a length of exactly 0 turns it off; a negative one is
    // still to be computed.
    if (lengths[kCubeGrid] == 0 || grid.word == 0) {
        lengths[kCubeGrid] = 0;
        grid.word = 0;
        d.lazy = 0;
    }
    // The input matrix decides how many values reach the curves and the grid: 4 stimulus
    // components with a matrix length of 3 leave 3 inputs. Without a matrix the stimulus dimension
    // is used.
    const int32_t inputs =
        lengths[kCubeInputMatrix] >= 1 ? int32_t(lengths[kCubeInputMatrix]) : d.stimulusDimension;
    if (inputs > kCubeMaxChannels) Refuse(context);
    if (grid.word != 0) {
        grid.inputs = inputs;
        CheckGridShape(desc, &d, &lengths[kCubeGrid], context);
    }
    // Has to come before SetStageArrays, which multiplies the curve counts by the factors set
    // here.
    CheckCurveStages(d, lengths, context);
    for (int32_t s = 0; s < kCubeStages; ++s)
        d.lengths[s] = static_cast<int32_t>(lengths[s]);
    SetStageArrays(d, lengths, inputs, type, context);
    if ((grid.word & kCubeHasNodeRecords) != 0) {
        // A record container's index has one word per grid cell, whatever its record count;
        // the multilevel grid keeps its own rule.
        d.nodeRecordCount = desc.nodeRecordCount > 0   ? desc.nodeRecordCount
                            : mode == kCubeModeRecords ? GridCellCount(desc, grid.inputs)
                                                       : d.lengths[kCubeGrid];
        // A multilevel grid has two words per record, the other modes one.
        SetArrays(&d.nodeRecords, mode == kCubeModeMultilevel ? 2 : 1, d.nodeRecordCount,
                  kCubePlanar, kArrayUInt32, context);
    }
    d.auxChannels = desc.auxChannels;
    // A lazy grid keeps one float array per input and one more, with a sample for each node.
    if (d.lazy != 0) {
        SetArrays(&d.aux, int64_t{inputs} + 1, lengths[kCubeGrid], kCubePlanar, kArrayFloat,
                  context);
    } else if (mode == kCubeModeMultilevel && grid.word != 0) {
        // A side of 17 gives FloorLog2(16) + 1 = 5 levels, and so 5 * 3 * 17 = 255 samples in each
        // auxiliary channel.
        d.levels = FloorLog2(desc.sides[0] - 1) + 1;
        if (d.auxChannels < 1 || d.auxChannels > 65536) Refuse(context);
        SetArrays(&d.aux, d.auxChannels, int64_t{d.levels} * 3 * desc.sides[0], kCubePlanar,
                  kArrayUInt32, context);
    }
    d.widest = std::max(
        {d.stimulusDimension, inputs, d.responseDimension, d.lengths[kCubeOutputMatrix], 1});
    d.nodeFunction = desc.nodeFunction;
    d.nodeFunctionData = desc.nodeFunctionData;
    // Chosen once the kinds, factors and shapes in the record are final. Disabled stages keep a
    // null function.
    for (int32_t s = 0; s < kCubeStages; ++s)
        if (d.stages[s].word != 0) d.functions[s] = CubeStageFunctionFor(d, s);
    // Tested before the allocation, so a file too short for its stated lengths is refused before a
    // block of that size is requested.
    if (desc.file != nullptr) RequireDataInFile(d, desc.file, context);
    // With no base this only measures. It leaves the record's pointers null, which is why
    // LayoutCubeData must follow the copy.
    const int64_t size = BlockWalk(&d, nullptr).Walk();
    if (size > INT32_MAX) Refuse(context);
    d.blockSize = size;

    // AllocObjectData is given no size, so the object's size has to be set first.
    cube->dataSize = static_cast<int32_t>(size);
    AllocObjectData(cube, context);
    auto* data = CubeDataOf(cube);
    std::memset(static_cast<void*>(data), 0, static_cast<size_t>(size));
    std::memcpy(static_cast<void*>(data), &d, sizeof d);
    LayoutCubeData(cube);
    // The sides live in the block's own arrays, so they can be stored only after the layout.
    if (grid.word != 0) {
        for (int32_t k = 0; k < grid.inputs; ++k) {
            data->stages[kCubeGrid].sides[k] = desc.sides[k];
            const bool stepGiven = desc.sideSteps != nullptr && k < desc.sideStepsCount;
            data->stages[kCubeGrid].sideSteps[k] = stepGiven ? desc.sideSteps[k] : 1;
        }
    }
    // Replaces the float evaluation that InitCubeClass installed.
    if (data->dataType == kCubeUInt8) cube->evaluateColor = EvaluateCubeColor8;
    if (data->dataType == kCubeUInt16) cube->evaluateColor = EvaluateCubeColor16;
    // With Bezier input curves and no input matrix, grid, output curves or response dimension, the
    // curves can be applied straight to the arrays without running the stages. Other cubes keep
    // the general function.
    const uint32_t inputCurves = data->stages[kCubeInputCurves].word;
    if (data->dataType == kCubeFloat && CubeCurveKindOf(inputCurves) == kCubeCurveBezier &&
        inputCurves != 0 && data->lengths[kCubeGrid] == 0 && data->lengths[kCubeInputMatrix] == 0 &&
        data->responseDimension == 0 && data->lengths[kCubeOutputCurves] == 0)
        cube->evaluateBuffers = ApplyBezierCurvesToArrays;
}

} // namespace kro

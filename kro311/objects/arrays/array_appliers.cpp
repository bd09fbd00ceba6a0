// The evaluate-buffers slots of the data classes Matrix3x3, Polynom, Table4d and Table.
#include "kro311/objects/arrays/array_appliers.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/objects/arrays/array_walk.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_block_cells.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/table4d/table4d_interpolate.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_curves.h"
#include "platform/vector_targets.h"

namespace kro {

namespace {

// The appliers dereference the object straight after this check, so they count on RaiseError not
// returning. A null object has no context to report through, hence the null passed in that case.
void RequireLocked(kroobject* object, uint32_t typeId) {
    if (object == nullptr || object->typeId != typeId || object->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, object != nullptr ? object->context : nullptr);
}

// The declared range of input channel k, or an empty one when the descriptor has no samples to
// declare it for.
float RangeOf(const ArrayDescriptor& input, int32_t k, float* minimum) {
    // A width of 0 is the signal the callers test for: the polynomial and the 4D table then read
    // the channel as 0, and the table leaves the channel's bit out of its mask. The index k is not
    // checked here, so callers clamp it to the channel count first.
    if (input.samples <= 0 || input.minima == nullptr || input.maxima == nullptr) {
        *minimum = 0.0f;
        return 0.0f;
    }
    *minimum = input.minima[k];
    // The width may be negative when the declared maximum lies below the minimum. The callers
    // compare it with 0 alone, so a reversed range still maps: with minimum 1 and maximum 0, the
    // polynomial turns 0.25 into (0.25 - 1) / -1 = 0.75.
    return input.maxima[k] - input.minima[k];
}

// Whether results written through `output` (its stride checked non-negative) could land in the
// table's own nodes: an indexed curve reads the nodes as they were when it was made.
bool WritesIntoTable(const TableData& data, const ArrayDescriptor& output) {
    // With no samples nothing is written. The early return also keeps samples - 1 from wrapping
    // around in the unsigned product below.
    if (output.samples <= 0) return false;
    // Bytes from a channel's first sample to its last: 100 samples at stride 3 give 99 * 3 * 4 =
    // 1188. The gaps between samples count as written, so a node array lying in a gap is reported
    // as well. Such a report merely costs the caller the indexed curves.
    const uintptr_t reach =
        uintptr_t(output.samples - 1) * uintptr_t(output.stride) * sizeof(float);
    for (int32_t c = 0; c < std::clamp(output.channels, 0, kArrayWalkChannels); ++c) {
        const auto low = reinterpret_cast<uintptr_t>(output.channelPointers[c]);
        // One past the last float written, so that [low, high) is a half-open range like [nodes,
        // end) below.
        const uintptr_t high = low + reach + sizeof(float);
        for (const float* const* arrays : {data.stimulusArrays, data.responseArrays})
            for (int32_t k = 0; k < kTableMaxChannels; ++k) {
                // The addresses are compared as integers because C++ leaves the ordering of
                // pointers into different arrays unspecified.
                const auto nodes = reinterpret_cast<uintptr_t>(arrays[k]);
                const uintptr_t end =
                    nodes + uintptr_t(std::max(data.arraylength, 0)) * sizeof(float);
                // Half-open ranges overlap when each starts before the other ends, so arrays that
                // merely touch end to end do not count.
                if (arrays[k] != nullptr && low < end && nodes < high) return true;
            }
    }
    return false;
}

} // namespace

// Samples go to the matrix as stored, without scaling by the descriptors' minima and maxima. The
// unnamed argument is ignored; ApplyTableToArrays has the same signature and reads its flags from
// that position.
void ApplyMatrix3x3ToArrays(kroobject* matrix, int32_t, ArrayDescriptor* input,
                            ArrayDescriptor* output) {
    RequireLocked(matrix, kMatrix3x3TypeId);
    ForEachArraySample(
        *input, *output, 3, 3, matrix->context, [&](const float* const* in, float* const* out) {
            MultiplyMatrix3x3(matrix, *in[0], *in[1], *in[2], out[0], out[1], out[2]);
        });
}

// Scales each input channel from its declared range to 0..1 and hands the walk's output pointers
// straight to EvaluatePolynom, which gets no declared output range.
void ApplyPolynomToArrays(kroobject* polynom, int32_t, ArrayDescriptor* input,
                          ArrayDescriptor* output) {
    RequireLocked(polynom, kPolynomTypeId);
    const PolynomData& data = *PolynomDataOf(polynom);
    // Has to come before the channel count and the range arrays are read below.
    CheckFloatArrayPair(*input, *output, polynom->context);
    const int32_t n = std::clamp(input->channels, 0, kPolynomMaxInputs);
    float minimum[kPolynomMaxInputs] = {};
    float width[kPolynomMaxInputs] = {};
    for (int32_t k = 0; k < n; ++k)
        width[k] = RangeOf(*input, k, &minimum[k]);
    ForEachArraySample(*input, *output, n, kPolynomMaxOutputs, polynom->context,
                       [&](const float* const* in, float* const* out) {
                           // Four coordinates are passed whatever n is, so the array starts at
                           // zero: channels beyond n and channels of zero width read as 0. For a
                           // declared range of -1 to 3, the sample 1 becomes (1 + 1) / 4 = 0.5.
                           double x[kPolynomMaxInputs] = {};
                           for (int32_t k = 0; k < n; ++k)
                               if (width[k] != 0.0f)
                                   x[k] = (double(*in[k]) - minimum[k]) / width[k];
                           EvaluatePolynom(data, x[0], x[1], x[2], x[3], out);
                       });
}

namespace {

// Input k's map from its declared range onto the first to the last index value of axis k; the
// point is rounded to float, as a caller of the point evaluation passes it. A power-of-two width
// divides by multiplying with its exact reciprocal (the same rounding).
struct Table4dInputMap {
    float minimum = 0.0f;
    float width = 0.0f; // 0: the channel reads 0
    double first = 0.0;
    double span = 0.0;
    // 0 selects the division in Map and MapBlock; for a width of 4 the factor would be 0.25.
    double exactWidthInverse = 0.0;

    // With minimum 0, width 2, first 10 and span 40, the value 0.5 gives 0.5 * 40 / 2 + 10 = 30 -
    // 10 = 20. Values outside the declared range are not clamped here and land outside the index
    // values. A zero width gives 0 rather than `first`.
    double Map(float value) const {
        if (width == 0.0f) return 0.0;
        // The span is multiplied in before the division. MapBlock keeps the same order, since
        // another order could round differently and make a sample's result depend on which loop
        // handled it.
        const double scaled = (double(value) - minimum) * span;
        return float((exactWidthInverse != 0.0 ? scaled * exactWidthInverse : scaled / width) +
                     first);
    }

    // Map lane by lane (vectors by address: their passing in registers differs between clones).
    [[gnu::always_inline]] void MapBlock(const detail::BlockFloats& values,
                                         detail::BlockDoubles* point) const {
        using detail::BlockDoubles;
        if (width == 0.0f) {
            *point = BlockDoubles{} + 0.0;
            return;
        }
        const BlockDoubles scaled =
            (__builtin_convertvector(values, BlockDoubles) - double(minimum)) * span;
        // The conversion to float and back that follows repeats the float rounding at the end of
        // Map, so both yield the same point.
        const BlockDoubles mapped =
            (exactWidthInverse != 0.0 ? scaled * exactWidthInverse : scaled / double(width)) +
            first;
        *point = __builtin_convertvector(__builtin_convertvector(mapped, detail::BlockFloats),
                                         BlockDoubles);
    }
};

// Whether a block may read its four samples' inputs before writing the first one's outputs:
// each output channel is an input channel itself (the same sample positions) or apart from all.
bool BlockReadsAreSafe(const ArrayDescriptor& input, const ArrayDescriptor& output, int32_t inputs,
                       int32_t outputs) {
    // The half-open address range a channel covers. The stride may be negative, so the lower end
    // is picked by min: 5 samples at stride -2 give last = -8 and a range from p - 8 up to p + 1.
    const auto extent = [](const ArrayDescriptor& d, int32_t c) {
        const auto* p = static_cast<const float*>(d.channelPointers[c]);
        const int64_t last = int64_t{d.samples - 1} * d.stride;
        return std::pair{reinterpret_cast<uintptr_t>(std::min(p, p + last)),
                         reinterpret_cast<uintptr_t>(std::max(p, p + last) + 1)};
    };
    for (int32_t r = 0; r < outputs; ++r)
        for (int32_t k = 0; k < inputs; ++k) {
            // Same start and stride means output sample i lies exactly on input sample i, which
            // the block has already read by the time it writes.
            if (output.channelPointers[r] == input.channelPointers[k] &&
                output.stride == input.stride)
                continue;
            const auto [a0, a1] = extent(output, r);
            const auto [b0, b1] = extent(input, k);
            // Whole ranges are compared, not single positions. Interleaved channels starting at
            // floats 0 and 1 with stride 3 therefore count as overlapping, and converting them in
            // place goes through the one-sample loop.
            if (a0 < b1 && b0 < a1) return false;
        }
    return true;
}

// Every input axis fed and every output kept: the sample walk with the axis and output counts
// fixed, the same points, interpolation and progress steps as the general walk. On evenly
// stepped axes four samples at a time find their cells and weights in vector registers.
template <int N, int R>
[[gnu::always_inline]] inline void
ApplyTable4dFixed(const ArrayDescriptor& input, const ArrayDescriptor& output,
                  const Table4dInputMap* maps, const GridAxes& grid, const float* const* nodes,
                  LibraryContext* context) {
    using detail::kBlockLanes;
    // Built once per call and shared by the block loop and the one-sample loop.
    const detail::CornerLayout<N> layout(grid);
    const float* in[N];
    float* out[R];
    for (int32_t k = 0; k < N; ++k)
        in[k] = static_cast<const float*>(input.channelPointers[k]);
    for (int32_t r = 0; r < R; ++r)
        out[r] = static_cast<float*>(output.channelPointers[r]);
    // Stores one sample's results, moves the output pointers on and reports one progress step. The
    // input pointers are moved by the loops themselves, so each loop must advance them exactly
    // once per sample it passes to this lambda.
    const auto write = [&](const double* results) {
        for (int32_t r = 0; r < R; ++r) {
            *out[r] = static_cast<float>(results[r]);
            out[r] += output.stride;
        }
        StepProgress(context);
    };
    ProgressPhase phase;
    // At least one step, so an empty array still opens a phase with a non-zero length.
    BeginProgress(&phase, std::max(input.samples, 1), context);
    // Shared by both loops: the second goes on from wherever the first stopped.
    int32_t i = 0;
    if (detail::BlockCellsApply<N>(grid) && BlockReadsAreSafe(input, output, N, R)) {
        // Whole blocks only. With four lanes, 10 samples make blocks at 0 and 4, and the loop
        // below takes samples 8 and 9.
        for (; i + kBlockLanes <= input.samples; i += kBlockLanes) {
            detail::BlockDoubles point[N];
            for (int32_t k = 0; k < N; ++k) {
                detail::BlockFloats values;
                // The lane offset is widened first so that a large stride cannot overflow 32 bits.
                for (int32_t lane = 0; lane < kBlockLanes; ++lane)
                    values[lane] = in[k][int64_t{lane} * input.stride];
                maps[k].MapBlock(values, &point[k]);
            }
            detail::BlockCorners<N> corners;
            // Leaving here relies on nothing having moved yet: the input pointers, the output
            // pointers and i still stand at this block's first sample. The one-sample loop redoes
            // the block and then finishes the array. Advancing the inputs any earlier would skip
            // four samples.
            if (!detail::FindBlockCorners<N>(grid, layout, point, &corners)) break;
            for (int32_t k = 0; k < N; ++k)
                in[k] += int64_t{kBlockLanes} * input.stride;
            detail::BlockDoubles sums[R];
            detail::SumBlockCorners<N, R>(corners, layout.offset, nodes, sums);
            // Each sums[r] holds one output for four samples. Taking it apart by lane restores
            // sample order, so writes and progress steps follow the same sequence as in the
            // one-sample loop.
            for (int32_t lane = 0; lane < kBlockLanes; ++lane) {
                double results[R];
                for (int32_t r = 0; r < R; ++r)
                    results[r] = sums[r][lane];
                write(results);
            }
        }
    }
    // Takes the tail, or the whole array when the block path does not apply. Each sample reads its
    // N inputs before write stores any output, so converting in place works here.
    for (; i < input.samples; ++i) {
        double point[N];
        for (int32_t k = 0; k < N; ++k) {
            point[k] = maps[k].Map(*in[k]);
            in[k] += input.stride;
        }
        double results[R];
        detail::InterpolateCornersUnrolled<N, R>(grid, layout, point, results, nodes);
        write(results);
    }
    EndProgress(&phase, context);
}

// The fixed walks of three and four axes, in an AVX2 clone where the processor has it.

template <int N>
[[gnu::always_inline]] inline bool
ApplyTable4dFixedOutputs(int32_t outputs, const ArrayDescriptor& input,
                         const ArrayDescriptor& output, const Table4dInputMap* maps,
                         const GridAxes& grid, const float* const* nodes, LibraryContext* context) {
    // Turns the run-time output count into a template argument. For a count outside 1 to 5 it
    // returns false with nothing written and no progress phase begun, so the caller can still run
    // the general walk.
    switch (outputs) {
    case 1:
        ApplyTable4dFixed<N, 1>(input, output, maps, grid, nodes, context);
        return true;
    case 2:
        ApplyTable4dFixed<N, 2>(input, output, maps, grid, nodes, context);
        return true;
    case 3:
        ApplyTable4dFixed<N, 3>(input, output, maps, grid, nodes, context);
        return true;
    case 4:
        ApplyTable4dFixed<N, 4>(input, output, maps, grid, nodes, context);
        return true;
    case 5:
        ApplyTable4dFixed<N, 5>(input, output, maps, grid, nodes, context);
        return true;
    default:
        return false;
    }
}

// The templates it calls are forced inline so that their loops are compiled inside this function
// and gain the clone's instruction set.
KRO_AVX2_CLONES bool ApplyTable4dThreeAxes(int32_t outputs, const ArrayDescriptor& input,
                                           const ArrayDescriptor& output,
                                           const Table4dInputMap* maps, const GridAxes& grid,
                                           const float* const* nodes, LibraryContext* context) {
    return ApplyTable4dFixedOutputs<3>(outputs, input, output, maps, grid, nodes, context);
}

KRO_AVX2_CLONES bool ApplyTable4dFourAxes(int32_t outputs, const ArrayDescriptor& input,
                                          const ArrayDescriptor& output,
                                          const Table4dInputMap* maps, const GridAxes& grid,
                                          const float* const* nodes, LibraryContext* context) {
    return ApplyTable4dFixedOutputs<4>(outputs, input, output, maps, grid, nodes, context);
}

} // namespace

// Maps each input channel onto its grid axis, then interpolates the float nodes. Grids of three or
// four axes try a fixed-size walk first; other shapes, and calls with too few channels, use the
// general one.
void ApplyTable4dToArrays(kroobject* table, int32_t, ArrayDescriptor* input,
                          ArrayDescriptor* output) {
    RequireFloatTable4d(table);
    const Table4dData& data = *Table4dDataOf(table);
    CheckFloatArrayPair(*input, *output, table->context);
    const int32_t axes = std::clamp(data.stimulusDimension, 1, kTable4dMaxAxes);
    // May be smaller than the axis count; the axes left without a channel are then evaluated at
    // coordinate 0.
    const int32_t n = std::clamp(input->channels, 0, axes);
    Table4dInputMap maps[kTable4dMaxAxes];
    for (int32_t k = 0; k < n; ++k) {
        Table4dInputMap& map = maps[k];
        map.width = RangeOf(*input, k, &map.minimum);
        map.first = data.indexArrays[k][0];
        // Index values 0, 50, 100 give first 0 and span 100. The last entry is read at count - 1,
        // so each axis needs at least one index value.
        map.span = data.indexArrays[k][data.stimuliNumbers[k] - 1] - map.first;
        map.exactWidthInverse = detail::ExactReciprocal(map.width);
    }
    const GridAxes grid = MakeGridAxes(axes, data.indexArrays, data.stimuliNumbers);
    const int32_t outputs = std::clamp(data.responseDimension, 0, kTable4dMaxOutputs);
    const float* const* nodes = data.dataArrays;
    // The fixed walks take N input and R output pointers from the descriptors without looking at
    // the channel counts, so both counts must be established here.
    if (n == axes && output->channels >= outputs) {
        if (axes == 3 &&
            ApplyTable4dThreeAxes(outputs, *input, *output, maps, grid, nodes, table->context))
            return;
        if (axes == 4 &&
            ApplyTable4dFourAxes(outputs, *input, *output, maps, grid, nodes, table->context))
            return;
    }
    ForEachArraySample(*input, *output, n, kTable4dMaxOutputs, table->context,
                       [&](const float* const* in, float* const* out) {
                           // Zeroed because the loop below fills just the first n coordinates.
                           double point[kTable4dMaxAxes] = {};
                           for (int32_t k = 0; k < n; ++k)
                               point[k] = maps[k].Map(*in[k]);
                           // Results are gathered here and stored after the interpolation, so a
                           // sample converted in place is not overwritten while still in use.
                           double results[kTable4dMaxOutputs];
                           InterpolateGridAxes(grid, outputs, point, results, nodes);
                           for (int32_t o = 0; o < outputs; ++o)
                               *out[o] = static_cast<float>(results[o]);
                       });
}

namespace {

// Whether a linear curve may run channel by channel, each a tight loop over its samples, and
// give what the walk gives sample by sample: in place on the same arrays (each output channel is
// its own input channel's curve), with no host callbacks, whose polls and steps the walk would
// make a sample at a time.
bool ConvertsChannelByChannel(const ArrayDescriptor& input, const ArrayDescriptor& output,
                              const LibraryContext* context) {
    // The null test comes first because the callbacks are read through the context.
    if (context == nullptr || context->cancelCallback != nullptr ||
        context->progressCallback != nullptr)
        return false;
    // The channel loop runs over the input's sample count but writes through the output, so the
    // output must hold at least as many samples.
    if (input.stride != output.stride || input.channels != output.channels ||
        input.samples > output.samples || input.channelPointers == nullptr ||
        output.channelPointers == nullptr)
        return false;
    for (int32_t c = 0; c < std::clamp(input.channels, 0, kArrayWalkChannels); ++c)
        if (input.channelPointers[c] != output.channelPointers[c]) return false;
    return true;
}

} // namespace

// Runs the table's curves over the samples, forwards or inversely. The flags carry both the
// evaluation kind and the direction. Linear curves may go through an index built once, and in the
// simplest case channel by channel; the other kinds go sample by sample.
void ApplyTableToArrays(kroobject* table, int32_t flags, ArrayDescriptor* input,
                        ArrayDescriptor* output) {
    RequireLocked(table, kTableTypeId);
    LibraryContext* context = table->context;
    if (TableIsPacked(table->flags)) RaiseError(kKroErrorBadArgument, context);
    CheckFloatArrayPair(*input, *output, context);
    const TableData& data = *TableDataOf(table);
    const int32_t kind = flags & kTableKindMask;
    const bool inverse = (flags & kTableInverseFlag) != 0;
    const int32_t n = std::clamp(std::min(input->channels, data.stimulusDimension), 0, 4);
    // Bit k selects channel k, and kTableMaskForward is added for the forward direction. An
    // inverse call whose channels 0 and 2 have a non-zero range, while channel 1 has none, ends up
    // with 1 | 4 = 5.
    TableChannelMask mask = inverse ? 0 : kTableMaskForward;
    for (int32_t k = 0; k < n; ++k) {
        float minimum = 0.0f;
        if (RangeOf(*input, k, &minimum) != 0.0f) mask |= 1u << k;
    }
    const int32_t outputs = std::clamp(data.responseDimension, 0, 4);
    // Zeroed up front because the release after the walk happens for each kind, while only
    // kTableSpline fills it in.
    kroobject splines{};
    // Any kind not named here counts as linear, matching the default case of the switch below.
    const bool linear = kind != kTableSpline && kind != kTableBSpline && kind != kTableHermite &&
                        kind != kTableScattered;
    // When results may overwrite the nodes, later samples have to see the changed table, which an
    // index made beforehand would not show.
    const bool indexed = linear && !WritesIntoTable(data, *output);
    // Made at the first sample, where EvaluateTableLinear would first check the table.
    std::optional<TableLinearCurves> curves;
    if (indexed && ConvertsChannelByChannel(*input, *output, context)) {
        CheckFloatArrayPair(*input, *output, context);
        ProgressPhase phase;
        BeginProgress(&phase, std::max(input->samples, 1), context);
        const int32_t channels = std::clamp(std::min(output->channels, outputs), 0, 4);
        // Stays empty for an array without samples; the loop condition below repeats the test so
        // that the empty optional is not dereferenced.
        if (input->samples > 0) curves.emplace(table, mask);
        for (int32_t c = 0; c < channels && input->samples > 0; ++c) {
            // Unselected channels keep their samples, in place.
            if (!curves->Selected(c)) continue;
            auto* samples = static_cast<float*>(output->channelPointers[c]);
            // The 64-bit counter keeps i * stride from overflowing on large arrays.
            for (int64_t i = 0; i < input->samples; ++i) {
                float& sample = samples[i * input->stride];
                sample = curves->ValueAt(c, sample);
            }
        }
        EndProgress(&phase, context);
        return;
    }
    auto run = [&] {
        // Prepared once, ahead of the walk, and then used for each sample.
        if (kind == kTableSpline) PrepareTableSplines(table, &splines, nullptr, 0);
        // Four inputs are requested regardless of n, because the body reads in[0] to in[3]; the
        // mask decides which of them the curves act on.
        ForEachArraySample(*input, *output, 4, outputs, context,
                           [&](const float* const* in, float* const* out) {
                               float a[4] = {*in[0], *in[1], *in[2], *in[3]};
                               // The result starts as a copy of the input, so a channel that the
                               // evaluation leaves alone passes through unchanged.
                               float b[4] = {a[0], a[1], a[2], a[3]};
                               // The known values sit in a and the answer is collected in b for
                               // both directions. Forwards, a is the stimulus and b receives the
                               // response; inversely, a is the response and b receives the
                               // stimulus.
                               float* stimulus = inverse ? b : a;
                               float* response = inverse ? a : b;
                               switch (kind) {
                               case kTableSpline:
                                   EvaluateTableSpline(table, &splines, stimulus, response, mask);
                                   break;
                               case kTableBSpline:
                                   EvaluateTableBSpline(table, stimulus, response, mask);
                                   break;
                               case kTableHermite:
                                   EvaluateTableCurve(table, stimulus, response, mask);
                                   break;
                               case kTableScattered:
                                   // Takes a and b unswapped, so the direction reaches this
                                   // evaluation through kTableMaskForward in the mask alone.
                                   EvaluateTableScattered(table, a, b, mask);
                                   break;
                               default:
                                   // Reads the table afresh for each sample, since an earlier
                                   // sample's output may have changed its nodes.
                                   if (!indexed) {
                                       EvaluateTableLinear(table, stimulus, response, mask);
                                       break;
                                   }
                                   if (!curves) curves.emplace(table, mask);
                                   curves->Evaluate(stimulus, response);
                                   break;
                               }
                               for (int32_t c = 0; c < outputs; ++c)
                                   *out[c] = b[c];
                           });
    };
    // The cleanup is for a run cut short by an error; a run that completes releases the splines in
    // the statement after this one.
    RunWithCleanup(context, run, [&] { ReleaseObject(&splines, context); });
    ReleaseObject(&splines, context);
}

// Runs a table's curves in place over the arrays that GetTable4dArrays describes for the grid.
void ApplyTableToTable4d(kroobject* table, kroobject* grid, int32_t kind, int32_t inverse) {
    RequireLocked(table, kTableTypeId);
    ObjectArrays arrays;
    GetTable4dArrays(grid, &arrays);
    // The kind is masked so that stray bits in it cannot switch on the inverse flag, and any
    // non-zero `inverse` counts as true. Passing one descriptor for both sides gives equal
    // strides, counts and channel pointers, so linear kinds can take the channel-by-channel path
    // when no callbacks are set.
    ApplyTableToArrays(table, (inverse != 0 ? kTableInverseFlag : 0) | (kind & kTableKindMask),
                       &arrays.descriptor, &arrays.descriptor);
}

} // namespace kro

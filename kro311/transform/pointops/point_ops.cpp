// Point functions run over float array pairs, and point-operation lists: tagged word lists of point
// functions with their parameters, run one after the other over the same pair.
#include "kro311/transform/pointops/point_ops.h"

#include <algorithm>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/arrays/array_walk.h"

namespace kro {

namespace {

template <class Call>
void ApplyPointCall(const ArrayDescriptor& input, const ArrayDescriptor& output,
                    LibraryContext* context, Call call) {
    ForEachArraySample(input, output, 4, 4, context,
                       [&](const float* const* in, float* const* out) {
                           call(*in[0], *in[1], *in[2], *in[3], out[0], out[1], out[2], out[3]);
                       });
}

} // namespace

void ApplyPointFunction0(const ArrayDescriptor& input, const ArrayDescriptor& output,
                         PointFunction0 function, LibraryContext* context) {
    ApplyPointCall(input, output, context, function);
}

void ApplyPointFunction1(const ArrayDescriptor& input, const ArrayDescriptor& output,
                         PointFunction1 function, float p, LibraryContext* context) {
    ApplyPointCall(input, output, context, [&](auto... values) { function(values..., p); });
}

void ApplyPointFunction2(const ArrayDescriptor& input, const ArrayDescriptor& output,
                         PointFunction2 function, float p1, float p2, LibraryContext* context) {
    ApplyPointCall(input, output, context, [&](auto... values) { function(values..., p1, p2); });
}

void ApplyPointFunction3(const ArrayDescriptor& input, const ArrayDescriptor& output,
                         PointFunction3 function, uint32_t p1, uint32_t p2, uint32_t p3,
                         LibraryContext* context) {
    ApplyPointCall(input, output, context,
                   [&](auto... values) { function(values..., p1, p2, p3); });
}

void ApplyPointFunctionPtr(const ArrayDescriptor& input, const ArrayDescriptor& output,
                           PointFunctionPtr function, void* p, LibraryContext* context) {
    ApplyPointCall(input, output, context, [&](auto... values) { function(values..., p); });
}

void ApplyChannelFunction(const ArrayDescriptor& input, const ArrayDescriptor& output,
                          ChannelFunction function, const uint32_t* a, const uint32_t* b,
                          LibraryContext* context) {
    const int32_t channels = std::clamp(std::min(input.channels, output.channels), 0, 4);
    ForEachArraySample(input, output, channels, channels, context,
                       [&](const float* const* in, float* const* out) {
                           for (int32_t c = 0; c < channels; ++c)
                               function(*in[c], out[c], a[c], b[c]);
                       });
}

namespace {

template <class Function> Function FunctionOf(uint64_t word) {
    return reinterpret_cast<Function>(static_cast<uintptr_t>(word));
}

float FloatOf(uint64_t word) {
    return static_cast<float>(std::bit_cast<double>(word));
}

// Operands each tag takes after itself; -1 for an unknown tag.
int32_t OperandsOf(uint32_t tag) {
    switch (tag) {
    case kOpPointFunction:
        return 1;
    case kOpPointFunction1:
    case kOpPointFunctionPtr:
        return 2;
    case kOpPointFunction2:
        return 3;
    default:
        return -1;
    }
}

void RunPointOps(const ArrayDescriptor& input, const ArrayDescriptor& output, const uint64_t* words,
                 int32_t count, LibraryContext* context) {
    ProgressPhase phase;
    BeginProgress(&phase, std::max(count, 1), context);
    while (count > 0) {
        const auto tag = static_cast<uint32_t>(*words++);
        --count;
        const int32_t operands = OperandsOf(tag);
        if (operands > count) break;
        switch (tag) {
        case kOpPointFunction:
            ApplyPointFunction0(input, output, FunctionOf<PointFunction0>(words[0]), context);
            break;
        case kOpPointFunction1:
            ApplyPointFunction1(input, output, FunctionOf<PointFunction1>(words[0]),
                                FloatOf(words[1]), context);
            break;
        case kOpPointFunction2:
            ApplyPointFunction2(input, output, FunctionOf<PointFunction2>(words[0]),
                                FloatOf(words[1]), FloatOf(words[2]), context);
            break;
        case kOpPointFunctionPtr:
            ApplyPointFunctionPtr(input, output, FunctionOf<PointFunctionPtr>(words[0]),
                                  reinterpret_cast<void*>(static_cast<uintptr_t>(words[1])),
                                  context);
            break;
        default:
            break;
        }
        if (operands > 0) {
            words += operands;
            count -= operands;
        }
        StepProgress(context);
    }
    EndProgress(&phase, context);
}

} // namespace

void ApplyPointOpList(const ArrayDescriptor& input, const ArrayDescriptor& output,
                      const uint64_t* words, int32_t count, LibraryContext* context) {
    if (!RunInFrame(context, [&] { RunPointOps(input, output, words, count, context); })) {
        context->progressStack = nullptr;
        RaiseError(ContextErrorCode(context), context);
    }
}

} // namespace kro

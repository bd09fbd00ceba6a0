// The Cube's evaluate-buffers slot: float cubes in blocks of points (cube_points.cpp), the
// others sample by sample through their evaluate-one-colour slot.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/cubes/cube.h"
#include "kro311/cubes/cube_points.h"
#include "kro311/objects/arrays/array_walk.h"

namespace kro {

namespace {

// A float onto the full scale of an integer element: clamped, + 0.5, truncated.
template <class T> T ToElement(float x) {
    constexpr float top = static_cast<float>(T(~T(0)));
    if (!(x > 0.0f)) return 0;
    if (x >= top) return T(~T(0));
    return static_cast<T>(x + 0.5f);
}

template <class T>
void RunSamples(kroobject* cube, int32_t flags, const ArrayDescriptor& input,
                const ArrayDescriptor& output) {
    LibraryContext* context = cube->context;
    const CubeData& d = *CubeDataOf(cube);
    const int32_t inputs = std::max(input.channels, 0);
    const int32_t outputs = std::max(output.channels, 0);
    // Stimulus channels the input lacks are handed to the slot as 0.
    const int32_t given = std::max(inputs, d.stimulusDimension);
    // The slots read and write up to the cube's widest vector: both vectors have room for it.
    const size_t room = size_t(std::max({given, outputs, d.widest, 1}));
    std::vector<T> in(room, T(0));
    std::vector<T> out(room, T(0));
    std::vector<const float*> from(static_cast<size_t>(inputs));
    std::vector<float*> to(static_cast<size_t>(outputs));
    for (int32_t c = 0; c < inputs; ++c)
        from[size_t(c)] = static_cast<const float*>(input.channelPointers[c]);
    for (int32_t c = 0; c < outputs; ++c)
        to[size_t(c)] = static_cast<float*>(output.channelPointers[c]);
    for (int32_t i = 0; i < input.samples; ++i) {
        PollCancel(context);
        for (int32_t c = 0; c < inputs; ++c) {
            const float x = *from[size_t(c)];
            if constexpr (std::is_same_v<T, float>)
                in[size_t(c)] = x;
            else
                in[size_t(c)] = ToElement<T>(x);
            from[size_t(c)] += input.stride;
        }
        cube->evaluateColor(cube, flags, given, reinterpret_cast<intptr_t>(in.data()), outputs,
                            reinterpret_cast<intptr_t>(out.data()));
        for (int32_t c = 0; c < outputs; ++c) {
            *to[size_t(c)] = static_cast<float>(out[size_t(c)]);
            to[size_t(c)] += output.stride;
        }
    }
}

} // namespace

void ApplyCubeToArrays(kroobject* cube, int32_t flags, ArrayDescriptor* input,
                       ArrayDescriptor* output) {
    if (cube == nullptr || cube->typeId != kCubeTypeId || cube->lockedData == nullptr ||
        input == nullptr || output == nullptr || cube->evaluateColor == nullptr)
        RaiseError(kKroErrorBadArgument, cube != nullptr ? cube->context : nullptr);
    CheckFloatArrayPair(*input, *output, cube->context);
    if (CubeEvaluatesPointsInBlocks(*cube, flags)) {
        EvaluateCubePoints(cube, *input, *output);
        return;
    }
    switch (CubeDataOf(cube)->dataType) {
    case kCubeUInt8:
        RunSamples<uint8_t>(cube, flags, *input, *output);
        break;
    case kCubeUInt16:
        RunSamples<uint16_t>(cube, flags, *input, *output);
        break;
    default:
        RunSamples<float>(cube, flags, *input, *output);
        break;
    }
}

} // namespace kro

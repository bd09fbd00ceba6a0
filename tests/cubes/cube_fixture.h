// Cubes made through the interface for the cube tests, and one-colour evaluation helpers.
#ifndef KRO311_TESTS_CUBES_CUBE_FIXTURE_H
#define KRO311_TESTS_CUBES_CUBE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "kro311/cubes/cube.h"
#include "tests/objects/library_fixture.h"

namespace kro::test {

class CubeTest : public LibraryTest {
  public:
    // Creates a cube from keys and values (the counts are taken from the arguments; a counted
    // key in a query takes two slots: the count's and the answer's).
    template <class... A> int32_t Make(kroobject* cube, A... keys) {
        return kro311::Create(*kro_, kCubeTypeId, cube, keys...);
    }
    template <class... A> int32_t Set(kroobject* cube, A... keys) {
        return kro311::SetAttributes(*kro_, cube, keys...);
    }
    template <class... A> int32_t Get(kroobject* cube, A... keys) {
        return kro311::GetAttributes(*kro_, cube, keys...);
    }
    // Runs work inside a frame: 0, or the code it raised.
    template <class Work> int32_t CodeOf(Work&& work) {
        return RunEntry(context(), std::forward<Work>(work)) == 0 ? 0 : LastErrorOfContext();
    }
};

inline std::vector<float> EvaluateFloat(kroobject* cube, std::vector<float> in, int32_t nOut,
                                        intptr_t mode = 0) {
    std::vector<float> out(size_t(std::max(nOut, 1)), -7.0f);
    cube->evaluateColor(cube, mode, intptr_t(in.size()), reinterpret_cast<intptr_t>(in.data()),
                        nOut, reinterpret_cast<intptr_t>(out.data()));
    return out;
}

template <class T> std::vector<T> EvaluateInt(kroobject* cube, std::vector<T> in, int32_t nOut) {
    std::vector<T> out(size_t(std::max(nOut, 1)));
    cube->evaluateColor(cube, 0, intptr_t(in.size()), reinterpret_cast<intptr_t>(in.data()), nOut,
                        reinterpret_cast<intptr_t>(out.data()));
    return out;
}

// Lower and upper range bounds 0 and 1 for up to eight channels (the widest cube), as the range
// keys take them.
inline float kZeros[8] = {};
inline float kOnes[8] = {1, 1, 1, 1, 1, 1, 1, 1};

// Data keys of each stage: the input matrix's key plus 0x1000 per stage.
constexpr uint32_t DataKey(int32_t stage) {
    return kCubeIRotationDataKey + 0x1000u * uint32_t(stage);
}
constexpr uint32_t RangeKey(int32_t which) {
    return kCubeStimulusMinimaKey + 0x1000u * uint32_t(which);
}

} // namespace kro::test

#endif

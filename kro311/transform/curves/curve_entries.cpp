// Entries of the interface that draw tone curves given as bare parameters.
#include <vector>

#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/transform/curves/curve_kinds.h"

namespace kro::entry {

namespace {

// Also bounds the scratch array below to 65536 pairs.
constexpr int32_t kLargestMaximum = 65535;

} // namespace

// The caller's pairs are two words each; they are filled from the service's points.
int32_t BuildCurvePoints(kroobject* library, uint32_t kind, int32_t nodeCount, const float* x,
                         const float* y, int32_t maximum, int32_t* points, int32_t* pointCount,
                         int32_t sparse) {
    return RunService(library, [&] {
        // These tests come before the array is sized, since a negative maximum would turn into a
        // huge size_t.
        const bool usable = points != nullptr && pointCount != nullptr && maximum >= 1 &&
                            maximum <= kLargestMaximum;
        if (!usable) RaiseError(kKroErrorBadArgument, library->context);
        // Levels run from 0 to maximum inclusive, so a maximum of 255 needs 256 pairs.
        std::vector<CurvePoint> drawn(size_t(maximum) + 1);
        int32_t count = 0;
        const int32_t result = kro::BuildCurvePoints(library, kind, nodeCount, x, y, maximum,
                                                     drawn.data(), &count, sparse);
        // On failure the caller's points and count stay untouched.
        if (result != 0) return result;
        // Pair i fills words 2i and 2i + 1, so pair 3 lands in words 6 and 7 and the caller's
        // array needs room for up to 2 x (maximum + 1) words.
        for (int32_t i = 0; i < count; ++i) {
            points[2 * i] = drawn[size_t(i)].x;
            points[2 * i + 1] = drawn[size_t(i)].y;
        }
        *pointCount = count;
        return 0;
    });
}

int32_t BuildCurveTable(kroobject* library, uint32_t kind, int32_t nodeCount, const float* x,
                        const float* y, int32_t sampleCount, const uint16_t* input,
                        uint16_t* output, int32_t inputMaximum, int32_t outputMaximum) {
    // Arguments are passed on unchecked because the service checks the curve, both maxima and the
    // sample arrays itself.
    return RunService(library, [&] {
        return kro::MapSamplesThroughCurve(library, kind, nodeCount, x, y, sampleCount, input,
                                           output, inputMaximum, outputMaximum);
    });
}

} // namespace kro::entry

// The curve-driven unsharp masks as the tests make them: kind 3 on a box, or kind 11 on a one-row
// kernel, each with a 256-point strength curve Table, its thresholds and its component.
#ifndef KRO311_TESTS_FILTERS_SHARPEN_UNSHARP_FILTERS_H
#define KRO311_TESTS_FILTERS_SHARPEN_UNSHARP_FILTERS_H

#include <cstdint>
#include <vector>

#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/kro311.h"
#include "kro311/objects/tables/table.h"

namespace kro::test {

// The settings of one mask, with defaults for a kind 3 mask on a 5 by 5 box with zero thresholds
// and a flat curve of 100, so that a test sets only what it varies. Kind 11 ignores width and
// height and takes its size from taps, which start empty and have to be filled.
struct Usm {
    int32_t type = kKroFilterUnsharpMask;
    int32_t width = 5, height = 5; // kind 3's box
    std::vector<float> taps;       // kind 11's one-row kernel
    int32_t component = 3;
    float t1 = 0.0f, t2 = 0.0f;
    std::vector<float> curve = std::vector<float>(256, 100.0f);
};

// Returns 0 once the filter exists and 1 if the table or the kernel could not be made. The curve
// must hold at least 256 values, because the table is told that count whatever the vector's size.
// Any type other than kind 3 takes the kernel path.
inline int32_t MakeUsm(KROInstance& kro, kroobject* filter, const Usm& u) {
    kroobject table{}, kernel{};
    std::vector<float> curve = u.curve;
    float thresholds[2] = {u.t1, u.t2};
    if (kro311::Create(kro, kTableTypeId, &table, 0x502081, 1, 0x503081, 1, 0x504081, 256, 0x5090f1,
                       256, curve.data()) != 0)
        return 1;
    // Stays 1 if the kernel cannot be created, so that this failure reaches the caller too.
    int32_t result = 1;
    if (u.type == kKroFilterUnsharpMask) {
        result = kro311::Create(kro, kFilterTypeId, filter, kFilterTypeKey, kKroFilterUnsharpMask,
                                kFilterWidthKey, u.width, kFilterHeightKey, u.height,
                                kFilterUsmComponentKey, u.component, kFilterUsmThresholdKey, 2,
                                thresholds, kFilterCurveKey, &table);
    } else {
        std::vector<float> taps = u.taps;
        const auto n = int32_t(taps.size());
        if (kro311::Create(kro, kConvolutionTypeId, &kernel, kConvWidthKey, n, kConvHeightKey, 1,
                           kConvElementsKey, n, taps.data(), kConvNormalizeKey, 1) == 0)
            result =
                kro311::Create(kro, kFilterTypeId, filter, kFilterTypeKey,
                               kKroFilterUnsharpMaskBlur, kFilterWidthKey, n, kFilterHeightKey, n,
                               kFilterUsmComponentKey, u.component, kFilterUsmThresholdKey, 2,
                               thresholds, kFilterCurveKey, &table, kFilterConvolutionKey, &kernel);
    }
    // Both helpers are destroyed whether or not the filter was made. They start zeroed, so a type
    // of 0 marks one that was never created, such as the kernel of a kind 3 mask.
    for (kroobject* left : {&table, &kernel})
        if (left->typeId != 0) kro.DestroyObject(left);
    return result;
}

} // namespace kro::test

#endif

// Box, convolution and separable filters made by keys for the window-engine tests.
#ifndef KRO311_TESTS_FILTERS_WINDOW_FILTERS_H
#define KRO311_TESTS_FILTERS_WINDOW_FILTERS_H

#include <cstdint>
#include <vector>

#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/kro311.h"

namespace kro::test {

inline int32_t MakeBoxFilter(KROInstance& kro, kroobject* filter, int32_t width, int32_t height) {
    return kro311::Create(kro, kFilterTypeId, filter, kFilterTypeKey, kKroFilterBox,
                          kFilterWidthKey, width, kFilterHeightKey, height);
}

// Kind 1 with a width x height kernel, or kind 10 with a one-row kernel of `width` taps.
inline int32_t MakeKernelFilter(KROInstance& kro, kroobject* filter, int32_t type, int32_t width,
                                int32_t height, std::vector<float> weights, bool normalize) {
    kroobject kernel{};
    if (kro311::Create(kro, kConvolutionTypeId, &kernel, kConvWidthKey, width, kConvHeightKey,
                       height, kConvElementsKey, int32_t(weights.size()), weights.data(),
                       kConvNormalizeKey, normalize ? 1 : 0) != 0)
        return 1;
    const int32_t result = kro311::Create(kro, kFilterTypeId, filter, kFilterTypeKey, type,
                                          kFilterConvolutionKey, &kernel);
    if (kernel.typeId != 0) kro.DestroyObject(&kernel);
    return result;
}

} // namespace kro::test

#endif

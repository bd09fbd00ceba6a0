// What GetLutSetData answers for a LUT set, gathered in one record: the first and highest
// channel, each channel's kind and values, and the set's own arrays.
#ifndef KRO311_TESTS_HOST_LUT_SET_DATA_H
#define KRO311_TESTS_HOST_LUT_SET_DATA_H

#include <kro311/kro311.h>

#include <cstdint>

struct LutSetData {
    int32_t first = -1;
    int32_t highest = -1;
    uint32_t kinds[5] = {};
    intptr_t values[15] = {};
    int32_t* reserved = nullptr;
    float** stimulus = nullptr;
    float** response = nullptr;
    uint8_t* changed = nullptr;

    // The operation's answer for `set`: 0, or 1 for a handle that is no LUT set.
    int32_t Read(KROInstance& kro, kroobject* set) {
        return kro.GetLutSetData(set, &first, &highest, kinds, values, &reserved, &stimulus,
                                 &response, &changed);
    }
};

#endif

// Attribute keys of Table4d.
#ifndef KRO311_OBJECTS_TABLE4D_TABLE4D_KEYS_H
#define KRO311_OBJECTS_TABLE4D_TABLE4D_KEYS_H

#include <cstdint>

#include "kro311/objects/tables/table_keys.h"

namespace kro {

constexpr uint32_t kTable4dStimulusDimensionKey = 0x702081;
constexpr uint32_t kTable4dResponseDimensionKey = 0x703081;
constexpr uint32_t kTable4dStimuliNumbersKey = 0x704084;
constexpr uint32_t kTable4dStimuliNumber1Key = 0x705081; // ... 0x708081, one axis each
constexpr uint32_t kTable4dArrayLengthKey = 0x709081;
constexpr uint32_t kTable4dIndexArrays1Key = 0x70a091; // ... 0x70d094: arrays 1..k
constexpr uint32_t kTable4dDataArrays1Key = 0x70e0f1;  // ... 0x7110f4
constexpr uint32_t kTable4dDataArrays5Key = 0x71e0f5;
constexpr uint32_t kTable4dResponseMinimaKey = 0x7120f1;
constexpr uint32_t kTable4dResponseMaximaKey = 0x7130f1;
constexpr uint32_t kTable4dData1Key = 0x7140e1; // ... 0x7170e4
constexpr uint32_t kTable4dData5Key = 0x71f0e5;
constexpr uint32_t kTable4dIndex1Key = 0x718081; // ... 0x71b084
constexpr uint32_t kTable4dDataCompressedKey = 0x71c031;
constexpr uint32_t kTable4dNodeFunctionKey = 0x71d141;
constexpr uint32_t kAt4Key = 0x20d084;

// Called for every node with its axis positions and the addresses of its outputs 1-4.
using Table4dNodeFunction = void (*)(float i1, float i2, float i3, float i4, float* out1,
                                     float* out2, float* out3, float* out4);

// Axis k (1..4) of the StimuliNumber keys, else 0.
constexpr int32_t StimuliNumberAxis(uint32_t key) {
    for (int32_t k = 1; k <= 4; ++k)
        if (key == kTable4dStimuliNumber1Key + static_cast<uint32_t>(k - 1) * 0x1000) return k;
    return 0;
}

// k for arrays 1..k of DataArrays, 5 for DataArrays5; likewise for Data and Data5.
constexpr int32_t DataArraysCount(uint32_t key) {
    return key == kTable4dDataArrays5Key ? 5 : ArraysCount(key, kTable4dDataArrays1Key);
}
constexpr int32_t DataCount(uint32_t key) {
    return key == kTable4dData5Key ? 5 : ArraysCount(key, kTable4dData1Key);
}

} // namespace kro

#endif

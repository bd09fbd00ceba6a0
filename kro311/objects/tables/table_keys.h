// Attribute keys of Table.
#ifndef KRO311_OBJECTS_TABLES_TABLE_KEYS_H
#define KRO311_OBJECTS_TABLES_TABLE_KEYS_H

#include <cstdint>

#include "kro311/core/storage/object_file_binary.h"

namespace kro {

constexpr uint32_t kTableStimulusDimensionKey = 0x502081;
constexpr uint32_t kTableResponseDimensionKey = 0x503081;
constexpr uint32_t kTableArraylengthKey = 0x504081;
constexpr uint32_t kTableStimulusMinimaKey = 0x5050f1;
constexpr uint32_t kTableStimulusMaximaKey = 0x5060f1;
constexpr uint32_t kTableResponseMinimaKey = 0x5070f1;
constexpr uint32_t kTableResponseMaximaKey = 0x5080f1;
constexpr uint32_t kTableStimulusArrays1Key = 0x5090f1; // ... 0x50c0f4: arrays 1..k
constexpr uint32_t kTableResponseArrays1Key = 0x50d0f1; // ... 0x5100f4
constexpr uint32_t kTableStimulus1Key = 0x5110e1;       // ... 0x5140e4
constexpr uint32_t kTableResponse1Key = 0x5150e1;       // ... 0x5180e4
constexpr uint32_t kTableRowKey = 0x51a0f1;
constexpr uint32_t kTablePackedSamplesKey = 0x51b031;
constexpr uint32_t kAt1Key = 0x20a081;

// The key of arrays 1..k (k = 1..4) of a family whose first key is `first`.
constexpr uint32_t ArraysKey(uint32_t first, int32_t k) {
    return first + static_cast<uint32_t>(k - 1) * 0x1001;
}
static_assert(ArraysKey(kTableStimulusArrays1Key, 4) == 0x50c0f4);
static_assert(ArraysKey(kTableResponseArrays1Key, 4) == 0x5100f4);
static_assert(ArraysKey(kTableStimulus1Key, 4) == 0x5140e4);

// k when key is the key of arrays 1..k of the family, else 0.
constexpr int32_t ArraysCount(uint32_t key, uint32_t first) {
    for (int32_t k = 1; k <= 4; ++k)
        if (key == ArraysKey(first, k)) return k;
    return 0;
}

} // namespace kro

#endif

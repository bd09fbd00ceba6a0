// The view of a packed Table4d that the fast tables are built from.
#ifndef KRO311_OBJECTS_TABLE4D_FAST_TABLE_SOURCE_H
#define KRO311_OBJECTS_TABLE4D_FAST_TABLE_SOURCE_H

#include <cstdint>

#include "kro311/core/image/color_space.h"

namespace kro {

// Storage modes (ByteEntries) a fast table reads: unsigned bytes, or 16-bit words with 9
// significant bits (the form of links with a HexaChrome response).
constexpr int32_t kStorageBytes = 1;
constexpr int32_t kStorageNineBitWords = 0x904;

// What a fast table needs of its source Table4d: the dimensions, the node levels of each axis
// and the packed node planes, one after the other, `arrayLength` bytes each. The Table4d class
// fills it from its data block; the fast table keeps a copy.
struct FastTableSource {
    int32_t stimulusDimension;
    int32_t responseDimension;
    int32_t arrayLength; // bytes per response plane
    int32_t stimuliNumbers[4];
    int32_t storageMode;
    ColorSpaceCode stimulusColorSpace;
    ColorSpaceCode responseColorSpace;
    int32_t* indexArrays[4]; // node levels per axis; the builders force the last one to 255
    uint8_t* nodeData;
    void* dataBlock; // the Table4d's data block
};

} // namespace kro

#endif

// The Sun raster reader from a buffer stream.
#include "tests/fuzz/image_read_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::test::ReadImageFromMemory(data, size, 2);
    return 0;
}

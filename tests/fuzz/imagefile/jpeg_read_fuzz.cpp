// The JPEG reader from a buffer stream: the source manager, the APP13 resolution walk and every
// way libjpeg leaves through the error exit.
#include "tests/fuzz/image_read_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::test::ReadImageFromMemory(data, size, 5);
    return 0;
}

// The TIFF reader from a buffer stream: identification, directory, strips of every codec.
#include "tests/fuzz/image_read_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::test::ReadImageFromMemory(data, size, 0);
    return 0;
}

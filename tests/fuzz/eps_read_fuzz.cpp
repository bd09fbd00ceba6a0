// The EPS and DCS readers from a buffer stream: the identification picks EPS or DCS (plates
// inside the main file; separate plate files cannot be named from a stream).
#include "image_read_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::test::ReadImageFromMemory(data, size, 3);
    kro::test::ReadImageFromMemory(data, size, 4);
    return 0;
}

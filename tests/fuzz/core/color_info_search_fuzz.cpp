// The search for objects by their ColorInfo along the top-level chain of a binary file.
#include "tests/core/object_file_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::test::ProbeBinaryFile({data, size}, true);
    return 0;
}

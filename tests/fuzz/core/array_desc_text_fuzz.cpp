// Array descriptor rows in the text form; the first byte picks the sample type.
#include "tests/core/object_file_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    kro::test::ProbeArrayDescText({data + 1, size - 1}, data[0] % 5);
    return 0;
}

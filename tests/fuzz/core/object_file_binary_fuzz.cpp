// The binary object-file reader: header, top-level chain and every object's records.
#include "tests/core/object_file_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::test::ProbeBinaryFile({data, size}, false);
    return 0;
}

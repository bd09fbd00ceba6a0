// The text object-file reader: header, key lines and their values, with the tests' small keyword
// table and with the library's own.
#include "tests/core/object_file_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::test::ProbeTextFile({data, size});
    kro::test::ProbeTextFile({data, size}, kro::LibraryKeywords());
    return 0;
}

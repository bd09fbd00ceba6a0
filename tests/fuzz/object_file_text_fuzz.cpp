// The text object-file reader: header, key lines and their values.
#include "../core/object_file_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::test::ProbeTextFile({data, size});
    return 0;
}

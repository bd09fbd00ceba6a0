// make_target_layouts <root folder> <CMYK measurement file>: writes "IT873.lay" and "HIFI.lay"
// into the root's setup folder.
#include <cstdio>

#include "kro311/core/runtime/interface.h"
#include "tools/target_layouts/target_layout_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <root folder> <measurement .ti3>\n", argv[0]);
        return 2;
    }
    KROInstance* kro = GetKROInstance(argv[1]);
    if (kro == nullptr || kro->Create(2, kKroKeyRootPath, argv[1]) != 0) return 1;
    kroobject* library = kro::InstanceLibraryHandle(kro);
    int32_t code = kro::target_layouts::WriteCmykLayout(library, argv[2]);
    if (code == 0) code = kro::target_layouts::WriteHexaChromeLayout(library);
    if (code != 0) std::fprintf(stderr, "error %d\n", code);
    FreeKROInstance(kro);
    return code == 0 ? 0 : 1;
}

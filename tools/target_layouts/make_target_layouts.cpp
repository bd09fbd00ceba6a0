// make_target_layouts <root folder> <CMYK measurement file> [IT8.7/3 output]: writes "IT873.lay"
// and "HIFI.lay" into the root's setup folder and, when asked, the measurements as an IT8.7/3
// file whose rows carry the chart's patch names.
#include <cstdio>

#include "kro311/core/runtime/interface.h"
#include "tools/target_layouts/target_layout_writer.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <root folder> <measurement .ti3> [out.it8]\n", argv[0]);
        return 2;
    }
    KROInstance* kro = GetKROInstance(argv[1]);
    if (kro == nullptr || kro->Create(2, kKroKeyRootPath, argv[1]) != 0) return 1;
    kroobject* library = kro::InstanceLibraryHandle(kro);
    int32_t code = kro::target_layouts::WriteCmykLayout(library, argv[2]);
    if (code == 0) code = kro::target_layouts::WriteHexaChromeLayout(library);
    if (code == 0 && argc == 4 && !kro::target_layouts::WriteIt873MeasurementFile(argv[2], argv[3]))
        code = kKroErrorFileOpen;
    if (code != 0) std::fprintf(stderr, "error %d\n", code);
    FreeKROInstance(kro);
    return code == 0 ? 0 : 1;
}

// make_target_layouts <root folder> <CMYK measurement file> [IT8.7/3 output [measured chart]]:
// writes "IT873.lay" (drawn from the measurement file) and "HIFI.lay" into the root's setup
// folder and, when asked, an IT8.7/3 file whose rows carry the chart's patch names: the rows of
// the measured chart's file (any order) matched to the chart's patches by device value, or
// without one the chart's own patches as the measurement file gives them.
#include <cstdio>
#include <vector>

#include "kro311/core/runtime/interface.h"
#include "tools/target_layouts/target_layout_writer.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr,
                     "usage: %s <root folder> <measurement .ti3> [out.it8 [measured .ti3]]\n",
                     argv[0]);
        return 2;
    }
    KROInstance* kro = GetKROInstance(argv[1]);
    if (kro == nullptr || kro->Create(2, kKroKeyRootPath, argv[1]) != 0) return 1;
    kroobject* library = kro::InstanceLibraryHandle(kro);
    int32_t code = kro::target_layouts::WriteCmykLayout(library, argv[2]);
    if (code == 0) code = kro::target_layouts::WriteHexaChromeLayout(library);
    if (code == 0 && argc >= 4) {
        namespace tl = kro::target_layouts;
        const std::vector<tl::MeasuredRow> rows =
            argc == 5 ? tl::ReadMeasurementFile(argv[4])
                      : tl::ChooseCmykPatches(tl::ReadMeasurementFile(argv[2]));
        code = rows.empty() ? kKroErrorFileOpen
                            : tl::WriteIt873MeasurementFile(library, rows, argv[3]);
    }
    if (code != 0) std::fprintf(stderr, "error %d\n", code);
    FreeKROInstance(kro);
    return code == 0 ? 0 : 1;
}

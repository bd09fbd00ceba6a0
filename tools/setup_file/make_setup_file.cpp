// make_setup_file ROOT: writes "setup.311" into the setup folder of a library rooted at ROOT
// (ROOT/csetup by default), for the demo and for hosts that install the library.
#include <cstdio>

#include "examples/program_usage.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/kro311.h"
#include "tools/setup_file/setup_file_writer.h"

int main(int argc, char** argv) {
    const int options = program::CheckOptions(
        argc, argv, 1, 1, "ROOT",
        "Writes the setup file setup.311 into the setup folder of a library rooted at ROOT.\n");
    if (options != program::kRun) return options;
    KROInstance* kro = GetKROInstance(argv[1]);
    if (kro == nullptr || kro311::Create(*kro, kKroKeyRootPath, argv[1]) != 0) {
        std::fprintf(stderr, "make_setup_file: the library does not open on %s\n", argv[1]);
        if (kro != nullptr) FreeKROInstance(kro);
        return 1;
    }
    const int32_t failed = kro::setup_file::WriteSetupFile(kro::InstanceLibraryHandle(kro));
    if (failed != 0)
        std::fprintf(stderr, "make_setup_file: error %d, %s\n", kro->GetLastError(),
                     kro311::ErrorText(kro->GetLastError()));
    FreeKROInstance(kro);
    return failed != 0 ? 1 : 0;
}

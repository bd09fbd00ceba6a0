// A printer profile from measurements of a printed chart. A measuring program's .ti3 file first
// becomes the chart's layout and an IT8.7/3 file through make_target_layouts, which is the only
// road from a .ti3 to the printer builder:
//
//   make_target_layouts ROOT chart.ti3 ROOT/crefs/chart.it8
//   kro_printer_profile ROOT chart.it8 printer.icc
//
// The builder reads the layout "IT873.lay" from ROOT's setup folder and the measurement file
// from its reference folder crefs/. SaveObjectAs joins a relative name to the system's profile
// folder, so the program hands it OUT.icc as a full path.
#include <cstdio>
#include <filesystem>
#include <string>

#include <kro311/kro311.h>

#include "program_usage.h"

namespace {

bool Ok(KROInstance& kro, int32_t result, const char* step) {
    if (result == 0) return true;
    const int32_t code = kro.GetLastError();
    std::fprintf(stderr, "kro_printer_profile: %s failed: error %d, %s (%s)\n", step, code,
                 kro311::ErrorText(code), kro.GetLastFileName());
    return false;
}

bool BuildProfile(KROInstance& kro, const char* measurements, const char* out) {
    kroobject tag{};
    // The front counts the arguments: the class, the handle and six key words.
    const bool ok =
        Ok(kro,
           kro311::CreateColorTag(kro, kKroClassColorTag, &tag, kKroKeyTagDeviceClass,
                                  kKroDevicePrinter, kKroKeyPrinterLayoutFile, "IT873.lay",
                                  kKroKeyPrinterMeasurementFile, measurements),
           "building the printer tag") &&
        Ok(kro, kro.SaveObjectAs(&tag, kKroSaveIccFile, out), "saving the profile");
    if (tag.typeId != 0) kro.DestroyObject(&tag);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const int options = program::CheckOptions(
        argc, argv, 3, 3, "ROOT MEASUREMENTS.it8 OUT.icc",
        "Builds a printer profile from the IT8.7/3 measurement file in ROOT's reference folder\n"
        "and the layout IT873.lay in its setup folder (both written by make_target_layouts from\n"
        "a .ti3) and saves it as the ICC profile OUT.icc.\n");
    if (options != program::kRun) return options;
    std::string root = argv[1];
    if (root.back() != '/') root += '/';
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr) {
        std::fprintf(stderr, "kro_printer_profile: the library does not open on %s\n", argv[1]);
        return 1;
    }
    const bool ok = BuildProfile(*kro, argv[2], std::filesystem::absolute(argv[3]).c_str());
    FreeKROInstance(kro);
    return ok ? 0 : 1;
}

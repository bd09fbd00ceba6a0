// The table of device-class builders and rebuild steps. Only generated classes are built from
// keys (each has its builder); a null rebuild step leaves the tag alone.
#include "kro311/profilegen/color_tag_class_steps.h"

#include "kro311/profilegen/abstract_profile.h"
#include "kro311/profilegen/devices/monitor_profile.h"
#include "kro311/profilegen/devices/scanner_profile.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/printer_setup.h"
#include "kro311/profilegen/setup/color_book_setup.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

namespace {

// clang-format off
constexpr ColorTagClassSteps kClassSteps[] = {
    {device_class::kPrinter,   true,  BuildPrinterProfile, RebuildPrinterSetup},
    {device_class::kScanner,   true,  BuildScannerProfile, BuildScannerSetup},
    {device_class::kPhotoCD,   true,  BuildScannerProfile, BuildScannerSetup},
    {device_class::kMonitor,   true,  BuildMonitorProfile, RebuildMonitorSetup},
    {device_class::kCamera,    true,  BuildCameraProfile,  BuildCameraSetup},
    {device_class::kAbstract,  true,  BuildAbstractProfile, BuildSystemSetup},
    {device_class::kSystem,    false, nullptr, BuildSystemSetup},
    {device_class::kColorBook, false, nullptr, BuildColorBookSetupOf},
};
// clang-format on

} // namespace

const ColorTagClassSteps* FindColorTagClassSteps(uint32_t deviceClass) {
    for (const ColorTagClassSteps& row : kClassSteps)
        if (row.deviceClass == deviceClass) return &row;
    return nullptr;
}

} // namespace kro

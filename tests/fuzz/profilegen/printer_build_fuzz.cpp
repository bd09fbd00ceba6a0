// The whole printer build from an outside measurement file: the input is a CMYK measurement
// file (CGATS text with CMYK, XYZ and Lab fields, as a measuring program writes it). It goes the
// documented road: the layout writer makes the chart's layout and IT8.7/3 file from it, and a
// printer tag is built from them to the end (model, separation, every table; at the low quality's
// Lab grid), then released. A
// damaged file must build or be refused, and in bounded time: the replay runs with libFuzzer's
// per-input time-out.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/profilegen/layouts/target_list.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/transform/correction_grid.h"
#include "tests/fuzz/fuzz_session.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace {

namespace pc = kro::printer_creation;
namespace tl = kro::target_layouts;

// The quality code's place among the target list's use codes.
constexpr int32_t kQualityUseCode = 4;

struct BuildSession {
    kro::fuzz::RootedSession rooted{"kro-printer-build-fuzz"};
    BuildSession() {
        std::filesystem::create_directories(rooted.session.folder + "/crefs");
        std::filesystem::create_directories(rooted.session.folder + "/csetup");
    }
};

BuildSession& TheSession() {
    static BuildSession session;
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BuildSession& s = TheSession();
    KROInstance& kro = s.rooted.kro();
    if (!s.rooted.session.WriteInput(data, size)) return 0;
    const std::vector<tl::MeasuredRow> rows = tl::ReadMeasurementFile(s.rooted.file());
    if (rows.empty()) return 0;
    kroobject* library = kro::InstanceLibraryHandle(&kro);
    if (tl::WriteCmykLayout(library, s.rooted.file()) != 0) return 0;
    const std::string chart = s.rooted.session.folder + "/crefs/chart.it8";
    if (tl::WriteIt873MeasurementFile(library, tl::ChooseCmykPatches(rows), chart) != 0) return 0;
    kroobject tag{};
    if (kro311::CreateColorTag(kro, kro::kColorTagClassId, &tag, kro::kDeviceClassKey,
                               kro::device_class::kPrinter, pc::kLayoutFile, "IT873.lay",
                               pc::kMeasurementFile, "chart.it8", pc::kDefer, 1) == 0) {
        // The low quality's Lab grid (5 nodes an axis against 17): every step of the build
        // runs, on fewer separation nodes, so that a sound chart builds well within the
        // per-input time-out under the sanitizers.
        kro::ColorTagData* d = kro::ColorTagDataOf(&tag);
        {
            kro::ScopedObjectLock lock(&d->parameterList);
            kro::TargetListData(&d->parameterList)->info.useCodes[kQualityUseCode] =
                kro::kLowQuality;
        }
        kro311::SetAttributes(kro, &tag, kro::kColorTagCommandKey,
                              int32_t{kro::kColorTagRebuildByClass});
    }
    if (tag.typeId != 0) kro.DestroyObject(&tag);
    return 0;
}

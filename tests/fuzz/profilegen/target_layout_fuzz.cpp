// A target layout of any content: the bytes loaded as a binary VarList object file from the
// setup folder, then filled from a small CMYK measurement Table, built back into Tables,
// checked by the three patch checks (the hue check against the same file) and drawn.
#include <cstdint>
#include <filesystem>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/kro311.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/color_tag_services.h"
#include "kro311/profilegen/layouts/patch_checks.h"
#include "kro311/profilegen/layouts/target_layouts.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

namespace cs = kro::color_space;

// One instance and folder serve all inputs, so each run has to release the objects it makes.
kro::fuzz::Session& TheSession() {
    static kro::fuzz::Session session("kro-layout-fuzz");
    // Runs once, on the first call. The file path is redirected before any input is written, so
    // that WriteInput puts the bytes where the load by the name "fuzz.lay" in the setup folder
    // finds them.
    static const bool opened = [] {
        const bool ok = kro311::Create(*session.kro, kKroKeyRootPath, session.folder.c_str()) == 0;
        std::filesystem::create_directories(session.folder + "/csetup");
        session.file = session.folder + "/csetup/fuzz.lay";
        return ok;
    }();
    (void)opened;
    return session;
}

void MakeMeasurements(kroobject* library, kroobject* table) {
    // The leading 9 counts the arguments after it: library, type and handle, then three pairs of
    // key and value. It has to change when a pair is added or removed.
    kro::CreateObjectKeys(9, library, kro::kTableTypeId, table, kro::kTableStimulusDimensionKey, 4,
                          kro::kTableResponseDimensionKey, 3, kro::kTableArraylengthKey, 3);
    kro::TableData& t = *kro::TableDataOf(table);
    t.info.responseCodes[kColorInfoSpaceCode] = cs::kXYZ;
    const float device[3][4] = {{0, 0, 0, 0}, {100, 0, 0, 0}, {0, 40, 70, 0}};
    for (int32_t i = 0; i < 3; ++i) {
        // The table keeps one array per channel, indexed by patch, while device lists one row per
        // patch, hence the swapped indices.
        for (int32_t c = 0; c < 4; ++c)
            t.stimulusArrays[c][i] = device[i][c];
        // Patch 0 gets 0.2, 0.3, 0.4 and patch 2 gets 0.4, 0.5, 0.6.
        for (int32_t c = 0; c < 3; ++c)
            t.responseArrays[c][i] = 0.2f + 0.1f * float(i + c);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::fuzz::Session& s = TheSession();
    if (!s.WriteInput(data, size)) return 0;
    kroobject* library = kro::InstanceLibraryHandle(s.kro);
    LibraryContext* context = library->context;
    kroobject layout{}, table{}, rebuilt{};
    ImageBufferDescriptor device{}, lab{};
    if (kro311::LoadObject(*s.kro, &layout, kKroKeyObjectName, "fuzz.lay", kKroKeyObjectKind,
                           kKroKindSetup, kKroKeyFileForm, kKroFormBinary) != 0 ||
        layout.typeId == 0)
        return 0;
    // Each step below has an entry of its own, so an error ends that step alone and the next still
    // runs. MakeMeasurements has none: if it fails, the whole block ends, as the fills need its
    // table.
    kro::RunEntry(context, [&] {
        MakeMeasurements(library, &table);
        // The identity order: each channel keeps its place. It has six slots, of which CMYK needs
        // the first four.
        const kro::LayoutChannelOrder order = {0, 1, 2, 3, 4, 5};
        for (int32_t sheet : {-1, 0, 1})
            kro::RunEntry(context, [&] {
                kro::FillLayoutFromMeasurements(&layout, cs::kCMYK, &table, sheet, order);
            });
        for (int32_t sheet : {-1, 2})
            kro::RunEntry(context, [&] { kro::BuildTableFromLayout(&layout, &rebuilt, sheet); });
        // Comes after the fills and before the checks, so the checks work on the converted layout.
        kro::RunEntry(context, [&] { kro::ConvertLayoutXyzToLab(&layout); });
        // The layout was filled as CMYK, so the other spaces make the checks meet a channel count
        // that differs from the data, such as three for RGB.
        for (uint32_t space : {cs::kCMYK, cs::kRGB, cs::kHexaChrome}) {
            kro::RunEntry(context, [&] { kro::MarkLightnessInversions(&layout, space); });
            kro::RunEntry(context, [&] { kro::MarkClippedPatches(&layout, space); });
        }
        kro::RunEntry(context, [&] { kro::MarkHueDeviations(&layout, "fuzz.lay"); });
        for (int32_t sheet : {0, 1})
            kro::RunEntry(context, [&] {
                kro::RenderTargetImage(&layout, sheet, &device, &lab);
                // Both descriptors are used again for the next sheet, so their lines are freed
                // first.
                kro::FreeLineBuffers(&device, context);
                kro::FreeLineBuffers(&lab, context);
            });
    });
    // Needed when drawing fails partway and skips the frees inside the loop. After a normal run
    // the descriptors are already freed, or were never filled, so FreeLineBuffers has to accept
    // both states.
    kro::FreeLineBuffers(&device, context);
    kro::FreeLineBuffers(&lab, context);
    // A handle that no step filled still has type 0 from its initialisation and is skipped, such
    // as rebuilt when neither build made a table.
    for (kroobject* object : {&layout, &table, &rebuilt})
        if (object->typeId != 0) s.kro->DestroyObject(object);
    return 0;
}

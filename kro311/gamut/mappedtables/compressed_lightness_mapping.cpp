// Method 2: method 1's walk with the parameters of block 600, the chroma compression and hue
// remapping, a source gamut of the three-dye medium for the compression between contours, and
// the black-ink reduction.
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/dye_model.h"
#include "kro311/gamut/mappedtables/lightness_methods.h"
#include "kro311/gamut/mappedtables/mapped_tables.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/gamut/slices/gamut_slices.h"

namespace kro {

namespace {

// The source gamut: 101 levels from the medium's black to 100, sliced in its unit cube under a
// total of 3, the corners' lightnesses inserted.
constexpr int32_t kSourceLevels = 101;
constexpr float kSourceTotalInk = 3.0f;
constexpr float kDyeDemotionTolerance = 0.0f;

void BuildSourceGamut(kroobject* owner, kroobject* source) {
    LibraryContext* context = owner->context;
    kroobject dye{};
    float black = 0.0f;
    RunWithCleanup(
        context,
        [&] {
            BuildDyeModelTable(owner, &dye, kDyeDemotionTolerance);
            const float full[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            float lab[3] = {};
            EvaluateDeviceModel(&dye, full, lab);
            black = lab[0];
            std::vector<float> levels(kSourceLevels + kCornerLevels);
            for (int32_t k = 0; k < kSourceLevels; ++k)
                levels[size_t(k)] = black + float(k) * (100.0f - black) / 100.0f;
            const float lower[3] = {0.0f, 0.0f, 0.0f}, upper[3] = {1.0f, 1.0f, 1.0f};
            BuildModelGamutBoundary(owner, &dye, kSourceLevels, levels.data(), lower, upper, 0.0f,
                                    kSourceTotalInk, source, 1, 0);
        },
        [&] { ReleaseObject(&dye, context); });
    ReleaseObject(&dye, context);
}

} // namespace

void BuildMappedTableMethod2(ColorTagData* tag) {
    PrinterTagObjects objects(tag, printer_tag_need::kForwardModel | printer_tag_need::kBoundary);
    // The dark colours' hue tolerance and the lightness mapping divide by the printer's span.
    RequirePrinterLightnessRange(objects.parameters, objects.context);
    RequireMidToneKnee(objects.parameters, separation_entry::kMethod2Block, objects.context);
    const MappedGrid grid = MappedGridOfSource(&objects, PrinterTagVariant::kPcs2Signal0);
    const std::optional<VariantAxes> axes =
        SourceAxesOf(&objects, PrinterTagVariant::kPcs2Signal0, grid);
    LightnessMethodSettings settings = ReadLightnessMethodSettings(
        objects.parameters, separation_entry::kMethod2Block, objects.forwardModel);
    ReadMethod2Additions(objects.parameters, &settings);
    LibraryContext* context = objects.context;
    kroobject source{};
    RunWithCleanup(
        context,
        [&] {
            // Built exactly when the boundary search will read it.
            if (UsesSourceGamut(settings.knee, settings.range)) {
                BuildSourceGamut(objects.owner, &source);
                settings.sourceGamut = &source;
            }
            MapGridByLightnessMethod(grid, axes, settings, objects.boundary, context);
        },
        [&] { ReleaseObject(&source, context); });
    ReleaseObject(&source, context);
}

} // namespace kro

// Method 1: the lightness mapping of block 800 and the nearest boundary point near the hue.
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/gamut/mappedtables/lightness_methods.h"
#include "kro311/gamut/mappedtables/mapped_tables.h"
#include "kro311/gamut/printer_tag_objects.h"

namespace kro {

void BuildMappedTableMethod1(ColorTagData* tag) {
    PrinterTagObjects objects(tag, printer_tag_need::kForwardModel | printer_tag_need::kBoundary);
    // The dark colours' hue tolerance and the lightness mapping divide by the printer's span.
    RequirePrinterLightnessRange(objects.parameters, objects.context);
    RequireMidToneKnee(objects.parameters, separation_entry::kMethod1Block, objects.context);
    const MappedGrid grid = MappedGridOfSource(&objects, PrinterTagVariant::kPcs2Signal1);
    const std::optional<VariantAxes> axes =
        SourceAxesOf(&objects, PrinterTagVariant::kPcs2Signal1, grid);
    LightnessMethodSettings settings = ReadLightnessMethodSettings(
        objects.parameters, separation_entry::kMethod1Block, objects.forwardModel);
    settings.nearestTopPlane = true;
    MapGridByLightnessMethod(grid, axes, settings, objects.boundary, objects.context);
}

} // namespace kro

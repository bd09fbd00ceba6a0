// The PCS2Signal0 table through the hue tables: every node of the variant Cube, its colour from
// the evenly spaced positions of the axes, mapped in two stages; a node whose boundary point
// carries inks within the limits keeps them as device values.
#include <cmath>

#include "kro311/core/runtime/separation_rows.h"
#include "kro311/gamut/mappedtables/hue_table_builders.h"
#include "kro311/gamut/mappedtables/hue_table_sources.h"
#include "kro311/gamut/mappedtables/ink_range.h"
#include "kro311/gamut/mappedtables/mapped_grid.h"
#include "kro311/gamut/mappedtables/two_stage_mapping.h"
#include "kro311/gamut/mappedtables/variant_axes.h"
#include "kro311/gamut/mapping/mapping_primitives.h"
#include "kro311/gamut/printer_tag_objects.h"

namespace kro {

namespace {

// The black plane and the white plane of the grid's positions.
constexpr float kHueTableBlackPlane = 0.1f;
constexpr float kHueTableWhitePlane = 99.9f;
// White-plane nodes up to this chroma become paper white; from it to kTopChromaFull they are
// lowered by a growing share of half an L* step, from there by the whole half step.
constexpr float kTopChromaWhite = 20.0f;
constexpr float kTopChromaFull = 100.0f;
// A first extra channel above this carries the device values of a boundary point.
constexpr float kHueTableNoInks = -0.5f;
// Device values are written as four, whatever the ink count.
constexpr int32_t kHueTableInks = 4;

struct HueTableNodes {
    const MappedGrid& grid;
    const VariantAxes& axes;
    const HueTableMapping& mapping;
    InkRange inks;
};

void WriteHueTableColour(const MappedGrid& grid, int64_t node, const float* lab, float distance) {
    for (int32_t v = 0; v < 3; ++v)
        grid.At(v, node) = lab[v];
    grid.At(kMappedDistance, node) = CappedDistance(distance);
}

// The white plane: false when the node becomes paper white, else its lowered L*.
bool LowerTopNode(float chroma, int32_t lightnessNodes, float white, float* lightness) {
    if (chroma <= kTopChromaWhite) return false;
    const float steps = float(2 * lightnessNodes - 2);
    const float share = chroma < kTopChromaFull
                            ? (chroma - kTopChromaWhite) / (kTopChromaFull - kTopChromaWhite)
                            : 1.0f;
    *lightness = white * (1.0f - share / steps);
    return true;
}

void MapHueTableNode(const HueTableNodes& n, int32_t il, int32_t ia, int32_t ib) {
    const MappedGrid& grid = n.grid;
    const int64_t node = grid.NodeOf(il, ia, ib);
    float lab[3];
    n.axes.Colour(il, ia, ib, lab);
    const float a0 = lab[1], b0 = lab[2];
    const float chroma = std::hypot(a0, b0);
    const float black[3] = {n.mapping.black, 0, 0};
    const float white[3] = {n.mapping.white, 0, 0};
    if (lab[0] < kHueTableBlackPlane) {
        WriteHueTableColour(grid, node, black, chroma);
        return;
    }
    if (lab[0] > kHueTableWhitePlane) {
        const bool centre = ia == grid.counts[1] / 2 && ib == grid.counts[2] / 2;
        if (centre || !LowerTopNode(chroma, grid.counts[0], n.mapping.white, &lab[0])) {
            WriteHueTableColour(grid, node, white, chroma);
            return;
        }
    }
    float extras[kMappingExtras] = {-1.0f, 0, 0, 0};
    MapColorTwoStage(n.mapping, lab, extras);
    const float distance = std::hypot(lab[1] - a0, lab[2] - b0);
    if (extras[0] > kHueTableNoInks && IsInkInRange(extras, n.inks) != 0) {
        float values[4];
        EncodeDeviceValues(extras, kHueTableInks, values);
        for (int32_t v = 0; v < 4; ++v)
            grid.At(v, node) = values[v];
        grid.At(kMappedDistance, node) = CappedDistance(distance);
        return;
    }
    WriteHueTableColour(grid, node, lab, distance);
}

} // namespace

void BuildMappedTableHueTables(ColorTagData* tag) {
    PrinterTagObjects objects(tag, printer_tag_need::kForwardModel | printer_tag_need::kBoundary);
    const SeparationParameterView p = objects.parameters;
    // The two stages rescale L* by the printer's lightness span.
    RequirePrinterLightnessRange(p, objects.context);
    RequireMidToneKnee(p, separation_entry::kMethod3Block, objects.context);
    RequireMidToneKnee(p, separation_entry::kMethod2Block, objects.context);
    kroobject* variant = objects.RequireVariant(PrinterTagVariant::kPcs2Signal0);
    const MappedGrid grid = MappedGridOfCube(variant, objects.context);
    const VariantAxes axes =
        VariantAxesOf(variant, grid, AxisChannels::kPositions, objects.context);
    const HueTableSources sources{objects.owner, objects.forwardModel, objects.boundary, p};
    WithHueBoundaryTables(sources, [&](const HueBoundaryTables& tables, kroobject* source) {
        const HueTableMapping mapping = HueTableMappingOf(
            HueTableForm::kTwoStage, p, objects.boundary, source, &tables, objects.forwardModel);
        const HueTableNodes nodes{grid, axes, mapping, InkRangeOf(p)};
        for (int32_t ib = 0; ib < grid.counts[2]; ++ib)
            for (int32_t ia = 0; ia < grid.counts[1]; ++ia)
                for (int32_t il = 0; il < grid.counts[0]; ++il)
                    MapHueTableNode(nodes, il, ia, ib);
    });
}

} // namespace kro

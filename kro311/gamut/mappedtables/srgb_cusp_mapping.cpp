// Method 3: every node mapped from the sRGB gamut into the printer's through the cusp tables,
// after the source lightness mapping, an optional chroma compression and the hue remapping.
// Nodes always receive a colour, never device values.
#include <cmath>
#include <optional>

#include "kro311/core/runtime/progress.h"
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

// Node lightness thresholds: the black plane and the white plane of the grid.
constexpr float kBlackPlane = 0.1f;
constexpr float kWhitePlane = 99.9f;
constexpr float kFullLightness = 100.0f;

// The white plane: nodes near the neutral axis become paper white; the others are lowered by
// up to the highlight depth as their chroma grows, and mapped.
struct Method3Highlights {
    float chromaLow, chromaHigh, depth;
    int32_t power;
};

Method3Highlights Method3HighlightsOf(SeparationParameterView p, const MappedGrid& grid) {
    const int32_t row = separation_entry::kMethod3Block + separation_entry::kBlockHighlights;
    return {p[row], p[row + 2], (kFullLightness - grid.topLightness) * p[row + 1] / 100.0f,
            p.Code(row + 3)};
}

// Lowers a white-plane node of chroma c to be mapped: false when it stays paper white.
bool LowerHighlight(const Method3Highlights& h, float chroma, float* lightness) {
    if (chroma <= h.chromaLow) return false;
    if (chroma >= h.chromaHigh) {
        *lightness = kFullLightness - h.depth;
        return true;
    }
    const float r = (chroma - h.chromaLow) / (h.chromaHigh - h.chromaLow);
    const float share = h.power == 0 ? r : 1.0f - std::pow(1.0f - r, float(h.power));
    *lightness = kFullLightness - share * h.depth;
    return true;
}

void WriteMethod3Node(const MappedGrid& grid, int64_t node, const float* lab, float distance) {
    for (int32_t v = 0; v < 3; ++v)
        grid.At(v, node) = lab[v];
    grid.At(kMappedDistance, node) = CappedDistance(distance);
}

void MapMethod3Nodes(const MappedGrid& grid, const std::optional<VariantAxes>& axes,
                     const HueTableMapping& mapping, const Method3Highlights& highlights,
                     LibraryContext* context) {
    const float black[3] = {mapping.black, 0, 0};
    const float white[3] = {mapping.white, 0, 0};
    ProgressPhase phase{};
    BeginProgress(&phase, grid.counts[2], context);
    for (int32_t ib = 0; ib < grid.counts[2]; ++ib) {
        StepProgress(context);
        for (int32_t ia = 0; ia < grid.counts[1]; ++ia)
            for (int32_t il = 0; il < grid.counts[0]; ++il) {
                const int64_t node = grid.NodeOf(il, ia, ib);
                float lab[3];
                SourceColour(grid, axes, il, ia, ib, lab);
                const float a0 = lab[1], b0 = lab[2];
                const float chroma = std::hypot(a0, b0);
                if (lab[0] < kBlackPlane) {
                    WriteMethod3Node(grid, node, black, chroma);
                    continue;
                }
                if (lab[0] > kWhitePlane) {
                    const bool centre = ia == grid.counts[1] / 2 && ib == grid.counts[2] / 2;
                    if (centre || !LowerHighlight(highlights, chroma, &lab[0])) {
                        WriteMethod3Node(grid, node, white, chroma);
                        continue;
                    }
                }
                MapColorFromSourceGamut(mapping, lab);
                // The cusp mapping restores the chroma along the hue it found, which can leave a
                // colour some units beyond a concave stretch of the boundary; the separation is
                // to invert colours the printer reaches, so the colour is clipped onto its
                // slice. The boundary point's device values are not used.
                float unused[kMappingExtras] = {-1.0f, 0, 0, 0};
                ClipIntoGamut(mapping.destination, lab, unused);
                WriteMethod3Node(grid, node, lab, std::hypot(lab[1] - a0, lab[2] - b0));
            }
    }
    EndProgress(&phase, context);
}

} // namespace

void BuildMappedTableMethod3(ColorTagData* tag) {
    PrinterTagObjects objects(tag, printer_tag_need::kForwardModel | printer_tag_need::kBoundary);
    const SeparationParameterView p = objects.parameters;
    LibraryContext* context = objects.context;
    const MappedGrid grid = MappedGridOfSource(&objects, PrinterTagVariant::kPcs2Signal2);
    const std::optional<VariantAxes> axes =
        SourceAxesOf(&objects, PrinterTagVariant::kPcs2Signal2, grid);
    const HueTableSources sources{objects.owner, objects.forwardModel, objects.boundary, p};
    WithHueBoundaryTables(sources, [&](const HueBoundaryTables& tables, kroobject* source) {
        const HueTableMapping mapping = HueTableMappingOf(
            HueTableForm::kMethod3, p, objects.boundary, source, &tables, objects.forwardModel);
        MapMethod3Nodes(grid, axes, mapping, Method3HighlightsOf(p, grid), context);
    });
}

} // namespace kro

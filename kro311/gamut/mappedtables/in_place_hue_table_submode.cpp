// Sub-mode 3 of method 0: a colour outside the printer's gamut is carried over from the sRGB
// gamut through the cusp tables and then clipped onto its slice, as sub-mode 0 does. The sRGB
// gamut and the tables live for the run and are released on every way out.
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/mappedtables/hue_table_sources.h"
#include "kro311/gamut/mappedtables/in_place_mapping_walk.h"
#include "kro311/gamut/mappedtables/two_stage_mapping.h"

namespace kro {

void MapMethod0ByHueTables(const Method0Run& run) {
    const HueTableSources sources{run.owner, run.model, run.boundary, run.parameters};
    WithHueBoundaryTables(sources, [&](const HueBoundaryTables& tables, kroobject* source) {
        const HueTableMapping mapping = HueTableMappingOf(HueTableForm::kMethod0, run.parameters,
                                                          run.boundary, source, &tables, run.model);
        MapMethod0Nodes(run, [&](float* lab, float* extras) {
            const float a = lab[1], b = lab[2];
            if (IsColorInGamut(run.boundary, lab) != 0)
                return lab[1] == a && lab[2] == b ? ColorMapping::kLeft : ColorMapping::kMoved;
            // The sRGB side reads L* on the 0..100 scale.
            lab[0] = 100.0f * (lab[0] - run.black) / (run.white - run.black);
            MapColorFromSourceGamut(mapping, lab);
            MapNodeBySubMode(run, kOntoSliceContour, lab, extras);
            return ColorMapping::kMoved;
        });
    });
}

} // namespace kro

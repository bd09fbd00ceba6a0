// The separation drivers: which tables are built, by which mapping and separation builders.
#include "kro311/gamut/separation/separation_drivers.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "kro311/core/runtime/progress.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/cube.h"
#include "kro311/gamut/mappedtables/hue_table_builders.h"
#include "kro311/gamut/mappedtables/mapped_tables.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/gamut/separation/black_generation.h"
#include "kro311/gamut/separation/lean_black_point.h"
#include "kro311/gamut/separation/level_separation.h"
#include "kro311/gamut/separation/node_separation.h"
#include "kro311/gamut/separation/separation_table.h"
#include "kro311/gamut/separation/surface_node_fit.h"
#include "kro311/objects/lists/var_list.h"

namespace kro {

namespace {

// Entry 202 of the first driver.
enum ModelChoice : int32_t { kByLevels = 0, kByNodes = 1 };

// A build flag counts as a progress step only above this; any value but 0.0 builds.
constexpr float kCountedFlag = 0.5f;
// The press's primary and secondary hues the parameters carry.
constexpr int32_t kPressPrimaryHues = 6;

// The separation builder of a mode, by levels (Neugebauer-kind models) or by nodes.
void Separate(int32_t mode, bool byLevels, ColorTagData* tag, kroobject* model, kroobject* table,
              SeparationParameterView parameters, int32_t selector) {
    switch (mode) {
    case kSeparationCmyk:
        (byLevels ? SeparateTableByLevelsCmyk : SeparateTableByNodesCmyk)(tag, model, table,
                                                                          parameters, selector);
        return;
    case kSeparationCmy:
        (byLevels ? SeparateTableByLevelsCmy : SeparateTableByNodesCmy)(tag, model, table,
                                                                        parameters);
        return;
    case kSeparationRgb:
        (byLevels ? SeparateTableByLevelsRgb : SeparateTableByNodesRgb)(tag, model, table,
                                                                        parameters);
        return;
    case kSeparationCmykWithoutBlack:
        (byLevels ? SeparateTableByLevelsCmyNoBlack
                  : SeparateTableByNodesCmyNoBlack)(tag, model, table, parameters);
        return;
    default:
        return;
    }
}

// The gamut-mapped targets of the grid table by the mapping method; another method maps
// nothing.
void BuildMappedTargets(int32_t method, PrinterTagObjects& objects) {
    switch (method) {
    case 0:
        BuildMappedTableMethod0(objects.owner, objects.forwardModel, objects.boundary, objects.grid,
                                objects.parameters);
        return;
    case 1:
        BuildMappedTableMethod1(objects.tag);
        return;
    case 2:
        BuildMappedTableMethod2(objects.tag);
        return;
    case 3:
        BuildMappedTableMethod3(objects.tag);
        return;
    default:
        return;
    }
}

bool IsMode(int32_t mode) {
    return mode >= kSeparationCmyk && mode <= kSeparationCmykWithoutBlack;
}

// The model code the analytical driver separates by: the third use code of the tag's info,
// which the tag's evaluation reads from its parameter list as well.
uint32_t ModelCodeOf(ColorTagData* tag) {
    const kroobject& list = tag->parameterList;
    if (list.typeId != kVarListClassId) return 0;
    const void* data = list.lockedData != nullptr ? list.lockedData : list.data;
    return data != nullptr ? static_cast<const ColorInfo*>(data)->useCodes[2] : 0;
}

// The values the fourth variant receives: four in the CMYK modes, three otherwise.
int32_t CopiedValues(int32_t mode) {
    return mode == kSeparationCmyk || mode == kSeparationCmykWithoutBlack ? 4 : 3;
}

// Node by node, the first values of the PCS2Signal1 Cube into the fourth variant (whose counts
// were checked to match).
void CopyIntoFourthVariant(kroobject* from, kroobject* into, int32_t values,
                           LibraryContext* context) {
    const SeparationTable source = SeparationTableOf(from, values, context);
    const SeparationTable target = SeparationTableOf(into, values, context);
    for (int64_t n = 0; n < source.nodes; ++n)
        for (int32_t v = 0; v < values; ++v)
            target.At(v, n) = source.At(v, n);
}

void CheckSameSides(kroobject* first, kroobject* second, LibraryContext* context) {
    const SeparationTable a = SeparationTableOf(first, 3, context);
    const SeparationTable b = SeparationTableOf(second, 3, context);
    for (int32_t axis = 0; axis < 3; ++axis)
        if (a.sides[axis] != b.sides[axis]) RaiseError(kKroErrorBadArgument, context);
}

// The CMYK grid: separated with the yellow pass held back, its nodes about the gamut's surface
// refitted from their colours before the mapping, then the yellow pass over the lightest plane,
// which it sets last.
void SeparateCmykGrid(bool byLevels, PrinterTagObjects& objects, std::span<const float> colours) {
    const SeparationParameterView parameters = objects.parameters;
    std::vector<float> held(size_t(std::max(parameters.count, 0)));
    for (int32_t row = 0; row < parameters.count; ++row)
        held[size_t(row)] = parameters[row];
    if (separation_entry::kYellowPass < parameters.count)
        held[size_t(separation_entry::kYellowPass)] = 0.0f;
    const SeparationParameterView withoutYellowPass{held.data(), parameters.count, 1};
    Separate(kSeparationCmyk, byLevels, objects.tag, objects.forwardModel, objects.grid,
             withoutYellowPass, kBlackSettingsGrid);
    const SeparationTable table = SeparationTableOf(objects.grid, 4, objects.context);
    std::array<float, kPressPrimaryHues> primaryHues{};
    for (int32_t k = 0; k < kPressPrimaryHues; ++k)
        primaryHues[size_t(k)] = parameters[separation_entry::kPrimaryHues + k];
    FitInksAroundGamutSurface(
        table, colours, objects.forwardModel,
        CmykSeparationRangeOf(parameters, objects.forwardModel, objects.context), primaryHues);
    RunYellowPass(objects.tag, objects.forwardModel, table, parameters, true);
}

LibraryContext* ContextOf(ColorTagData* tag) {
    if (tag == nullptr || tag->owner == nullptr) RaiseError(kKroErrorBadArgument, nullptr);
    return tag->owner->context;
}

} // namespace

void BuildSeparationTables(ColorTagData* tag) {
    LibraryContext* context = ContextOf(tag);
    RunSeparationFrame(context, [&] {
        SetContextErrorCode(context, 0);
        ProgressPhase phase;
        BeginProgress(&phase, 2, context);
        PrinterTagObjects objects(tag, printer_tag_need::kForwardModel | printer_tag_need::kGrid);
        const SeparationParameterView parameters = objects.parameters;
        const int32_t mode = parameters.Code(separation_entry::kSeparationMode);
        const int32_t kind = parameters.Code(separation_entry::kForwardModelKind);
        // Modes 1 and 2 always separate by nodes; entry 202 chooses for the others.
        const bool kindChooses = mode == kSeparationCmyk || mode == kSeparationCmykWithoutBlack;
        if (!IsMode(mode) || (kindChooses && kind != kByLevels && kind != kByNodes))
            RaiseError(kKroErrorBadArgument, context);
        // The CMYK grid's nodes about the gamut's surface are refitted from their colours as
        // they stand before the mapping moves them.
        const bool cmyk = mode == kSeparationCmyk;
        const std::vector<float> colours =
            cmyk ? NodeColoursOf(SeparationTableOf(objects.grid, 4, context))
                 : std::vector<float>{};
        BuildMappedTargets(parameters.Code(separation_entry::kGamutMappingMethod), objects);
        StepProgress(context);
        const bool byLevels = kindChooses && kind == kByLevels;
        if (cmyk)
            SeparateCmykGrid(byLevels, objects, colours);
        else
            Separate(mode, byLevels, tag, objects.forwardModel, objects.grid, parameters,
                     kBlackSettingsGrid);
        EndProgress(&phase, context);
    });
}

void BuildSeparationTablesAnalytical(ColorTagData* tag) {
    LibraryContext* context = ContextOf(tag);
    RunSeparationFrame(context, [&] {
        SetContextErrorCode(context, 0);
        PrinterTagObjects objects(tag, printer_tag_need::kForwardModel);
        const SeparationParameterView parameters = objects.parameters;
        const float flags[3] = {
            parameters[separation_entry::kMethod2Block + separation_entry::kBlockTableEnabled],
            parameters[separation_entry::kMethod1Block + separation_entry::kBlockTableEnabled],
            parameters[separation_entry::kMethod3Block + separation_entry::kBlockTableEnabled]};
        int32_t steps = 0;
        for (float flag : flags)
            steps += flag > kCountedFlag ? 1 : 0;
        ProgressPhase phase;
        BeginProgress(&phase, steps > 0 ? steps : 1, context);
        const uint32_t model = ModelCodeOf(tag);
        const int32_t mode = parameters.Code(separation_entry::kSeparationMode);
        if (!IsMode(mode) || (model != kNeugebauerModel && model != kLinearModel))
            RaiseError(kKroErrorBadArgument, context);
        const bool byLevels = model == kNeugebauerModel;
        kroobject* first = nullptr;
        kroobject* fourth = nullptr;
        if (flags[1] != 0.0f) {
            first = objects.RequireVariant(PrinterTagVariant::kPcs2Signal1);
            fourth = objects.RequireVariant(PrinterTagVariant::kFourth);
            CheckSameSides(first, fourth, context);
        }
        kroobject* zero =
            flags[0] != 0.0f ? objects.RequireVariant(PrinterTagVariant::kPcs2Signal0) : nullptr;
        kroobject* two =
            flags[2] != 0.0f ? objects.RequireVariant(PrinterTagVariant::kPcs2Signal2) : nullptr;
        if (first != nullptr) {
            Separate(mode, byLevels, tag, objects.forwardModel, first, parameters,
                     kBlackSettingsPcs2Signal1);
            CopyIntoFourthVariant(first, fourth, CopiedValues(mode), context);
            StepProgress(context);
        }
        if (zero != nullptr) {
            Separate(mode, byLevels, tag, objects.forwardModel, zero, parameters,
                     kBlackSettingsPcs2Signal0);
            StepProgress(context);
        }
        if (two != nullptr) {
            Separate(mode, byLevels, tag, objects.forwardModel, two, parameters,
                     kBlackSettingsPcs2Signal2);
            StepProgress(context);
        }
        EndProgress(&phase, context);
    });
}

} // namespace kro

// The forward model builders: one sequence (measured Cube, model and levels, cell range, node
// conditioning, cell Cube, face Cubes) that every member of the family runs with its kind, its
// grid and its face builders.
#include "kro311/cubes/devicemodels/forward_model.h"

#include <cmath>
#include <span>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/cubes/devicemodels/demotion_check.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/face_cubes.h"
#include "kro311/cubes/devicemodels/ink_limit_corners.h"
#include "kro311/cubes/devicemodels/measured_cube.h"
#include "kro311/cubes/devicemodels/node_filling.h"
#include "kro311/cubes/devicemodels/node_fit.h"

namespace kro {

namespace {

// What every builder hands on unchanged.
struct BuildOptions {
    int32_t faceOption;
    int32_t facetOption;
    int32_t axisMode;
    float demotionTolerance;
    MeasurementParameters measurement;
    std::span<const float> parameters;
};

// One build: the handles, the grid the measurements are placed on and the ink limits.
struct ForwardBuild {
    kroobject* library;
    kroobject* model;
    kroobject* table;
    LevelGrid grid;
    const float* inkMinima;
    const float* inkMaxima;
    BuildOptions options;
};

// Where the model's grid levels come from.
enum class ModelGrid : uint8_t {
    Explicit, // the measurement grid itself
    It873,    // the chart's fixed levels; the measurement grid only places the patches
};

// The build record of a public builder's arguments, packed in one place for all four.
ForwardBuild PackForwardBuild(kroobject* library, kroobject* model, kroobject* table,
                              LevelGrid grid, const ForwardCubeSettings& settings,
                              std::span<const float> parameters) {
    return {library,
            model,
            table,
            grid,
            settings.inkMinima,
            settings.inkMaxima,
            {settings.faceOption, settings.facetOption, settings.axisMode,
             settings.demotionTolerance, settings.measurement, parameters}};
}

// The refusals, all before the Table is converted.
void CheckBuild(const ForwardBuild& build, ModelGrid levels, LibraryContext* context) {
    const LevelGrid& grid = build.grid;
    if (build.model == nullptr || build.table == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kForwardBuildNoObject);
    if (grid.counts == nullptr || grid.levels == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kLevelGridMissing);
    if (build.inkMinima == nullptr || build.inkMaxima == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kForwardBuildNoInkRange);
    if (levels == ModelGrid::It873 ? grid.channels != 4 : grid.channels != 3 && grid.channels != 4)
        RaiseError(kKroErrorBadArgument, context, Refusal::kLevelGridChannelCount);
    CheckLevelGrid(grid, context);
    const float* axisLevels = grid.levels;
    for (int32_t a = 0; a < grid.channels; ++a) {
        if (levels == ModelGrid::It873 && grid.counts[a] != uint32_t(kIt873Levels))
            RaiseError(kKroErrorBadArgument, context, Refusal::kForwardBuildNotIt873Levels);
        // The axis runs over its levels and at least over the device range 0..1.
        const float low = std::fmin(axisLevels[0], 0.0f);
        const float high = std::fmax(axisLevels[grid.counts[a] - 1], 1.0f);
        const float minimum = build.inkMinima[a], maximum = build.inkMaxima[a];
        if (!(minimum >= low && maximum <= high && minimum < maximum))
            RaiseError(kKroErrorBadArgument, context, Refusal::kForwardBuildInkRange);
        axisLevels += grid.counts[a];
    }
    const MeasurementParameters& m = build.options.measurement;
    if (!std::isfinite(build.options.demotionTolerance) || !std::isfinite(m.alpha) ||
        !std::isfinite(m.beta) || !std::isfinite(m.gamma))
        RaiseError(kKroErrorBadArgument, context, Refusal::kForwardBuildNotFinite);
    if (build.options.measurement.mode == 5 &&
        build.options.parameters.size() < size_t(separation_entry::kGreyAxisB + kMode5Entries))
        RaiseError(kKroErrorBadArgument, context, Refusal::kForwardBuildFewParameters);
}

DeviceModelRecord* CreateModel(kroobject* library, kroobject* model, uint32_t kind,
                               int32_t channels, const uint32_t* levelCounts) {
    uint32_t cells[4] = {};
    for (int32_t a = 0; a < channels; ++a)
        cells[a] = levelCounts[a] - 1;
    CreateObjectKeys(6, library, kDeviceModelTypeId, model, kDeviceModelGridKey, channels, cells);
    DeviceModelRecord* record = DeviceModelOf(model);
    record->kind = kind;
    return record;
}

// The cell Cube's stimulus range: the ink limits, in response coordinates when the axes are
// linearised (beyond the end levels the end cell's line goes on).
void CellCubeRange(const DeviceModelRecord& record, const float* inkMinima, const float* inkMaxima,
                   float* minima, float* maxima) {
    const AxisLines lines = ForwardLines(record);
    const bool mapped = AxesLinearised(record);
    for (int32_t a = 0; a < int32_t(record.channels); ++a) {
        int32_t cell = 0;
        minima[a] = float(MapOnAxis(lines, a, record.gridCounts[a], inkMinima[a], mapped,
                                    LevelEnds::ExtendEndCell, &cell));
        maxima[a] = float(MapOnAxis(lines, a, record.gridCounts[a], inkMaxima[a], mapped,
                                    LevelEnds::ExtendEndCell, &cell));
    }
}

// Fill, demote the nodes that interpolation predicts (but those kept), fill again over the
// larger boxes, clear the corner marks; without demotion only the fill and the clearing. Answers
// the box count.
int32_t ConditionNodes(kroobject* measured, const DeviceModelRecord& record, float tolerance,
                       bool demote, std::span<const uint8_t> keep, LibraryContext* context) {
    const bool three = record.channels == 3;
    auto fill = [&] {
        return three ? FillMissingNodes3(measured, record, context)
                     : FillMissingNodes(measured, record, context);
    };
    int32_t boxes = fill();
    if (demote) {
        three ? DemoteLinearNodes3(measured, record, tolerance, context, keep)
              : DemoteLinearNodes4(measured, record, tolerance, context, keep);
        boxes = fill();
    }
    three ? ClearCornerFillMarks3(measured, context) : ClearCornerFillMarks4(measured, context);
    return boxes;
}

int32_t RecordWidth(const DeviceModelRecord& record) {
    const bool three = record.channels == 3;
    if (record.kind == kDeviceModelNeugebauer)
        return three ? Neugebauer3Record::kEntries : Neugebauer4Record::kEntries;
    return three ? Linear3Record::kEntries : Linear4Record::kEntries;
}

void BuildCellCube(kroobject* library, DeviceModelRecord* record, kroobject* measured,
                   int32_t boxes, const float* minima, const float* maxima) {
    LibraryContext* context = library->context;
    const auto axes = int32_t(record->channels);
    int32_t sides[4] = {};
    for (int32_t a = 0; a < axes; ++a)
        sides[a] = int32_t(record->gridCounts[a]);
    CreateRecordCube(library, &record->cube, axes, RecordWidth(*record), sides, boxes, minima,
                     maxima);
    if (record->kind == kDeviceModelNeugebauer)
        axes == 3 ? FillNeugebauerCellRecords3(record, measured, context)
                  : FillNeugebauerCellRecords4(record, measured, context);
    else
        axes == 3 ? FillLinearCellCube3(record, measured, context)
                  : FillLinearCellCube4(record, measured, context);
}

void BuildModelFaces(kroobject* library, DeviceModelRecord* record, const BuildOptions& options,
                     const float* inkMinima, const float* inkMaxima) {
    const bool faces = options.faceOption == kBuildCubes;
    const bool facets = options.facetOption == kBuildCubes;
    if (record->channels == 3) {
        if (!faces) return;
        record->kind == kDeviceModelNeugebauer ? BuildTwoAxisCellCube24A(library, record)
                                               : BuildTwoAxisCellCube38(library, record);
    } else if (record->kind == kDeviceModelNeugebauer) {
        if (facets) BuildFacetCellCubes(library, record);
        if (faces) BuildSquareFaceCellCubes(library, record);
    } else {
        if (faces) BuildDerivedCubeB(library, record, inkMinima, inkMaxima);
        if (facets) BuildDerivedCubeA(library, record, inkMinima, inkMaxima);
    }
}

// Conditions the grid and fills the cell Cube. With demotion, every demoted measured node the
// model misses by more than the tolerance is kept and the grid conditioned again from its
// measured state; each round keeps at least one more node, so the rounds end.
void BuildCheckedCells(kroobject* library, kroobject* model, DeviceModelRecord* record,
                       kroobject* measured, float tolerance, bool demote, const float* minima,
                       const float* maxima) {
    LibraryContext* context = library->context;
    if (!demote) {
        const int32_t boxes = ConditionNodes(measured, *record, tolerance, false, {}, context);
        BuildCellCube(library, record, measured, boxes, minima, maxima);
        return;
    }
    DemotionCheck check(measured, *record, context);
    for (;;) {
        const int32_t boxes =
            ConditionNodes(measured, *record, tolerance, true, check.Kept(), context);
        BuildCellCube(library, record, measured, boxes, minima, maxima);
        if (check.KeepMissedNodes(model, tolerance) == 0) return;
        ReleaseObject(&record->cube, context);
        record->cubePresent = 0;
        check.Restore();
    }
}

// The model's part of every build once the measured Cube exists: cell range, node conditioning,
// cell Cube and faces. `cellLimits` bound the cell Cube, `faceLimits` the linear faces.
void CompleteModel(kroobject* library, kroobject* model, kroobject* measured,
                   const BuildOptions& options, bool demote, const float* cellLimits[2],
                   const float* faceLimits[2]) {
    DeviceModelRecord* record = DeviceModelOf(model);
    float minima[4] = {}, maxima[4] = {};
    CellCubeRange(*record, cellLimits[0], cellLimits[1], minima, maxima);
    BuildCheckedCells(library, model, record, measured, options.demotionTolerance, demote, minima,
                      maxima);
    BuildModelFaces(library, record, options, faceLimits[0], faceLimits[1]);
}

// Runs a build whose temporaries the caller names: on a raise they and the model are released
// and the code goes on to the caller's frame; on success only the temporaries go.
template <class Work>
void RunBuild(const ForwardBuild& build, kroobject* measured, kroobject* temporary, Work&& work) {
    LibraryContext* context = build.library->context;
    auto releaseTemporaries = [&] {
        ReleaseObject(measured, measured->context);
        ReleaseObject(temporary, temporary->context);
    };
    SetContextErrorCode(context, 0);
    RunWithCleanup(context, std::forward<Work>(work), [&] {
        releaseTemporaries();
        ReleaseObject(build.model, build.model->context);
    });
    releaseTemporaries();
}

// The ramps' samples between the grid's levels, which curved axes take as knots; none for the
// other axis modes.
RampSamples RampSamplesFor(const ForwardBuild& build, const LevelGrid& grid) {
    if (build.options.axisMode != kCurveAxes) return {};
    return OffLevelRampSamples(build.table, grid, build.library->context);
}

// A chart with patches off the grid's levels: every node fitted to all the patches through the
// cells. The axes are bent (or linearised) by ramps read from the nodes, which the placement
// alone leaves incomplete on such a chart: the levels are set up again from the fitted ramps and
// the nodes fitted once more through the axes so bent.
template <class SetupLevels>
void FitEveryPatch(const ForwardBuild& build, kroobject* measured, DeviceModelRecord* record,
                   const SetupLevels& setupLevels) {
    LibraryContext* context = build.library->context;
    FitNodesToPatches(build.table, measured, *record, context);
    if (build.options.axisMode != kCurveAxes && build.options.axisMode != kLineariseAxes) return;
    setupLevels();
    FitNodesToPatches(build.table, measured, *record, context);
}

// The sequence of every member on the measurements' own grid.
void BuildOnMeasuredGrid(const ForwardBuild& build, uint32_t kind, ModelGrid levels) {
    LibraryContext* context = build.library->context;
    CheckBuild(build, levels, context);
    kroobject measured{}, unused{};
    RunBuild(build, &measured, &unused, [&] {
        const bool chart = levels == ModelGrid::It873;
        BuildMeasuredCube(build.library, build.table, &measured, build.options.parameters,
                          chart ? kTargetIt873 : kTargetExplicitGrid, build.grid,
                          build.options.measurement);
        DeviceModelRecord* record =
            CreateModel(build.library, build.model, kind, build.grid.channels, build.grid.counts);
        const RampSamples samples = RampSamplesFor(build, build.grid);
        const auto setupLevels = [&] {
            if (chart)
                SetupGridLevelsIt873(record, &measured, build.options.axisMode, context, &samples);
            else
                SetupGridLevels(record, &measured, build.options.axisMode, build.grid.counts,
                                build.grid.levels, context, &samples);
        };
        setupLevels();
        CarryCornersPastInkLimit(&measured, *record, build.grid,
                                 ChartTotalInk(build.table, build.grid.channels, context), context);
        if (UnplacedPatchCount(build.table, build.grid, context) > 0)
            FitEveryPatch(build, &measured, record, setupLevels);
        const float* limits[2] = {build.inkMinima, build.inkMaxima};
        CompleteModel(build.library, build.model, &measured, build.options, true, limits, limits);
    });
}

// The linear chart model with the ink limits as levels of their own: the measurements outside
// the chart's levels come from a Neugebauer-kind model on the chart's grid.
void BuildLinearWithLimitLevels(const ForwardBuild& build, const uint32_t* newCounts,
                                const float* newLevels, const float* newMinima,
                                const float* newMaxima) {
    LibraryContext* context = build.library->context;
    kroobject measured{}, temporary{};
    RunBuild(build, &measured, &temporary, [&] {
        ForwardBuild neugebauer = build;
        neugebauer.model = &temporary;
        neugebauer.inkMinima = newMinima;
        neugebauer.inkMaxima = newMaxima;
        neugebauer.options.faceOption = kSkipCubes;
        neugebauer.options.facetOption = kSkipCubes;
        neugebauer.options.axisMode = kKeepAxes;
        BuildOnMeasuredGrid(neugebauer, kDeviceModelNeugebauer, ModelGrid::It873);
        const LevelGrid newGrid{4, newCounts, newLevels};
        BuildMeasuredCubeThroughTable(build.library, build.table, &temporary, &measured, build.grid,
                                      newGrid, build.inkMinima, build.inkMaxima);
        DeviceModelRecord* record =
            CreateModel(build.library, build.model, kDeviceModelLinear, 4, newCounts);
        const RampSamples samples = RampSamplesFor(build, newGrid);
        SetupGridLevels(record, &measured, build.options.axisMode, newCounts, newLevels, context,
                        &samples);
        const float* cellLimits[2] = {newMinima, newMaxima};
        const float* faceLimits[2] = {build.inkMinima, build.inkMaxima};
        CompleteModel(build.library, build.model, &measured, build.options, false, cellLimits,
                      faceLimits);
    });
}

} // namespace

void BuildForwardCubeOnExplicitGrid(int32_t kind, kroobject* library, kroobject* model,
                                    kroobject* table, int32_t channels, const uint32_t* levelCounts,
                                    const float* levels, const ForwardCubeSettings& settings,
                                    std::span<const float> parameters) {
    if (kind != int32_t(kDeviceModelNeugebauer) && kind != int32_t(kDeviceModelLinear))
        RaiseError(kKroErrorBadArgument, library->context, Refusal::kForwardBuildKind);
    const ForwardBuild build = PackForwardBuild(
        library, model, table, {channels, levelCounts, levels}, settings, parameters);
    BuildOnMeasuredGrid(build, kind, ModelGrid::Explicit);
}

void BuildForwardCubeOnChartGrid(int32_t kind, kroobject* library, kroobject* model,
                                 std::span<const float> parameters, kroobject* table,
                                 const uint32_t* levelCounts, const float* levels,
                                 const ForwardCubeSettings& settings) {
    if (kind != int32_t(kDeviceModelNeugebauer) && kind != int32_t(kDeviceModelLinear))
        RaiseError(kKroErrorBadArgument, library->context, Refusal::kForwardBuildKind);
    const ForwardBuild build =
        PackForwardBuild(library, model, table, {4, levelCounts, levels}, settings, parameters);
    if (kind == int32_t(kDeviceModelNeugebauer)) {
        BuildOnMeasuredGrid(build, kDeviceModelNeugebauer, ModelGrid::It873);
        return;
    }
    CheckBuild(build, ModelGrid::It873, library->context);
    uint32_t gridCounts[4], newCounts[4];
    float newLevels[4 * (kIt873Levels + kLimitLevelsPerAxis)];
    float newMinima[4], newMaxima[4];
    for (int32_t a = 0; a < 4; ++a)
        gridCounts[a] = levelCounts[a] - 1;
    if (InsertLimitLevels(gridCounts, levels, settings.inkMinima, settings.inkMaxima, newCounts,
                          newLevels, newMinima, newMaxima) == 0)
        BuildOnMeasuredGrid(build, kDeviceModelLinear, ModelGrid::It873);
    else
        BuildLinearWithLimitLevels(build, newCounts, newLevels, newMinima, newMaxima);
}

void BuildForwardCube(kroobject* library, kroobject* model, std::span<const float> parameters,
                      kroobject* table, int32_t kind, int32_t target, int32_t channels,
                      const uint32_t* levelCounts, const float* levels,
                      const ForwardCubeSettings& settings) {
    if (kind != int32_t(kDeviceModelNeugebauer) && kind != int32_t(kDeviceModelLinear))
        RaiseError(kKroErrorBadArgument, library->context, Refusal::kForwardBuildKind);
    if (target == kTargetIt873)
        BuildForwardCubeOnChartGrid(kind, library, model, parameters, table, levelCounts, levels,
                                    settings);
    else
        BuildForwardCubeOnExplicitGrid(kind, library, model, table, channels, levelCounts, levels,
                                       settings, parameters);
}

void BuildForwardCubeIt873(kroobject* library, kroobject* model, std::span<const float> parameters,
                           kroobject* table, int32_t kind, const ForwardCubeSettings& settings) {
    const uint32_t counts[4] = {kIt873Levels, kIt873Levels, kIt873Levels, kIt873Levels};
    float levels[4 * kIt873Levels];
    for (int32_t a = 0; a < 4; ++a)
        for (int32_t l = 0; l < kIt873Levels; ++l)
            levels[a * kIt873Levels + l] = It873LevelOf(a, l);
    BuildForwardCube(library, model, parameters, table, kind, kTargetIt873, 4, counts, levels,
                     settings);
}

} // namespace kro

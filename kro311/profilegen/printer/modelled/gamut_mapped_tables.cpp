// The analytical method's gamut-mapped Lab-to-device Cubes: the grid axes of each block, the Cube
// laid out on them, and the block's builder.
#include "kro311/profilegen/printer/modelled/gamut_mapped_tables.h"

#include <algorithm>
#include <array>
#include <vector>

#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/cubes/cube.h"
#include "kro311/gamut/mappedtables/hue_table_builders.h"
#include "kro311/gamut/mappedtables/mapped_grid.h"
#include "kro311/gamut/mappedtables/mapped_tables.h"
#include "kro311/gamut/mapping/grid_axes.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profilegen/printer/separation_parameters.h"

namespace kro {

namespace {

namespace e = separation_entry;

// The Cubes: L*, a*, b* in; the builders' five node values out.
constexpr int32_t kLabChannels = 3;
constexpr float kInkPercentMaximum = 100.0f;

// Block 600's table by the builder its entry names (checked before the run starts).
void FillHueTableBlock(ColorTagData* d) {
    const float* p = WorkingParametersOf(d);
    if (TruncatedParameter(p[e::kHueTableBuilder]) == kHueTableBuilderMethod2)
        BuildMappedTableMethod2(d);
    else
        BuildMappedTableHueTables(d);
}

// A Cube's handle and InfoCode.
struct MappedCube {
    PrinterTagVariant variant;
    uint32_t infoCode;
};

// A table block, in the order the blocks are built: its Cube, the builder that fills it and,
// for block 800, the second Cube on the same grid that the separation driver fills later.
struct MappedBlock {
    int32_t base;
    MappedCube cube;
    void (*fill)(ColorTagData* tag);
    bool separatedTwin;
};
constexpr MappedBlock kMappedBlocks[] = {
    {e::kMethod1Block, {PrinterTagVariant::kPcs2Signal1, 0x200a}, BuildMappedTableMethod1, true},
    {e::kMethod2Block, {PrinterTagVariant::kPcs2Signal0, 0x100a}, FillHueTableBlock, false},
    {e::kMethod3Block, {PrinterTagVariant::kPcs2Signal2, 0x300a}, BuildMappedTableMethod3, false},
};
constexpr int32_t kHueTableBlock = e::kMethod2Block;
constexpr MappedCube kSeparationCube = {PrinterTagVariant::kFourth, 0x400a};

// The input curves of one block's Cube: the grid's axis values of L*, a*, b*, then the even
// ramps over each channel's range, so that axis value i lands on grid position i.
struct LabGridCurves {
    int32_t nodes = 0;
    std::array<std::vector<float>, 2 * kLabChannels> arrays;
};

LabGridCurves BlockGridCurves(ColorTagData* d, const float* p, int32_t block, int32_t nodes,
                              const std::array<float, 4>& blackInks) {
    LabGridCurves curves;
    curves.nodes = nodes;
    for (std::vector<float>& array : curves.arrays)
        array.assign(size_t(nodes), 0.0f);
    LabGridAxesRequest request{};
    for (int32_t c = 0; c < kLabChannels; ++c) {
        request.counts[c] = uint32_t(nodes - 1);
        request.axes[c] = curves.arrays[size_t(c)].data();
    }
    request.gamma = p[block + e::kBlockAxisGamma];
    std::copy(blackInks.begin(), blackInks.end(), request.blackDevice);
    request.rangeMode = TruncatedParameter(p[block + e::kBlockAxisRangeMode]);
    request.deviceModel = &d->forwardModel;
    request.useAnchors = TruncatedParameter(p[block + e::kBlockAxisShaping]);
    request.keepOuterGaps = 0;
    request.separationParameters = p;
    request.separationParameterCount = kSeparationParameterRows;
    ComputeLabGridAxes(&request, d->owner->context);
    for (int32_t c = 0; c < kLabChannels; ++c) {
        const double lo = kPrinterLabMinima[c], span = double(kPrinterLabMaxima[c]) - lo;
        std::vector<float>& ramp = curves.arrays[size_t(kLabChannels + c)];
        for (int32_t i = 0; i < nodes; ++i)
            ramp[size_t(i)] = float(lo + i * span / (nodes - 1));
    }
    return curves;
}

// The Cube of the layout into the block's handle, replacing what it held once the new one is
// complete. The ranges of the outputs follow the ink count, up to the Cube's five outputs.
void CreateMappedCube(ColorTagData* d, const MappedCube& cube, const LabGridCurves& curves,
                      int32_t inkCount) {
    const int32_t n = curves.nodes;
    const int32_t sides[kLabChannels] = {n, n, n};
    const float inkMinima[kMappedNodeValues] = {};
    float inkMaxima[kMappedNodeValues] = {};
    PrinterCubeLayout layout;
    layout.responseRanges = std::clamp(inkCount, 0, kMappedNodeValues);
    std::fill(inkMaxima, inkMaxima + layout.responseRanges, kInkPercentMaximum);
    std::array<const void*, 2 * kLabChannels> arrays{};
    for (size_t k = 0; k < arrays.size(); ++k)
        arrays[k] = curves.arrays[k].data();
    layout.inputs = kLabChannels;
    layout.outputs = kMappedNodeValues;
    layout.sides = sides;
    layout.curveLength = n;
    layout.curves = arrays.data();
    layout.stimulusMinima = kPrinterLabMinima;
    layout.stimulusMaxima = kPrinterLabMaxima;
    layout.responseMinima = inkMinima;
    layout.responseMaxima = inkMaxima;
    layout.infoCode = cube.infoCode;
    CreatePrinterCube(d->owner, &d->preVariants[static_cast<int32_t>(cube.variant)], layout);
}

// The working copy every step reads; the choice of block 600's builder is checked before a
// handle is touched, since a grid left unfilled would be separated later as it stands.
const float* CheckedParameters(ColorTagData* d) {
    LibraryContext* context = d->owner->context;
    const float* p = RequireWorkingParameters(d);
    const int32_t builder = TruncatedParameter(p[e::kHueTableBuilder]);
    if (TableBlockEnabled(p, kHueTableBlock) && builder != kHueTableBuilderMethod2 &&
        builder != kHueTableBuilderHueTables)
        RaiseError(kKroErrorBadArgument, context);
    return p;
}

} // namespace

int32_t MappedGridNodesOfQuality(uint32_t quality) {
    return LabGridIntervalsOfQuality(quality) + 1;
}

void BuildGamutMappedTables(ColorTagData* d) {
    LibraryContext* context = d->owner->context;
    // The frame drops this phase on a raise; the code leaves as it came.
    RunWithCleanup(
        context,
        [&] {
            SetContextErrorCode(context, 0);
            const float* p = CheckedParameters(d);
            const int32_t enabled = int32_t(std::count_if(
                std::begin(kMappedBlocks), std::end(kMappedBlocks),
                [&](const MappedBlock& block) { return TableBlockEnabled(p, block.base); }));
            ProgressPhase phase;
            BeginProgress(&phase, std::max(enabled, 1), context);
            const int32_t nodes = MappedGridNodesOfQuality(ReadPrinterTargetCodes(d).quality);
            const int32_t inkCount = TruncatedParameter(p[e::kInkCount]);
            // The colour lists' black point inks, one copy for every block's axes.
            std::array<float, 4> blackInks{};
            std::copy(p + e::kBlackPointInks, p + e::kBlackPointInks + 4, blackInks.begin());
            for (const MappedBlock& block : kMappedBlocks) {
                if (!TableBlockEnabled(p, block.base)) continue;
                const LabGridCurves curves = BlockGridCurves(d, p, block.base, nodes, blackInks);
                CreateMappedCube(d, block.cube, curves, inkCount);
                block.fill(d);
                if (block.separatedTwin) CreateMappedCube(d, kSeparationCube, curves, inkCount);
                StepProgress(context);
            }
            EndProgress(&phase, context);
        },
        [] {});
}

} // namespace kro

// The analytical method's device-to-Lab Cubes: the model's colours on the grid levels of the
// separation parameters, one Cube per enabled table block through its lightness mapping (two
// for block 800), into the tag's post variants.
#include <array>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/cubes/cube.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/profilegen/printer/modelled/device_tables.h"
#include "kro311/profilegen/printer/modelled/lightness_mapping.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profilegen/printer/separation_parameters.h"

namespace kro {

namespace {

namespace e = separation_entry;

constexpr int32_t kCubeOutputs = 3;
constexpr float kPercent = 100.0f;

// One Cube of the analytical method: its block, its post-variant slot and InfoCode.
struct CubeBlock {
    int32_t block;
    int32_t slot;
    uint32_t infoCode;
    bool mapped; // false: the model's colours as they are
};
constexpr CubeBlock kCubeBlocks[] = {{e::kMethod1Block, 0, 0x2009, true},
                                     {e::kMethod1Block, 1, 0x4009, false},
                                     {e::kMethod2Block, 2, 0x1009, true},
                                     {e::kMethod3Block, 3, 0x3009, true}};
constexpr int32_t kSwitchesOnlyBlock =
    e::kMethod1Block; // its mode entry is not read: the switches map

// The grid levels of each channel (fractions), in the order GridLevels holds them.
struct CubeLevels {
    int32_t channels = 0;
    std::array<std::vector<float>, 4> levels;
    int32_t nodes = 1;
    int32_t longest = 0;
};

CubeLevels ReadCubeLevels(const float* p, LibraryContext* context) {
    CubeLevels g;
    g.channels = TruncatedParameter(p[e::kInkCount]);
    if (g.channels != 3 && g.channels != 4) RaiseError(kKroErrorBadArgument, context);
    // Each axis needs two levels to have a step, its levels end before entry 100, and they rise
    // within 0..1: the input curves' point pairs are searched as rising.
    const GridLevelSet stored = ReadGridLevelSet(p, g.channels, context);
    const float* next = stored.levels;
    for (int32_t c = 0; c < g.channels; ++c) {
        const int32_t count = int32_t(stored.counts[c]);
        g.levels[size_t(c)].assign(next, next + count);
        next += count;
        g.nodes *= count;
        g.longest = std::max(g.longest, count);
    }
    return g;
}

// The model's L*, a*, b* at every combination of levels, the first channel fastest.
std::vector<float> ModelColoursAtLevels(kroobject* model, const CubeLevels& g) {
    // The model reads one value per channel of its own; channels beyond the grid's read 0.
    const DeviceModelRecord* record = DeviceModelOf(model);
    const size_t width = record != nullptr ? size_t(record->channels) : 4;
    std::vector<float> device(size_t(g.nodes) * width, 0.0f);
    std::array<int32_t, 4> at{};
    for (int32_t node = 0; node < g.nodes; ++node) {
        for (int32_t c = 0; c < g.channels && size_t(c) < width; ++c)
            device[size_t(node) * width + size_t(c)] = g.levels[size_t(c)][size_t(at[size_t(c)])];
        for (int32_t c = 0; c < g.channels; ++c) {
            if (++at[size_t(c)] < int32_t(g.levels[size_t(c)].size())) break;
            at[size_t(c)] = 0;
        }
    }
    std::vector<float> colours(size_t(g.nodes) * kCubeOutputs);
    EvaluateDeviceModelPoints(model, device, colours);
    return colours;
}

// Input curves: channel c maps 100 x level i onto the grid position i x 100 / (count - 1), so
// a device percentage at a level lands on that level's node. A channel with fewer levels than
// the curve length repeats its last point, which leaves its curve as it is.
std::vector<std::vector<float>> InputCurves(const CubeLevels& g) {
    std::vector<std::vector<float>> curves(size_t(2 * g.channels),
                                           std::vector<float>(size_t(g.longest)));
    for (int32_t c = 0; c < g.channels; ++c) {
        const std::vector<float>& levels = g.levels[size_t(c)];
        const int32_t count = int32_t(levels.size());
        for (int32_t i = 0; i < g.longest; ++i) {
            const int32_t k = std::min(i, count - 1);
            curves[size_t(c)][size_t(i)] = kPercent * levels[size_t(k)];
            curves[size_t(g.channels + c)][size_t(i)] = float(k * double(kPercent) / (count - 1));
        }
    }
    return curves;
}

void MakeDeviceToLabCube(kroobject* tag, kroobject* slot, const CubeLevels& g,
                         const std::vector<const void*>& curvePointers,
                         const std::vector<float>& colours, uint32_t infoCode) {
    std::array<int32_t, 4> sides{};
    std::array<float, 4> minima{}, maxima{};
    for (int32_t c = 0; c < g.channels; ++c) {
        sides[size_t(c)] = int32_t(g.levels[size_t(c)].size());
        maxima[size_t(c)] = kPercent;
    }
    PrinterCubeLayout layout;
    layout.inputs = g.channels;
    layout.outputs = kCubeOutputs;
    layout.sides = sides.data();
    layout.curveLength = g.longest;
    layout.curves = curvePointers.data();
    layout.stimulusMinima = minima.data();
    layout.stimulusMaxima = maxima.data();
    layout.responseRanges = kCubeOutputs;
    layout.responseMinima = kPrinterLabMinima;
    layout.responseMaxima = kPrinterLabMaxima;
    layout.infoCode = infoCode;
    CreatePrinterCube(tag, slot, layout,
                      [&](kroobject* made) { FillPrinterCubeGrid(made, colours, kCubeOutputs); });
}

} // namespace

void BuildDeviceToLabCubes(ColorTagData* d) {
    kroobject* tag = d->owner;
    LibraryContext* context = tag->context;
    const float* p = RequireWorkingParameters(d);
    const LightnessReference reference = ReadLightnessReference(&d->forwardModel, p, context);
    const CubeLevels levels = ReadCubeLevels(p, context);
    // The input curves and the model's colours depend on the levels only: made once for all.
    const std::vector<std::vector<float>> curves = InputCurves(levels);
    std::vector<const void*> curvePointers;
    for (const std::vector<float>& curve : curves)
        curvePointers.push_back(curve.data());
    std::vector<float> modelled;
    for (const CubeBlock& cube : kCubeBlocks) {
        if (!TableBlockEnabled(p, cube.block)) continue;
        if (modelled.empty()) modelled = ModelColoursAtLevels(&d->forwardModel, levels);
        std::vector<float> colours = modelled;
        if (cube.mapped) {
            LightnessMapping mapping =
                BlockLightnessMapping(p, cube.block, SwitchRule::OnAboveHalf);
            if (cube.block == kSwitchesOnlyBlock)
                mapping = SwitchesMapping(mapping.whiteTo100, mapping.blackTo0);
            for (size_t node = 0; node < colours.size(); node += kCubeOutputs)
                MapLightness(mapping, reference, &colours[node]);
        }
        MakeDeviceToLabCube(tag, &d->postVariants[cube.slot], levels, curvePointers, colours,
                            cube.infoCode);
    }
}

} // namespace kro

// Building measured Cubes: the patches read from the Table, the white reference, the conversion
// to tenths of CIELAB, and the placement of the patches on the grid's nodes.
#include "kro311/cubes/devicemodels/measured_cube.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/objects/tables/table.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

// Both thresholds are multiplied by the patches' scale in AllStimuli. At a scale of 100, a
// stimulus under 0.5 counts as no ink and one over 99.5 as full light.
constexpr double kWhiteStimulusBelow = 0.005; // subtractive: no ink (of the full scale)
constexpr double kWhiteStimulusAbove = 0.995; // additive: full light
constexpr float kLevelMatch = 0.001f;         // a stimulus lies on a level this close
constexpr float kLimitMatch = 0.0001f;        // an ink limit lies on a new level this close
// The margin over 1 keeps a chart of fractions that overshoots slightly, to 1.003 say, on a scale
// of 1.
constexpr double kPercentFrom = 1.005;        // stimuli this large are not fractions

// ReadMeasurementPatches lets through kRGB, kCMY and kCMYK, so whatever is not RGB is ink on
// paper.
bool Subtractive(const MeasurementPatches& p) {
    return p.space != kRGB;
}

// True when every channel of patch i is strictly below, or strictly above, the given fraction of
// the full scale. White and darkest patches are both found with it: no ink is "below" for inks, no
// light is "below" for RGB.
bool AllStimuli(const MeasurementPatches& p, int32_t i, bool below, double fraction) {
    for (int32_t c = 0; c < p.channels; ++c) {
        const double s = p.stimuli[c][i];
        // The comparisons are negated so that a stimulus equal to the threshold, or one that
        // compares false with everything, fails the patch.
        if (below ? !(s < fraction * p.scale) : !(s > fraction * p.scale)) return false;
    }
    return true;
}

int32_t FindWhitePatch(const MeasurementPatches& p, int32_t target, LibraryContext* context) {
    // Patch 182 is the paper in the IT8.7/3 order; a chart in another order (the IT8.7/4's, say)
    // prints something there, and its paper is found by its device values as on any chart.
    if (p.space == kCMYK && target == kTargetIt873 &&
        AllStimuli(p, kIt873WhitePatch, true, kWhiteStimulusBelow))
        return kIt873WhitePatch;
    // The first match in Table order wins, so repeated paper patches later in the chart have no
    // effect on the white.
    for (int32_t i = 0; i < p.count; ++i)
        if (Subtractive(p) ? AllStimuli(p, i, true, kWhiteStimulusBelow)
                           : AllStimuli(p, i, false, kWhiteStimulusAbove))
            return i;
    RaiseError(kKroErrorBadArgument, context, Refusal::kMeasuredNoWhitePatch);
}

// The white patch, refused when the chart stops short of it or it has no luminance.
int32_t LuminousWhitePatch(const MeasurementPatches& p, int32_t target, LibraryContext* context) {
    // This has to come before FindWhitePatch, which reads patch 182 without looking at the count.
    // The chart needs at least 183 patches to hold that index.
    if (p.space == kCMYK && target == kTargetIt873 && p.count <= kIt873WhitePatch)
        RaiseError(kKroErrorBadArgument, context, Refusal::kMeasuredChartShortOfItsWhite);
    const int32_t white = FindWhitePatch(p, target, context);
    if (!(p.colors[1][white] > 0.0f))
        RaiseError(kKroErrorBadArgument, context, Refusal::kMeasuredWhiteNotLuminous);
    return white;
}

// The darkest patch: for CMYK the largest stimulus sum; CMY and RGB take the first patch of
// full ink (no light), and without one the largest (smallest) sum as CMYK does.
int32_t FindReferencePatch(const MeasurementPatches& p) {
    if (p.space != kCMYK)
        for (int32_t i = 0; i < p.count; ++i)
            if (Subtractive(p) ? AllStimuli(p, i, false, kWhiteStimulusAbove)
                               : AllStimuli(p, i, true, kWhiteStimulusBelow))
                return i;
    // With no positive sum in an ink chart, patch 0 remains the answer. For RGB the sum starts at
    // infinity, so the first patch replaces it at once.
    int32_t best = 0;
    double bestSum = Subtractive(p) ? 0.0 : INFINITY;
    for (int32_t i = 0; i < p.count; ++i) {
        double sum = 0.0;
        for (int32_t c = 0; c < p.channels; ++c)
            sum += p.stimuli[c][i];
        // The strict comparison keeps the earliest patch among equal sums.
        if (Subtractive(p) ? sum > bestSum : sum < bestSum) {
            best = i;
            bestSum = sum;
        }
    }
    return best;
}

float RoundedHundredth(double v) {
    return float(std::floor(100.0 * v + 0.5) / 100.0);
}

void ConvertToLab(const MeasurementPatches& p, int32_t white, int32_t absoluteWhite,
                  LibraryContext* context) {
    // The white is copied out first because the loop converts the white patch along with the
    // others, and the patches after it still need the original values.
    const double xw = p.colors[0][white], yw = p.colors[1][white], zw = p.colors[2][white];
    if (!(yw > 0.0)) RaiseError(kKroErrorBadArgument, context, Refusal::kMeasuredWhiteNotLuminous);
    // With absoluteWhite 0 the white keeps its chromaticity but is scaled to Y = 1. A paper of X
    // 0.77, Y 0.80, Z 0.66 gives the reference 0.9625, 1, 0.825. Otherwise the paper's own values
    // are the reference.
    const double xr = absoluteWhite == 0 ? xw / yw : xw;
    const double yr = absoluteWhite == 0 ? 1.0 : yw;
    const double zr = absoluteWhite == 0 ? zw / yw : zw;
    for (int32_t i = 0; i < p.count; ++i) {
        double l, a, b;
        XyzToLab(p.colors[0][i], p.colors[1][i], p.colors[2][i], xr, yr, zr, &l, &a, &b);
        // L* is rounded to hundredths, raised by 0.05 and capped at 100, then stored in tenths:
        // 50.004 becomes 50.05 and is stored as 5.005, while 99.97 would reach 100.02 and stays at
        // 100. a* and b* are rounded without the offset.
        l = std::min(0.05 + std::floor(100.0 * l + 0.5) / 100.0, 100.0);
        p.colors[0][i] = float(l) / 10.0f;
        p.colors[1][i] = RoundedHundredth(a) / 10.0f;
        p.colors[2][i] = RoundedHundredth(b) / 10.0f;
    }
}

// Value k of node n is channels[k][n * stride], with the stride counted in floats. Channels 0 to 2
// hold the colour in tenths and channel 3 the node status. The view borrows the cube's storage and
// owns nothing.
struct NodeGridView {
    float* channels[4];
    int64_t stride;
};

NodeGridView NodesOf(kroobject* cube) {
    CubeData* data = CubeDataOf(cube);
    ArrayDescriptor& table = data->stages[kCubeGrid].arrays;
    NodeGridView view{};
    for (int32_t k = 0; k < 4; ++k)
        view.channels[k] = static_cast<float*>(table.channelPointers[k]);
    // A planar cube keeps each channel as a run of its own, so neighbouring nodes are one float
    // apart. Otherwise the table's stride leads from node to node.
    view.stride = (data->stages[kCubeGrid].word & kCubePlanar) != 0 ? 1 : table.stride;
    return view;
}

// A measured Cube on the grid, every node empty.
void CreateNodeCube(kroobject* library, kroobject* cube, const LevelGrid& grid, int64_t nodes) {
    // The casts to 32 bits here and for the node count rely on CheckLevelGrid having accepted the
    // grid, since it limits the product of the counts to INT32_MAX.
    int32_t sides[4] = {};
    for (int32_t a = 0; a < grid.channels; ++a)
        sides[a] = int32_t(grid.counts[a]);
    CreateObjectKeys(12, library, kCubeTypeId, cube, kCubeStimulusDimensionKey, grid.channels,
                     kCubeResponseDimensionKey, 4, kCubeSidesKey, grid.channels, sides,
                     kCubeLutLengthKey, int32_t(nodes));
    const NodeGridView view = NodesOf(cube);
    // Just the status is written. The colour of a node means nothing until its status is raised
    // from kNodeEmpty.
    for (int64_t n = 0; n < nodes; ++n)
        view.channels[3][n * view.stride] = kNodeEmpty;
}

// The divisor that places percent CMYK stimuli as fractions; 0 for none.
double PlacementDivisor(const MeasurementPatches& p) {
    // CMY and RGB stimuli get 0 whatever their scale, so they are compared with the grid's levels
    // as they stand.
    return p.space == kCMYK && p.scale >= kPercentFrom ? p.scale : 0.0;
}

// The node of a patch: per axis the first level within kLevelMatch of its stimulus; -1 when an
// axis has none. Percent CMYK stimuli are placed as fractions.
double PlacedStimulus(const MeasurementPatches& p, int32_t axis, int32_t i, double divisor) {
    const double s = p.stimuli[axis][i];
    // Percent values are rounded to whole percents before the division, so at a divisor of 100 a
    // reading of 39.6 is placed as 0.40 and can meet a level there.
    return divisor > 0.0 ? std::floor(s + 0.5) / divisor : s;
}

// The first axis varies fastest. With level counts 3, 4, 5 the strides are 1, 3, 12, and a patch
// on levels 2, 1, 3 lands on node 2 + 3 + 36 = 41. EvaluateLimitPlane and EvaluateEveryNode depend
// on the same order.
int64_t NodeOfPatch(const MeasurementPatches& p, const LevelGrid& grid, int32_t i, double divisor) {
    int64_t node = 0, stride = 1;
    const float* levels = grid.levels;
    for (int32_t a = 0; a < grid.channels; ++a) {
        const double s = PlacedStimulus(p, a, i, divisor);
        int64_t found = -1;
        for (uint32_t l = 0; l < grid.counts[a] && found < 0; ++l)
            if (std::fabs(double(levels[l]) - s) < kLevelMatch) found = l;
        if (found < 0) return -1;
        node += found * stride;
        stride *= grid.counts[a];
        // The levels of all axes lie in one run, so the pointer steps over this axis's levels to
        // reach the next axis.
        levels += grid.counts[a];
    }
    return node;
}

// The axis of a single-channel patch that lies between two of its levels (every other channel on
// its first level); -1 for any other patch.
int32_t OffLevelRampAxis(const MeasurementPatches& p, const LevelGrid& grid, int32_t i,
                         double divisor) {
    // With levels 0, 0.5, 1 on every axis, (0.3, 0, 0) answers axis 0. (0.3, 0.5, 0) answers -1
    // because a second ink is present, and so does (0.5, 0, 0), which sits on a node already.
    int32_t off = -1, offCount = 0;
    const float* levels = grid.levels;
    for (int32_t a = 0; a < grid.channels; ++a) {
        const double s = PlacedStimulus(p, a, i, divisor);
        bool onLevel = false;
        for (uint32_t l = 0; l < grid.counts[a] && !onLevel; ++l)
            onLevel = std::fabs(double(levels[l]) - s) < kLevelMatch;
        if (!onLevel) {
            off = a;
            ++offCount;
        } else if (!(std::fabs(double(levels[0]) - s) < kLevelMatch)) {
            // Two is enough to fail the final test for exactly one, and since the count never goes
            // down, later axes cannot undo it.
            offCount = 2; // another channel's ink: not on this ramp
        }
        levels += grid.counts[a];
    }
    return offCount == 1 ? off : -1;
}

// Expects colours already converted to tenths and a cube made by CreateNodeCube for this same
// grid. When several patches fall on one node, the last one in the Table stays. Patches without a
// node are passed over.
void PlacePatches(const MeasurementPatches& p, const LevelGrid& grid, kroobject* cube) {
    const double divisor = PlacementDivisor(p);
    const NodeGridView view = NodesOf(cube);
    for (int32_t i = 0; i < p.count; ++i) {
        const int64_t node = NodeOfPatch(p, grid, i, divisor);
        if (node < 0) continue;
        for (int32_t k = 0; k < 3; ++k)
            view.channels[k][node * view.stride] = p.colors[k][i];
        view.channels[3][node * view.stride] = kNodeMeasured;
    }
}

// The first new level of the axis within kLimitMatch of the limit.
uint32_t NewLevelOf(const LevelGrid& grid, const float* axisLevels, int32_t axis, float limit,
                    LibraryContext* context) {
    // axisLevels must point at this axis's own levels, not at the start of the grid's run. Unlike
    // patch placement, a difference equal to the tolerance still matches.
    for (uint32_t l = 0; l < grid.counts[axis]; ++l)
        if (std::fabs(axisLevels[l] - limit) <= kLimitMatch) return l;
    RaiseError(kKroErrorBadArgument, context, Refusal::kMeasuredLimitNotALevel);
}

// Every node of the plane where `axis` sits at new level k: the model's colour there.
void EvaluateLimitPlane(kroobject* model, const LevelGrid& grid, const NodeGridView& view,
                        int32_t axis, uint32_t k, float limit) {
    const float* starts[4];
    int64_t strides[4];
    int64_t nodes = 1;
    const float* at = grid.levels;
    for (int32_t a = 0; a < grid.channels; ++a) {
        starts[a] = at;
        strides[a] = nodes;
        at += grid.counts[a];
        nodes *= grid.counts[a];
    }
    // One axis is held fixed, so the plane has the product of the other counts. The division is
    // exact because that axis's count is a factor of nodes.
    const int64_t planeNodes = nodes / grid.counts[axis];
    for (int64_t m = 0; m < planeNodes; ++m) {
        // m is split into level indices for the free axes, skipping the fixed one. With counts 3,
        // 4, 5, axis 1 and k = 2, m = 7 gives level 1 on axis 0 and level 2 on axis 2, so the node
        // is 6 + 1 + 24 = 31.
        int64_t rest = m, node = int64_t{k} * strides[axis];
        float device[4];
        for (int32_t a = 0; a < grid.channels; ++a) {
            if (a == axis) {
                // The model is asked at the limit itself, which may differ from the stored level
                // by up to kLimitMatch.
                device[a] = limit;
                continue;
            }
            const int64_t l = rest % grid.counts[a];
            rest /= grid.counts[a];
            device[a] = starts[a][l];
            node += l * strides[a];
        }
        float lab[3];
        EvaluateDeviceModel(model, device, lab);
        for (int32_t c = 0; c < 3; ++c)
            view.channels[c][node * view.stride] = lab[c] / 10.0f;
        // The status makes the model's colour count as a measurement, and a patch placed on this
        // node before is replaced.
        view.channels[3][node * view.stride] = kNodeMeasured;
    }
}

// Every node of the grid: the model's colour there.
void EvaluateEveryNode(kroobject* model, const LevelGrid& grid, const NodeGridView& view,
                       int64_t nodes) {
    for (int64_t node = 0; node < nodes; ++node) {
        // The node number is taken apart in the reverse of NodeOfPatch: with counts 3, 4, 5, node
        // 41 gives levels 2, 1 and 3.
        int64_t rest = node;
        float device[4];
        const float* at = grid.levels;
        for (int32_t a = 0; a < grid.channels; ++a) {
            device[a] = at[rest % grid.counts[a]];
            rest /= grid.counts[a];
            at += grid.counts[a];
        }
        float lab[3];
        EvaluateDeviceModel(model, device, lab);
        for (int32_t c = 0; c < 3; ++c)
            view.channels[c][node * view.stride] = lab[c] / 10.0f;
        view.channels[3][node * view.stride] = kNodeMeasured;
    }
}

} // namespace

// The returned arrays point into the Table and are not copied, so whatever a caller writes through
// them changes the Table, and they must not be used after its storage is gone.
MeasurementPatches ReadMeasurementPatches(kroobject* table, int32_t channels,
                                          LibraryContext* context) {
    if (table == nullptr || table->typeId != kTableTypeId)
        RaiseError(kKroErrorBadArgument, context, Refusal::kPatchesNotATable);
    TableData* data = TableDataOf(table);
    if (data == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    MeasurementPatches p{};
    p.count = data->arraylength;
    p.channels = channels;
    p.space = data->info.stimulusCodes[kColorInfoSpaceCode];
    // A Table that names no space is taken by its channel count. A CMYK Table read with three
    // channels is treated as CMY on its first three stimulus arrays, while RGB or CMY with four
    // channels is refused below.
    if (p.space == 0) p.space = channels == 3 ? kCMY : kCMYK;
    if (p.space == kCMYK && channels == 3) p.space = kCMY;
    const bool known = p.space == kCMYK || ((p.space == kRGB || p.space == kCMY) && channels == 3);
    // Tested before `known`, so that a wrong channel count gets its own refusal instead of the one
    // for the colour space.
    if (channels != 3 && channels != 4)
        RaiseError(kKroErrorBadArgument, context, Refusal::kPatchesChannelCount);
    if (!known) RaiseError(kKroErrorBadArgument, context, Refusal::kPatchesColorSpace);
    if (TableIsPacked(table->flags))
        RaiseError(kKroErrorBadArgument, context, Refusal::kPatchesPackedTable);
    if (p.count < 1) RaiseError(kKroErrorBadArgument, context, Refusal::kPatchesNone);
    if (data->stimulusDimension < channels || data->responseDimension < 3)
        RaiseError(kKroErrorBadArgument, context, Refusal::kPatchesTooFewArrays);
    // One maximum is taken over all channels, so they share a single scale. An infinite stimulus
    // may end up here, but the finiteness check refuses the Table before the scale is derived.
    double largest = 0.0;
    for (int32_t c = 0; c < channels; ++c) {
        p.stimuli[c] = data->stimulusArrays[c];
        if (p.stimuli[c] == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kPatchesArrayMissing);
        for (int32_t i = 0; i < p.count; ++i)
            largest = std::max(largest, double(p.stimuli[c][i]));
    }
    for (int32_t c = 0; c < 3; ++c) {
        p.colors[c] = data->responseArrays[c];
        if (p.colors[c] == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kPatchesArrayMissing);
    }
    // One value that is not finite spreads through the white, the grey balance and the filled
    // nodes around it: the whole set is refused.
    for (int32_t i = 0; i < p.count; ++i) {
        for (int32_t c = 0; c < channels; ++c)
            if (!std::isfinite(p.stimuli[c][i]))
                RaiseError(kKroErrorBadArgument, context, Refusal::kPatchesDeviceNotFinite);
        for (int32_t c = 0; c < 3; ++c)
            if (!std::isfinite(p.colors[c][i]))
                RaiseError(kKroErrorBadArgument, context, Refusal::kPatchesColorNotFinite);
    }
    p.scale = largest >= kPercentFrom ? largest : 1.0;
    return p;
}

// Reads as many counts as there are channels and as many levels as the counts add up to; the
// caller must supply arrays of those lengths, as they cannot be checked here.
int64_t CheckLevelGrid(const LevelGrid& grid, LibraryContext* context) {
    if (grid.counts == nullptr || grid.levels == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kLevelGridMissing);
    if (grid.channels < 3 || grid.channels > 4)
        RaiseError(kKroErrorBadArgument, context, Refusal::kLevelGridChannelCount);
    int64_t nodes = 1;
    const float* at = grid.levels;
    for (int32_t a = 0; a < grid.channels; ++a) {
        if (grid.counts[a] < 2)
            RaiseError(kKroErrorBadArgument, context, Refusal::kLevelGridTooFewLevels);
        nodes *= grid.counts[a];
        // Checking after each factor keeps the 64-bit product from overflowing: it is at most
        // INT32_MAX before being multiplied by a 32-bit count.
        if (nodes > INT32_MAX)
            RaiseError(kKroErrorBadArgument, context, Refusal::kLevelGridTooManyNodes);
        for (uint32_t l = 0; l < grid.counts[a]; ++l, ++at) {
            if (!std::isfinite(*at))
                RaiseError(kKroErrorBadArgument, context, Refusal::kLevelGridNotFinite);
            // Levels must rise strictly within an axis. The test skips an axis's first level,
            // since at[-1] would then be the last level of the axis before it.
            if (l > 0 && !(*at > at[-1]))
                RaiseError(kKroErrorBadArgument, context, Refusal::kLevelGridNotRising);
        }
    }
    return nodes;
}

void BuildMeasuredCube(kroobject* library, kroobject* table, kroobject* cube,
                       std::span<const float> parameters, int32_t target, const LevelGrid& grid,
                       const MeasurementParameters& measurement) {
    LibraryContext* context = library->context;
    const MeasurementPatches patches = ReadMeasurementPatches(table, grid.channels, context);
    const int64_t nodes = CheckLevelGrid(grid, context);
    // The grid and the white are checked while the Table is still untouched; the steps after this
    // one rewrite its responses.
    const int32_t white = LuminousWhitePatch(patches, target, context);
    // The order is fixed: the monotonicity passes work on X, Y, Z and so precede the conversion,
    // while the black treatment works on tenths of CIELAB and so follows it.
    if (measurement.corrections != 0) CorrectMonotonicity(patches, target, white);
    ConvertToLab(patches, white, measurement.absoluteWhite, context);
    // FindReferencePatch looks at stimuli alone, so it can be called after the colours have been
    // converted.
    if (measurement.blackTreatment != kBlackUntouched)
        AdjustMeasurementsByMode(patches, parameters, FindReferencePatch(patches), white,
                                 measurement, context);
    // The cube is created after the steps that can refuse the Table or the grid. Nodes that no
    // patch reaches stay kNodeEmpty.
    CreateNodeCube(library, cube, grid, nodes);
    PlacePatches(patches, grid, cube);
}

GreyBalanceAnchors MeasuredGreyBalanceAnchors(kroobject* table, int32_t target, int32_t channels,
                                              const MeasurementParameters& measurement,
                                              LibraryContext* context) {
    GreyBalanceAnchors anchors;
    anchors.measurement = measurement;
    // Without a black treatment the Table is not even read, so nothing about it can be refused
    // here.
    if (measurement.blackTreatment == kBlackUntouched) return anchors;
    MeasurementPatches patches = ReadMeasurementPatches(table, channels, context);
    // The corrections and the conversion run in place: on copies, so the Table stays as the
    // model's own build must find it.
    const size_t count = size_t(patches.count);
    // Sized once for every array, for instance 928 * 7 = 6496 floats for a 928-patch CMYK chart.
    // It must not grow afterwards, because the patches' pointers are redirected into it.
    std::vector<float> copies(count * size_t(channels + 3));
    float* next = copies.data();
    // Takes the pointer by reference: after copying the array it redirects the patches to the copy
    // and moves on to the next free stretch.
    const auto copy = [&](float*& array) {
        std::copy(array, array + count, next);
        array = next;
        next += count;
    };
    for (int32_t c = 0; c < channels; ++c)
        copy(patches.stimuli[c]);
    for (float*& colours : patches.colors)
        copy(colours);
    // From here the steps must match BuildMeasuredCube's up to the conversion; otherwise the
    // anchors would differ from the white and reference that build balances against.
    const int32_t white = LuminousWhitePatch(patches, target, context);
    if (measurement.corrections != 0) CorrectMonotonicity(patches, target, white);
    ConvertToLab(patches, white, measurement.absoluteWhite, context);
    const int32_t reference = FindReferencePatch(patches);
    for (int32_t c = 0; c < 3; ++c) {
        // The factor 10 turns the stored tenths back into CIELAB units; ApplyGreyBalance divides
        // by it again.
        anchors.white[c] = 10.0f * patches.colors[c][white];
        anchors.reference[c] = 10.0f * patches.colors[c][reference];
    }
    anchors.balanced = true;
    return anchors;
}

void BuildMeasuredCubeThroughTable(kroobject* library, kroobject* table, kroobject* model,
                                   kroobject* cube, const LevelGrid& callerGrid,
                                   const LevelGrid& newGrid, const float* inkMinima,
                                   const float* inkMaxima) {
    LibraryContext* context = library->context;
    // The Table must already hold converted colours, since PlacePatches copies them to the nodes
    // unchanged and no conversion happens here.
    const MeasurementPatches patches = ReadMeasurementPatches(table, newGrid.channels, context);
    CheckLevelGrid(callerGrid, context);
    const int64_t nodes = CheckLevelGrid(newGrid, context);
    if (callerGrid.channels != newGrid.channels || inkMinima == nullptr || inkMaxima == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kMeasuredGridsDisagree);
    // Work after the cube's creation can still raise, as NewLevelOf does for a limit that is no
    // level, so it is paired with a release of the cube.
    RunWithCleanup(
        context,
        [&] {
            CreateNodeCube(library, cube, newGrid, nodes);
            const NodeGridView view = NodesOf(cube);
            // A chart the model was fitted to whole: its patches off the levels would be lost
            // again by placement on the new grid, so every node is the fitted model's.
            if (UnplacedPatchCount(table, callerGrid, context) > 0)
                EvaluateEveryNode(model, newGrid, view, nodes);
            else
                PlacePatches(patches, newGrid, cube);
            // Side 0 handles the minima and side 1 the maxima. The planes come after the patches,
            // so on a limit plane the model's colours take precedence.
            for (int32_t side = 0; side < 2; ++side) {
                const float* callerAt = callerGrid.levels;
                const float* newAt = newGrid.levels;
                for (int32_t a = 0; a < newGrid.channels; ++a) {
                    const float end = side == 0 ? callerAt[0] : callerAt[callerGrid.counts[a] - 1];
                    const float limit = side == 0 ? inkMinima[a] : inkMaxima[a];
                    // A limit equal to the caller grid's end needs no plane. For caller levels
                    // running from 0 to 1 with limits 0 and 0.8, just the maximum gets one, at the
                    // new level 0.8.
                    if (limit != end) {
                        const uint32_t k = NewLevelOf(newGrid, newAt, a, limit, context);
                        EvaluateLimitPlane(model, newGrid, view, a, k, limit);
                    }
                    // The two grids may have different level counts on an axis, so each pointer
                    // advances by its own grid's count.
                    callerAt += callerGrid.counts[a];
                    newAt += newGrid.counts[a];
                }
            }
        },
        [&] { ReleaseObject(cube, cube->context); });
}

RampSamples OffLevelRampSamples(kroobject* table, const LevelGrid& grid, LibraryContext* context) {
    const MeasurementPatches p = ReadMeasurementPatches(table, grid.channels, context);
    const double divisor = PlacementDivisor(p);
    RampSamples samples;
    for (int32_t i = 0; i < p.count; ++i) {
        const int32_t off = OffLevelRampAxis(p, grid, i, divisor);
        // Samples are grouped by axis and keep the Table's order; they are neither sorted by
        // stimulus nor merged when a stimulus repeats.
        if (off >= 0)
            samples[size_t(off)].push_back({float(PlacedStimulus(p, off, i, divisor)),
                                            {p.colors[0][i], p.colors[1][i], p.colors[2][i]}});
    }
    return samples;
}

double PlacedDeviceValue(const MeasurementPatches& p, int32_t axis, int32_t i) {
    // Uses the same divisor and rounding as placement, so the result can be compared directly with
    // grid levels.
    return PlacedStimulus(p, axis, i, PlacementDivisor(p));
}

int32_t UnplacedPatchCount(kroobject* table, const LevelGrid& grid, LibraryContext* context) {
    const MeasurementPatches p = ReadMeasurementPatches(table, grid.channels, context);
    const double divisor = PlacementDivisor(p);
    int32_t unplaced = 0;
    // With levels 0, 0.5, 1 on every axis, (0.3, 0.3, 0) is counted, while (0.3, 0, 0) is a ramp
    // sample and (0.5, 0.5, 0) has a node. Repeated patches on one node are not counted.
    for (int32_t i = 0; i < p.count; ++i)
        if (NodeOfPatch(p, grid, i, divisor) < 0 && OffLevelRampAxis(p, grid, i, divisor) < 0)
            ++unplaced;
    return unplaced;
}

} // namespace kro

// Method 0: the grid Table4d mapped in place. Nodes inside the gamut stay; black and paper white
// become neutral; the others are mapped by the sub-mode, and keep the device values of the
// boundary point they land on when its inks pass the total-ink test.
#include <cmath>
#include <memory>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/mappedtables/hue_boundary_tables.h"
#include "kro311/gamut/mappedtables/in_place_mapping_walk.h"
#include "kro311/gamut/mappedtables/mapped_tables.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

namespace {

// Nodes within this of the black or white L* are black or paper white.
constexpr float kNeutralBand = 0.1f;
// A first extra channel above this carries device values.
constexpr float kNoMethod0DeviceValues = -0.1f;
// Below the black the gamut is a few units wide and its contours hold few points: a dark node
// takes the nearest printable colour of any hue (degrees either side), unless it holds its hue.
constexpr float kAnyHue = 180.0f;
// A dark node holds its hue within this (degrees) where a printable colour that near its hue
// lies nearer than the black point. The nearest of any hue turns a dark saturated colour
// towards the press's nearest primary (sRGB's dark red, hue 20, to hue 6-14), and a ramp from
// black then pulls an ink down and back up as it rises through the black's lightness (yellow
// 62 % at black, 36 % below the black, 99 % at red on FOGRA39L). The sub-modes' own tolerance
// (5 degrees) still let the dark red turn: TR006's ramp from black to red reversed yellow by 76 %
// at 5 degrees, 65 % at 2.5.
constexpr float kDarkHueTolerance = 2.5f;
// Nodes nearer the neutral than this chroma keep the nearest of any hue: their hue says little,
// and the cells about the neutral mix nodes of every hue (held there, TR006's dark blues at
// L* 9 printed back as asked 1 C* less far out, where its gamut tag still read them printable).
constexpr float kDarkHueFromChroma = 6.0f;
// The blues keep the nearest of any hue: sRGB's blue turns in hue as it lightens, and holding
// each dark node's hue reversed the ramps from black to blue more, not less (FOGRA30L's magenta
// 67 to 69 %).
constexpr float kDarkBluesFrom = 250.0f, kDarkBluesTo = 330.0f; // CIELAB hue, degrees
// Switches given as floats are on at or above this.
constexpr float kMethod0SwitchOn = 0.5f;

// Sub-modes 2 and 4 take the method-2 block with the compression floor of entry 2, the six
// remapping hues as they stand and the nearest-point search.
LightnessMethodSettings SubModeSettings(SeparationParameterView parameters, kroobject* model) {
    LightnessMethodSettings s =
        ReadLightnessMethodSettings(parameters, separation_entry::kMethod2Block, model);
    ReadMethod2Additions(parameters, &s);
    s.chromaFloor = parameters[separation_entry::kChromaFloor];
    s.remapHues = parameters[separation_entry::kMethod2Block + separation_entry::kBlockRemapOn] >=
                  kMethod0SwitchOn;
    s.remapCount = kHueAnchors;
    for (int32_t k = 0; k < kHueAnchors; ++k) {
        s.remapSource[k] =
            parameters[separation_entry::kMethod2Block + separation_entry::kBlockHueOffsets + k];
        s.remapDestination[k] = parameters[separation_entry::kPrimaryHues + k];
    }
    s.knee = 1.0f;
    s.range = 0.0f;
    s.reduceBlack = false;
    return s;
}

// Whether a node below the black holds its hue: one with a hue to hold, and not a blue.
bool HoldsHueBelowTheBlack(const float* lab) {
    const float hue = HueAngleDegrees(lab[1], lab[2]);
    return std::hypot(lab[1], lab[2]) >= kDarkHueFromChroma &&
           !(hue >= kDarkBluesFrom && hue < kDarkBluesTo);
}

// A node below the black onto the nearest printable colour near its hue, or of any hue; false
// where none lies nearer than the black point (the node is black).
bool MapBelowTheBlack(const Method0Run& run, float* lab, float* extras) {
    const float toBlack = std::hypot(lab[0] - run.black, std::hypot(lab[1], lab[2]));
    if (HoldsHueBelowTheBlack(lab) && SearchAllSlicesNearHue(run.boundary, lab, kDarkHueTolerance,
                                                             extras, toBlack, run.sliceReaches))
        return true;
    return SearchAllSlicesNearHue(run.boundary, lab, kAnyHue, extras, toBlack, run.sliceReaches);
}

[[noreturn]] void RefuseMethod0(LibraryContext* context) {
    RaiseError(kKroErrorBadArgument, context);
}

// One node's mapping; answers its distance.
float MapNode(const Method0Run& run, const Method0ColorMapper& mapper, int64_t node, bool centre) {
    const MappedGrid& grid = run.grid;
    const float given[3] = {grid.At(0, node), grid.At(1, node), grid.At(2, node)};
    float lab[3] = {given[0], std::floor(given[1] + 0.5f), std::floor(given[2] + 0.5f)};
    const float a0 = lab[1], b0 = lab[2];
    float extras[kMappingExtras] = {-1.0f, 0.0f, 0.0f, 0.0f};
    ColorMapping mapping = ColorMapping::kMoved;
    const bool top = run.white - lab[0] < kNeutralBand;
    const bool dark = lab[0] - run.black < kNeutralBand;
    const bool neutral = lab[1] == 0.0f && lab[2] == 0.0f;
    // The paper and the black point are the printable colours of the top plane and of the
    // planes at and below the black: a node there takes a colour near its hue only where that
    // colour lies nearer than the paper or the black point, and is paper or black otherwise.
    // (A neutral node, and one of the cell around the neutral on the top plane, has no hue to
    // search by.) Below the black, colours with chroma still print: a colour ink over full
    // black lies darker than the darkest neutral.
    bool paper = top && (centre || neutral);
    bool black = dark && !top && neutral;
    if (top && !paper)
        paper = !SearchAllSlicesNearHue(run.boundary, lab, run.hueTolerance, extras,
                                        std::hypot(lab[1], lab[2]), run.sliceReaches);
    if (dark && !top && !black) black = !MapBelowTheBlack(run, lab, extras);
    if (black || paper) {
        lab[1] = lab[2] = 0.0f;
    } else if (!top && !dark) {
        mapping = mapper(lab, extras);
    }
    if (extras[0] > kNoMethod0DeviceValues) {
        if (InkCountTakesDeviceValues(run.inkCount) && AcceptsTotalInk(extras, run.inks)) {
            float values[4] = {grid.At(0, node), grid.At(1, node), grid.At(2, node),
                               grid.At(3, node)};
            EncodeDeviceValues(extras, run.inkCount, values);
            for (int32_t v = 0; v < 4; ++v)
                grid.At(v, node) = values[v];
        } else {
            extras[0] = -1.0f;
        }
    }
    if (extras[0] < 0.0f) {
        const bool left = mapping == ColorMapping::kLeft && run.subMode <= kMethod2Mapping;
        // A node left inside the gamut keeps its colour as it came, unrounded.
        if (left) {
            lab[1] = given[1];
            lab[2] = given[2];
        }
        for (int32_t v = 0; v < 3; ++v)
            grid.At(v, node) = lab[v];
        if (left) return 0.0f;
    }
    return std::hypot(lab[1] - a0, lab[2] - b0);
}

// The nodes of one chroma axis on either side of 0 (one node where a node lies at 0).
struct NeutralNodes {
    int32_t below = 0, above = 0;
    bool Holds(int32_t index) const { return index == below || index == above; }
};

// The top plane's nodes that print as paper: those of the grid cell holding a* = b* = 0. On an
// evenly spaced odd axis that is the centre node; on axes laid out by the gamut the centre
// index is not at 0, and a paper colour between nodes would interpolate ink from a neighbour
// mapped by hue.
struct NeutralCell {
    NeutralNodes a, b;
};

NeutralNodes NeutralNodesOf(const MappedGrid& grid, int32_t axis) {
    const int32_t count = grid.counts[axis];
    const auto valueAt = [&](int32_t index) {
        return axis == 1 ? grid.At(1, grid.NodeOf(0, index, 0))
                         : grid.At(2, grid.NodeOf(0, 0, index));
    };
    NeutralNodes n{count / 2, count / 2};
    // Axes that hold no 0, or whose values are not in order, keep the centre index.
    for (int32_t i = 1; i < count; ++i)
        if (!(valueAt(i) > valueAt(i - 1))) return n;
    if (count < 2 || !(valueAt(0) <= 0.0f) || !(valueAt(count - 1) >= 0.0f)) return n;
    int32_t above = 0;
    while (valueAt(above) < 0.0f)
        ++above;
    n.above = above;
    n.below = valueAt(above) == 0.0f ? above : above - 1;
    return n;
}

NeutralCell NeutralCellOf(const MappedGrid& grid) {
    return {NeutralNodesOf(grid, 1), NeutralNodesOf(grid, 2)};
}

} // namespace

void MapMethod0Nodes(const Method0Run& run, const Method0ColorMapper& mapper) {
    const MappedGrid& grid = run.grid;
    const int32_t nL = grid.counts[0], na = grid.counts[1], nb = grid.counts[2];
    // Read before any node is mapped: the mapping writes the nodes in place.
    const NeutralCell neutral = NeutralCellOf(grid);
    ProgressPhase phase{};
    BeginProgress(&phase, nb, run.context);
    for (int32_t ib = 0; ib < nb; ++ib) {
        StepProgress(run.context);
        for (int32_t ia = 0; ia < na; ++ia)
            for (int32_t iL = 0; iL < nL; ++iL) {
                const int64_t node = grid.NodeOf(iL, ia, ib);
                const bool centre = neutral.a.Holds(ia) && neutral.b.Holds(ib);
                grid.At(kMappedDistance, node) = CappedDistance(MapNode(run, mapper, node, centre));
            }
    }
    EndProgress(&phase, run.context);
}

void BuildMappedTableMethod0(kroobject* owner, kroobject* model, kroobject* boundary,
                             kroobject* grid, SeparationParameterView parameters) {
    if (owner == nullptr) RaiseError(kKroErrorBadArgument, nullptr);
    LibraryContext* context = owner->context;
    if (model == nullptr || model->typeId != kDeviceModelTypeId || boundary == nullptr ||
        boundary->typeId != kGamutBoundaryTypeId || grid == nullptr ||
        grid->typeId != kTable4dTypeId)
        RefuseMethod0(context);
    const ScopedObjectLock modelLock(model), boundaryLock(boundary), gridLock(grid);
    Method0Run run{};
    run.owner = owner;
    run.model = model;
    run.boundary = boundary;
    run.grid = MappedGridOfTable4d(grid, context);
    // The top plane and the black are planes of their own.
    if (run.grid.counts[0] < 2) RefuseMethod0(context);
    run.parameters = parameters;
    run.context = context;
    run.subMode = parameters.Code(separation_entry::kLabMappingVariant);
    run.inkCount = parameters.Code(separation_entry::kInkCount);
    run.black = parameters[separation_entry::kBlackPointL];
    run.white = parameters[separation_entry::kWhitePointL];
    // Sub-modes 2 and 3 rescale L* by the printer's lightness span; 2 and 4 narrow the dark
    // colours' hue tolerance by it.
    if (run.subMode == kMethod2Mapping || run.subMode == kTwoStageMapping ||
        run.subMode == kDarkLightnessThenNearest)
        RequirePrinterLightnessRange(parameters, context);
    // Sub-modes 2 and 3 map lightness by method 2's block, 3 first by the hue tables' block.
    if (run.subMode == kMethod2Mapping || run.subMode == kTwoStageMapping)
        RequireMidToneKnee(parameters, separation_entry::kMethod2Block, context);
    if (run.subMode == kTwoStageMapping)
        RequireMidToneKnee(parameters, separation_entry::kMethod3Block, context);
    run.inks = TotalInkTestOf(parameters);
    run.lightnessRange =
        parameters[separation_entry::kMethod2Block + separation_entry::kBlockLightnessRange];
    run.hueTolerance =
        parameters[separation_entry::kMethod2Block + separation_entry::kBlockHueTolerance];
    run.method2 = SubModeSettings(parameters, model);
    run.nearestClip = run.subMode == kOntoSliceContour &&
                      parameters[separation_entry::kNearestClip] >= kMethod0SwitchOn;
    const std::vector<SliceReach> reaches = SliceReaches(boundary);
    run.sliceReaches = reaches;
    if (run.subMode == kTwoStageMapping) {
        MapMethod0ByHueTables(run);
        return;
    }
    MapMethod0Nodes(run, [&run](float* lab, float* extras) {
        return MapNodeBySubMode(run, run.subMode, lab, extras);
    });
}

} // namespace kro

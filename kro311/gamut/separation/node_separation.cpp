// The node builders share one walk over the grid; each kind of node has its solver.
#include "kro311/gamut/separation/node_separation.h"

#include <algorithm>
#include <vector>

#include "kro311/core/runtime/progress.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/inversion/device_values.h"
#include "kro311/cubes/devicemodels/inversion/tetrahedra_inversion.h"
#include "kro311/gamut/separation/black_generation.h"
#include "kro311/gamut/separation/lean_black_point.h"
#include "kro311/gamut/separation/separation_table.h"

namespace kro {

namespace {

// The node builders' desaturation step and the lightness a neutral target rises by.
constexpr float kNodeChromaStep = 0.25f;
constexpr float kNodeLightnessRise = 0.125f;
// Black lowered by this at each result that placed black but reproduced nothing.
constexpr float kBlackStep = 0.01f;
// Keep at most one distinct solution: the one of least sum.
constexpr float kOneSolution = 1.0f;

// Cmy and CmyNoBlack solve three inks the same way and differ only in the fourth table value,
// which Cmy never touches and CmyNoBlack sets to 0.
enum class NodeKind { Cmyk, Cmy, CmyNoBlack, Rgb };

struct NodeLayout {
    int32_t values;   // values written
    float white;      // the white node's values (percent)
    bool fourthValue; // a solved node gets 0 in value 3
    bool yellowPass;
};

// White is no ink for the CMY kinds and full drive for RGB, hence 0 against 100 percent. RGB has
// no yellow, so it alone skips the yellow pass.
NodeLayout LayoutOf(NodeKind kind) {
    switch (kind) {
    case NodeKind::Cmyk:
        return {4, 0.0f, false, true};
    case NodeKind::Cmy:
        return {3, 0.0f, false, true};
    case NodeKind::CmyNoBlack:
        return {3, 0.0f, true, true};
    case NodeKind::Rgb:
        return {3, 100.0f, false, false};
    }
    // Each enumerator returns above; this line only gives the function a result for a value
    // outside the enumeration.
    return {3, 0.0f, false, false};
}

// One builder's state: the table, the parameters, the black generation and the solvers' lists.
struct NodeWork {
    NodeKind kind;
    NodeLayout layout;
    kroobject* model;
    SeparationTable table;
    SeparationRange range;
    // Set only for CMYK; the three-channel solvers never read the black settings or the curve.
    BlackSettings black{};
    bool useCurve = false;
    BlackCurve curve{};
    // A member so that its storage is reused from node to node; SolveThree clears it before each
    // search.
    std::vector<AxisPoint> solutions;

    // Without black, value 3 is 0 at both ends as on every solved node: the four-channel table
    // must not keep whatever its fourth value held before.
    void White(int64_t n) const {
        for (int32_t v = 0; v < layout.values; ++v)
            table.At(v, n) = layout.white;
        if (layout.fourthValue) table.At(3, n) = 0.0f;
    }
    // The black point is kept as fractions and the table holds percent, so 0.95 is written as 95.
    void BlackPoint(int64_t n) const {
        for (int32_t v = 0; v < layout.values; ++v)
            table.At(v, n) = 100.0f * range.blackPoint[v];
        if (layout.fourthValue) table.At(3, n) = 0.0f;
    }

    // The distinct solution of least sum, as device values; false when there is none.
    bool SolveThree(const float* lab, float* out) {
        solutions.clear();
        if (CollectDistinctSolutions(model, lab, &solutions, kOneSolution) == 0 ||
            solutions.empty())
            return false;
        AxisCoordinatesToDeviceValues(*DeviceModelOf(model), solutions[0].data(), out);
        return true;
    }

    // The black fraction is taken once, from the node's own target, and is not recomputed when
    // that target moves. Each failed attempt lowers either the black or the target, never both,
    // and a lowered black stays lowered for the attempts that follow.
    void SeparateCmyk(int64_t n, float* lab) {
        float fraction =
            useCurve ? BlackFromCurve(curve, range.blackLightness, range.whiteLightness, lab[0])
                     : BlackTarget(black, range.blackLightness, range.whiteLightness, lab);
        for (int32_t attempt = 0; attempt < kNodeAttemptsMax; ++attempt) {
            // Tested on each attempt because desaturating can raise the lightness into the white
            // margin; leaving the loop here and running out of attempts both end in White.
            if (lab[0] >= range.whiteLightness - kEndLightnessMargin) break;
            float out[4] = {};
            const int32_t result = SolveCmykTarget(model, range, fraction, lab, out);
            if (result == kAllDeviceValues) {
                StorePercent(table, n, out, 4);
                return;
            }
            // Black is given up before colour. A fraction of 0.025 is retried at 0.015, 0.005 and
            // then 0, the last step being clamped so that it cannot go negative. Once it is 0 the
            // same result falls through and moves the target instead.
            if (result == kBlackOnly && fraction > 0.0f) {
                fraction = fraction > kBlackStep ? fraction - kBlackStep : 0.0f;
                continue;
            }
            DesaturateTarget(lab, kNodeChromaStep, kNodeLightnessRise);
        }
        White(n);
    }

    // With no black to trade, a target without a solution can only be moved, so each failure
    // desaturates it.
    void SeparateThree(int64_t n, float* lab) {
        for (int32_t attempt = 0; attempt < kNodeAttemptsMax; ++attempt) {
            if (lab[0] >= range.whiteLightness - kEndLightnessMargin) break;
            float out[4] = {};
            if (SolveThree(lab, out)) {
                StorePercent(table, n, out, 3);
                if (layout.fourthValue) table.At(3, n) = 0.0f;
                return;
            }
            DesaturateTarget(lab, kNodeChromaStep, kNodeLightnessRise);
        }
        White(n);
    }

    // Works in place: the node's L*, a*, b* are replaced by device values, so a node must be
    // visited just once. It reads no other node, so the result does not depend on the grid order.
    void Separate(int64_t n) {
        const float lightness = table.At(0, n);
        // Such a first value is not taken as a lightness: it only loses its offset and the other
        // values stay. The test must come first, since every later branch overwrites the node.
        if (lightness >= kDoneThreshold) {
            table.At(0, n) = lightness - kDoneOffset;
            return;
        }
        if (lightness <= range.blackLightness + kEndLightnessMargin) {
            BlackPoint(n);
            return;
        }
        if (lightness >= range.whiteLightness - kEndLightnessMargin) {
            White(n);
            return;
        }
        // A copy, because the solvers move the target while they retry and the table must keep its
        // values until a result is stored.
        float lab[3] = {lightness, table.At(1, n), table.At(2, n)};
        if (kind == NodeKind::Cmyk)
            SeparateCmyk(n, lab);
        else
            SeparateThree(n, lab);
    }
};

void SeparateByNodes(NodeKind kind, ColorTagData* tag, kroobject* model, kroobject* table,
                     SeparationParameterView parameters, int32_t selector) {
    // The model is tested again inside the call because it may itself be the null argument, and
    // then there is no context to report through.
    if (tag == nullptr || tag->owner == nullptr || model == nullptr)
        RaiseError(kKroErrorBadArgument, model != nullptr ? model->context : nullptr);
    LibraryContext* context = tag->owner->context;
    RunSeparationFrame(context, [&] {
        const NodeLayout layout = LayoutOf(kind);
        // CmyNoBlack asks for four values although it solves three, because it also writes the
        // fourth.
        const int32_t count = kind == NodeKind::Cmy || kind == NodeKind::Rgb ? 3 : 4;
        if (model->typeId != kDeviceModelTypeId || model->lockedData == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        NodeWork work{kind,
                      layout,
                      model,
                      SeparationTableOf(table, count, context),
                      kind == NodeKind::Cmyk ? CmykSeparationRangeOf(parameters, model, context)
                                             : SeparationRangeOf(parameters, context),
                      {},
                      false,
                      {},
                      {}};
        // Only CMYK reads the selector, so the three-channel entry points pass 0. The curve is
        // built once here, before the walk, and only when the settings choose it.
        if (kind == NodeKind::Cmyk) {
            work.black = BlackSettingsOf(parameters, selector, context);
            if (work.black.curve) {
                work.useCurve = true;
                BuildBlackCurve(tag, model, parameters, work.black.curveIndex, work.curve.data());
            }
        }
        const SeparationTable& nodes = work.table;
        ProgressPhase phase;
        BeginProgress(&phase, nodes.sides[2], context);
        for (int32_t k = 0; k < nodes.sides[2]; ++k) {
            StepProgress(context);
            for (int32_t j = 0; j < nodes.sides[1]; ++j)
                for (int32_t i = 0; i < nodes.sides[0]; ++i)
                    work.Separate(nodes.Node(i, j, k));
        }
        // Runs after the whole grid is separated, so it finds device values and no remaining
        // targets.
        if (layout.yellowPass) RunYellowPass(tag, model, nodes, parameters, kind == NodeKind::Cmyk);
        EndProgress(&phase, context);
    });
}

} // namespace

void SeparateTableByNodesCmyk(ColorTagData* tag, kroobject* model, kroobject* table,
                              SeparationParameterView parameters, int32_t selector) {
    SeparateByNodes(NodeKind::Cmyk, tag, model, table, parameters, selector);
}
void SeparateTableByNodesCmy(ColorTagData* tag, kroobject* model, kroobject* table,
                             SeparationParameterView parameters) {
    SeparateByNodes(NodeKind::Cmy, tag, model, table, parameters, 0);
}
void SeparateTableByNodesCmyNoBlack(ColorTagData* tag, kroobject* model, kroobject* table,
                                    SeparationParameterView parameters) {
    SeparateByNodes(NodeKind::CmyNoBlack, tag, model, table, parameters, 0);
}
void SeparateTableByNodesRgb(ColorTagData* tag, kroobject* model, kroobject* table,
                             SeparationParameterView parameters) {
    SeparateByNodes(NodeKind::Rgb, tag, model, table, parameters, 0);
}

} // namespace kro

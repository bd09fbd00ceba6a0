// The penalty separation of the polynom path and its black callbacks.
#include "kro311/profilegen/printer/polynom/penalty_separation.h"

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/gamut/separation/penalty_drivers.h"
#include "kro311/gamut/separation/penalty_problem.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profilegen/separation/separation_settings.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

namespace {

// What a black option sets up: the callback, and the black modifier the separated tag carries.
struct BlackOption {
    uint32_t option;
    PenaltyModelCallback callback;
    uint32_t modifier;
};
constexpr BlackOption kBlackOptions[] = {
    {kPenaltyDefaultBlack, SolveBlackForLightness, black_modifier::kDefaultBlack},
    {kPenaltyNoBlack, EvaluateWithoutBlack, black_modifier::kNoBlack},
};

const BlackOption* FindBlackOption(uint32_t option) {
    for (const BlackOption& row : kBlackOptions)
        if (row.option == option) return &row;
    return nullptr;
}

// The first output of the forward table at the three inks and black (index values), over axes
// prepared once for all the points a solve reads.
float LightnessAt(kroobject* table, const GridAxes& axes, const double* inks, float black) {
    const double point[4] = {float(inks[0]), float(inks[1]), float(inks[2]), black};
    double out[kTable4dMaxOutputs] = {};
    EvaluateTable4dPointOver(table, axes, point, out);
    return float(out[0]);
}

void SeparateGrid(ColorTagData* d, const BlackOption& option, kroobject* problem) {
    kroobject* model = &d->signal2Pcs.grid;
    kroobject* grid = &d->pcs2Signal.grid;
    ScopedObjectLock modelLock(model);
    ScopedObjectLock gridLock(grid);
    // The search builds its own limits from the model's grid: no ink-sum argument.
    SetupPenaltySeparation(model, problem, option.callback, nullptr, kPenaltyTwoStage, 0.0);
    if (d->tagInfo != nullptr) d->tagInfo->modifierCodes[kModifierCode] = option.modifier;
    SeparateRowsByPenalty(model, grid, problem);
    Table4dDataOf(grid)->info.modifierCodes[kModifierCode] =
        d->tagInfo != nullptr ? d->tagInfo->modifierCodes[kModifierCode] : option.modifier;
}

} // namespace

void SeparateByPenaltyMethod(ColorTagData* d) {
    LibraryContext* context = d->owner->context;
    SetContextErrorCode(context, 0);
    const BlackOption* option = FindBlackOption(ReadPrinterTargetCodes(d).blackOption);
    // Without a callback the search would run on a problem nobody set up.
    if (option == nullptr) RaiseError(kKroErrorBadArgument, context);
    kroobject problem{};
    RunWithCleanup(
        context, [&] { SeparateGrid(d, *option, &problem); },
        [&] { ReleaseObject(&problem, context); });
    ReleaseObject(&problem, context);
}

void SolveBlackForLightness(const double* target, double* response, const double* inks,
                            double* black, kroobject* table) {
    const float goal = float(target[0]);
    const float bound = float(*black);
    // A negative black is the darker neighbour's lower bound, in percent like any black.
    float lo = bound >= 0.0f ? 0.0f : -bound * kBlackPercentToIndex;
    float hi = bound >= 0.0f ? bound * kBlackPercentToIndex : kForwardIndexTop;
    float mid = lo;
    float lightness = 0.0f;
    const GridAxes axes = Table4dGridAxes(table);
    for (int32_t k = 0; k < kBlackHalvings; ++k) {
        mid = (lo + hi) / 2.0f;
        lightness = LightnessAt(table, axes, inks, mid);
        if (lightness <= goal)
            hi = mid; // dark enough: less black
        else
            lo = mid;
    }
    *black = mid / kBlackPercentToIndex;
    response[0] = lightness;
}

void EvaluateWithoutBlack(const double*, double* response, const double* inks, double* black,
                          kroobject* table) {
    *black = 0.0;
    response[0] = LightnessAt(table, Table4dGridAxes(table), inks, 0.0f);
}

} // namespace kro

// The table builder of a printer tag by its model, and the polynom path's order of steps.
#include "kro311/profilegen/printer/printer_table_builder.h"

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/profilegen/printer/modelled/output_tables.h"
#include "kro311/profilegen/printer/polynom/penalty_separation.h"
#include "kro311/profilegen/printer/printer_work_table.h"

namespace kro {

namespace {

// The path below is seven pieces of work: six StepProgress calls fall between them and EndProgress
// closes the last. A stage added there needs a step of its own and this count raised.
constexpr int32_t kPolynomPathSteps = 7;

// A raise inside drops every progress phase and comes back with its code.
template <class Work> void InBuilderFrame(LibraryContext* context, Work&& work) {
    RunWithCleanup(
        context,
        [&] {
            // Cleared first, so that a code seen after the work comes from the work and not from
            // an earlier call.
            SetContextErrorCode(context, 0);
            work();
        },
        [&] { context->progressStack = nullptr; });
}

// Shares no model with BuildsPolynomTables. HasPrinterTableBuilder and ChoosePrinterTableBuilder
// both decide through this pair, so a model added to one of the two predicates is reported and
// dispatched alike.
bool BuildsOutputProfileTables(uint32_t model) {
    return model == kUnspecifiedModel || model == kNeugebauerModel || model == kLinearModel;
}

bool BuildsPolynomTables(uint32_t model) {
    return model == kNoModel || model == kPolynomModel;
}

} // namespace

bool HasPrinterTableBuilder(ColorTagData* d) {
    const uint32_t model = ReadPrinterTargetCodes(d).model;
    return BuildsOutputProfileTables(model) || BuildsPolynomTables(model);
}

void ChoosePrinterTableBuilder(ColorTagData* d) {
    LibraryContext* context = d->owner->context;
    InBuilderFrame(context, [&] {
        const uint32_t model = ReadPrinterTargetCodes(d).model;
        if (BuildsOutputProfileTables(model))
            GenerateOutputProfileTables(d);
        else if (BuildsPolynomTables(model))
            BuildPolynomPrinterTables(d);
    });
}

void BuildPolynomPrinterTables(ColorTagData* d) {
    LibraryContext* context = d->owner->context;
    InBuilderFrame(context, [&] {
        const PrinterTargetCodes codes = ReadPrinterTargetCodes(d);
        // Leaves before BeginProgress, so no phase stays open for a model this path does not
        // build.
        if (codes.model != kNoModel && codes.model != kPolynomModel) return;
        ProgressPhase phase;
        BeginProgress(&phase, kPolynomPathSteps, context);
        // Set for both directions before the first builder runs, since the whole path works in
        // Luv.
        d->pcs2Signal.space = d->signal2Pcs.space = color_space::kLuv;
        if (codes.model == kNoModel)
            BuildGridTableFromMeasurements(d);
        else
            BuildPolynomModel(d);
        StepProgress(context);
        // Has to follow the model step, whose forwardModel it samples, and precede the black and
        // white reading, which goes through this table.
        BuildPolynomForwardTable(d, &d->forwardModel, &d->signal2Pcs.grid);
        StepProgress(context);
        // Both are L values. The test below is written as a negation so that a NaN is refused as
        // well as equal or reversed values: 20 and 20 raises, 20 and 95 goes on.
        float black = 0, white = 0;
        GetForwardTableBlackWhite(d, &black, &white);
        // The lightness tables divide by the range between the two.
        if (!(black < white)) RaiseError(kKroErrorBadArgument, context);
        StepProgress(context);
        BuildPolynomSeparationGrid(d, codes.quality, black, white);
        StepProgress(context);
        // The penalty separation comes after the grid step and before the lightness Cubes; other
        // methods keep the grid as built, and the step is counted either way.
        if (codes.method == kPenaltyMethod) SeparateByPenaltyMethod(d);
        StepProgress(context);
        BuildLightnessCubes(d, black, white);
        StepProgress(context);
        BuildReverseLightnessCubes(d, black, white);
        EndProgress(&phase, context);
    });
}

} // namespace kro

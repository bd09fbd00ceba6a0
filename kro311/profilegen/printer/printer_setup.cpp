// The printer device setup: the tables by device space (HexaChrome or the table builders),
// the ink names and the curve banks.
#include "kro311/profilegen/printer/printer_setup.h"

#include <ctime>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profilegen/printer/curve_banks.h"
#include "kro311/profilegen/printer/ink_names.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/printer_table_builder.h"
#include "kro311/profilegen/printer/printer_tag_attributes.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

namespace {

constexpr int32_t kTableGenerationSteps = 4;

// The first measurement table's UseCodes[0] (0 without a table), and writes of its words.
uint32_t FirstTableUseCode(ColorTagData* d) {
    kroobject* table = &d->measurements[0];
    if (table->typeId != kTableTypeId) return 0;
    ScopedObjectLock lock(table);
    return TableDataOf(table)->info.useCodes[0];
}

template <class F> void EditFirstTableInfo(ColorTagData* d, F&& edit) {
    ScopedObjectLock lock(&d->measurements[0]);
    edit(TableDataOf(&d->measurements[0])->info);
}

void GeneratePrinterTables(kroobject* tag) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    ProgressPhase phase;
    BeginProgress(&phase, kTableGenerationSteps, context);
    if (d->signalSpace == color_space::kHexaChrome) {
        BuildPenaltySeparationTables(tag);
    } else {
        // No builder, no tables: the tag stays asking for them rather than passing for built
        // with nothing to convert through (a target list without its codes).
        if (!HasPrinterTableBuilder(d))
            RaiseError(kKroErrorNotSuitable, context, Refusal::kPrinterModelUnknown);
        ChoosePrinterTableBuilder(d);
    }
    EditFirstTableInfo(d, [](ColorInfo& info) { info.dateCode = ToDateCode(std::time(nullptr)); });
    StepProgress(context);
    SetUpColorTagModel(tag);
    EditFirstTableInfo(d, [](ColorInfo& info) { info.useCodes[0] = 0; });
    EndProgress(&phase, context);
}

} // namespace

void RebuildPrinterSetup(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    const bool generate = FirstTableUseCode(d) == kTablesToGenerate;
    // A build that stops part way (a cancel, a failure) leaves tables no caller can use: the
    // table keeps asking for them until a whole build clears it.
    RunWithCleanup(
        tag->context,
        [&] {
            NameInks(tag);
            if (generate) GeneratePrinterTables(tag);
            EnsurePrinterCurveBanks(tag);
            CharacterizePrinterGamut(tag);
            InstallPrinterTagSlots(tag);
        },
        [&] {
            if (generate && d->measurements[0].typeId == kTableTypeId)
                EditFirstTableInfo(d,
                                   [](ColorInfo& info) { info.useCodes[0] = kTablesToGenerate; });
        });
}

} // namespace kro

// The working copy of the separation parameters and the parameter-set selection.
#include "kro311/profilegen/printer/separation_parameters.h"

#include <cmath>
#include <cstdint>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

namespace {

// The ModifierCodes codes the selection writes.
constexpr int kParameterSetCode = 0;
constexpr int kMaxBlackCode = 2;
constexpr int kMaxTotalInkCode = 3;
constexpr int kSelectionSpareCode = 4;
// The UseCodes codes of the forward model and the method.
constexpr int kModelUseCode = 2;
constexpr int kMethodUseCode = 3;
constexpr uint32_t kBuildParametersInfoCode = 7;

// Channel 0 of the ParameterModel entry of a locked parameter list; null when it has none that
// holds every parameter as a float.
float* ParameterModelChannel(kroobject* list) {
    // The type is tested before the data is read as a VarListData. The pointer returned lies
    // inside the list and holds only while the list stays locked.
    if (list->typeId != kVarListClassId || list->lockedData == nullptr) return nullptr;
    VarListData* data = VarListDataOf(list);
    const int32_t entry = FindVarListEntry(*data, color_space::kParameterModel);
    if (entry < 0) return nullptr;
    const ArrayDescriptor& arrays = data->arrays[entry];
    // The stride must be 1 because callers index the channel directly by row number.
    if (arrays.sampleType != 0 || arrays.channels < 1 || arrays.stride != 1 ||
        arrays.samples < kSeparationParameterRows || arrays.channelPointers == nullptr)
        return nullptr;
    return static_cast<float*>(arrays.channelPointers[0]);
}

// Rounds to the nearest whole percent. The float 0.29 times 100 is slightly below 29, so plain
// truncation would give 28, while adding 0.5 first gives 29. The fraction must not be negative,
// since C++ leaves the cast of a negative result undefined.
uint32_t PercentCode(float fraction) {
    return static_cast<uint32_t>(std::floor(0.5 + 100.0 * double(fraction)));
}

// Parameter values other than 0 and 1 leave the list's code as it was. The caller must hold the
// list's lock, or nothing is written.
void WriteModelAndMethod(kroobject* list, const float* parameters) {
    if (list->typeId != kVarListClassId || list->lockedData == nullptr) return;
    uint32_t* use = VarListDataOf(list)->info.useCodes;
    const int32_t model = TruncatedParameter(parameters[separation_entry::kForwardModelKind]);
    if (model == 0) use[kModelUseCode] = kNeugebauerModel;
    if (model == 1) use[kModelUseCode] = kLinearModel;
    const int32_t method = TruncatedParameter(parameters[separation_entry::kSeparationMethod]);
    if (method == 0) use[kMethodUseCode] = kUnspecifiedMethod;
    if (method == 1) use[kMethodUseCode] = kAnalyticalMethod;
}

// ParameterCustom and Coverage: the black modifier and the two limits from the entries.
void WriteLimitCodes(uint32_t* codes, const float* parameters) {
    // A modifier outside 0 to 2 keeps the present set code; the two limits are written in every
    // case.
    switch (TruncatedParameter(parameters[separation_entry::kBlackModifier])) {
    case 0:
        codes[kParameterSetCode] = 0;
        break;
    case 1:
        codes[kParameterSetCode] = kDefaultBlackModifier;
        break;
    case 2:
        codes[kParameterSetCode] = kCoverageSet;
        break;
    default:
        break;
    }
    codes[kMaxBlackCode] = PercentCode(parameters[separation_entry::kMaxBlack]);
    codes[kMaxTotalInkCode] = PercentCode(parameters[separation_entry::kMaxTotalInk]);
    codes[kSelectionSpareCode] = 0;
}

} // namespace

// Copies the list's parameters row by row into a table of the tag's own, so later changes to the
// working copy do not reach the list. The source is checked before the old copy is released, so a
// list without usable parameters leaves that copy in place.
float* CreateParameterTable(ColorTagData* d) {
    kroobject* tag = d->owner;
    LibraryContext* context = tag->context;
    ScopedObjectLock listLock(&d->parameterList);
    const float* source = ParameterModelChannel(&d->parameterList);
    if (source == nullptr) RaiseError(kKroErrorBadArgument, context);
    // A create fills the handle as if it were empty: the last run's copy is released first, or
    // every run after the first would lose it.
    ReleaseObject(&d->buildParameters, context);
    // The leading 9 matches the nine arguments after it and has to change if a key is added. The
    // table has no stimulus side, just one response column with a row per parameter.
    CreateObjectKeys(9, tag, kTableTypeId, &d->buildParameters, kTableStimulusDimensionKey, 0,
                     kTableResponseDimensionKey, 1, kTableArraylengthKey, kSeparationParameterRows);
    TableData* table = TableDataOf(&d->buildParameters);
    if (table == nullptr || table->responseArrays[0] == nullptr)
        RaiseError(kKroErrorNoDataBlock, context);
    float* parameters = table->responseArrays[0];
    for (int32_t i = 0; i < kSeparationParameterRows; ++i)
        parameters[i] = source[i];
    table->info.infoCode = kBuildParametersInfoCode;
    return parameters;
}

void SelectSeparationParameterSet(ColorTagData* d, float* parameters) {
    ScopedObjectLock listLock(&d->parameterList);
    WriteModelAndMethod(&d->parameterList, parameters);
    uint32_t* codes = d->tagInfo != nullptr ? d->tagInfo->modifierCodes : nullptr;
    // Kept in a local because WriteLimitCodes overwrites this code, and the later test for
    // kParameterCustomSet needs the value from before.
    const uint32_t set = codes != nullptr ? codes[kParameterSetCode] : 0;
    if (set == kParameterDefaultSet) {
        codes[kParameterSetCode] = 0;
        codes[kMaxBlackCode] = kDefaultMaxBlackPercent;
        codes[kMaxTotalInkCode] = kDefaultMaxTotalInkPercent;
        codes[kSelectionSpareCode] = 0;
        // Rows without a default keep what CreateParameterTable copied from the list.
        SetDefaultSeparationParameters(&d->forwardModel, parameters);
    } else if (set == kParameterCustomSet || set == kCoverageSet) {
        WriteLimitCodes(codes, parameters);
        if (set == kParameterCustomSet)
            ApplyCustomSeparationParameters(&d->forwardModel, parameters);
    }
    // The list and the working copy are separate storage, so the mark is set in both; the list's
    // is skipped when it has no usable entry.
    if (float* stored = ParameterModelChannel(&d->parameterList))
        stored[separation_entry::kTablesBuilt] = 1.0f;
    parameters[separation_entry::kTablesBuilt] = 1.0f;
}

void ApplyCustomSeparationParameters(kroobject*, float*) {}

GridLevelSet ReadGridLevelSet(const float* p, int32_t channels, LibraryContext* context) {
    namespace e = separation_entry;
    GridLevelSet grid;
    if (channels < 0 || channels > 4)
        RaiseError(kKroErrorBadArgument, context, Refusal::kGridLevelsChannelCount);
    grid.channels = channels;
    // Summed in 64 bits so that huge counts cannot wrap to a small total and pass the limit below.
    int64_t total = 0;
    for (int32_t c = 0; c < channels; ++c) {
        const int32_t count = TruncatedParameter(p[e::kGridLevelCounts + c]);
        if (count < 2) RaiseError(kKroErrorBadArgument, context, Refusal::kGridLevelsTooFew);
        grid.counts[c] = uint32_t(count);
        total += count;
    }
    // Checked before any level is read, as the levels of all channels share this one range of
    // rows.
    if (total > e::kGridLevelsEnd - e::kGridLevels)
        RaiseError(kKroErrorBadArgument, context, Refusal::kGridLevelsTooMany);
    // Runs on across channels because the levels are packed without gaps: counts 3 and 2 put
    // channel 0 at 0 to 2 and channel 1 at 3 and 4.
    int32_t at = 0;
    for (int32_t c = 0; c < channels; ++c)
        for (uint32_t k = 0; k < grid.counts[c]; ++k, ++at) {
            const float level = p[e::kGridLevels + at];
            // The first level of each channel starts afresh and is not compared with the last one
            // of the channel before. Equal neighbours are refused, so 0, 0.5, 0.5 raises.
            const bool rises = k == 0 || level > grid.levels[at - 1];
            // Written as a negated range test so that a NaN, which fails both comparisons, is
            // refused too.
            if (!(level >= 0.0f && level <= 1.0f) || !rises)
                RaiseError(kKroErrorBadArgument, context, Refusal::kGridLevelsNotRising);
            grid.levels[at] = level;
        }
    return grid;
}

} // namespace kro

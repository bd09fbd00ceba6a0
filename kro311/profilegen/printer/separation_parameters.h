// The 1200 separation parameters of a printer tag: the working copy a generation run makes from
// the ParameterModel entry of the tag's parameter list, the choice of the parameter set named in
// the describing ColorInfo, and the default values.
#ifndef KRO311_PROFILEGEN_PRINTER_SEPARATION_PARAMETERS_H
#define KRO311_PROFILEGEN_PRINTER_SEPARATION_PARAMETERS_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

constexpr int32_t kSeparationParameterCount = 1200;

// Entries with a reader or writer here (the rest are read by the builders that use them).
namespace separation_entry {
constexpr int32_t kTablesBuilt = 5;
constexpr int32_t kForwardModelKind = 202; // 0 Neugebauer, 1 linear
constexpr int32_t kSeparationMethod = 203; // 0 unspecified, 1 analytical
constexpr int32_t kMaxBlack = 223;         // the last InkMaxima entry
constexpr int32_t kMaxTotalInk = 231;      // 1.0 = 100 %
constexpr int32_t kBlackModifier = 280;    // 0 none, 1 DefaultBlack, 2 Coverage
} // namespace separation_entry

// Parameter sets (first ModifierCodes code of the describing ColorInfo) and black modifiers.
constexpr uint32_t kParameterDefaultSet = 0xc0100b;
constexpr uint32_t kParameterCustomSet = 0xc0400b;
constexpr uint32_t kCoverageSet = 0xc07005; // also the Coverage black modifier
constexpr uint32_t kDefaultBlackModifier = 0xc05005;
constexpr uint32_t kAnalyticalMethod = 0xc03009;

// The limits a ParameterDefault run writes into the third and fourth ModifierCodes codes: the
// maximum black and the total ink in percent, as the default entries 223 and 231 hold them.
constexpr uint32_t kDefaultMaxBlackPercent = 100;
constexpr uint32_t kDefaultMaxTotalInkPercent = 400;

// Makes the working copy: BuildParameters becomes a Table of no stimulus and one response
// channel of 1200 entries (InfoCode 7), filled from channel 0 of the parameter list's
// ParameterModel entry; answers its response array. kKroErrorBadArgument without a parameter
// list, or when its ParameterModel entry is missing, not float or shorter than 1200 samples.
float* CreateParameterTable(ColorTagData* data);

// The parameter-set selection of a generation run, on the working copy: the forward model and
// method into the third and fourth UseCodes of the parameter list; ParameterDefault writes the
// defaults, ParameterCustom and Coverage the limit codes from the entries; every run marks the
// tables built (entry 5, in the working copy and the ParameterModel entry).
void SelectSeparationParameterSet(ColorTagData* data, float* parameters);

// Writes the default values (entries without a default keep theirs); the model is not read.
void SetDefaultSeparationParameters(kroobject* deviceModel, float* parameters);
// The hook of ParameterCustom: nothing to do yet.
void ApplyCustomSeparationParameters(kroobject* deviceModel, float* parameters);

} // namespace kro

#endif

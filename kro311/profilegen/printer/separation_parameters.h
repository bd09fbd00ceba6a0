// The 1200 separation parameters of a printer tag: the working copy a generation run makes from
// the ParameterModel entry of the tag's parameter list, the choice of the parameter set named in
// the describing ColorInfo, and the default values.
#ifndef KRO311_PROFILEGEN_PRINTER_SEPARATION_PARAMETERS_H
#define KRO311_PROFILEGEN_PRINTER_SEPARATION_PARAMETERS_H

#include <array>
#include <cstdint>

#include "kro311/core/runtime/separation_rows.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// The count (kSeparationParameterRows, core/runtime/parameter_values.h) and the rows themselves
// are named in the core (separation_rows.h, separation_entry).

// A table block is built when its first entry (TableEnabled) lies above this.
constexpr float kTableBlockEnabledAbove = 0.5f;
inline bool TableBlockEnabled(const float* parameters, int32_t block) {
    return parameters[block + separation_entry::kBlockTableEnabled] > kTableBlockEnabledAbove;
}

// SeparationMode runs from 0 (CMYK) to 3 (CMYK codes over CMY); a higher mode names no device.
constexpr int32_t kHighestSeparationMode = 3;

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

// Entry values that hold integers are read by truncation toward zero; a value that is not
// finite reads as -1, outside every range of codes.
inline int32_t TruncatedParameter(float value) {
    return value == value && value < 2.1e9f && value > -2.1e9f ? static_cast<int32_t>(value) : -1;
}

// The darkest inks as the device model takes them. The entries hold percent (their defaults are
// 100, 90, 90, 100), the models take fractions 0..1 like every other ink entry here; a model
// read at the percent values would answer from far outside its cells. Every reader of the
// entries goes through this one conversion.
constexpr float kDarkestInksScale = 100.0f;
inline std::array<float, 4> DarkestInkFractions(const float* parameters) {
    std::array<float, 4> inks{};
    for (size_t c = 0; c < inks.size(); ++c)
        inks[c] = parameters[separation_entry::kDarkestInks + int32_t(c)] / kDarkestInksScale;
    return inks;
}

// An explicit device grid: per channel its level count (GridLevelCounts) and its levels
// (GridLevels, channel after channel, fractions).
struct GridLevelSet {
    int32_t channels = 0;
    uint32_t counts[4] = {};
    float levels[separation_entry::kGridLevelsEnd - separation_entry::kGridLevels] = {};
};
// The stored grid of `channels` (at most 4) channels, checked: each count at least 2, all levels
// within the entries before kGridLevelsEnd, each channel's levels rising within 0..1; else
// kKroErrorBadArgument.
GridLevelSet ReadGridLevelSet(const float* parameters, int32_t channels, LibraryContext* context);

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

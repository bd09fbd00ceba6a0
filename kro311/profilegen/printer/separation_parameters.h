// The 1200 separation parameters of a printer tag: the working copy a generation run makes from
// the ParameterModel entry of the tag's parameter list, the choice of the parameter set named in
// the describing ColorInfo, and the default values.
#ifndef KRO311_PROFILEGEN_PRINTER_SEPARATION_PARAMETERS_H
#define KRO311_PROFILEGEN_PRINTER_SEPARATION_PARAMETERS_H

#include <array>
#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

constexpr int32_t kSeparationParameterCount = 1200;

// Entries with a reader or writer here (the rest are read by the builders that use them).
namespace separation_entry {
constexpr int32_t kInkCount = 1; // channels of the device-side tables
constexpr int32_t kTablesBuilt = 5;
constexpr int32_t kForwardModelKind = 202; // 0 Neugebauer, 1 linear
constexpr int32_t kSeparationMethod = 203; // 0 unspecified, 1 analytical
constexpr int32_t kMaxBlack = 223;         // the last InkMaxima entry
constexpr int32_t kMaxTotalInk = 231;      // 1.0 = 100 %
constexpr int32_t kBlackModifier = 280;    // 0 none, 1 DefaultBlack, 2 Coverage
// Read by the device-side tables and the gamut-mapped Cubes.
constexpr int32_t kAxisGamma = 270; // L* exponent of the unspecified method's Lab grid
constexpr int32_t kAxisRangeMode = 271;
constexpr int32_t kLabMappingVariant = 340;  // 0..4
constexpr int32_t kGamutMappingMethod = 341; // 0..3
constexpr int32_t kHueTableBuilder = 760;    // block 600's builder: 0 method 2, 1 hue tables
// Read by the output table generation and the forward model.
constexpr int32_t kGridLevelCounts = 10; // 10..13
constexpr int32_t kGridLevels = 20;      // channel after channel
constexpr int32_t kGridLevelsEnd = 100;  // the levels end before this entry
constexpr int32_t kMeasuredCubeOption = 100;
constexpr int32_t kSeparationMode = 200;   // 0 CMYK, 1 CMY, 2 RGB, 3 CMYK codes over CMY
constexpr int32_t kInversionVariant = 204; // >= 0.5: the cube solver, else its twin
constexpr int32_t kInkMinima = 210;        // 210..213
constexpr int32_t kInkMaxima = 220;        // 220..223
constexpr int32_t kMinTotalInk = 230;
constexpr int32_t kNodeInterpolation = 240;
constexpr int32_t kNormalisedLevels = 241;
constexpr int32_t kAdjustMeasured = 250;
constexpr int32_t kMeasuredAdjustMode = 251;
constexpr int32_t kAdjustReferenceLab = 252; // 252..254
constexpr int32_t kDarkestInks = 255;        // 255..258, percent
constexpr int32_t kAbsoluteWhite = 260;
constexpr int32_t kMethodZeroBlackSource = 295;
constexpr int32_t kGamutShrink = 300;
constexpr int32_t kDeviceBoundaryParameters = 301; // 301..306
constexpr int32_t kBlackPointL = 310;
constexpr int32_t kWhitePointL = 311;
constexpr int32_t kBlackPointInks = 320; // 320..323
constexpr int32_t kPrimaryHues = 350;    // red, yellow, green, cyan, blue, magenta
constexpr int32_t kGreyAxisL = 400;      // 61 steps each
constexpr int32_t kGreyAxisA = 465;
constexpr int32_t kGreyAxisB = 530;
constexpr int32_t kBlackCurveBase = 776; // the curve's 21 points follow it
// The three table blocks and the entries within each.
constexpr int32_t kTableBlocks[3] = {600, 800, 1000};
constexpr int32_t kBlockBlackTarget = 12;
constexpr int32_t kBlockHueOffsets = 41;       // six, added to the primary hues
constexpr int32_t kBlockMethodZeroBlack = 186; // 786, 986, 1186
// A block's lightness mapping.
constexpr int32_t kBlockWhiteTo100 = 1;
constexpr int32_t kBlockBlackTo0 = 2;
constexpr int32_t kBlockLightnessMode = 3;
constexpr int32_t kBlockLightnessGamma = 4;
constexpr int32_t kBlockGammaLimit = 5;
constexpr int32_t kBlockBlackFactor = 6;
// A block's Lab grid axes.
constexpr int32_t kBlockAxisGamma = 170;
constexpr int32_t kBlockAxisRangeMode = 171;
constexpr int32_t kBlockAxisShaping = 172;
} // namespace separation_entry

// A table block is built when its first entry (TableEnabled) lies above this.
constexpr float kTableBlockEnabledAbove = 0.5f;
inline bool TableBlockEnabled(const float* parameters, int32_t block) {
    return parameters[block] > kTableBlockEnabledAbove;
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

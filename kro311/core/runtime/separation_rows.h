// The rows of the separation parameters (the 1200 floats of a printer tag), each named once for
// every reader: the device models, the gamut mapping and separation, and profile generation. It
// sits in the core, the lowest layer all of them include; parameter_values.h says how a row is
// read, this file which row is which.
//
// A row of the table: its name, its first row, how many rows it spans, whether that first row is
// absolute (Row) or an offset into each of the three table blocks (Block), what it holds, and the
// defaults a ParameterDefault run writes. Defaults: none, one value for every row it spans, or
// one value per row from the first (kNoDefault for a row without one); a Block row gives them
// block after block (600, 800, 1000), as many per block. SetDefaultSeparationParameters writes
// these defaults and nothing else, so an entry the defaults give that no reader names has a row
// too (the Unread ones).
#ifndef KRO311_CORE_RUNTIME_SEPARATION_ROWS_H
#define KRO311_CORE_RUNTIME_SEPARATION_ROWS_H

#include <cstdint>
#include <initializer_list>
#include <limits>

#include "kro311/core/runtime/parameter_values.h"

namespace kro {

// A row without a default keeps what the stored parameters hold.
constexpr float kNoDefault = std::numeric_limits<float>::quiet_NaN();

// Three defaults of the library's own. The white-point inks default to 0, the paper: full ink as
// the white would give the lightness mapping a white as dark as its black. The black of
// saturated colours (292, 782, 982, 1182: the third ramp point) is 75 % of its range, not its
// lowest: at its lowest a saturated colour's black jumps, near the gamut's surface, to the black
// the surface needs, and the Lab-to-device tables then mix nodes whose black differs by half its
// range, printing colours up to 7 dE00 from what they were asked for. At the neutral's 50 % the
// dark colours inside the gamut still took far less black than the surface beside them, whose
// dark colours hold nearly all the black they can, and gave the rest to the third ink: along a
// ramp from black to cyan, magenta fell from 80 % to 6 % on the surface and rose to 36 % inside
// (FOGRA39L, reversing by 30 %; 18 % at 75).
// The forward model's axes are curved by the ramps (241 is 2, level mode 1004), not kept as
// device values: straight across a cell between the chart's levels (0, 10, 20, 40, 70, 100 %)
// the model flattens the ramps' bend, and a colour between levels came back 0.3-0.5 dE00 off;
// bent by each ramp's colour path it follows them (0.40 to 0.24 on FOGRA29L's held-out patches),
// while at the levels the grid coordinates stay the device values, so separation is unchanged.
// A row of the library's own, NearestClip (345, 1): sub-mode 0 clips an outside colour onto the
// nearest printable colour near its hue at any lightness, not onto its own slice's contour (0,
// the documents' clip, still chosen by 0): where the slice of a saturated colour's lightness is
// small (sRGB blue at L* 30 on a paper whose black is light, sRGB green at L* 88) the slice's
// clip printed a dull colour with black in it, a third of the chroma the press prints a few L*
// away. A stored parameter list without the row reads 0 there and keeps the slice's clip.
// Another, LeanBlack (346, 1): the CMYK builders print the black point with the mix of least
// magenta and yellow, black and cyan kept, that prints within 0.1 L* (lighter, never darker) and
// 0.6 in a*, b* of the black point found (lean_black_point.h): the found black is the full-ink
// corner on every installed set, and the ramps from black reversed its yellow and magenta as they
// left it (black to red: yellow 94 % at black, 45 % in the dark reds). 0, and a stored list
// without the row, keep the black point as found.
// clang-format off
#define KRO_SEPARATION_ROWS(X)                                                                      \
    X(UnreadEntry0, 0, 1, Row, "no reader; the defaults write it", 0)                              \
    X(InkCount, 1, 1, Row, "channels of the generated device tables; the table builders' ink count", 4) \
    X(ChromaFloor, 2, 1, Row, "lower lightness of the chroma compression of method-0 sub-mode 2")  \
    X(TablesBuilt, 5, 1, Row, "set to 1 by every generation run")                                   \
    X(GridLevelCounts, 10, 4, Row, "levels per device channel of a grid forward model", 6)         \
    X(GridLevels, 20, 80, Row, "those levels (fractions), channel after channel; IT8.7/3 by default", \
      0, 0.1f, 0.2f, 0.4f, 0.7f, 1, 0, 0.1f, 0.2f, 0.4f, 0.7f, 1, 0, 0.1f, 0.2f, 0.4f, 0.7f, 1,  \
      0, 0.2f, 0.4f, 0.6f, 0.8f, 1)                                                                 \
    X(MeasuredCubeOption, 100, 1, Row, "last option of the measured-cube builder", 0)              \
    X(BlackCurve, 120, 22, Row, "black curve of the single grid table: i0, point i at i0 + 1 + i") \
    X(SeparationMode, 200, 1, Row, "0 CMYK, 1 CMY, 2 RGB, 3 CMYK codes over a CMY model", 0)       \
    X(UnreadEntry201, 201, 1, Row, "no reader; the defaults write it", 10)                   \
    X(ForwardModelKind, 202, 1, Row, "0 Neugebauer kind, 1 linear kind", 0)                         \
    X(SeparationMethod, 203, 1, Row, "0 unspecified (one mapped table), 1 analytical; the mapped-table builders' grid source", 0) \
    X(InversionVariant, 204, 1, Row, "at or above 0.5 FindDeviceValuesInCube, else its twin; the yellow pass runs only at 0", 0) \
    X(InkMinima, 210, 4, Row, "lowest value of each device channel", 0)                             \
    X(InkMaxima, 220, 4, Row, "highest value of each device channel; the last is the maximum black", 1) \
    X(MinTotalInk, 230, 1, Row, "lower bound of the ink sum (1 = 100 %); RGB: light limit of the black point", 0) \
    X(MaxTotalInk, 231, 1, Row, "upper bound of the ink sum, the total-ink limit", 4)               \
    X(NodeInterpolation, 240, 1, Row, "interpolation of missing grid nodes of the forward model", 0.5f) \
    X(NormalisedLevels, 241, 1, Row, "0: level mode 1003; 2: 1004 (curved by the ramps); else 1002", 2) \
    X(AdjustMeasured, 250, 1, Row, "switch of the measured-cube adjustment", 1)                     \
    X(MeasuredAdjustMode, 251, 1, Row, "mode 0..5 of that adjustment", 0)                           \
    X(AdjustReferenceLab, 252, 3, Row, "L*, a*, b* of the adjustment; written by the generation", 0) \
    X(DarkestInks, 255, 4, Row, "device values, in percent, whose colour becomes AdjustReferenceLab", \
      100, 90, 90, 100)                                                                             \
    X(AbsoluteWhite, 260, 1, Row, "non-zero: the measured white as it stands, else normalised by its Y", 0) \
    X(AxisGamma, 270, 1, Row, "lightness exponent of the unspecified method's Lab grid", 1.25f)    \
    X(AxisRangeMode, 271, 1, Row, "0..8, that grid's lightness range; also the primaries selector of EvaluateDevicePrimaries", 0) \
    X(UnreadEntries272, 272, 2, Row, "no reader; the defaults write them", 0)                       \
    X(ExtraAnchorSwitch, 275, 1, Row, "not 0: the grid axes take ExtraAnchor as anchors too")      \
    X(ExtraAnchor, 276, 1, Row, "the extra a*/b* anchor, taken as +value and -value")               \
    X(BlackModifier, 280, 1, Row, "0 none, 1 DefaultBlack, 2 Coverage: the first ModifierCodes code", 1) \
    X(MinTotalInkLimit, 281, 1, Row, "reported as SeparationMinTotalInkLimit under Coverage", 1)   \
    X(MaxTotalInkLimit, 282, 1, Row, "reported as SeparationMaxTotalInkLimit under Coverage", 4)   \
    X(MinKLimit, 283, 1, Row, "reported as SeparationMinKLimit under Coverage", 0.01f)              \
    X(MaxKLimit, 284, 1, Row, "reported as SeparationMaxKLimit under Coverage", 1)                  \
    X(BlackCurveOn, 285, 1, Row, "black curve flag of the single grid table")                      \
    X(BlackRamp, 290, 5, Row, "black ramp P0..P4 of the single grid table", 50, 50, 75, 100, 20)   \
    X(LightBlackFade, 295, 1, Row, "light-black fade of the single grid table; copied into each block's in unspecified runs", 0) \
    X(GamutShrink, 300, 1, Row, "above 0.99995 the model's gamut is the tag's, else a device gamut of this factor", 1) \
    X(DeviceBoundaryParameters, 301, 6, Row, "the six values of BuildDeviceGamutBoundary", 0)      \
    X(BlackPointL, 310, 1, Row, "L* of the black point, written by the colour-list separation", 0) \
    X(WhitePointL, 311, 1, Row, "L* of the paper white, written there too", 100)                   \
    X(BlackPointInks, 320, 8, Row, "device values of the black point, written there too", 1, 1, 1, 1) \
    X(WhitePointInks, 330, 8, Row, "device values of the white point; only the defaults write them (the paper)", \
      0, 0, 0, 0)                                                                                   \
    X(LabMappingVariant, 340, 1, Row, "0..4, the unspecified method's gamut mapping (method-0 sub-mode)", 0) \
    X(GamutMappingMethod, 341, 1, Row, "0..3, the unspecified method's mapped-table builder", 0)   \
    X(NearestClip, 345, 1, Row, "method-0 sub-mode 0: at least 0.5 the nearest printable colour near the hue at any L*, else the slice's contour", 1) \
    X(LeanBlack, 346, 1, Row, "CMYK separation: at least 0.5 the black point printed with its leanest mix of magenta and yellow, else as found", 1) \
    X(PrimaryHues, 350, 6, Row, "hues in degrees of red, yellow, green, cyan, blue, magenta; the anchor hues", \
      38, 90, 160, 240, 300, 350)                                                                   \
    X(AxisLightnessRange, 360, 2, Row, "black and white L* of grid-axis range mode 8", 0)          \
    X(CustomPrimaries, 362, 18, Row, "six L*a*b* triples: the custom primaries", 0)                \
    X(YellowPass, 380, 1, Row, "not 0: the separation's yellow pass runs")                         \
    X(YellowHueWidth, 381, 1, Row, "its hue width in degrees")                                     \
    X(YellowGain, 382, 1, Row, "its yellow gain")                                                  \
    X(RenderingCompression, 390, 1, Row, "unspecified method: at or above 0.5 the perceptual and saturation directions compress sRGB's gamut into the press's; below, they print through the Lab grid as LabMappingVariant maps it", 1) \
    X(GreyAxisL, 400, 65, Row, "black generation and adjustment mode 5: L* of the grey-axis steps") \
    X(GreyAxisA, 465, 65, Row, "their a*")                                                         \
    X(GreyAxisB, 530, 65, Row, "their b*")                                                         \
    X(HueTableBuilder, 760, 1, Row, "block 600's builder: 0 method 2, 1 hue tables", 0)            \
    X(HueBlendWeights, 1090, 6, Row, "hue tables: blend weights at the anchor hues", 1, 2, 0.6f, 0.2f, 0.8f, 1) \
    X(KeepDestinationLightness, 1100, 1, Row, "hue tables: flag of FindHueTableLightnessInGamut", 0) \
    X(UnreadEntry1101, 1101, 1, Row, "no reader; the defaults write it", 0)                    \
    X(BetweenGamutsFractions, 1110, 5, Row, "gamut-to-gamut mapping: knee, sector fraction, three exponents", \
      0.6f, 0.6f, 2, 0.5f, 2)                                                                       \
    X(BetweenGamutsHueTolerance, 1115, 1, Row, "gamut-to-gamut mapping: hue tolerance")            \
    X(BetweenGamutsForm, 1120, 1, Row, "method 3: 0 the variant mapping without hue rotation, else the full one", 0) \
    X(BlockTableEnabled, 0, 1, Block, "the block's table is built when above 0.5", 1, 1, 1)        \
    X(BlockWhiteTo100, 1, 1, Block, "the device-to-Lab twin: paper white mapped to 100", 1, 1, 1)  \
    X(BlockBlackTo0, 2, 1, Block, "the twin: black point mapped to 0", 0, 0, 0)                    \
    X(BlockLightnessMode, 3, 1, Block, "the twin: 0 the two switches, 1 range curve, 2 gamma curve", 0, 0, 0) \
    X(BlockLightnessGamma, 4, 1, Block, "exponent of lightness mode 2", 1, 1, 1)                   \
    X(BlockGammaLimit, 5, 1, Block, "mode 2: the gamma applies up to this percent of the range", 100, 100, 100) \
    X(BlockBlackFactor, 6, 1, Block, "mode 2: output black in percent of the device black", 100, 100, 100) \
    X(BlockLightnessMapping, 10, 10, Block, "MapLightnessValue's q2, g2, S0, S1, T, p2, k, q1, g1, p1", \
      70, 1.2f, 0, 100, 70, 100, 0.525f, 70, 1.2f, 0,                                               \
      70, 1, 100, 100, 70, 100, 0.5f, 70, 1, 0,                                                     \
      100, 1, 0, 100, 100, 100, 0.5f, 100, 1, 0)                                                    \
    X(BlockBlackTarget, 12, 1, Block, "S0 of that mapping, rescaled by the colour-list separation", 0, 100, 0) \
    X(BlockChromaKnee, 20, 3, Block, "chroma compression: knee, target, blend lightness",          \
      40, 181, 50, 0, 181, 50, 0, 181, 50)                                                          \
    X(BlockChromaOn, 30, 1, Block, "not 0: the chroma compression runs", 1, 0, 0)                  \
    X(BlockChromaFactors, 31, 6, Block, "its factors at the anchor hues", 1, 1, 1)                 \
    X(BlockRemapOn, 40, 1, Block, "at least 0.5: the hue remapping runs", 1, 0, 0)                 \
    X(BlockHueOffsets, 41, 6, Block, "the remapping's source hues: offsets to PrimaryHues, made absolute by the colour-list separation", \
      0, 0, 0)                                                                                      \
    X(BlockExtraPairCount, 47, 1, Block, "extra remapping pairs, at most six", 1, 1, 0)            \
    X(BlockExtraPairs, 48, 12, Block, "those pairs: source, destination", 45, 45, 45, 45, 45, 45)  \
    X(BlockDarkLightness, 60, 4, Block, "AdjustDarkLightness: Yhi, gamma, Ylim, (not read)",       \
      105, 1.2f, 255, 1.6f, 105, 1, 255, 1, 255, 1, 255, 1)                                         \
    X(BlockDarkWindow, 70, 3, Block, "AdjustDarkLightness: window, cmax, div",                     \
      50, 60, 12, 50, 60, 12, 50, 60, 12)                                                           \
    X(BlockContourKnee, 80, 1, Block, "FindBoundaryAlongHue: knee", 0.95f, 0.99995f, 1)            \
    X(BlockContourRange, 81, 1, Block, "FindBoundaryAlongHue: range fraction", 0.05f, 0.00005f, 0) \
    X(BlockLightnessRange, 82, 1, Block, "lightness range, percent of chroma", 3, 5, 3)            \
    X(BlockHueTolerance, 83, 1, Block, "hue tolerance in degrees", 5, 1, 5)                        \
    X(BlockHighlights, 85, 5, Block, "highlights: chroma low, depth percent, chroma high, power, hue window", \
      5, 75, 100, 0, 5, 75, 100, 0, 1, 75, 100, 0)                                                  \
    X(BlockHueRotation, 90, 1, Block, "methods 1 and 2: the highlights' hue rotation on (block 1000 holds HueBlendWeights there)") \
    X(BlockAxisGamma, 170, 1, Block, "lightness exponent of the table's Lab grid", 0, 1.25f, 1.25f) \
    X(BlockAxisRangeMode, 171, 1, Block, "lightness range mode of that grid", 0, 0, 0)             \
    X(BlockAxisShaping, 172, 1, Block, "non-zero: that grid's axes use the anchors", 0, 0, 0)      \
    X(BlockUnreadEntries173, 173, 2, Block, "no reader; the defaults write them in block 600",      \
      0, 0, kNoDefault, kNoDefault, kNoDefault, kNoDefault)                                         \
    X(BlockBlackCurveOn, 175, 1, Block, "black generation: curve flag", 0, kNoDefault, kNoDefault) \
    X(BlockBlackCurve, 176, 22, Block, "black generation: curve i0, point i at i0 + 1 + i, in percent; block 600 only has defaults", \
      0, 0, 0, 0, kNoDefault, kNoDefault, \
      kNoDefault, kNoDefault, kNoDefault, kNoDefault, kNoDefault, kNoDefault, \
      kNoDefault, kNoDefault, 0, 0, 0, 0, \
      kNoDefault, kNoDefault, kNoDefault, kNoDefault, kNoDefault, kNoDefault, \
      kNoDefault, kNoDefault, kNoDefault, kNoDefault, kNoDefault, kNoDefault, \
      kNoDefault, kNoDefault, kNoDefault, kNoDefault, kNoDefault, kNoDefault, \
      kNoDefault, kNoDefault, kNoDefault, kNoDefault, kNoDefault, kNoDefault, \
      kNoDefault, kNoDefault, kNoDefault, kNoDefault, kNoDefault, kNoDefault, \
      kNoDefault, kNoDefault, kNoDefault, kNoDefault, kNoDefault, kNoDefault) \
    X(BlockBlackRamp, 180, 5, Block, "black generation: ramp P0..P4",                              \
      50, 50, 75, 100, 20, 50, 50, 75, 100, 20, 50, 50, 75, 100, 20)                                \
    X(BlockLightBlackFade, 186, 1, Block, "black generation: light-black fade (LightBlackFade in unspecified runs)", \
      0, 0, 0)
// clang-format on

namespace separation_entry {

#define KRO_SEPARATION_ROW_NAME(name, first, count, kind, meaning, ...)                            \
    constexpr int32_t k##name = first;
KRO_SEPARATION_ROWS(KRO_SEPARATION_ROW_NAME)
#undef KRO_SEPARATION_ROW_NAME

// Where the three table blocks start: the mapped tables PCS2Signal0 (method 2 or the hue tables),
// PCS2Signal1 (method 1) and PCS2Signal2 (method 3), each with a device-to-Lab twin.
constexpr int32_t kMethod2Block = 600;
constexpr int32_t kMethod1Block = 800;
constexpr int32_t kMethod3Block = 1000;
constexpr int32_t kTableBlocks[3] = {kMethod2Block, kMethod1Block, kMethod3Block};

// The last InkMaxima row is the maximum black; the grid levels end where the next row begins.
constexpr int32_t kMaxBlack = kInkMaxima + 3;
constexpr int32_t kGridLevelsEnd = kMeasuredCubeOption;

} // namespace separation_entry

// The table as data, for the checks that keep it true.
enum class SeparationRowKind : uint8_t { Row, Block };
constexpr int32_t kMostRowDefaults = 54;
struct SeparationRowInfo {
    const char* name;
    int32_t first;
    int32_t count;
    SeparationRowKind kind;
    const char* meaning;
    int32_t given; // defaults given
    float defaults[kMostRowDefaults];
};

namespace separation_row_detail {
constexpr SeparationRowInfo MakeRow(const char* name, int32_t first, int32_t count,
                                    SeparationRowKind kind, const char* meaning,
                                    std::initializer_list<float> defaults) {
    SeparationRowInfo row{name, first, count, kind, meaning, int32_t(defaults.size()), {}};
    int32_t k = 0;
    for (float value : defaults)
        if (k < kMostRowDefaults) row.defaults[k++] = value;
    return row;
}
} // namespace separation_row_detail

#define KRO_SEPARATION_ROW_INFO(name, first, count, kind, meaning, ...)                            \
    separation_row_detail::MakeRow(#name, first, count, SeparationRowKind::kind, meaning,          \
                                   {__VA_ARGS__}),
inline constexpr SeparationRowInfo kSeparationRows[] = {
    KRO_SEPARATION_ROWS(KRO_SEPARATION_ROW_INFO)};
#undef KRO_SEPARATION_ROW_INFO

namespace separation_row_detail {
// The room of one block: a Block row's offsets stay below it.
constexpr int32_t kBlockRows = 200;
constexpr bool RowsAreWellFormed() {
    for (const SeparationRowInfo& row : kSeparationRows) {
        const bool block = row.kind == SeparationRowKind::Block;
        const int32_t end = row.first + row.count;
        if (row.count < 1 || row.first < 0 || row.given > kMostRowDefaults) return false;
        if (block ? end > kBlockRows : end > kSeparationParameterRows) return false;
        const int32_t perBlock = block ? row.given / 3 : row.given;
        if (block && row.given % 3 != 0) return false;
        if (perBlock > row.count) return false;
    }
    return true;
}
static_assert(RowsAreWellFormed(), "a separation row lies outside the parameters or its block, "
                                   "or gives more defaults than rows");
} // namespace separation_row_detail

} // namespace kro

#endif

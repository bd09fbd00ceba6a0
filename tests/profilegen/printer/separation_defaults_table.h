// The default separation parameters as the parameter documents list them, typed here by hand so
// that tests compare with, or start from, values that do not come from the code under test.
#ifndef KRO311_TESTS_PROFILEGEN_PRINTER_SEPARATION_DEFAULTS_TABLE_H
#define KRO311_TESTS_PROFILEGEN_PRINTER_SEPARATION_DEFAULTS_TABLE_H

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kro::test {

// The defaults as the parameter documents list them: a range of entries and its values, one
// value for a run of equal ones. The white-point inks are the paper (0). Three changes of the
// library's own: the black of saturated colours (292, 782, 982, 1182) is 75 % of its range
// where the documents give 0, and the forward model's axes are curved by the ramps
// (241 is 2) where the documents keep the device values (0); and sub-mode 0 clips onto the
// nearest printable colour near the hue (345 is 1, a row the documents do not have), and the
// CMYK separation prints a leaned black point (346 is 1, another such row);
// core/runtime/separation_rows.h says why. One entry more is the library's own: 390, the
// perceptual and saturation directions' compression of sRGB's gamut (1, on).
inline const std::vector<std::pair<std::string, std::string>> kDocumentedDefaults = {
    {"0-1", "0, 4"},
    {"10-13", "6, 6, 6, 6"},
    {"20-43", "0, 0.1, 0.2, 0.4, 0.7, 1, 0, 0.1, 0.2, 0.4, 0.7, 1, 0, 0.1, 0.2, 0.4, 0.7, 1, "
              "0, 0.2, 0.4, 0.6, 0.8, 1"},
    {"100", "0"},
    {"200-204", "0, 10, 0, 0, 0"},
    {"210-213", "0, 0, 0, 0"},
    {"220-223", "1, 1, 1, 1"},
    {"230-231", "0, 4"},
    {"240-241", "0.5, 2"},
    {"250-258", "1, 0, 0, 0, 0, 100, 90, 90, 100"},
    {"260", "0"},
    {"270-273", "1.25, 0, 0, 0"},
    {"280-284", "1, 1, 4, 0.01, 1"},
    {"290-295", "50, 50, 75, 100, 20, 0"},
    {"300-306", "1, 0, 0, 0, 0, 0, 0"},
    {"310-311", "0, 100"},
    {"320-323", "1, 1, 1, 1"},
    {"330-333", "0, 0, 0, 0"},
    {"340-341", "0, 0"},
    {"345-346", "1, 1"},
    {"350-355", "38, 90, 160, 240, 300, 350"},
    {"360-379", "0"},
    {"390", "1"},
    {"600-606", "1, 1, 0, 0, 1, 100, 100"},
    {"610-622", "70, 1.2, 0, 100, 70, 100, 0.525, 70, 1.2, 0, 40, 181, 50"},
    {"630-636", "1"},
    {"640-649", "1, 0, 0, 0, 0, 0, 0, 1, 45, 45"},
    {"660-663", "105, 1.2, 255, 1.6"},
    {"670-672", "50, 60, 12"},
    {"680-683", "0.95, 0.05, 3, 5"},
    {"685-688", "5, 75, 100, 0"},
    {"760", "0"},
    {"770-784", "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50, 50, 75, 100, 20"},
    {"786", "0"},
    {"790-793", "0, 0, 0, 0"},
    {"800-806", "1, 1, 0, 0, 1, 100, 100"},
    {"810-822", "70, 1, 100, 100, 70, 100, 0.5, 70, 1, 0, 0, 181, 50"},
    {"830-836", "0, 1, 1, 1, 1, 1, 1"},
    {"840-849", "0, 0, 0, 0, 0, 0, 0, 1, 45, 45"},
    {"860-863", "105, 1, 255, 1"},
    {"870-872", "50, 60, 12"},
    {"880-883", "0.99995, 0.00005, 5, 1"},
    {"885-888", "5, 75, 100, 0"},
    {"970-972", "1.25, 0, 0"},
    {"980-984", "50, 50, 75, 100, 20"},
    {"986", "0"},
    {"1000-1006", "1, 1, 0, 0, 1, 100, 100"},
    {"1010-1022", "100, 1, 0, 100, 100, 100, 0.5, 100, 1, 0, 0, 181, 50"},
    {"1030-1036", "0, 1, 1, 1, 1, 1, 1"},
    {"1040-1049", "0, 0, 0, 0, 0, 0, 0, 0, 45, 45"},
    {"1060-1063", "255, 1, 255, 1"},
    {"1070-1072", "50, 60, 12"},
    {"1080-1083", "1, 0, 3, 5"},
    {"1085-1088", "1, 75, 100, 0"},
    {"1090-1095", "1, 2, 0.6, 0.2, 0.8, 1"},
    {"1100-1101", "0, 0"},
    {"1110-1114", "0.6, 0.6, 2, 0.5, 2"},
    {"1120", "0"},
    {"1170-1172", "1.25, 0, 0"},
    {"1180-1184", "50, 50, 75, 100, 20"},
    {"1186", "0"},
};

// The rows the documents give a reader or a writer: name, first row (an offset into each table
// block for the Block rows), how many rows. Typed from the documents' tables.
struct DocumentedRow {
    const char* name;
    bool inBlock;
    int32_t first;
    int32_t count;
};
inline const std::vector<DocumentedRow> kDocumentedRows = {
    {"InkCount", false, 1, 1},
    {"ChromaFloor", false, 2, 1},
    {"TablesBuilt", false, 5, 1},
    {"GridLevelCounts", false, 10, 4},
    {"GridLevels", false, 20, 80},
    {"MeasuredCubeOption", false, 100, 1},
    {"BlackCurve", false, 120, 22},
    {"SeparationMode", false, 200, 1},
    {"ForwardModelKind", false, 202, 1},
    {"SeparationMethod", false, 203, 1},
    {"InversionVariant", false, 204, 1},
    {"InkMinima", false, 210, 4},
    {"InkMaxima", false, 220, 4},
    {"MinTotalInk", false, 230, 1},
    {"MaxTotalInk", false, 231, 1},
    {"NodeInterpolation", false, 240, 1},
    {"NormalisedLevels", false, 241, 1},
    {"AdjustMeasured", false, 250, 1},
    {"MeasuredAdjustMode", false, 251, 1},
    {"AdjustReferenceLab", false, 252, 3},
    {"DarkestInks", false, 255, 4},
    {"AbsoluteWhite", false, 260, 1},
    {"AxisGamma", false, 270, 1},
    {"AxisRangeMode", false, 271, 1},
    {"ExtraAnchorSwitch", false, 275, 1},
    {"ExtraAnchor", false, 276, 1},
    {"BlackModifier", false, 280, 1},
    {"MinTotalInkLimit", false, 281, 1},
    {"MaxTotalInkLimit", false, 282, 1},
    {"MinKLimit", false, 283, 1},
    {"MaxKLimit", false, 284, 1},
    {"BlackCurveOn", false, 285, 1},
    {"BlackRamp", false, 290, 5},
    {"LightBlackFade", false, 295, 1},
    {"GamutShrink", false, 300, 1},
    {"DeviceBoundaryParameters", false, 301, 6},
    {"BlackPointL", false, 310, 1},
    {"WhitePointL", false, 311, 1},
    {"BlackPointInks", false, 320, 8},
    {"WhitePointInks", false, 330, 8},
    {"LabMappingVariant", false, 340, 1},
    {"GamutMappingMethod", false, 341, 1},
    {"NearestClip", false, 345, 1},
    {"LeanBlack", false, 346, 1},
    {"PrimaryHues", false, 350, 6},
    {"AxisLightnessRange", false, 360, 2},
    {"CustomPrimaries", false, 362, 18},
    {"YellowPass", false, 380, 1},
    {"YellowHueWidth", false, 381, 1},
    {"YellowGain", false, 382, 1},
    {"RenderingCompression", false, 390, 1},
    {"GreyAxisL", false, 400, 65},
    {"GreyAxisA", false, 465, 65},
    {"GreyAxisB", false, 530, 65},
    {"HueTableBuilder", false, 760, 1},
    {"HueBlendWeights", false, 1090, 6},
    {"KeepDestinationLightness", false, 1100, 1},
    {"BetweenGamutsFractions", false, 1110, 5},
    {"BetweenGamutsHueTolerance", false, 1115, 1},
    {"BetweenGamutsForm", false, 1120, 1},
    {"BlockTableEnabled", true, 0, 1},
    {"BlockWhiteTo100", true, 1, 1},
    {"BlockBlackTo0", true, 2, 1},
    {"BlockLightnessMode", true, 3, 1},
    {"BlockLightnessGamma", true, 4, 1},
    {"BlockGammaLimit", true, 5, 1},
    {"BlockBlackFactor", true, 6, 1},
    {"BlockLightnessMapping", true, 10, 10},
    {"BlockBlackTarget", true, 12, 1},
    {"BlockChromaKnee", true, 20, 3},
    {"BlockChromaOn", true, 30, 1},
    {"BlockChromaFactors", true, 31, 6},
    {"BlockRemapOn", true, 40, 1},
    {"BlockHueOffsets", true, 41, 6},
    {"BlockExtraPairCount", true, 47, 1},
    {"BlockExtraPairs", true, 48, 12},
    {"BlockDarkLightness", true, 60, 4},
    {"BlockDarkWindow", true, 70, 3},
    {"BlockContourKnee", true, 80, 1},
    {"BlockContourRange", true, 81, 1},
    {"BlockLightnessRange", true, 82, 1},
    {"BlockHueTolerance", true, 83, 1},
    {"BlockHighlights", true, 85, 5},
    {"BlockHueRotation", true, 90, 1},
    {"BlockAxisGamma", true, 170, 1},
    {"BlockAxisRangeMode", true, 171, 1},
    {"BlockAxisShaping", true, 172, 1},
    {"BlockBlackCurveOn", true, 175, 1},
    {"BlockBlackCurve", true, 176, 22},
    {"BlockBlackRamp", true, 180, 5},
    {"BlockLightBlackFade", true, 186, 1},
    // Entries the documents give only a default (their table of defaults), no reader or name.
    {"UnreadEntry0", false, 0, 1},
    {"UnreadEntry201", false, 201, 1},
    {"UnreadEntries272", false, 272, 2},
    {"UnreadEntry1101", false, 1101, 1},
    {"BlockUnreadEntries173", true, 173, 2},
};
// The table blocks' first rows.
inline const std::vector<int32_t> kDocumentedBlocks = {600, 800, 1000};

inline std::map<int32_t, float> ExpectedDefaults() {
    std::map<int32_t, float> expected;
    for (const auto& [range, text] : kDocumentedDefaults) {
        const size_t dash = range.find('-');
        const int32_t first = std::atoi(range.c_str());
        const int32_t last =
            dash == std::string::npos ? first : std::atoi(range.c_str() + dash + 1);
        std::vector<float> values;
        std::stringstream in(text);
        std::string item;
        while (std::getline(in, item, ','))
            values.push_back(std::strtof(item.c_str(), nullptr));
        for (int32_t i = first; i <= last; ++i)
            expected[i] = values.size() == 1 ? values[0] : values.at(size_t(i - first));
    }
    return expected;
}

} // namespace kro::test

#endif

// The spacings the Lab grid axes are made of, one axis at a time, before the final rounding.
#ifndef KRO311_GAMUT_MAPPING_GRID_AXES_SPACING_H
#define KRO311_GAMUT_MAPPING_GRID_AXES_SPACING_H

#include <cstdint>
#include <vector>

namespace kro {

constexpr double kChromaEnd = 127.5;
// The older integer form spans -128 .. 127.
constexpr double kByteChromaLow = 128.0;
constexpr double kByteChromaHigh = 127.0;

enum class ChromaRange : uint8_t {
    Signed, // -127.5 .. 127.5, odd counts without a node at 0
    Byte,   // -128 .. 127, a node at 0 whatever the count
};

enum class NodeRounding : uint8_t {
    AwayFromZero, // positive values up, negative values down by half a hundredth
    Up,           // every value up by half a hundredth
};

// The exponent of the L* spacing; a value that is no positive number spaces evenly.
double UsableGamma(float gamma);

// count + 1 nodes.
std::vector<double> PlainLightnessAxis(int32_t count, double gamma);
std::vector<double> PlainChromaAxis(int32_t count, ChromaRange range);
// black, white: the device's lightness range, onto 0 .. 100; primaries: six L*a*b* triples,
// whose lightnesses fall on nodes but for one nearer than half an even interval to the black,
// the white, an end or a primary kept before it.
std::vector<double> AnchoredLightnessAxis(int32_t count, double gamma, float black, float white,
                                          const float* primaries);
// anchors: the a* (or b*) values that fall on nodes, ends and 0 included; one nearer than half
// an even interval (on the companded scale) to an end, 0 or an anchor kept before it does not.
std::vector<double> AnchoredChromaAxis(int32_t count, std::vector<double> anchors,
                                       bool keepOuterGaps, ChromaRange range);

// Each inner node onto hundredths, moved half a hundredth; a node the rounding would not keep
// above its predecessor goes one hundredth above it.
void RoundInnerNodes(std::vector<double>* axis, NodeRounding rounding);

} // namespace kro

#endif

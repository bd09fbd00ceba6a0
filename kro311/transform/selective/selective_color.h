// Selective colour correction: up to ten nodes, each a region around a centre colour in the
// Hls252 model with rising and falling flanks per coordinate, shift the channels of the colours
// near them by weighted deltas. Single lines of 8-bit samples are corrected per pixel; other
// images run through a correction grid baked from the nodes.
#ifndef KRO311_TRANSFORM_SELECTIVE_SELECTIVE_COLOR_H
#define KRO311_TRANSFORM_SELECTIVE_SELECTIVE_COLOR_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/transform/selective/hls252.h"
#include "kro311/transform/transform.h"

namespace kro {

constexpr int32_t kSccEntriesPerNode = 9;
constexpr int32_t kSccWeightEntries = 256;
constexpr int32_t kSccFullWeight = 256;

// One node as the correction reads it, taken from entries 9k .. 9k + 8 of the object's arrays.
struct SccNodeRecord {
    int32_t centre[4];
    float lower[3];
    float upper[3];
    float rising[3][6];
    float falling[3][6];
    float spare[6];
    int32_t delta[4];
    Hls252 centreHls;
};

// What a selective-colour transform builds from its object: node records, weight tables (units
// of 1/256) per node and coordinate (hue, saturation, lightness), the path, and the Lab helper
// tables when the object works in LCh.
struct SelectiveColorWork {
    SccNodeRecord nodes[kSccNodes];
    int32_t weights[kSccNodes][3][kSccWeightEntries];
    uint8_t tablePath;
    uint8_t prepared;
    uint8_t cmyk;
    kroobject ab2ch;
    kroobject ch2ab;
};

// The nodes of a new selective colour transform: per channel the base and target component
// arrays (entryCount values each), and per HLS coordinate the stimulus and response parameter
// blocks (8 floats per node).
struct SelectiveColorNodes {
    uint32_t inputSpace;
    uint32_t outputSpace;
    int32_t entryCount; // 1 .. kSccNodes
    const float* const* base;
    const float* const* target;
    const float* const* stimulusBlocks;
    const float* const* responseBlocks;
};

// 3 for RGB, CMY and Lab, 4 for CMYK, 0 for a space selective colour does not take.
int32_t SelectiveColorChannels(uint32_t space);

// Makes the node Table and the transform that takes it over into `transform`. Raises
// kKroErrorBadArgument for a space it does not take, a count outside 1..kSccNodes or a
// missing array, and the creations' codes; nothing stays made then.
void CreateSelectiveColorTransform(kroobject* library, kroobject* transform,
                                   const SelectiveColorNodes& nodes);

// Frees the work block and the helper tables it holds.
void FreeSelectiveColorWork(SelectiveColorPart& part, LibraryContext* context);

// The weight table of one coordinate (0 hue, 1 saturation, 2 lightness) of a node.
void BuildSccWeightTable(const SccNodeRecord& node, int32_t coordinate,
                         int32_t table[kSccWeightEntries]);

// The correction of one colour (3 or 4 channel values 0..255) at its Hls252 coordinates.
void CorrectColorBySelectiveNodes(const SelectiveColorWork& work, int32_t nodeCount,
                                  int32_t channels, int32_t colour[4], const Hls252& hls);
void CorrectColorBySelectiveNodes(kroobject* transform, int32_t colour[4], const Hls252& hls);

// Brings node records and tables up to date and chooses the path for the images given (either
// may be null).
void PrepareSelectiveColor(kroobject* transform, const ImageBufferDescriptor* input,
                           const ImageBufferDescriptor* output);
void ExecuteSelectiveColor(kroobject* transform, ImageBufferDescriptor* input,
                           ImageBufferDescriptor* output);
void ApplySelectiveColorToTable4d(kroobject* transform, kroobject* target);

// Load the helper table of that name from the setup folder, or build and store it.
void LoadOrBuildAb2ch(kroobject* library, kroobject* table);
void LoadOrBuildCh2ab(kroobject* library, kroobject* table);

// Sample rows: 3 or 4 arrays of n bytes. Extent records: per coordinate a pointer to eight
// floats (extent, six flank values, spare).
struct SelectiveColorFit {
    const uint8_t* const* samples;
    int32_t sampleCount;
    float* means;
    float* const* lower;
    float* const* upper;
    int32_t mode;
    uint32_t colorSpace;
    int32_t cellFlag;
    int32_t startExtent;
    int32_t step;
    int32_t percentage;
};
void FitSelectiveColor(const SelectiveColorFit& fit, LibraryContext* context);

} // namespace kro

#endif

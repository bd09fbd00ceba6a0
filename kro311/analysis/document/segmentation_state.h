// The working record of a document segmentation: the options the ink tracing reads, the page
// size and the ink boxes with their shape measures and fuzzy memberships.
#ifndef KRO311_ANALYSIS_DOCUMENT_SEGMENTATION_STATE_H
#define KRO311_ANALYSIS_DOCUMENT_SEGMENTATION_STATE_H

#include <cstdint>
#include <vector>

#include "kro311/analysis/scene/image_analysis.h"

namespace kro {

// The segmentation's own flags word takes the analysis's bits for what it shares with it.
namespace segmentation_option {
constexpr uint32_t kAspectGiven = analysis_option::kAspectLimitGiven;
constexpr uint32_t kMinSideGiven = analysis_option::kMinSideGiven;
constexpr uint32_t kMarginGiven = analysis_option::kMarginGiven;
constexpr uint32_t kDropBorderBoxes = analysis_option::kDropBorderBoxes;
constexpr uint32_t kMergeBoxes = analysis_option::kMergeBoxes;
constexpr uint32_t kJoinAllText = analysis_option::kJoinAllText;
} // namespace segmentation_option

enum SegmentType : int32_t { kSegmentPicture = 0, kSegmentText = 2 };

// A box of ink; left = right and top = bottom marks it dead.
struct SegmentRegion {
    int32_t type = kSegmentPicture;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    uint8_t ink = 0;     // share of ink pixels x 255
    double aspect = 0.0; // width / height
    double area = 0.0;   // width x height / page area
    double aspectLow = 0.0, inkLow = 0.0, areaHigh = 0.0;

    bool Dead() const { return left == right && top == bottom; }
    void Kill() {
        right = left;
        bottom = top;
    }
};

struct SegmentationState {
    uint32_t flags = 0;
    float aspectFactor = 0.0f;
    int32_t minSide = 0;
    int32_t margin = 0;
    int32_t width = 0, height = 0;      // the page's full size
    std::vector<SegmentRegion> regions; // live and dead; its size is the count
};

} // namespace kro

#endif

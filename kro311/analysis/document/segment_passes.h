// The passes of the document segmentation over its ink boxes: measuring and classifying by
// shape, the text-line check, the merges into lines, columns and blocks, containment, dropping,
// snapping to the border, joining text and compacting. Every pass visits live regions only.
#ifndef KRO311_ANALYSIS_DOCUMENT_SEGMENT_PASSES_H
#define KRO311_ANALYSIS_DOCUMENT_SEGMENT_PASSES_H

#include <cstdint>

#include "kro311/analysis/document/segmentation_state.h"
#include "kro311/kro311.h"

namespace kro {

// low falls from 1 at p1 to 0 at p2, high rises from 0 at p3 to 1 at p4; both are left as
// they are unless p1 < p2 and p3 < p4.
void RampMemberships(double x, double p1, double p2, double p3, double p4, double* low,
                     double* high);
// The memberships and type of a measured region: pictures are squarish, dense or large.
void ClassifyRegionByShape(SegmentRegion& region);
// Ink share, aspect and area of every region from the ink image (value 255 only), then its type.
void MeasureRegions(SegmentationState& state, const ImageBufferDescriptor& ink);
// Regions of a page 256 rows high or more are text when their rows show text lines at a scale
// set by their height.
void CheckTextLines(SegmentationState& state, const ImageBufferDescriptor& ink);

// A takes B's extent (area and aspect recomputed); B dies.
void UniteRegions(SegmentationState& state, SegmentRegion& a, SegmentRegion& b);
void MergeRegionsHorizontally(SegmentationState& state);
void MergeRegionsVertically(SegmentationState& state);
void MergeTextColumns(SegmentationState& state);
void ResolveContainedRegions(SegmentationState& state);
void DropSmallRegions(SegmentationState& state);
void SnapTextRegionsToBorder(SegmentationState& state);
void MergeTextRegions(SegmentationState& state);
// Only the live regions stay, in order.
void CompactRegions(SegmentationState& state);
// The compacted regions into the parameters (text skipped), or one region inset by 7.5 % when
// more survive than the parameters hold.
void ReportSegments(const SegmentationState& state, ImageAnalysisParameters& parameters);

} // namespace kro

#endif

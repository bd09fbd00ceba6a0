// The stages of the analysis that document/ provides: the text-line test, outline tracing,
// size matching, the region classification and the document segmentation.
#ifndef KRO311_ANALYSIS_SCENE_SCENE_STAGES_H
#define KRO311_ANALYSIS_SCENE_SCENE_STAGES_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// 1 when the level view holds lines of text.
int32_t DetectTextLines(kroobject* library, const ImageBufferDescriptor& levels);
// Boxes of the objects left in the bordered background mask into the parameters' regions.
void TraceObjectOutlines(kroobject* library, ImageBufferDescriptor& mask,
                         ImageAnalysisParameters* parameters);
void MatchReferenceSizes(kroobject* library, const ImageBufferDescriptor& image,
                         ImageAnalysisParameters* parameters);
void ExtractSceneFeatures(kroobject* library, const ImageBufferDescriptor& image,
                          ImageAnalysisParameters* parameters, int32_t analysisMode);
void SegmentScene(kroobject* library, const ImageBufferDescriptor& levels,
                  ImageAnalysisParameters* parameters);

} // namespace kro

#endif

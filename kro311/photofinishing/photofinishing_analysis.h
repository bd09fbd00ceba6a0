// The PhotofinishingAnalysis class: a handle that owns one film analysis record, and what the
// interface's photofinishing operations make of it: a frame's exposure, a frame's density
// profiles and a film order's results.
#ifndef KRO311_PHOTOFINISHING_PHOTOFINISHING_ANALYSIS_H
#define KRO311_PHOTOFINISHING_PHOTOFINISHING_ANALYSIS_H

#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {

struct PhotofinishingState;

constexpr uint32_t kPhotofinishingAnalysisTypeId = class_id::kPhotofinishingAnalysis;
// Create and set: a pointer to twelve int32 densities x 1000, four grey reference points (in
// ascending order of exposure) of the first, the second and the third image channel; a null
// pointer changes nothing. A first value below 0 asks for the built-in points.
constexpr uint32_t kReferenceDensitiesKey = 0x17010a1;

void RegisterPhotofinishingAnalysisClass(kroobject* library);
void InitPhotofinishingAnalysisClass(kroobject* analysis);

// The record of a PhotofinishingAnalysis handle; kKroErrorBadArgument for any other handle.
PhotofinishingState& PhotofinishingStateOf(kroobject* analysis, LibraryContext* context);

// AnalyzeFilmOrder16 on the handle's record: frame i's three results at 3i .. 3i + 2. An order
// of fewer than 1 or more than 8 frames leaves the results as they were.
void AnalyzeFilmFrames(kroobject* analysis, int32_t n, const int16_t* ch1, const int16_t* ch2,
                       const int16_t* ch3, int16_t* results, LibraryContext* context);

// The compositions behind the interface's photofinishing operations. Refusals raise
// kKroErrorBadArgument before anything is written.
//
// The exposure of the frame the image holds: a Gray image answers results[0], the mean density
// of its profile / 1000; an RGB image the frame's three results / 1000.
void AnalyzeFrameExposure(kroobject* analysis, const NegativeCorrection* sampling,
                          const ImageBufferDescriptor* image, float* results,
                          LibraryContext* context);
// The frame's density profiles; 0 after sampling. Raises kKroErrorBadArgument, without
// sampling, when the parameters, the image or the first profile is missing, or the second or
// third of an image that is not Gray.
int32_t ComputeFrameProfiles(const NegativeCorrection* sampling, const ImageBufferDescriptor* image,
                             int16_t* profile1, int16_t* profile2, int16_t* profile3,
                             LibraryContext* context);
// With the second and third profiles: the film-order analysis into three float results per
// frame. Without them: results1[i] = the mean of frame i's profile / 1000. Orders are 1 .. 8
// frames.
void AnalyzeFilmOrder(kroobject* analysis, int32_t n, const int16_t* profiles1,
                      const int16_t* profiles2, const int16_t* profiles3, float* results1,
                      float* results2, float* results3, LibraryContext* context);

} // namespace kro

#endif

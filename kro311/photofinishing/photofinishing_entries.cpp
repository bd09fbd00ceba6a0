// Entries of the interface over the film analysis: creating a PhotofinishingAnalysis, a frame's
// exposure, a frame's density profiles and a film order's results.
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/photofinishing/photofinishing_analysis.h"

namespace kro::entry {

int32_t CreatePhotofinishingAnalysis(kroobject* library, kroobject* analysis) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        // The null test sits inside the lambda because RaiseError needs the context that
        // RunEntryOn hands over.
        if (analysis == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kNoOutHandle);
        // The handle is the caller's own memory, so it is initialised for this library before
        // CreateObject fills it.
        InitObject(library, analysis, 0);
        // Creation takes no keys, so the list is empty and the new record keeps the defaults set
        // by its create slot; reference densities can be given later through set.
        AttributeArguments none;
        AttributeList list = none.List();
        kro::CreateObject(library, kPhotofinishingAnalysisTypeId, analysis, &list);
    });
}

// The unnamed integer is ignored: its value has no effect on the result.
int32_t AnalyzeFrameExposure(kroobject* analysis, int32_t, const NegativeCorrection* sampling,
                             ImageBufferDescriptor* image, float* results) {
    return RunEntryOn(analysis, [&](LibraryContext* context) {
        kro::AnalyzeFrameExposure(analysis, sampling, image, results, context);
    });
}

// Takes the library rather than an analysis, because sampling a frame uses no analysis record.
int32_t ComputeFrameProfiles(kroobject* library, const NegativeCorrection* sampling,
                             ImageBufferDescriptor* image, int16_t* profile1, int16_t* profile2,
                             int16_t* profile3) {
    int32_t answer = 1;
    // Any nonzero code from RunEntryOn is folded into 1, so the return value tells success from
    // failure but not the reason.
    if (RunEntryOn(library, [&](LibraryContext* context) {
            answer =
                kro::ComputeFrameProfiles(sampling, image, profile1, profile2, profile3, context);
        }) != 0)
        return 1;
    return answer;
}

int32_t AnalyzeFilmOrder(kroobject* analysis, int32_t frameCount, const int16_t* profiles1,
                         const int16_t* profiles2, const int16_t* profiles3, float* results1,
                         float* results2, float* results3) {
    // The analysis handle supplies the context here; the frame count and pointers are checked by
    // the composition.
    return RunEntryOn(analysis, [&](LibraryContext* context) {
        kro::AnalyzeFilmOrder(analysis, frameCount, profiles1, profiles2, profiles3, results1,
                              results2, results3, context);
    });
}

} // namespace kro::entry

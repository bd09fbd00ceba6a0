// Entries of the interface over Histogram2 objects. Each checks that the handle is a
// Histogram2 of the same library before the service reads its record.
#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/finite_arguments.h"

namespace kro::entry {

namespace {

// The clip rows: one Histogram2 of this library, two percentages in 0..100 and two arrays of
// eight levels.
template <class Service>
int32_t RunClipEntry(kroobject* library, kroobject* histogram, float lowPercent, float highPercent,
                     int32_t* lowLevels, int32_t* highLevels, Service&& service) {
    // The checks sit inside the lambda because they raise their errors with the context that
    // RunEntryOn hands in.
    return RunEntryOn(library, [&](LibraryContext* context) {
        RequireHistogram2(histogram, context);
        if (lowLevels == nullptr || highLevels == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        RequireFinite({lowPercent, highPercent}, context);
        // Both bounds are accepted: 0 and 100 pass, 100.5 is refused. The range test is negated so
        // that a NaN, for which both comparisons are false, would be refused too.
        for (const float percent : {lowPercent, highPercent})
            if (!(percent >= 0.0f && percent <= 100.0f))
                RaiseError(kKroErrorOutOfRange, context, Refusal::kHistogramPercentOutOfRange);
        // Reached only when every check above has passed; the clip services do not test the
        // percentages or the two arrays themselves.
        service();
    });
}

} // namespace

int32_t AccumulateImageHistograms(kroobject* library, kroobject* histogram,
                                  ImageBufferDescriptor* image) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        // The service takes its context from the histogram, so only this call compares the handle
        // with the caller's library.
        RequireHistogram2(histogram, context);
        kro::AccumulateImageHistograms(histogram, image);
    });
}

int32_t GetHistogramClipLevels(kroobject* library, kroobject* histogram, float lowPercent,
                               float highPercent, int32_t* lowLevels, int32_t* highLevels) {
    return RunClipEntry(library, histogram, lowPercent, highPercent, lowLevels, highLevels, [&] {
        kro::ComputeHistogramClipLevels(histogram, lowPercent, highPercent, lowLevels, highLevels);
    });
}

int32_t FindHistogramThreshold(kroobject* library, kroobject* histogram, int32_t channel,
                               int32_t* level) {
    // Unlike the other entries, the lambda returns a status: the service runs its own error frame
    // and answers 0 or 1.
    return RunService(library, [&] {
        RequireHistogram2(histogram, library->context);
        return kro::FindHistogramThreshold(histogram, channel, level);
    });
}

int32_t GetHistogramClipRange(kroobject* library, kroobject* histogram, float lowPercent,
                              float highPercent, int32_t* lowLevels, int32_t* highLevels) {
    // The same checks as for the clip levels, but the answer is in sample values instead of bins,
    // and a bin that no sample value maps to is refused.
    return RunClipEntry(library, histogram, lowPercent, highPercent, lowLevels, highLevels, [&] {
        kro::ComputeHistogramClipRange(histogram, lowPercent, highPercent, lowLevels, highLevels);
    });
}

} // namespace kro::entry

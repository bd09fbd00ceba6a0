// What the interface's photofinishing operations make of the class, the sampling and the film
// analysis: a frame's exposure, its profiles, and a film order's results as floats.
#include <array>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/photofinishing/film/film_analysis_driver.h"
#include "kro311/photofinishing/film/frame_sampling.h"
#include "kro311/photofinishing/film/photofinishing_state.h"
#include "kro311/photofinishing/photofinishing_analysis.h"

namespace kro {

namespace {

// The divisor is a double, so the fraction survives and is narrowed to float only at the end: 1234
// gives 1.234, where an integer division would give 1.
float PerMille(int32_t value) {
    return static_cast<float>(value / 1000.0);
}

// The mean density of one profile, as the 16-bit value the profiles hold.
float MeanOfProfile(const int16_t* profile) {
    return PerMille(static_cast<int16_t>(ComputeSampleMean(profile, kValuesPerPicture)));
}

} // namespace

void AnalyzeFilmFrames(kroobject* analysis, int32_t n, const int16_t* ch1, const int16_t* ch2,
                       const int16_t* ch3, int16_t* results, LibraryContext* context) {
    // The handle is checked before the analysis starts, but the count and the arrays go through
    // unchecked, so callers vouch for them first, as AnalyzeFrameExposure does.
    AnalyzeFilmOrder16(PhotofinishingStateOf(analysis, context), n, ch1, ch2, ch3, results);
}

void AnalyzeFrameExposure(kroobject* analysis, const NegativeCorrection* sampling,
                          const ImageBufferDescriptor* image, float* results,
                          LibraryContext* context) {
    // Called only for its check. Without it a wrong handle would go unnoticed for a Gray image,
    // whose path never touches the record.
    PhotofinishingStateOf(analysis, context);
    if (sampling == nullptr || image == nullptr || results == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kAddressMissing);
    // A Gray image has one profile and needs no film analysis, only the mean. Just results[0] is
    // written, so entries 1 and 2 keep what the caller had there.
    if (image->colorSpace == color_space::kGray) {
        std::array<int16_t, kValuesPerPicture> profile{};
        SampleFrameDensities(*sampling, *image, profile.data(), nullptr, nullptr, context);
        results[0] = MeanOfProfile(profile.data());
        return;
    }
    // One block holds the three channel profiles back to back, each kValuesPerPicture long; the
    // pointers below mark where each begins.
    std::array<int16_t, 3 * kValuesPerPicture> profiles{};
    int16_t* ch1 = profiles.data();
    int16_t* ch2 = ch1 + kValuesPerPicture;
    int16_t* ch3 = ch2 + kValuesPerPicture;
    SampleFrameDensities(*sampling, *image, ch1, ch2, ch3, context);
    // The frame is analysed as an order of one, so its three results land at 0 to 2. They are
    // 16-bit thousandths and become floats below: 850 gives 0.85.
    int16_t frame[3] = {};
    AnalyzeFilmFrames(analysis, 1, ch1, ch2, ch3, frame, context);
    for (int32_t c = 0; c < 3; ++c)
        results[c] = PerMille(frame[c]);
}

int32_t ComputeFrameProfiles(const NegativeCorrection* sampling, const ImageBufferDescriptor* image,
                             int16_t* profile1, int16_t* profile2, int16_t* profile3,
                             LibraryContext* context) {
    // A refusal carries its code: an answer of 1 alone would leave the previous call's.
    if (sampling == nullptr || image == nullptr || profile1 == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kAddressMissing);
    // Decides whether the other two profiles are required: a Gray image may leave them null, and
    // they are then handed to the sampling as they came.
    const bool gray = image->colorSpace == color_space::kGray;
    if (!gray && (profile2 == nullptr || profile3 == nullptr))
        RaiseError(kKroErrorBadArgument, context);
    // Samples straight into the caller's arrays, which is why every check stands above this call.
    SampleFrameDensities(*sampling, *image, profile1, profile2, profile3, context);
    return 0;
}

void AnalyzeFilmOrder(kroobject* analysis, int32_t n, const int16_t* profiles1,
                      const int16_t* profiles2, const int16_t* profiles3, float* results1,
                      float* results2, float* results3, LibraryContext* context) {
    // Fetched before the paths part, so the handle must be a valid analysis even when only means
    // are wanted and the record stays unused.
    PhotofinishingState& state = PhotofinishingStateOf(analysis, context);
    // An order the analysis cannot take is refused, not answered with untouched results.
    if (!IsFilmOrderSize(n) || profiles1 == nullptr || results1 == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    // One missing profile is enough to choose the means. results2 and results3 are neither needed
    // nor written on this path.
    if (profiles2 == nullptr || profiles3 == nullptr) {
        for (int32_t i = 0; i < n; ++i) {
            // Polled before each frame, so results1 may already hold the means of earlier frames
            // when a cancel is noticed.
            PollCancel(context);
            // Profiles of an order lie end to end, so frame 2 starts at 2 * kValuesPerPicture.
            results1[i] = MeanOfProfile(profiles1 + i * kValuesPerPicture);
        }
        return;
    }
    // Checked only here because the means path does without these two; still ahead of the
    // analysis, so a refusal leaves results1 unwritten.
    if (results2 == nullptr || results3 == nullptr) RaiseError(kKroErrorBadArgument, context);
    AnalyzeFilmOrderFloat(state, n, profiles1, profiles2, profiles3, results1, results2, results3);
}

} // namespace kro

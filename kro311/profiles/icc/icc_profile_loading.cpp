// The loaders of ICC profiles: a profile file into an ICCProfile object, a file, a stream or bytes
// imported into a ColorTag, the check that a profile imports at all, and the check that a carried
// profile converts as its tag does.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/stream.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_import.h"

namespace kro {

namespace {

// A fresh, empty ColorTag in the handle.
void CreateEmptyColorTag(kroobject* parent, kroobject* tag, LibraryContext* context) {
    InitObject(parent, tag, kColorTagClassId);
    if (tag->create == nullptr) RaiseError(kKroErrorNotSupported, context);
    tag->create(tag, nullptr);
    if (tag->data == nullptr) RaiseError(kKroErrorBadArgument, context);
}

// Reads the profile through the open io, as kind 7 so that a carried tag is read as well.
void ReadProfileInto(kroobject* parent, kroobject* profile, ObjectIo io, LibraryContext* context) {
    InitObject(parent, profile, kIccProfileClassId);
    io.kind = kIccCarriedTagKind;
    RunWithCleanup(
        context, [&] { profile->read(profile, &io); }, [&] { DiscardFailedObject(profile); });
}

} // namespace

void LoadIccProfileObject(kroobject* parent, kroobject* profile, const char* path) {
    LibraryContext* context = parent->context;
    if (path == nullptr) RaiseError(kKroErrorBadArgument, context);
    StreamPtr stream(OpenFileStream(path, kOpenRead, context, true), StreamCloser(context));
    ReadProfileInto(parent, profile,
                    ObjectIo{stream.get(), nullptr, kFormClassBinary, kIccCarriedTagKind, 0, 1,
                             icc_selector::kAll, 0, 0},
                    context);
}

void ImportIccProfileFile(kroobject* parent, kroobject* tag, const char* path) {
    LibraryContext* context = parent->context;
    RunWithCleanup(
        context,
        [&] {
            CreateEmptyColorTag(parent, tag, context);
            LoadIccProfileObject(tag, &ColorTagDataOf(tag)->profile, path);
            ImportIccTags(tag, 0);
        },
        [&] { ReleaseObject(tag, context); });
}

void RequireImportableProfile(kroobject* parent, kroobject* profile) {
    LibraryContext* context = parent->context;
    kroobject scratch{};
    RunWithCleanup(
        context,
        [&] {
            CreateEmptyColorTag(parent, &scratch, context);
            CopyObject(profile, &ColorTagDataOf(&scratch)->profile);
            // Any selector but 0 leaves the class's set-up out: only the import is asked.
            ImportIccTags(&scratch, icc_selector::kAll);
        },
        [&] { ReleaseObject(&scratch, context); });
    ReleaseObject(&scratch, context);
}

namespace {

// The levels of each channel's own ramp: one entry of a curve or of a lut's input table changed
// moves the colours only between its neighbours, so the ramp passes between every two entries
// of a table of up to 1024 (the curves displays carry; a longer lut input table can hide one
// entry between two levels, and a denser ramp costs every load of such a file).
constexpr int32_t kChannelRampLevels = 1025;
// Lab steps of the PCS-to-device samples: lightness by 10, a* and b* by 16 from -96 to 96.
constexpr int32_t kLightnessSteps = 11;
constexpr int32_t kChromaSteps = 13;

// The tag's colours in both directions: a coarse grid of every channel, each channel's ramp
// alone and a Lab grid back to the device; NaN marks a colour it refuses or a direction it has
// not.
std::vector<float> SampleColours(kroobject* tag) {
    std::vector<float> colours;
    ColorTagData* d = ColorTagDataOf(tag);
    const uint32_t device = d->signalSpace;
    LibraryContext* context = tag->context;
    const auto evaluate = [&](uint32_t code, uint32_t in, const float* values, uint32_t out) {
        float work[kColorTagResultFloats] = {values[0], values[1], values[2], values[3]};
        float result[kColorTagResultFloats] = {};
        if (!RunInFrame(context, [&] { EvaluateColorTag(tag, code, in, work, out, result); })) {
            SetContextErrorCode(context, 0);
            std::fill(std::begin(result), std::end(result), std::nanf(""));
        }
        colours.insert(colours.end(), result, result + 4);
    };
    const uint32_t forward = direction_code::kPhotoGraphic | direction_code::kSignal2Pcs;
    const uint32_t back = direction_code::kPhotoGraphic | direction_code::kPcs2Signal;
    const int32_t channels = std::min(ChannelCountOfSpace(device), 4);
    if (device != color_space::kColorName && channels > 0 && ColorTagEvaluates(d, forward)) {
        VisitCoarseDeviceGrid(channels, [&](const float* values) {
            evaluate(forward, device, values, color_space::kLab);
        });
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t i = 0; i < kChannelRampLevels; ++i) {
                float values[4] = {};
                values[c] = 100.0f * float(i) / float(kChannelRampLevels - 1);
                evaluate(forward, device, values, color_space::kLab);
            }
    }
    colours.push_back(ColorTagEvaluates(d, back) ? 1.0f : 0.0f);
    if (ColorTagEvaluates(d, back))
        for (int32_t i = 0; i < kLightnessSteps; ++i)
            for (int32_t j = 0; j < kChromaSteps; ++j)
                for (int32_t k = 0; k < kChromaSteps; ++k) {
                    const float lab[4] = {10.0f * float(i), -96.0f + 16.0f * float(j),
                                          -96.0f + 16.0f * float(k), 0};
                    evaluate(back, color_space::kLab, lab, device);
                }
    return colours;
}

bool SameSamples(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
               return x == y || (std::isnan(x) && std::isnan(y));
           });
}

} // namespace

void RequireProfileAgreesWithTag(kroobject* tag) {
    LibraryContext* context = tag->context;
    kroobject scratch{};
    bool agrees = false;
    RunWithCleanup(
        context,
        [&] {
            CreateEmptyColorTag(tag, &scratch, context);
            CopyObject(&ColorTagDataOf(tag)->profile, &ColorTagDataOf(&scratch)->profile);
            // Imported as a load imports it, with the class's set-up.
            ImportIccTags(&scratch, 0);
            agrees = SameSamples(SampleColours(tag), SampleColours(&scratch));
        },
        [&] { ReleaseObject(&scratch, context); });
    ReleaseObject(&scratch, context);
    if (!agrees) RaiseError(kKroErrorProfileReader, context, Refusal::kCarriedProfileDisagrees);
}

void DeserializeColorTagProfile(kroobject* parent, const uint8_t* bytes, int64_t size,
                                kroobject* tag) {
    LibraryContext* context = parent->context;
    if (bytes == nullptr || size < 0) RaiseError(kKroErrorBadArgument, context);
    RunWithCleanup(
        context,
        [&] {
            CreateEmptyColorTag(parent, tag, context);
            StreamPtr stream(NewBufferStream(const_cast<uint8_t*>(bytes), size, context),
                             StreamCloser(context));
            ReadProfileInto(tag, &ColorTagDataOf(tag)->profile,
                            ObjectIo{stream.get(), nullptr, kFormBinary, kIccCarriedTagKind, 0, 0,
                                     icc_selector::kAll, 0, 0},
                            context);
            ImportIccTags(tag, 0);
        },
        [&] { ReleaseObject(tag, context); });
}

void ImportIccProfileStream(kroobject* tag, ObjectIo* io) {
    LibraryContext* context = tag->context;
    if (io->form == kFormClassBinary) SeekStreamOrRaise(io->stream, 0, kSeekFromStart, context);
    ReadProfileInto(tag, &ColorTagDataOf(tag)->profile, *io, context);
    ImportIccTags(tag, io->readCode);
}

} // namespace kro

// Entries of the EPS writer options and of profile embedding: SetEpsOption, GetEpsOption,
// EmbedProfile (by the output's format) and TransformImageFile (a copy of an image file with a
// colour tag's profile embedded).
#include <algorithm>
#include <optional>
#include <vector>

#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/imagefile/embedded_profile.h"
#include "kro311/imagefile/eps/eps_writer.h"
#include "kro311/imagefile/eps/eps_writer_state.h"
#include "kro311/imagefile/image_file.h"
#include "kro311/imagefile/imagefile_entry.h"
#include "kro311/imagefile/jpeg/jpeg_driver.h"
#include "kro311/imagefile/tiff/tiff_reader.h"
#include "kro311/imagefile/tiff/tiff_state.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro::entry {
namespace {

constexpr uint32_t kEmbeddedProfileTag = 34675;
constexpr int64_t kTransformBlockBytes = 131072;

bool IsEpsFamily(int32_t format) {
    return format == kImageFormatEps || format == kImageFormatDcs;
}

bool CarriesProfile(int32_t format) {
    return format == kImageFormatTiff || IsEpsFamily(format) || format == kImageFormatJpeg;
}

// The colour space of the image the output was opened for, where the record describes one yet
// (an EPS or DCS writer prepared with a source's sections before its open does not).
std::optional<uint32_t> WrittenColorSpace(ImageFile* output, LibraryContext* context) {
    switch (output->format) {
    case kImageFormatTiff:
        return TiffStateOf(output, context)->layout.colorSpace;
    case kImageFormatEps:
    case kImageFormatDcs: {
        const EpsWriterState& state = *EpsWriterStateOf(output, context);
        if (!state.opened) return std::nullopt;
        return state.working.colorSpace;
    }
    case kImageFormatJpeg:
        return JpegWriterColorSpace(output, context);
    default:
        return std::nullopt;
    }
}

// A profile describes the image it is embedded in: a tag of another colour space (an RGB
// profile in a CMYK file) would make readers such as tificc refuse the file or convert it
// wrongly, so it is refused (8) before anything is written. Handles that are no ColorTag are
// left to the formats' own checks.
void RequireTagFitsOutput(ImageFile* output, kroobject* colorTag, LibraryContext* context) {
    if (colorTag == nullptr || colorTag->typeId != kColorTagClassId || colorTag->data == nullptr)
        return;
    const std::optional<uint32_t> space = WrittenColorSpace(output, context);
    if (space && !TagSpaceFitsImage(ColorTagDataOf(colorTag)->signalSpace, *space))
        RaiseError(kKroErrorNotSuitable, context, Refusal::kEmbedProfileOtherSpace);
}

// The profile into the output by its format; a format that carries none (PSD, Sun raster)
// raises kKroErrorNotSupported.
void EmbedByFormat(ImageFile* output, kroobject* colorTag, LibraryContext* context) {
    if (CarriesProfile(output->format)) RequireTagFitsOutput(output, colorTag, context);
    switch (output->format) {
    case kImageFormatTiff: {
        std::vector<uint8_t> bytes = SerializeTagForEmbedding(colorTag, context);
        if (bytes.size() > size_t(INT32_MAX)) RaiseError(kKroErrorOutOfRange, context);
        SetTiffTagValues(TiffStateOf(output, context), kEmbeddedProfileTag, bytes.data(),
                         int32_t(bytes.size()), context);
        return;
    }
    case kImageFormatEps:
    case kImageFormatDcs:
        SetEpsWriterOption(context, output, 10, reinterpret_cast<intptr_t>(colorTag));
        return;
    case kImageFormatJpeg: {
        std::vector<uint8_t> bytes = SerializeTagForEmbedding(colorTag, context);
        if (bytes.size() > UINT32_MAX) RaiseError(kKroErrorOutOfRange, context);
        const uint32_t length = uint32_t(bytes.size());
        JpegProfileArgument argument{bytes.data(), &length};
        SetJpegWriterOption(context, output, kJpegOptionProfile, &argument);
        return;
    }
    default:
        RaiseError(kKroErrorNotSupported, context);
    }
}

// Lines of one block: the 1-bit samples of a line have no pixel stride, so its bytes count.
int32_t TransformBlockLines(const ImageBufferDescriptor& d) {
    const ImageChannel& first = d.channel[0];
    int64_t lineBytes = first.pixelStride > 0
                            ? int64_t(d.fullWidth) * first.pixelStride
                            : (int64_t(d.fullWidth) * std::max(first.bits, 1) + 7) / 8 *
                                  (d.planar != 0 ? 1 : std::max(d.channelCount, 1));
    return int32_t(std::clamp<int64_t>(kTransformBlockBytes / std::max<int64_t>(lineBytes, 1), 1,
                                       std::max(d.fullHeight, 1)));
}

} // namespace

int32_t SetEpsOption(kroobject* library, ImageFile* file, int32_t option, intptr_t value) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        RequireOpenImageFile(file, FileOpening::NotReading, context);
        SetEpsWriterOption(context, file, option, value);
    });
}

int32_t GetEpsOption(kroobject* library, ImageFile* file, int32_t option, void* value) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        // A file open for reading answers the profile its ICC comments carry (as a writer
        // without one, it leaves the handle as it was when there is none).
        if (option == kEpsOptionProfile && IsEpsFamilyReader(file)) {
            ReadEpsReaderProfileTag(library, file, static_cast<kroobject*>(value), context);
            return;
        }
        GetEpsWriterOption(context, file, option, value);
    });
}

int32_t EmbedProfile(kroobject* library, int32_t, ImageFile* output, kroobject* colorTag) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        RequireOpenImageFile(output, FileOpening::NotReading, context);
        EmbedByFormat(output, colorTag, context);
    });
}

int32_t TransformImageFile(kroobject* library, const char* sourceFileName, int32_t sourceFormat,
                           const char* destinationFileName, int32_t destinationFormat,
                           kroobject* colorTag) {
    bool failed = false;
    int32_t result = RunImageFileEntry(library, [&](LibraryContext* context) {
        if (colorTag == nullptr || colorTag->data == nullptr || destinationFileName == nullptr ||
            sourceFileName == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kAddressMissing);
        if (colorTag->typeId != kColorTagClassId)
            RaiseError(kKroErrorWrongClass, context, Refusal::kHandleNotTheClass);
        if (!CarriesProfile(destinationFormat) || !CarriesProfile(sourceFormat))
            RaiseError(kKroErrorNotSupported, context);
        int32_t format = -1;
        IdentifyImageFileFormat(sourceFileName, &format, context);
        if (format != sourceFormat) RaiseError(kKroErrorNotSuitable, context);
        ImageFile source{};
        ImageFile destination{};
        ImageBufferDescriptor d{};
        ImageBufferDescriptor block{};
        bool sourceOpen = false;
        bool destinationOpen = false;
        ProgressPhase progress{};
        bool progressOpen = false;
        auto closeAll = [&] {
            const int32_t code = ContextErrorCode(context);
            if (destinationOpen && CloseImageFileAfterWriting(&destination, &d, context) != 0)
                failed = true;
            if (sourceOpen && CloseImageFileAfterReading(&source, &d, context) != 0) failed = true;
            destinationOpen = sourceOpen = false;
            if (progressOpen) {
                StepProgress(context);
                EndProgress(&progress, context);
            }
            progressOpen = false;
            FreeLineBuffers(&block, context);
            if (code != 0) SetContextErrorCode(context, code);
        };
        RunWithCleanup(
            context,
            [&] {
                OpenImageFileForReading(sourceFileName, &d, &source, format, context);
                sourceOpen = true;
                const uint32_t signal = ColorTagDataOf(colorTag)->signalSpace;
                if (!TagSpaceFitsImage(signal, d.colorSpace))
                    RaiseError(kKroErrorNotSuitable, context);
                if (OpenImageFileForWriting(destinationFileName, &d, &destination,
                                            destinationFormat, context) != 0)
                    RaiseError(ContextErrorCode(context), context);
                destinationOpen = true;
                EmbedByFormat(&destination, colorTag, context);
                const int32_t lines = TransformBlockLines(d);
                BeginProgress(&progress, d.fullHeight / lines * 2 + 2, context);
                progressOpen = true;
                block = d;
                block.regionX = 0;
                block.regionWidth = d.fullWidth;
                block.regionY = 0;
                block.regionHeight = lines;
                AllocLineBuffers(&block, context);
                StepProgress(context);
                for (int32_t y = 0; y < d.fullHeight && !failed; y += lines) {
                    block.regionY = y;
                    block.regionHeight = std::min(lines, d.fullHeight - y);
                    if (ReadImageFileLines(&source, &block, context) != 0) {
                        failed = true;
                        break;
                    }
                    StepProgress(context);
                    if (WriteImageFileLines(library, &destination, &block) != 0) {
                        failed = true;
                        break;
                    }
                    StepProgress(context);
                }
                // A destination not written to its end is removed by its close.
                closeAll();
            },
            closeAll);
    });
    return result != 0 || failed ? 1 : 0;
}

} // namespace kro::entry

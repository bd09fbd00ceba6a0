// Entries of the image file operations: open, lines and close through the front end,
// identification, sub-images, the embedded-profile flag and the format words.
#include <algorithm>
#include <initializer_list>
#include <span>

#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/finite_arguments.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/imagefile/embedded_profile.h"
#include "kro311/imagefile/image_file.h"
#include "kro311/imagefile/image_file_filtering.h"
#include "kro311/imagefile/image_region.h"
#include "kro311/imagefile/imagefile_entry.h"
#include "kro311/imagefile/jpeg/jpeg_driver.h"
#include "kro311/imagefile/pixel_cache.h"
#include "kro311/imagefile/plugins/plugin_files.h"
#include "kro311/imagefile/psd/psd_resources.h"
#include "kro311/imagefile/psd/psd_state.h"
#include "kro311/imagefile/tiff/tiff_reader.h"
#include "kro311/imagefile/tiff/tiff_state.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/links/link_cache.h"

namespace kro::entry {
namespace {

constexpr int32_t kEmbeddedProfileTag = 34675;
constexpr int32_t kTiffTypeByte = 1;
constexpr int32_t kTiffTypeUndefined = 7;

// Format words of the built-in formats.
constexpr uint32_t kFormatInfo[6] = {0x4773f01, 0x4553e01, 0x10501, 0x252f01, 0x753801, 0x1610e01};

// The file's format when it is one of those allowed and the one the caller named. A format the
// library knows but the work does not take is not supported; a number that is no format is wrong.
void RequireImageFormat(const char* fileName, int32_t format,
                        std::initializer_list<int32_t> allowed, LibraryContext* context) {
    if (fileName == nullptr) RaiseError(kKroErrorBadArgument, context);
    if (std::find(allowed.begin(), allowed.end(), format) == allowed.end())
        RaiseError(IsBuiltInFormat(format) || IsPluginFormat(format) ? kKroErrorNotSupported
                                                                     : kKroErrorBadArgument,
                   context);
    int32_t found = -1;
    IdentifyImageFileFormat(fileName, &found, context);
    if (found != format) RaiseError(kKroErrorNotSuitable, context);
}

// Runs work on the file opened for reading and closes it on every way out.
template <class Work>
void WithImageOpenForReading(const char* fileName, int32_t format, LibraryContext* context,
                             Work&& work) {
    ImageFile file{};
    ImageBufferDescriptor descriptor{};
    OpenImageFileForReading(fileName, &descriptor, &file, format, context);
    RunWithCleanup(
        context, [&] { work(&file, descriptor); },
        [&] { CloseImageFileAfterReading(&file, &descriptor, context); });
    SetContextErrorCode(context, 0);
    if (CloseImageFileAfterReading(&file, &descriptor, context) < 0)
        RaiseError(ContextErrorCode(context), context);
}

struct TagValues {
    const void* values = nullptr;
    int32_t count = 0;
    int32_t type = 0;
};

// The embedded ICC profile tag of a TIFF open for reading (27 in the error word without one).
TagValues EmbeddedTiffProfile(ImageFile* file, LibraryContext* context) {
    TagValues tag;
    tag.values = GetTiffTagValues(TiffStateOf(file, context), kEmbeddedProfileTag, &tag.count,
                                  &tag.type, context);
    return tag;
}

// A front-end service without a frame of its own on a record open the way it needs (as
// AnswerService: a success leaves the context's code as it was).
template <class Service>
int32_t AnswerOpenFileService(kroobject* library, const ImageFile* file, FileOpening opening,
                              Service&& service) {
    return AnswerService(library, [&](LibraryContext* context) {
        if (!RunInFrame(context, [&] { RequireOpenImageFile(file, opening, context); })) return -1;
        return service(context);
    });
}

} // namespace

int32_t OpenImageRead(kroobject* library, const char* fileName, ImageBufferDescriptor* descriptor,
                      int32_t format, ImageFile* file) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        OpenImageFileForReading(fileName, descriptor, file, format, context);
    });
}

// Polls the cancel callback, then the front-end service; 1 when either fails.
template <class Service> int32_t RunCancellable(kroobject* library, Service&& service) {
    bool failed = false;
    int32_t result = RunImageFileEntry(library, [&](LibraryContext* context) {
        PollCancel(context);
        failed = service(context) < 0;
    });
    return result != 0 || failed ? 1 : 0;
}

int32_t OpenImageWrite(kroobject* library, const char* fileName, ImageBufferDescriptor* descriptor,
                       int32_t format, ImageFile* file) {
    return RunCancellable(library, [&](LibraryContext* context) {
        return OpenImageFileForWriting(fileName, descriptor, file, format, context);
    });
}

int32_t ReadImageLines(kroobject* library, ImageFile* file, ImageBufferDescriptor* lines) {
    return RunCancellable(library, [&](LibraryContext* context) {
        RequireOpenImageFile(file, FileOpening::Reading, context);
        return ReadImageFileLines(file, lines, context);
    });
}

int32_t WriteImageLines(kroobject* library, ImageFile* file, ImageBufferDescriptor* lines) {
    return RunCancellable(library, [&](LibraryContext* context) {
        RequireOpenImageFile(file, FileOpening::Writing, context);
        return WriteImageFileLines(library, file, lines);
    });
}

int32_t CloseImageRead(kroobject* library, ImageFile* file, ImageBufferDescriptor* descriptor) {
    return AnswerOpenFileService(library, file, FileOpening::ClosingRead, [&](LibraryContext* c) {
        return CloseImageFileAfterReading(file, descriptor, c);
    });
}

int32_t CloseImageWrite(kroobject* library, ImageFile* file, ImageBufferDescriptor* descriptor) {
    return AnswerOpenFileService(library, file, FileOpening::ClosingWrite, [&](LibraryContext* c) {
        return CloseImageFileAfterWriting(file, descriptor, c);
    });
}

int32_t IdentifyImageFile(kroobject* library, const char* fileName, int32_t* format) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        IdentifyImageFileFormat(fileName, format, context);
    });
}

// Always 0; callers loop on the step flag.
int32_t NextSubImage(kroobject* library, ImageFile* input, ImageFile* output,
                     ImageBufferDescriptor* inputDescriptor,
                     ImageBufferDescriptor* outputDescriptor, int16_t* stepped) {
    if (library == nullptr || library->context == nullptr) return 0;
    AdvanceToNextSubImage(input, output, inputDescriptor, outputDescriptor, stepped,
                          library->context);
    return 0;
}

int32_t OpenSubImage(kroobject* library, ImageFile* input, ImageFile* output,
                     int32_t channelCount) {
    return AnswerOpenFileService(library, input, FileOpening::Reading, [&](LibraryContext* c) {
        return PrepareSubImageWriter(input, output, channelCount, c);
    });
}

int32_t CountSubImages(kroobject* library, ImageFile* file, int16_t* count) {
    return AnswerOpenFileService(library, file, FileOpening::Reading, [&](LibraryContext* c) {
        return CountImageFileSubImages(file, count, c);
    });
}

namespace {

// The ICC profile a JPEG (its markers, whole) or PSD (its resource 1039) open for reading holds;
// empty without one.
std::span<const uint8_t> MarkerOrResourceProfile(ImageFile* file, LibraryContext* context) {
    if (file->format == kImageFormatJpeg) return JpegReaderProfile(file, context);
    return FindIccResource(PsdStateOf(file, context)->resources);
}

} // namespace

// The flag agrees with ReadEmbeddedProfile: 1 for a file whose profile it reads, 0 for a file of
// a format it reads none from (Sun raster) or without one; damaged EPS comments fail alike.
int32_t HasEmbeddedProfile(kroobject* library, const char* fileName, int32_t* hasProfile) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        if (hasProfile == nullptr) RaiseError(kKroErrorBadArgument, context);
        // The flag is written once the file answered: a refusal leaves the caller's as it was.
        int32_t has = 0;
        int32_t format = -1;
        IdentifyImageFileFormat(fileName, &format, context);
        if (format == kImageFormatEps || format == kImageFormatDcs) {
            WithImageOpenForReading(fileName, format, context,
                                    [&](ImageFile* file, const ImageBufferDescriptor&) {
                                        has = EpsReaderHasProfile(file, context) ? 1 : 0;
                                    });
        } else if (format == kImageFormatTiff) {
            WithImageOpenForReading(
                fileName, format, context, [&](ImageFile* file, const ImageBufferDescriptor&) {
                    const TagValues profile = EmbeddedTiffProfile(file, context);
                    has = profile.values != nullptr && profile.count > 0 ? 1 : 0;
                });
        } else if (format == kImageFormatJpeg || format == kImageFormatPsd) {
            WithImageOpenForReading(
                fileName, format, context, [&](ImageFile* file, const ImageBufferDescriptor&) {
                    has = MarkerOrResourceProfile(file, context).empty() ? 0 : 1;
                });
        }
        *hasProfile = has;
    });
}

int32_t ReadEmbeddedProfile(kroobject* library, const char* fileName, int32_t format,
                            kroobject* colorTag) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        if (colorTag == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
        RequireImageFormat(
            fileName, format,
            {kImageFormatTiff, kImageFormatEps, kImageFormatDcs, kImageFormatJpeg, kImageFormatPsd},
            context);
        if (format == kImageFormatJpeg || format == kImageFormatPsd) {
            // The profile of the JPEG markers or the PSD resource; none answers as a TIFF
            // without one.
            WithImageOpenForReading(
                fileName, format, context, [&](ImageFile* file, const ImageBufferDescriptor&) {
                    const std::span<const uint8_t> profile = MarkerOrResourceProfile(file, context);
                    if (profile.empty()) RaiseError(kKroErrorTiffTagNoValue, context);
                    DeserializeColorTagProfile(library, profile.data(), int32_t(profile.size()),
                                               colorTag);
                });
            return;
        }
        if (format != kImageFormatTiff) {
            // The tag of the file's ICC comments; a file without answers as a TIFF without.
            WithImageOpenForReading(
                fileName, format, context, [&](ImageFile* file, const ImageBufferDescriptor&) {
                    if (!ReadEpsReaderProfileTag(library, file, colorTag, context))
                        RaiseError(kKroErrorTiffTagNoValue, context);
                });
            return;
        }
        WithImageOpenForReading(
            fileName, format, context, [&](ImageFile* file, const ImageBufferDescriptor&) {
                const TagValues profile = EmbeddedTiffProfile(file, context);
                if (profile.values == nullptr || profile.count <= 0) {
                    const int32_t code = ContextErrorCode(context);
                    RaiseError(code != 0 ? code : kKroErrorTiffTagNoValue, context);
                }
                // The profile is a run of bytes (UNDEFINED or BYTE values).
                if (profile.type != kTiffTypeUndefined && profile.type != kTiffTypeByte)
                    RaiseError(kKroErrorNotSuitable, context);
                DeserializeColorTagProfile(library, static_cast<const uint8_t*>(profile.values),
                                           profile.count, colorTag);
            });
    });
}

int32_t CheckImageMatchesTag(kroobject* library, const char* imageFileName, const char* tagSource,
                             int32_t tagSourceKind) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        if (imageFileName == nullptr || tagSource == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        ColorInfo info{};
        ReadLinkSourceColorInfo(library, LinkSource{tagSource, tagSourceKind}, &info);
        int32_t format = -1;
        IdentifyImageFileFormat(imageFileName, &format, context);
        WithImageOpenForReading(
            imageFileName, format, context, [&](ImageFile*, const ImageBufferDescriptor& image) {
                if (!TagSpaceFitsImage(info.responseCodes[kColorInfoSpaceCode], image.colorSpace))
                    RaiseError(kKroErrorNotSuitable, context);
            });
    });
}

int32_t GetFormatInfo(kroobject* library, int32_t format, uint32_t* info) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        if (info == nullptr) RaiseError(kKroErrorBadArgument, context);
        // The word is written once it is known: a refusal leaves the caller's as it was.
        uint32_t word = 0;
        if (IsBuiltInFormat(format)) {
            word = kFormatInfo[format];
        } else if (IsPluginFormat(format)) {
            QueryPluginFormat(format, &word, context);
        } else {
            RaiseError(kKroErrorBadArgument, context);
        }
        *info = word;
    });
}

int32_t SetJpegOption(kroobject* library, ImageFile* file, int32_t option, intptr_t value) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        if (file == nullptr) RaiseError(kKroErrorNoDataBlock, context);
        RequireOpenImageFile(file, FileOpening::NotReading, context);
        if (file->format == kImageFormatJpeg) {
            SetJpegWriterOption(context, file, option, reinterpret_cast<const void*>(value));
        } else if (IsPluginFormat(file->format)) {
            // Only the quality reaches a module.
            if (!SetPluginFileOption(file, option, value, context))
                RaiseError(kKroErrorNotSupported, context);
        } else {
            // Formats without writer options.
            RaiseError(kKroErrorNotSupported, context);
        }
    });
}

int32_t ProbeImageFile(kroobject* library, const char* fileName,
                       ImageBufferDescriptor* descriptor) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        int32_t format = -1;
        IdentifyImageFileFormat(fileName, &format, context);
        ImageFile file{};
        OpenImageFileForReading(fileName, descriptor, &file, format, context);
        if (CloseImageFileAfterReading(&file, descriptor, context) < 0)
            RaiseError(ContextErrorCode(context), context);
    });
}

int32_t CallReservedImageFunction(kroobject*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t) {
    return 0;
}

// A rectangle of a file into the caller's 8-bit buffer: mode 1 subsamples, others resample.
int32_t ReadImageRect(kroobject* library, const char* fileName, int32_t* left, int32_t* top,
                      int32_t* right, int32_t* bottom, ImageBufferDescriptor* output,
                      int32_t mode) {
    return RunImageFileEntry(library, [&](LibraryContext*) {
        ReadImageFileRegion(library, fileName, left, top, right, bottom, output, mode);
    });
}

// The last word is not read.
int32_t ReadImageRectScaled(kroobject* library, const char* fileName, int32_t* left, int32_t* top,
                            int32_t* right, int32_t* bottom, ImageBufferDescriptor* output,
                            int32_t* outputLeft, int32_t* outputTop, int32_t* outputRight,
                            int32_t* outputBottom, int32_t) {
    return RunImageFileEntry(library, [&](LibraryContext*) {
        ReadImageFileRegionSubsampled(library, fileName, left, top, right, bottom, output,
                                      outputLeft, outputTop, outputRight, outputBottom);
    });
}

int32_t ResampleImageFile(kroobject* library, kroobject* cache, const char* fileName,
                          ImageFile* file, ImageBufferDescriptor* output, uint8_t bottomUp) {
    return RunImageFileEntry(library, [&](LibraryContext*) {
        ResampleImageFileToCache(library, cache, fileName, file, output, bottomUp);
    });
}

int32_t ResampleImageFileToFile(kroobject* library, const char* inputFileName,
                                const char* outputFileName, float outputResolution) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        RequireFinite({outputResolution}, context);
        ResampleImageFileToImageFile(library, inputFileName, outputFileName, outputResolution);
    });
}

int32_t FilterImageFile(kroobject* library, const char* inputFileName, const char* outputFileName,
                        int32_t size, int32_t noiseLevel, int32_t smoothing, float strength) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        RequireFinite({strength}, context);
        FilterImageFileToImageFile(library, inputFileName, outputFileName, size, noiseLevel,
                                   smoothing, strength);
    });
}

} // namespace kro::entry

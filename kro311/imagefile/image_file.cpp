// The image file front end: identification of a file's format, and open, lines and close forwarded
// to the format's driver.
#include "kro311/imagefile/image_file.h"

#include "kro311/core/image/image_pair.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/finite_arguments.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/imagefile/eps/eps_sections.h"
#include "kro311/imagefile/image_stream.h"
#include "kro311/imagefile/plugins/plugin_files.h"
#include "kro311/imagefile/psd/psd_reader.h"
#include "kro311/imagefile/psd/psd_state.h"
#include "kro311/imagefile/psd/psd_writer.h"

namespace kro {
namespace {

// Codes 6 to 63 and above 66 have no entry in the table, and formats whose driver is not built
// have none either. The plug-in formats go to their modules before this.
const ImageFormatDriver& RequireDriver(int32_t format, LibraryContext* context) {
    const ImageFormatDriver* driver = FindImageFormatDriver(format);
    if (driver == nullptr) RaiseError(kKroErrorNoFormatDriver, context);
    return *driver;
}

template <class Operation> auto RequireOperation(Operation operation, LibraryContext* context) {
    if (operation == nullptr) RaiseError(kKroErrorNoFormatDriver, context);
    return operation;
}

void RequireFile(const ImageFile* file, LibraryContext* context) {
    if (file == nullptr) RaiseError(kKroErrorBadArgument, context);
}

// The marks of an open record: words no zero-filled or stale record holds by chance.
constexpr int32_t kOpenForReading = 0x4f52444b;
constexpr int32_t kOpenForWriting = 0x4f57524b;

// The work in a frame of its own: 0, or -1 with the code left in the context.
template <class Work> int32_t RunOrAnswerFailure(LibraryContext* context, Work&& work) {
    return RunInFrame(context, std::forward<Work>(work)) ? 0 : -1;
}

// A line call: the driver's operation on the record's state.
template <class Pick, class Lines, class Plugin>
int32_t RunLineCall(ImageFile* file, Lines* lines, LibraryContext* context, Pick pick,
                    Plugin plugin) {
    return RunOrAnswerFailure(context, [&] {
        SetContextErrorCode(context, 0);
        RequireFile(file, context);
        if (IsPluginFormat(file->format)) return plugin(file, lines, context);
        auto operation = RequireOperation(pick(RequireDriver(file->format, context)), context);
        // Every built-in driver walks the lines by their records: one check for all of them.
        if (lines == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kNoImageRecord);
        CheckImageSide(*lines, context, {kAnyDepth, kAnyChannels, EmptyRegion::Allowed});
        if (file->state == nullptr) RaiseError(kKroErrorNoDataBlock, context);
        operation(file->state, lines, context);
    });
}

template <class Pick>
int32_t CloseImageFile(ImageFile* file, const ImageBufferDescriptor* descriptor,
                       ModuleDirection direction, LibraryContext* context, Pick pick) {
    return RunOrAnswerFailure(context, [&] {
        RequireFile(file, context);
        if (IsPluginFormat(file->format)) {
            file->reserved0 = 0;
            return ClosePluginFile(file, descriptor, direction, context);
        }
        void* state = file->state;
        auto close = RequireOperation(pick(RequireDriver(file->format, context)), context);
        if (state == nullptr) RaiseError(kKroErrorNoDataBlock, context);
        // The driver frees its state on every way out; the record must not keep it.
        file->state = nullptr;
        file->stateHandle = nullptr;
        file->reserved0 = 0;
        close(state, context);
    });
}

} // namespace

void OpenImageFileForReading(const char* fileName, ImageBufferDescriptor* descriptor,
                             ImageFile* file, int32_t format, LibraryContext* context) {
    SetContextErrorCode(context, 0);
    RequireFile(file, context);
    file->reserved0 = 0;
    // Without a name the open owns the record's stream: a built driver closes it on every way
    // out of its open, and any refusal before one took it (a plug-in module reads only named
    // files, a format without a driver) closes it here.
    auto* handed = fileName == nullptr ? static_cast<Stream*>(file->callerStream) : nullptr;
    bool taken = handed == nullptr;
    RunWithCleanup(
        context,
        [&] {
            if (descriptor == nullptr)
                RaiseError(kKroErrorBadArgument, context, Refusal::kNoImageRecord);
            if (IsPluginFormat(format))
                return OpenPluginFileForReading(fileName, file, descriptor, format, context);
            auto open = RequireOperation(RequireDriver(format, context).openForReading, context);
            file->format = format;
            taken = true;
            open(fileName, file, descriptor, context);
        },
        [&] {
            if (taken) return;
            file->callerStream = nullptr;
            CloseStream(handed, context);
        });
    file->reserved0 = kOpenForReading;
}

void OpenImageFileThroughStream(const char* fileName, ImageBufferDescriptor* descriptor,
                                ImageFile* file, LibraryContext* context) {
    RequireFile(file, context);
    if (fileName == nullptr) RaiseError(kKroErrorBadArgument, context);
    Stream* stream = OpenImageStream(fileName, file, kOpenRead, context);
    int32_t format = 0;
    RunWithCleanup(
        context, [&] { format = IdentifyImageStream(stream, context); },
        [&] { CloseStream(stream, context); });
    file->callerStream = stream;
    OpenImageFileForReading(nullptr, descriptor, file, format, context);
}

namespace {

// The resolutions a record gives a file: 0 states none (the format's default), NaN or an
// infinity means nothing, and a negative one or one past what a format stores is no resolution.
void RequireWritableResolutions(const ImageBufferDescriptor& d, LibraryContext* context) {
    RequireFinite({d.xResolution, d.yResolution}, context);
    for (const float resolution : {d.xResolution, d.yResolution})
        if (resolution < 0.0f || resolution > kLargestWrittenResolution)
            RaiseError(kKroErrorOutOfRange, context, Refusal::kImageResolutionOutOfRange);
}

} // namespace

int32_t OpenImageFileForWriting(const char* fileName, const ImageBufferDescriptor* descriptor,
                                ImageFile* file, int32_t format, LibraryContext* context) {
    return RunOrAnswerFailure(context, [&] {
        SetContextErrorCode(context, 0);
        RequireFile(file, context);
        file->reserved0 = 0;
        if (descriptor == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kNoImageRecord);
        RequireWritableResolutions(*descriptor, context);
        if (IsPluginFormat(format)) {
            OpenPluginFileForWriting(fileName, file, descriptor, format, context);
        } else {
            auto open = RequireOperation(RequireDriver(format, context).openForWriting, context);
            file->format = format;
            open(fileName, file, descriptor, context);
        }
        file->reserved0 = kOpenForWriting;
    });
}

void RequireOpenImageFile(const ImageFile* file, FileOpening opening, LibraryContext* context) {
    RequireFile(file, context);
    const bool reading = file->reserved0 == kOpenForReading;
    const bool writing = file->reserved0 == kOpenForWriting;
    switch (opening) {
    case FileOpening::Reading:
        if (writing) RaiseError(kKroErrorBadArgument, context, Refusal::kImageFileOpenForWriting);
        if (!reading) RaiseError(kKroErrorBadArgument, context, Refusal::kImageFileNotOpen);
        break;
    case FileOpening::Writing:
        if (reading) RaiseError(kKroErrorBadArgument, context, Refusal::kImageFileOpenForReading);
        if (!writing) RaiseError(kKroErrorBadArgument, context, Refusal::kImageFileNotOpen);
        break;
    case FileOpening::NotReading:
    case FileOpening::ClosingWrite:
        if (reading) RaiseError(kKroErrorBadArgument, context, Refusal::kImageFileOpenForReading);
        break;
    case FileOpening::ClosingRead:
        if (writing) RaiseError(kKroErrorBadArgument, context, Refusal::kImageFileOpenForWriting);
        break;
    }
}

int32_t ReadImageFileLines(ImageFile* file, ImageBufferDescriptor* lines, LibraryContext* context) {
    return RunLineCall(
        file, lines, context, [](const ImageFormatDriver& driver) { return driver.readLines; },
        ReadPluginLines);
}

int32_t WriteImageFileLines(kroobject* library, ImageFile* file,
                            const ImageBufferDescriptor* lines) {
    if (library == nullptr || library->context == nullptr) return -1;
    return RunLineCall(
        file, lines, library->context,
        [](const ImageFormatDriver& driver) { return driver.writeLines; }, WritePluginLines);
}

int32_t CloseImageFileAfterReading(ImageFile* file, const ImageBufferDescriptor* descriptor,
                                   LibraryContext* context) {
    return CloseImageFile(file, descriptor, ModuleDirection::Reading, context,
                          [](const ImageFormatDriver& driver) { return driver.closeAfterReading; });
}

int32_t CloseImageFileAfterWriting(ImageFile* file, const ImageBufferDescriptor* descriptor,
                                   LibraryContext* context) {
    return CloseImageFile(file, descriptor, ModuleDirection::Writing, context,
                          [](const ImageFormatDriver& driver) { return driver.closeAfterWriting; });
}

int32_t CountImageFileSubImages(ImageFile* file, int16_t* count, LibraryContext* context) {
    return RunOrAnswerFailure(context, [&] {
        RequireFile(file, context);
        if (count == nullptr) RaiseError(kKroErrorBadArgument, context);
        // Layered files (PSD) count their layers; every other format holds one image.
        *count =
            file->format == kImageFormatPsd ? CountPsdSubImages(*PsdStateOf(file, context)) : 1;
    });
}

int32_t AdvanceToNextSubImage(ImageFile* input, ImageFile* output,
                              ImageBufferDescriptor* inputDescriptor,
                              ImageBufferDescriptor* outputDescriptor, int16_t* stepped,
                              LibraryContext* context) {
    int16_t flag = 0;
    int32_t result = -1;
    // Only a PSD reader and writer step on to a next layer.
    if (input != nullptr && output != nullptr && input->format == kImageFormatPsd &&
        output->format == kImageFormatPsd && input->state != nullptr && output->state != nullptr) {
        RunInFrame(context, [&] {
            if (AdvancePsdLayer(*PsdStateOf(input, context), *PsdStateOf(output, context),
                                inputDescriptor, outputDescriptor, &flag) == 1)
                result = 0;
        });
    }
    if (stepped != nullptr) *stepped = flag;
    return result;
}

int32_t PrepareSubImageWriter(ImageFile* input, ImageFile* output, int32_t channelCount,
                              LibraryContext* context) {
    return RunOrAnswerFailure(context, [&] {
        RequireFile(input, context);
        RequireFile(output, context);
        output->stateHandle = nullptr;
        output->state = nullptr;
        // PSD layer structures and EPS sections are the only things passed on; other pairs
        // stay cleared.
        if (input->format == kImageFormatPsd && output->format == kImageFormatPsd)
            PreparePsdWriterFromReader(input, output, channelCount, context);
        const auto epsFamily = [](int32_t format) {
            return format == kImageFormatEps || format == kImageFormatDcs;
        };
        if (epsFamily(input->format) && epsFamily(output->format))
            CopySavedSectionsToWriter(input, output, context);
    });
}

} // namespace kro

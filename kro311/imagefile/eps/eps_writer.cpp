// The EPS (format 3) and DCS (format 4) writer: the driver operations one set of functions serves
// for both codes, and the writer's options.
#include "kro311/imagefile/eps/eps_writer.h"

#include <ctime>
#include <memory>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/imagefile/embedded_profile.h"
#include "kro311/imagefile/eps/eps_data.h"
#include "kro311/imagefile/eps/eps_header.h"
#include "kro311/imagefile/eps/eps_preview.h"
#include "kro311/imagefile/eps/eps_sections.h"
#include "kro311/imagefile/image_format.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "platform/temporary_files.h"

namespace kro {

// Writes an EPS or DCS image in blocks of rows between an open and a close that share one
// EpsWriterState. Options belong between the open and the first block, because that block settles
// them, makes the plates and preview and writes the headers. A DCS file with its plates inside
// gets its main header only at close, followed by the plates. A failed write removes the output
// and marks the state, and the close must still be called to free it. The address of
// kEpsWriterStateMark, not its value, tells a writer's state from a reader's.
const char kEpsWriterStateMark = 0;

EpsWriterState::EpsWriterState() = default;

// Defined here because destroying the unique_ptr to EpsPreview needs the complete type, which the
// state's header only declares.
EpsWriterState::~EpsWriterState() = default;

bool EpsWriterState::IsDcs() const {
    return format == kImageFormatDcs;
}

// Option 6 is 1 by default, so a DCS file has no composite unless the caller asks for one.
bool EpsWriterState::WritesComposite() const {
    return !IsDcs() || Option(kEpsOptionNoComposite) != 1;
}

EpsWriterState* EpsWriterStateOf(ImageFile* file, LibraryContext* context) {
    // The handle is compared before the cast because readers of the same formats keep other types
    // in file->state.
    if (file == nullptr || (file->format != kImageFormatEps && file->format != kImageFormatDcs) ||
        file->state == nullptr || file->stateHandle != &kEpsWriterStateMark)
        RaiseError(kKroErrorBadArgument, context);
    auto* state = static_cast<EpsWriterState*>(file->state);
    // A state only prepared with saved sections is refused: the open builds a new state and takes
    // nothing but the sections, so options set on it would be lost.
    if (!state->opened) RaiseError(kKroErrorBadArgument, context);
    return state;
}

namespace {

bool AcceptsColorSpace(int32_t format, uint32_t cs) {
    if (format == kImageFormatDcs)
        return cs == color_space::kCMYK || cs == color_space::kHexaChrome;
    return cs == color_space::kBW || cs == color_space::kGray || cs == color_space::kRGB ||
           cs == color_space::kCMYK || IsLabEncoding(cs);
}

void CheckEpsColorSpace(int32_t format, const ImageBufferDescriptor& d, LibraryContext* context) {
    if (!AcceptsColorSpace(format, d.colorSpace)) RaiseError(kKroErrorLayoutUnsupported, context);
    const int32_t n = GetChannelCountOfColorSpace(d.colorSpace);
    // More channels than the colour space needs are accepted; the open reduces the working
    // descriptor to the colour channels.
    if (d.channelCount < n || d.channelCount > kImageMaxChannels)
        RaiseError(kKroErrorLayoutUnsupported, context);
    const int32_t bits = d.channel[0].bits;
    if (!(bits == 8 || bits == 16 || (bits == 1 && n == 1)))
        RaiseError(kKroErrorLayoutUnsupported, context);
    if (d.fullWidth <= 0 || d.fullHeight <= 0) RaiseError(kKroErrorBadArgument, context);
    // Sizes the text and the data lengths are computed from stay far inside 64 bits.
    if (int64_t(d.fullWidth) * d.fullHeight * 2 * (n + 1) > (int64_t(1) << 40))
        RaiseError(kKroErrorLayoutUnsupported, context);
}

std::string TitleOf(const char* fileName) {
    std::string name = fileName != nullptr ? fileName : "";
    // Either separator ends the folder part, so "art\print/cover.eps" gives "cover.eps"; a name
    // without one is used whole.
    size_t cut = name.find_last_of("/\\");
    return SanitizedEpsTitle(cut == std::string::npos ? name : name.substr(cut + 1));
}

// A one-channel Gray copy of the working descriptor, as each plate's header describes it.
ImageBufferDescriptor PlateDescriptor(const ImageBufferDescriptor& working) {
    ImageBufferDescriptor plate = working;
    plate.channelCount = 1;
    plate.planar = 0;
    plate.colorSpace = color_space::kGray;
    plate.subtractive = 0;
    // Whole bytes a sample: 8 bits give 1 and 16 bits give 2, so a 16-bit row of 1000 pixels has a
    // line stride of 2000.
    plate.channel[0].pixelStride = (working.channel[0].bits + 7) / 8;
    plate.channel[0].lineStride = working.fullWidth * plate.channel[0].pixelStride;
    return plate;
}

// Closes the main stream and the plates, removing every file this writer made.
void DiscardOutput(EpsWriterState& state, LibraryContext* context) {
    // Streams are closed before their files are removed, since some platforms refuse to delete an
    // open file. The plate list goes last because both steps read it.
    CloseDcsPlateStreams(state, context);
    RemoveDcsPlateFiles(state);
    state.plates.clear();
    Stream* stream = state.mainStream;
    // Cleared before the close, so a second call, as when a close follows a failed write, finds no
    // stream to close again.
    state.mainStream = nullptr;
    if (stream != nullptr) RunInFrame(context, [&] { CloseStream(stream, context); });
    // The path is empty for a caller's stream, which is therefore closed without removing a file.
    if (!state.path.empty()) platform::RemoveFile(state.path.c_str());
    state.path.clear();
}

void FreeState(EpsWriterState* state, LibraryContext* context) {
    std::unique_ptr<EpsWriterState> owned(state);
    // The code is kept and put back at the end, so that releasing the preview and the tag cannot
    // change the error the caller reads.
    const int32_t code = ContextErrorCode(context);
    FreeEpsPreview(*state, context);
    // The record can exist before an object has been copied into it; typeId 0 means there is
    // nothing to release.
    if (state->profileTag != nullptr && state->profileTag->typeId != 0)
        RunInFrame(context, [&] { ReleaseObject(state->profileTag.get(), context); });
    SetContextErrorCode(context, code);
}

// Options are set between the open and the first block; some pairs cannot be written.
void FixOptionsAtFirstWrite(EpsWriterState& state, LibraryContext* context) {
    const uint32_t cs = state.working.colorSpace;
    if (state.IsDcs()) {
        // Option numbers start at 1 and the array at 0. A DCS file gets this value whatever the
        // caller set.
        state.options[kEpsOptionChannelRows - 1] = 1;
        // Composite rows would reach the main stream before a header deferred to close.
        if (state.PlatesInside() && state.WritesComposite())
            RaiseError(kKroErrorLayoutUnsupported, context);
        // The prolog has no image procedure for six inks.
        if (state.WritesComposite() && cs == color_space::kHexaChrome)
            RaiseError(kKroErrorLayoutUnsupported, context);
    }
    // A Lab image without an evaluator in option 9 gets no preview: option 3 becomes 1, and the
    // first write and the close then skip their preview steps.
    if (IsLabEncoding(cs) && state.Option(kEpsOptionPreviewEvaluator) == 0)
        state.options[kEpsOptionPreview - 1] = 1;
}

void FirstWrite(EpsWriterState& state, const ImageBufferDescriptor& lines,
                LibraryContext* context) {
    // Must come first, since the steps below read the options it may change or refuse.
    FixOptionsAtFirstWrite(state, context);
    if (state.IsDcs()) CreateDcsPlateFiles(state, context);
    state.firstBlockRows = lines.regionHeight;
    if (state.Option(kEpsOptionPreview) != 1) {
        state.preview = std::make_unique<EpsPreview>();
        // The filter's parent only lends it the context.
        kroobject parent{};
        parent.context = context;
        SetUpEpsPreview(&parent, state, context);
    }
    // When the header is deferred, the main stream stays empty until the close; the plates still
    // get their headers now.
    if (!state.HeaderDeferred()) {
        WriteEpsHeader(state, state.mainStream, true, state.working, context);
        state.headerWritten = true;
    }
    const ImageBufferDescriptor plate = PlateDescriptor(state.working);
    for (DcsPlateOutput& p : state.plates) {
        WriteEpsHeader(state, p.stream, false, plate, context);
    }
    state.firstWrite = false;
}

// The later steps of a write that failed answer as it did when memory ran out, so a caller
// that reads only the close's answer still learns it; any other failure is a failed write.
[[noreturn]] void RaiseFailedWrite(const EpsWriterState& state, LibraryContext* context) {
    RaiseError(state.failedCode == kKroErrorNoMemory ? kKroErrorNoMemory : kKroErrorWriteFailed,
               context);
}

} // namespace

void OpenEpsForWriting(const char* fileName, ImageFile* file,
                       const ImageBufferDescriptor* descriptor, LibraryContext* context) {
    // A state the hand-over prepared is the writer's from here on, whatever happens.
    std::unique_ptr<EpsWriterState> prepared;
    // Only a state that was never opened is taken over here, and it is freed even if the open
    // fails.
    if (file->stateHandle == &kEpsWriterStateMark && file->state != nullptr &&
        !static_cast<EpsWriterState*>(file->state)->opened)
        prepared.reset(static_cast<EpsWriterState*>(file->state));
    // Cleared at once, so a failed open leaves no pointer to a freed state in the record.
    file->state = nullptr;
    file->stateHandle = nullptr;
    // A file name takes precedence: with one given, the caller's stream is neither used nor
    // closed.
    Stream* callerStream = fileName == nullptr ? static_cast<Stream*>(file->callerStream) : nullptr;
    auto state = std::make_unique<EpsWriterState>();
    // Only the sections move across; everything else starts from the defaults.
    if (prepared != nullptr) state->savedSections = std::move(prepared->savedSections);
    prepared.reset();
    EpsWriterState& s = *state;
    RunWithCleanup(
        context,
        [&] {
            if (fileName == nullptr && callerStream == nullptr)
                RaiseError(kKroErrorBadArgument, context);
            s.format = file->format;
            CheckEpsColorSpace(s.format, *descriptor, context);
            s.working = *descriptor;
            s.channels = GetChannelCountOfColorSpace(descriptor->colorSpace);
            // A CMYK descriptor with five channels is worked on as four.
            s.working.channelCount = s.channels;
            const uint32_t cs = s.working.colorSpace;
            // Only RGB and CMYK in EPS get the grey version; Lab, one-channel images and DCS files
            // do not.
            s.greyBand = !s.IsDcs() && (cs == color_space::kRGB || cs == color_space::kCMYK);
            char date[20] = {};
            FormatDate(date, sizeof date, int64_t(std::time(nullptr)), "%d/%m/%Y");
            s.creationDate = date;
            // Without a file name the title stays empty: a stream has no name of its own.
            s.title = TitleOf(fileName);
            s.buffer.assign(kEpsBufferBytes, 0);
            if (fileName != nullptr) {
                s.mainStream = OpenFileStream(fileName, kOpenWrite, context, true);
                // Set only after the open succeeded, because DiscardOutput removes the file at
                // this path; a file that could not be opened is left alone.
                s.path = fileName;
            } else {
                s.mainStream = callerStream;
                // Ownership has passed to the state, so the cleanup closes the stream once,
                // through mainStream.
                callerStream = nullptr;
            }
        },
        [&] {
            // Still set when a check failed before the hand-over; the stream is closed then too,
            // so the caller must not use it after a failed open.
            if (callerStream != nullptr)
                RunInFrame(context, [&] { CloseStream(callerStream, context); });
            DiscardOutput(s, context);
        });
    s.opened = true;
    file->state = state.release();
    file->stateHandle = const_cast<char*>(&kEpsWriterStateMark);
}

void WriteEpsLines(void* opaque, const ImageBufferDescriptor* lines, LibraryContext* context) {
    auto& state = *static_cast<EpsWriterState*>(opaque);
    // Tested outside the guarded part, so a null block raises without discarding what has been
    // written.
    if (lines == nullptr) RaiseError(kKroErrorBadArgument, context);
    if (state.failed || state.mainStream == nullptr) RaiseFailedWrite(state, context);
    RunWithCleanup(
        context,
        [&] {
            if (state.firstWrite) {
                // The caller's rows are checked before any plate file is made; the block is
                // then prepared again with the preview, which takes its pixels too.
                EpsBlock probe;
                PrepareEpsBlock(state, *lines, &probe, context);
                FirstWrite(state, *lines, context);
            }
            EpsBlock block;
            PrepareEpsBlock(state, *lines, &block, context);
            // With 96 of 100 rows written, a block of 4 passes and one of 5 is refused. The
            // refusal counts as a failed write, so the whole output is discarded.
            if (state.rowsWritten + block.rows > state.working.fullHeight)
                RaiseError(kKroErrorBadArgument, context);
            if (state.WritesComposite()) WriteEpsRows(state, block, context);
            if (state.IsDcs()) {
                // The state has one output buffer for all its streams, so bytes meant for the main
                // stream must leave before the plate rows are written.
                FlushEpsBuffer(state, state.mainStream, context);
                WriteDcsPlateRows(state, block, context);
            }
            WriteEpsPreviewRows(state, block, context);
            // Counted only after every output took the block; the close compares this sum with the
            // full height.
            state.rowsWritten += block.rows;
        },
        [&] {
            // A failed write leaves no file behind.
            state.failed = true;
            // Read before DiscardOutput, whose closes could change the context's code.
            state.failedCode = ContextErrorCode(context);
            DiscardOutput(state, context);
        });
}

void CloseEpsAfterWriting(void* opaque, LibraryContext* context) {
    EpsWriterState* state = static_cast<EpsWriterState*>(opaque);
    EpsWriterState& s = *state;
    RunWithCleanup(
        context,
        [&] {
            // Raised inside the guarded part, so the state is still freed; the pointer is dead
            // after this call whether it succeeds or fails.
            if (s.failed) RaiseFailedWrite(s, context);
            // Only a file written to its last row is kept.
            if (s.rowsWritten < s.working.fullHeight)
                RaiseError(kKroErrorNoDataBlock, context, Refusal::kImageFileShortOfRows);
            // All rows are in by now, and as the height is above 0 at least one block went
            // through, so the plates, the preview and any header not deferred exist.
            for (DcsPlateOutput& plate : s.plates) {
                WriteEpsTrailer(plate.stream, context);
                RewriteSavedDosHeader(s, plate.stream, context);
                // Measured after the trailer, while the stream is still open, and before the
                // deferred main header is written.
                plate.size = StreamLength(plate.stream);
                if (plate.size < 0) RaiseError(kKroErrorWriteFailed, context);
            }
            CloseDcsPlateStreams(s, context);
            // The trailer goes straight to the stream, so rows still in the buffer must go ahead
            // of it.
            FlushEpsBuffer(s, s.mainStream, context);
            if (s.WritesComposite()) WriteEpsTrailer(s.mainStream, context);
            if (s.HeaderDeferred()) {
                // The first write refuses a composite together with inside plates, so no rows
                // precede this header in the main stream.
                WriteEpsHeader(s, s.mainStream, true, s.working, context);
                s.headerWritten = true;
                AppendPlateFiles(s, context);
                s.plates.clear();
            }
            FlushEpsBuffer(s, s.mainStream, context);
            if (s.Option(kEpsOptionPreview) != 1) FinishEpsPreview(s, context);
            // Comes after the preview is finished, because the length word is computed from the
            // stream's final length.
            RewriteSavedDosHeader(s, s.mainStream, context);
            Stream* stream = s.mainStream;
            // Cleared before the close so that a raise there does not close it twice; the path is
            // still set, so the cleanup removes the file.
            s.mainStream = nullptr;
            CloseStream(stream, context);
            // From here the file is kept, as DiscardOutput has no path left to remove.
            s.path.clear();
            s.plates.clear();
        },
        [&] {
            DiscardOutput(s, context);
            FreeState(state, context);
        });
    FreeState(state, context);
}

void SetEpsWriterOption(LibraryContext* context, ImageFile* file, int32_t option, intptr_t value) {
    EpsWriterState& state = *EpsWriterStateOf(file, context);
    // Values are stored unchecked; pairs that cannot be written are refused at the first block,
    // not here.
    if (option >= 1 && option <= kEpsOptionWords) {
        state.options[size_t(option - 1)] = value;
        return;
    }
    if (option != kEpsOptionProfile) return;
    auto* tag = reinterpret_cast<kroobject*>(value);
    if (tag == nullptr || tag->typeId != kColorTagClassId)
        RaiseError(kKroErrorBadArgument, context);
    // The bytes are the caller's tag's, as TIFF and JPEG embed them: a copy's profile carries
    // the copy in its private element and would differ.
    std::vector<uint8_t> bytes = SerializeTagForEmbedding(tag, context);
    // The bytes were made before the held tag is touched, so a tag that cannot be serialized
    // leaves the earlier one in place.
    if (state.profileTag == nullptr) state.profileTag = std::make_unique<kroobject>();
    CopyObject(tag, state.profileTag.get());
    state.profileBytes = std::move(bytes);
    // Keeps HeldProfileBytes from serializing the held copy in place of these bytes.
    state.profileSerialized = true;
}

void GetEpsWriterOption(LibraryContext* context, ImageFile* file, int32_t option, void* out) {
    EpsWriterState& state = *EpsWriterStateOf(file, context);
    // Unknown numbers return before `out` is looked at, so it may be null for them.
    if (option < 1 || option > kEpsOptionProfile) return;
    if (out == nullptr) RaiseError(kKroErrorBadArgument, context);
    // The width written depends on the option: an address needs a full intptr_t, while the smaller
    // numbers are cut to 32 bits.
    if (option == kEpsOptionPreviewEvaluator) {
        *static_cast<intptr_t*>(out) = state.Option(option);
    } else if (option < kEpsOptionPreviewEvaluator) {
        *static_cast<int32_t*>(out) = int32_t(state.Option(option));
    } else if (state.profileTag != nullptr && state.profileTag->typeId != 0) {
        CopyObject(state.profileTag.get(), static_cast<kroobject*>(out));
    }
}

} // namespace kro

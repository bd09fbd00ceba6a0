// The glue between libjpeg and the library: an error manager whose exit jumps back to the guarded
// call that entered libjpeg, and source and destination managers over Streams.
#include "kro311/imagefile/jpeg/jpeg_codec.h"

#include <algorithm>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/storage/stream.h"

namespace kro {
namespace {

// The cast holds because pub is the first member of JpegErrorManager. The code is stored before
// the jump, as GuardJpegCall reads it once setjmp returns a second time; the jump is valid only
// while that call is still running.
[[noreturn]] void JpegErrorExit(j_common_ptr codec) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(codec->err);
    errors->code = MapJpegMessage(errors->pub.msg_code);
    std::longjmp(errors->jump, 1);
}

// Messages are dropped: the library reports codes. Warnings are counted as libjpeg's own
// handler counts them, and the first one of a decoding marks where its damage starts.
void JpegEmitMessage(j_common_ptr codec, int level) {
    // Negative levels are warnings; trace messages, from 0 up, are ignored.
    if (level >= 0) return;
    auto* errors = reinterpret_cast<JpegErrorManager*>(codec->err);
    // Tested before the count goes up, so only the first warning of a decoding sets damagedFrom
    // and later ones leave it alone.
    if (errors->pub.num_warnings == 0)
        errors->damagedFrom = codec->is_decompressor
                                  ? JpegDamageStart(reinterpret_cast<j_decompress_ptr>(codec),
                                                    errors->servingRows, errors->pub.msg_code)
                                  : 0;
    ++errors->pub.num_warnings;
}

// Moves up to byteCount bytes without letting a raise escape into libjpeg; answers the count.
int64_t Transfer(Stream* stream, LibraryContext* context, int64_t* count, void* buffer,
                 const void* source, int64_t byteCount) {
    // The last argument is the count's address here and the stream's context word below, so a file
    // stream must have gone through PreparePlainTransfers first.
    if (IsFileStream(stream)) {
        // Plain transfers store their count and never raise.
        if (source != nullptr) return stream->write(source, byteCount, stream->handle, count);
        return stream->read(buffer, byteCount, stream->handle, count);
    }
    int64_t moved = 0;
    // A raise in the stream's callback shows up only as a count of 0: the error code the context
    // held before is put back, and the caller turns the short count into a libjpeg error.
    int32_t saved = ContextErrorCode(context);
    bool done = RunInFrame(context, [&] {
        if (source != nullptr) {
            moved = stream->write == nullptr
                        ? 0
                        : stream->write(source, byteCount, stream->handle, stream->contextWord);
            return;
        }
        int64_t want = byteCount;
        int64_t length = StreamLength(stream);
        int64_t at = TellStream(stream);
        // With 10000 bytes in the stream and the position at 8192, a request for 4096 becomes
        // 1808; at the end it becomes 0 and the callback is not called. If either value is
        // negative, the full request goes through.
        if (length >= 0 && at >= 0) want = std::clamp<int64_t>(length - at, 0, byteCount);
        moved = want == 0 || stream->read == nullptr
                    ? 0
                    : stream->read(buffer, want, stream->handle, stream->contextWord);
    });
    if (!done) {
        moved = 0;
        SetContextErrorCode(context, saved);
    }
    // Keeps a callback's odd answer from making libjpeg believe the buffer holds more than was
    // asked for.
    return std::clamp<int64_t>(moved, 0, byteCount);
}

JpegStreamSource* SourceOf(j_decompress_ptr codec) {
    return reinterpret_cast<JpegStreamSource*>(codec->src);
}

void InitSource(j_decompress_ptr codec) {
    SourceOf(codec)->startOfFile = true;
}

boolean FillInputBuffer(j_decompress_ptr codec) {
    JpegStreamSource* source = SourceOf(codec);
    int64_t got = Transfer(source->stream, source->context, &source->count, source->buffer, nullptr,
                           int64_t(kJpegTransferBytes));
    if (got <= 0) {
        // ERREXIT does not return. An empty stream ends as the layout error, through the default
        // of MapJpegMessage, and one that runs dry later as the read error.
        if (source->startOfFile) ERREXIT(codec, JERR_INPUT_EMPTY);
        // A file that ends before its end-of-image marker is cut short: its missing rows are
        // not there to read, so the read fails rather than completing the image with grey.
        ERREXIT(codec, JERR_FILE_READ);
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = size_t(got);
    source->startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr codec, long byteCount) {
    JpegStreamSource* source = SourceOf(codec);
    // A negative count would turn into a huge size_t below.
    if (byteCount <= 0) return;
    auto left = size_t(byteCount);
    // Skips by reading, without seeking. To skip 10000 bytes with 1000 buffered, three refills of
    // 4096 leave 808 to step over and 3288 unread. Running out of data leaves through
    // FillInputBuffer's error exit.
    while (left > source->pub.bytes_in_buffer) {
        left -= source->pub.bytes_in_buffer;
        FillInputBuffer(codec);
    }
    source->pub.next_input_byte += left;
    source->pub.bytes_in_buffer -= left;
}

// libjpeg calls this when it finishes, so it must exist, but the stream is the caller's to close.
void TermSource(j_decompress_ptr) {}

JpegStreamDestination* DestinationOf(j_compress_ptr codec) {
    return reinterpret_cast<JpegStreamDestination*>(codec->dest);
}

void InitDestination(j_compress_ptr codec) {
    JpegStreamDestination* destination = DestinationOf(codec);
    destination->pub.next_output_byte = destination->buffer;
    destination->pub.free_in_buffer = kJpegTransferBytes;
}

void WriteOut(j_compress_ptr codec, size_t byteCount) {
    JpegStreamDestination* destination = DestinationOf(codec);
    if (byteCount == 0) return;
    int64_t moved = Transfer(destination->stream, destination->context, &destination->count,
                             nullptr, destination->buffer, int64_t(byteCount));
    // A short write counts as a failure; the rest is not retried.
    if (moved != int64_t(byteCount)) ERREXIT(codec, JERR_FILE_WRITE);
}

boolean EmptyOutputBuffer(j_compress_ptr codec) {
    // Writes the whole buffer whatever free_in_buffer says, since libjpeg need not have updated it
    // when it calls this.
    WriteOut(codec, kJpegTransferBytes);
    InitDestination(codec);
    return TRUE;
}

void TermDestination(j_compress_ptr codec) {
    JpegStreamDestination* destination = DestinationOf(codec);
    // Only the filled part goes out: with 4000 bytes free, 96 are written. This runs from
    // jpeg_finish_compress, so an abandoned compression never writes its last partial buffer.
    WriteOut(codec, kJpegTransferBytes - destination->pub.free_in_buffer);
}

void PreparePlainTransfers(Stream* stream, int64_t* count) {
    if (IsFileStream(stream)) SetStreamPlainReadWrite(stream, count);
}

} // namespace

jpeg_error_mgr* InitJpegErrorManager(JpegErrorManager* errors) {
    std::memset(errors, 0, sizeof *errors);
    jpeg_std_error(&errors->pub);
    // The overrides must follow jpeg_std_error, which sets these same handlers to its own.
    errors->pub.error_exit = JpegErrorExit;
    errors->pub.emit_message = JpegEmitMessage;
    return &errors->pub;
}

int64_t JpegDamageStart(j_decompress_ptr codec, bool servingRows, int messageCode) {
    if (!servingRows) return 0;
    int64_t blockRow = codec->input_iMCU_row;
    if (messageCode == JWRN_EXTRANEOUS_DATA || messageCode == JWRN_MUST_RESYNC) --blockRow;
    const int64_t rowsPerBlockRow = int64_t(std::max(codec->max_v_samp_factor, 1)) * DCTSIZE;
    // With a sampling factor of 2 a block row is 16 rows: block row 5 gives 79, or 63 when the
    // damage is put one block row back. The first block row would give -1, hence the floor of 0.
    return std::max<int64_t>(blockRow * rowsPerBlockRow - 1, 0);
}

int32_t MapJpegMessage(int messageCode) {
    switch (messageCode) {
    case JERR_FILE_READ:
        return kKroErrorReadPastEnd;
    case JERR_FILE_WRITE:
        return kKroErrorWriteFailed;
    case JERR_NO_SOI: // a file of another format (or none)
        return kKroErrorNotSuitable;
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE: // buffers past the decoder's memory bound
        return kKroErrorNoMemory;
    default:
        return kKroErrorLayoutUnsupported;
    }
}

void InstallJpegStreamSource(j_decompress_ptr decompressor, JpegStreamSource* source,
                             Stream* stream, LibraryContext* context) {
    source->stream = stream;
    source->context = context;
    source->startOfFile = true;
    PreparePlainTransfers(stream, &source->count);
    source->pub.init_source = InitSource;
    source->pub.fill_input_buffer = FillInputBuffer;
    source->pub.skip_input_data = SkipInputData;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = TermSource;
    source->pub.next_input_byte = nullptr;
    // An empty buffer makes libjpeg's first read call FillInputBuffer, and on a reinstall after a
    // seek it drops bytes left from the old position.
    source->pub.bytes_in_buffer = 0;
    decompressor->src = &source->pub;
}

void InstallJpegStreamDestination(j_compress_ptr compressor, JpegStreamDestination* destination,
                                  Stream* stream, LibraryContext* context) {
    destination->stream = stream;
    destination->context = context;
    PreparePlainTransfers(stream, &destination->count);
    destination->pub.init_destination = InitDestination;
    destination->pub.empty_output_buffer = EmptyOutputBuffer;
    destination->pub.term_destination = TermDestination;
    // The codec keeps a pointer into the caller's struct, which must stay in place as long as the
    // codec uses it. The buffer pointers are set later, by InitDestination when compression
    // starts.
    compressor->dest = &destination->pub;
}

} // namespace kro

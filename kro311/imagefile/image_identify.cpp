// Format identification from a file's first bytes, a PICT preamble or PostScript comments.
#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/imagefile/image_file.h"
#include "kro311/imagefile/keyword_search.h"

namespace kro {
namespace {

// Decides a file's image format by three tests in order: the first four bytes against known
// signatures, then the opcodes behind a PICT preamble, then PostScript comments. The signatures
// come first because they need a single read, while the later tests scan the stream. Each test
// leaves the stream where the next one can start, so callers may go on reading from the same
// stream. A file that passes none of them is refused with an error.
constexpr int64_t kPictPreamble = 512;
constexpr int32_t kPictScanLimit = 100;

uint32_t ReadBigEndianWord(Stream* stream, LibraryContext* context) {
    uint8_t bytes[4];
    ReadStreamBytes(stream, bytes, 4, context);
    return LoadBig32(bytes);
}

bool ScanPictVersion(Stream* stream, LibraryContext* context) {
    // A PICT picture starts with a two-byte size and an eight-byte frame rectangle, so the version
    // opcode is looked for from byte 522 on.
    SeekStreamOrRaise(stream, kPictPreamble + 10, kSeekFromStart, context);
    uint8_t byte = 0;
    int32_t examined = 0;
    do {
        // At most 100 zero bytes are skipped, so a long run of zeros ends as "not PICT" instead of
        // being read to its end.
        if (examined++ == kPictScanLimit) return false;
        ReadStreamBytes(stream, &byte, 1, context);
    } while (byte == 0);
    // Version 1 is stored as 11 01 and version 2 as 00 11 02 FF; the zero before the latter's
    // opcode is already skipped by the loop.
    if (byte != 0x11) return false;
    ReadStreamBytes(stream, &byte, 1, context);
    if (byte == 1) return true;
    if (byte != 2) return false;
    ReadStreamBytes(stream, &byte, 1, context);
    return byte == 0xFF;
}

} // namespace

bool IsPictStream(Stream* stream, LibraryContext* context) {
    bool found = false;
    bool completed = RunInFrame(context, [&] { found = ScanPictVersion(stream, context); });
    SeekStreamOrRaise(stream, 0, kSeekFromStart, context);
    // A file too short for the scan is simply not a PICT; other errors are raised again, but only
    // after the stream is back at its start.
    if (!completed && ContextErrorCode(context) != kKroErrorReadPastEnd)
        RaiseError(ContextErrorCode(context), context);
    return completed && found;
}

namespace {

// The format a file's first word is the signature of, or -1.
int32_t FormatOfFirstWord(uint32_t word) {
    if (word == 0x38425053) return kImageFormatPsd;
    // The word is loaded big-endian, so constants show the bytes in file order, and TIFF needs one
    // for each of its byte orders.
    if (word == 0x49492A00 || word == 0x4D4D002A) return kImageFormatTiff;
    if (word == 0x59A66A95) return kImageFormatSunRaster;
    // Two bytes decide here: FF D8 FF E0 shifts down to FFD8 whatever follows.
    if ((word >> 16) == 0xFFD8) return kImageFormatJpeg;
    if ((word >> 16) == 0x424D) return kImageFormatBmp;
    if (word == 0xD0CF11E0) return kImageFormatFlashPix;
    return -1;
}

} // namespace

// Passes streams under four bytes and words without a known signature, so only a positive match
// with another format is refused. The position is restored before the error is raised.
void RefuseOtherFormatSignature(Stream* stream, int32_t format, LibraryContext* context) {
    const int64_t at = TellStream(stream);
    if (at < 0 || StreamLength(stream) < 4) return;
    SeekStreamOrRaise(stream, 0, kSeekFromStart, context);
    const int32_t found = FormatOfFirstWord(ReadBigEndianWord(stream, context));
    SeekStreamOrRaise(stream, at, kSeekFromStart, context);
    if (found >= 0 && found != format) RaiseError(kKroErrorNotSuitable, context);
}

int32_t IdentifyImageStream(Stream* stream, LibraryContext* context) {
    if (stream == nullptr) RaiseError(kKroErrorBadArgument, context);
    SeekStreamOrRaise(stream, 0, kSeekFromStart, context);
    uint32_t word = ReadBigEndianWord(stream, context);
    SeekStreamOrRaise(stream, 0, kSeekFromStart, context);
    if (const int32_t format = FormatOfFirstWord(word); format >= 0) return format;
    if (IsPictStream(stream, context)) return kImageFormatPict;
    if (FindKeywordInStream("%!PS-Adobe", stream, context) == 0) {
        SeekStreamOrRaise(stream, 0, kSeekFromStart, context);
        RaiseError(kKroErrorNoFormatDriver, context);
    }
    // The result is ignored; what counts is where the search leaves the stream, which bounds the
    // search for plate comments.
    FindKeywordInStream("BeginBinary:", stream, context);
    int64_t bound = TellStream(stream);
    bool plates = FindKeywordInRange("PlateFile:", stream, 0, bound, context) != 0 ||
                  FindKeywordInRange("CyanPlate:", stream, 0, bound, context) != 0;
    SeekStreamOrRaise(stream, 0, kSeekFromStart, context);
    return plates ? kImageFormatDcs : kImageFormatEps;
}

void IdentifyImageFileFormat(const char* fileName, int32_t* format, LibraryContext* context) {
    if (fileName == nullptr || format == nullptr) RaiseError(kKroErrorBadArgument, context);
    PathName* path = NewPathName(fileName, context);
    Stream* stream = nullptr;
    // The cleanup serves the failing path only, as the success path releases both objects below.
    // The stream is still null there if opening it raised.
    RunWithCleanup(
        context,
        [&] {
            stream = OpenFileStream(path, kOpenRead, context, true);
            *format = IdentifyImageStream(stream, context);
        },
        [&] {
            CloseStream(stream, context);
            FreePathName(path, context);
        });
    CloseStream(stream, context);
    FreePathName(path, context);
}

} // namespace kro

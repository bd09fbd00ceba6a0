// The glue between libjpeg and the library: an error manager whose exit jumps back to the
// guarded call that entered libjpeg, and source and destination managers over Streams. No C++
// exception ever passes through libjpeg's frames: a guarded call answers the library error of
// a failure, and its caller raises it.
#ifndef KRO311_IMAGEFILE_JPEG_JPEG_CODEC_H
#define KRO311_IMAGEFILE_JPEG_JPEG_CODEC_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>
// after jpeglib.h, which it needs
#include <jerror.h>

struct LibraryContext;

namespace kro {

struct Stream;

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int32_t code; // the library error of the last failure
    // The first output row a decoder's first warning may have spoilt (see JpegDamageStart),
    // and whether the decoder is past its start, serving rows.
    int64_t damagedFrom;
    bool servingRows;
};

// Fills the manager with libjpeg's defaults and silent message output (warnings still counted
// in num_warnings), and error exits that return to the guarded call.
jpeg_error_mgr* InitJpegErrorManager(JpegErrorManager* errors);

// Whether libjpeg has warned of damage since the decoding started (num_warnings, reset by the
// caller for each decoding): libjpeg goes on with filler, as djpeg reports with its warning
// status.
inline bool JpegDamaged(const JpegErrorManager& errors) {
    return errors.pub.num_warnings > 0;
}

// The first output row that damage libjpeg warns of may have spoilt, from where its decoder
// is: a scan that ends early or a code that does not decode spoils the row of blocks being
// decoded, bytes left over before a marker (or a restart marker not where it belongs) the one
// before it; one row more above either, which smooth upsampling blends with it. A warning
// before the rows are served (a file of several scans is decoded whole at the start) spoils
// every row.
int64_t JpegDamageStart(j_decompress_ptr codec, bool servingRows, int messageCode);

// The library error for a libjpeg failure message: read error 6, write error 7, memory 3 (also
// buffers past the decoder's memory bound), no start-of-image marker (a file of another format)
// 8, anything else 17.
int32_t MapJpegMessage(int messageCode);

// Runs one call into libjpeg; answers 0, or the mapped library error when libjpeg failed. The
// call must hold nothing that needs destroying: a failure leaves its frames by longjmp.
template <class Call> int32_t GuardJpegCall(JpegErrorManager& errors, Call call) {
    errors.code = 0;
    if (setjmp(errors.jump) != 0) return errors.code;
    call();
    return 0;
}

constexpr size_t kJpegTransferBytes = 4096;

// The source manager. A library file stream is switched to plain transfers; other streams are
// read no further than their length, so that no transfer raises inside libjpeg.
struct JpegStreamSource {
    jpeg_source_mgr pub;
    Stream* stream;
    LibraryContext* context;
    int64_t count;
    bool startOfFile;
    JOCTET buffer[kJpegTransferBytes];
};

struct JpegStreamDestination {
    jpeg_destination_mgr pub;
    Stream* stream;
    LibraryContext* context;
    int64_t count;
    JOCTET buffer[kJpegTransferBytes];
};

void InstallJpegStreamSource(j_decompress_ptr decompressor, JpegStreamSource* source,
                             Stream* stream, LibraryContext* context);
void InstallJpegStreamDestination(j_compress_ptr compressor, JpegStreamDestination* destination,
                                  Stream* stream, LibraryContext* context);

} // namespace kro

#endif

// The image file front end: identification of a file's format, and open, lines and close
// forwarded to the format's driver. OpenImageFileForReading raises; every other operation
// catches in its own frame and answers -1 with the code left in the context (0 on success).
#ifndef KRO311_IMAGEFILE_IMAGE_FILE_H
#define KRO311_IMAGEFILE_IMAGE_FILE_H

#include <cstdint>

#include "kro311/core/storage/stream.h"
#include "kro311/imagefile/image_format.h"

namespace kro {

// Raises 4 when the file cannot be opened, 6 when it is shorter than four bytes, 35 when no
// format is recognised.
void IdentifyImageFileFormat(const char* fileName, int32_t* format, LibraryContext* context);
// The format of the stream's bytes; leaves the stream at 0.
int32_t IdentifyImageStream(Stream* stream, LibraryContext* context);
// A reader's check that the file is not of another format: 8 when its first word is another
// format's signature (TIFF, PSD, Sun raster, JPEG, BMP, FlashPix); the position is kept. For
// readers whose files carry no signature of their own at the start (EPS and DCS may begin with
// any leading header); the others refuse a missing signature with 8 themselves.
void RefuseOtherFormatSignature(Stream* stream, int32_t format, LibraryContext* context);
// Whether a picture version opcode follows the 512-byte preamble and the picture frame.
bool IsPictStream(Stream* stream, LibraryContext* context);

// Without a name the record's CallerStream belongs to the open from the call on: it is closed
// on every failure and, after a success, by the close.
void OpenImageFileForReading(const char* fileName, ImageBufferDescriptor* descriptor,
                             ImageFile* file, int32_t format, LibraryContext* context);
// Opens the named file into the record's CallerStream, identifies its format there and opens it
// with no name; nothing of the stream is left open when it raises.
void OpenImageFileThroughStream(const char* fileName, ImageBufferDescriptor* descriptor,
                                ImageFile* file, LibraryContext* context);
int32_t OpenImageFileForWriting(const char* fileName, const ImageBufferDescriptor* descriptor,
                                ImageFile* file, int32_t format, LibraryContext* context);
int32_t ReadImageFileLines(ImageFile* file, ImageBufferDescriptor* lines, LibraryContext* context);
int32_t WriteImageFileLines(kroobject* library, ImageFile* file,
                            const ImageBufferDescriptor* lines);
// Both clear the record's StateHandle and State, so a second close finds no state (5).
int32_t CloseImageFileAfterReading(ImageFile* file, const ImageBufferDescriptor* descriptor,
                                   LibraryContext* context);
int32_t CloseImageFileAfterWriting(ImageFile* file, const ImageBufferDescriptor* descriptor,
                                   LibraryContext* context);

// Which way an entry needs its record open. The opens mark the record (in its first reserved
// word) and the closes clear it; a record of no open file, or one open the other way, is
// refused with 13 before the driver sees it. NotReading takes a record not yet open as well (the
// writer options that may come before the open) but none open for reading; ClosingRead and
// ClosingWrite refuse only a record open the other way (a second close finds no state: 5).
enum class FileOpening { Reading, Writing, NotReading, ClosingRead, ClosingWrite };
void RequireOpenImageFile(const ImageFile* file, FileOpening opening, LibraryContext* context);

int32_t CountImageFileSubImages(ImageFile* file, int16_t* count, LibraryContext* context);
// -1 with the step flag 0: only layered files have further sub-images.
int32_t AdvanceToNextSubImage(ImageFile* input, ImageFile* output,
                              ImageBufferDescriptor* inputDescriptor,
                              ImageBufferDescriptor* outputDescriptor, int16_t* stepped,
                              LibraryContext* context);
int32_t PrepareSubImageWriter(ImageFile* input, ImageFile* output, int32_t channelCount,
                              LibraryContext* context);

} // namespace kro

#endif

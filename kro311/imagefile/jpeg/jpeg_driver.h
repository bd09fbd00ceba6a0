// The JPEG driver: baseline 8-bit Gray, RGB and CMYK files coded by libjpeg, with the
// resolution from the JFIF density or a Photoshop APP13 resource, and on writing the quality
// and an ICC profile in "ICC_PROFILE" APP2 markers.
#ifndef KRO311_IMAGEFILE_JPEG_JPEG_DRIVER_H
#define KRO311_IMAGEFILE_JPEG_JPEG_DRIVER_H

#include <cstdint>
#include <vector>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

enum JpegWriterOption : int32_t {
    kJpegOptionQuality = 1, // value: address of a uint32_t quality, capped at 100
    kJpegOptionProfile = 2, // value: address of a JpegProfileArgument
};

struct JpegProfileArgument {
    const uint8_t* bytes;
    const uint32_t* length;
};

// Most profile bytes one APP2 marker holds, and most markers a profile may take.
constexpr uint32_t kJpegIccChunkBytes = 65519;
constexpr uint32_t kJpegIccMaxChunks = 255;

void OpenJpegForReading(const char* fileName, ImageFile* file, ImageBufferDescriptor* descriptor,
                        LibraryContext* context);
// Rows from RegionY in any order: rows ahead are decoded and dropped, a row behind the next one
// restarts decoding at the start of the file. A file cut short fails with 6.
void ReadJpegLines(void* state, ImageBufferDescriptor* lines, LibraryContext* context);
// A file read in part is abandoned without failure.
void CloseJpegAfterReading(void* state, LibraryContext* context);

void OpenJpegForWriting(const char* fileName, ImageFile* file,
                        const ImageBufferDescriptor* descriptor, LibraryContext* context);
void WriteJpegLines(void* state, const ImageBufferDescriptor* lines, LibraryContext* context);
// Fails with 17 before all rows are written; a file created by name is then removed, as after
// a failed write.
void CloseJpegAfterWriting(void* state, LibraryContext* context);

// The ICC profile a JPEG open for reading carries, whole (empty without one or with chunks
// missing); 13 for a record of no reader.
const std::vector<uint8_t>& JpegReaderProfile(ImageFile* file, LibraryContext* context);
// Gives a writer, before its first row, the reader's ICC profile and its Exif and XMP segments
// (with the orientation they record): 13 for records of no reader or writer, 17 after the first
// row.
void CarryJpegMarkers(ImageFile* reader, ImageFile* writer, LibraryContext* context);
// The Exif and XMP segments (behind their marker lengths) a writer will write, to change before
// its first row: 13 for a record of no writer, 17 after the first row.
std::vector<std::vector<uint8_t>>& JpegWriterSegments(ImageFile* writer, LibraryContext* context);

// The colour space of the image a JPEG writer was opened for; 13 for a record of no writer.
uint32_t JpegWriterColorSpace(ImageFile* file, LibraryContext* context);

// Options apply between the open for writing and the first row: later ones fail with 17.
// Options other than 1 and 2 do nothing.
void SetJpegWriterOption(LibraryContext* context, ImageFile* file, int32_t option,
                         const void* value);

} // namespace kro

#endif

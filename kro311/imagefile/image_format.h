// Image file formats and the six operations by which each format's driver serves the front end.
#ifndef KRO311_IMAGEFILE_IMAGE_FORMAT_H
#define KRO311_IMAGEFILE_IMAGE_FORMAT_H

#include <cstdint>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

enum ImageFormat : int32_t {
    kImageFormatTiff = 0,
    kImageFormatPsd = 1,
    kImageFormatSunRaster = 2,
    kImageFormatEps = 3,
    kImageFormatDcs = 4,
    kImageFormatJpeg = 5,
    kImageFormatBmp = 64,
    kImageFormatFlashPix = 65,
    kImageFormatPict = 66,
};

// The largest resolution, in dots an inch, a writer stores: every format keeps it as an integer
// or a fixed-point number, and no scan or print comes near it.
constexpr double kLargestWrittenResolution = 1.0e6;

constexpr bool IsBuiltInFormat(int32_t format) {
    return format >= kImageFormatTiff && format <= kImageFormatJpeg;
}
constexpr bool IsPluginFormat(int32_t format) {
    return format >= kImageFormatBmp && format <= kImageFormatPict;
}

// Every operation raises through the context. The open operations store the driver's state in
// the record's State (and StateHandle where used) and take over a CallerStream they use: it is
// closed with the file, or at once when the open fails. The close operations free the state.
struct ImageFormatDriver {
    void (*openForReading)(const char* fileName, ImageFile* file, ImageBufferDescriptor* descriptor,
                           LibraryContext* context);
    void (*openForWriting)(const char* fileName, ImageFile* file,
                           const ImageBufferDescriptor* descriptor, LibraryContext* context);
    void (*readLines)(void* state, ImageBufferDescriptor* lines, LibraryContext* context);
    void (*writeLines)(void* state, const ImageBufferDescriptor* lines, LibraryContext* context);
    void (*closeAfterReading)(void* state, LibraryContext* context);
    void (*closeAfterWriting)(void* state, LibraryContext* context);
};

// The driver of a format, or null for a code without one (yet).
const ImageFormatDriver* FindImageFormatDriver(int32_t format);

// Checks a line request against the layout a driver described at open: the rows inside the
// image (6), then the same planar form (a single channel at the start of its pixels counts as
// either), channels, depths, strides and offsets, a line stride at least the open one and a
// buffer for every channel read (13).
void CheckLineRequest(const ImageBufferDescriptor& opened, const ImageBufferDescriptor* lines,
                      LibraryContext* context);
// The lines a writer takes: rows of the file's width, depth and channel count (17 for another
// count) and, unless they are planes the writer packs, the file's pixel stride and offsets (13).
void CheckLineWrite(const ImageBufferDescriptor& file, const ImageBufferDescriptor* lines,
                    LibraryContext* context);
// The part both share: lines that hold the file's rows, by the one image check (CheckImagePair).
enum class LineDirection { Read, Written };
void CheckFileRows(const ImageBufferDescriptor& file, const ImageBufferDescriptor& lines,
                   LineDirection direction, LibraryContext* context);

} // namespace kro

#endif

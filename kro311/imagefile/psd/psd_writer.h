// The writing half of the PSD driver, and the copying of a reader's layer structure into a
// writer. Each channel's rows go to a temporary file of their own until the close assembles
// the document: the layer section must precede the image data.
#ifndef KRO311_IMAGEFILE_PSD_PSD_WRITER_H
#define KRO311_IMAGEFILE_PSD_PSD_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

struct PsdState;

void OpenPsdForWriting(const char* fileName, ImageFile* file,
                       const ImageBufferDescriptor* descriptor, LibraryContext* context);
// Appends RegionHeight rows of the current sub-image, clipped at its last row. The caller's
// buffers are left as they are.
void WritePsdLines(void* state, const ImageBufferDescriptor* lines, LibraryContext* context);
// Assembles the file. Rows missing from the composite or from a layer written in part fail
// with 6; the file, when created by name, and every temporary are then removed.
void ClosePsdAfterWriting(void* state, LibraryContext* context);

// A writer state in `writer` that keeps the reader's byte order, sections, layer records and
// compression, with every layer adapted to channelCount colour channels.
void PreparePsdWriterFromReader(ImageFile* reader, ImageFile* writer, int32_t channelCount,
                                LibraryContext* context);
struct LayerSize {
    int32_t width, height;
};
// A prepared writer's layers for a resampled document: each rectangle moves to its corner times
// the factors and takes the size `resampled` gives its layer's (layers without pixels keep
// none). 17 for a layer with a user mask, whose rectangle and bytes would not fit it.
void ResamplePsdWriterLayers(PsdState& writer, double sx, double sy,
                             const std::function<LayerSize(LayerSize)>& resampled,
                             LibraryContext* context);
// Steps the reader, and the writer with it, to their next layer and describes the layer's
// rectangle in both descriptors. 1 when both stepped; *stepped says the same.
int32_t AdvancePsdLayer(PsdState& reader, PsdState& writer, ImageBufferDescriptor* readerLines,
                        ImageBufferDescriptor* writerLines, int16_t* stepped);

// PackBits as PSD rows are written: runs of 2 or more start repeat packets, a literal takes
// the runs of 1 and 2 that follow it. Answers the packed length; `out` has room for
// PsdPackedWorstCase(row.size()) bytes.
size_t PackPsdRow(std::span<const uint8_t> row, uint8_t* out);
constexpr size_t PsdPackedWorstCase(size_t bytes) {
    return bytes + (bytes + 127) / 128;
}

} // namespace kro

#endif

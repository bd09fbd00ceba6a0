// The writing half of the PSD driver, and the copying of a reader's layer structure into a
// writer. Each channel's rows go to a temporary file of their own until the close assembles
// the document: the layer section must precede the image data.
#ifndef KRO311_IMAGEFILE_PSD_PSD_WRITER_H
#define KRO311_IMAGEFILE_PSD_PSD_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

struct PsdState;
struct PsdLayerRecord;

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
// A layer's or a mask's coordinate in a document resampled by s: at x s to the nearest whole.
int32_t ScaledPsdCoordinate(int32_t at, double s);
// A layer mask's pixels: `height` rows of `width` samples of `bits` (the document's depth), as
// stored.
struct PsdMaskImage {
    int32_t width = 0, height = 0, bits = 8;
    std::vector<uint8_t> samples;
};
using PsdMaskResampler = std::function<PsdMaskImage(const PsdMaskImage&)>;
// The most bytes a mask is held in, decoded or resampled: a mask is resampled whole, where a
// layer's rows stream, so a rectangle its file's few bytes cannot justify (or a ratio that
// would blow it up past this) fails with kKroErrorNoMemory instead of taking the memory.
constexpr int64_t kMostPsdMaskBytes = int64_t{512} << 20;
// A prepared writer's layers for a resampled document: each rectangle moves to its corner times
// the factors and takes the size `resampled` gives its layer's (layers without pixels keep
// none); each user mask is resampled with its layer (ResamplePsdLayerMasks).
void ResamplePsdWriterLayers(PsdState& writer, double sx, double sy,
                             const std::function<LayerSize(LayerSize)>& resampled,
                             const PsdMaskResampler& resampleMask, LibraryContext* context);
// The layer's user masks (-2, and the real user mask -3), each an image of its own rectangle
// in the layer's mask data: the rectangle moves to its corner times the factors and takes the
// size of the rows `resampled` makes of the mask's (a rectangle without a channel is sized
// round(n x s)); the rows are stored back raw, or RLE as they were (ZIP masks are stored raw).
// 17 for a mask channel whose rectangle the mask data does not hold or a compression other
// than raw, RLE and ZIP; 6 for mask bytes that do not hold their rows; 3 for a mask of more
// than kMostPsdMaskBytes (the resampler checks its own rows).
void ResamplePsdLayerMasks(PsdLayerRecord& layer, const PsdState& writer, double sx, double sy,
                           const PsdMaskResampler& resampled, LibraryContext* context);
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

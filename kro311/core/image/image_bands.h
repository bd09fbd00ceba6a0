// An image conversion split into bands of rows that run at once on several threads. Rows may
// be split only where no row's output reaches another row's input: the two regions apart, or
// one buffer converted in place row for row with equal line strides. Anything else (pixels or
// lines widening in place, planar outputs whose planes the kernels address their own way) runs
// whole on the calling thread, as before.
#ifndef KRO311_CORE_IMAGE_IMAGE_BANDS_H
#define KRO311_CORE_IMAGE_IMAGE_BANDS_H

#include <cstdint>
#include <functional>

#include "kro311/kro311.h"

namespace kro {

// Whether the bytes two interleaved regions span (forwards: positive strides and offsets) do not
// meet: each row from its first sample to its last pixel's stride or last sample, whichever
// ends later.
bool InterleavedRegionsApart(const ImageBufferDescriptor& first,
                             const ImageBufferDescriptor& second);

// Whether the rows of input and output may be converted in any order and at the same time:
// both interleaved with positive strides, and the regions apart or in place row for row.
bool RowsConvertApart(const ImageBufferDescriptor& input, const ImageBufferDescriptor& output);

// Rows first .. first + count - 1 of an image's region (each plane's, of a planar image), as an
// image of their own.
ImageBufferDescriptor RowBandOf(const ImageBufferDescriptor& image, int64_t first, int64_t count);

// A conversion of one band: must not raise, report progress, nor touch the library context.
using BandConversion =
    std::function<void(const ImageBufferDescriptor& input, ImageBufferDescriptor& output)>;

// Runs convert over bands of the input region's rows on ImageThreadCount threads when the rows
// convert apart, and then gives the output the input's region height, as one call over the whole
// region would; else convert runs once over both records on the calling thread.
void ConvertInRowBands(const ImageBufferDescriptor& input, ImageBufferDescriptor& output,
                       const BandConversion& convert);

// Whole-image operations poll the host's cancel callback and report progress once a band of
// rows: 64 rows, or as many as make a mebipixel where rows are narrower than 16384 pixels (a
// band still fills every image thread).
constexpr int64_t kCancelBandRows = 64;
constexpr int64_t kCancelBandPixels = int64_t(1) << 20;
int64_t CancelBandRows(int64_t width);

// Runs work over the bands of `height` rows in order (once over no rows for an empty region),
// inside a progress phase of one step a band; each step polls the cancel callback, so a cancel
// raises kKroErrorCancelled once the band that was running is done. Work may raise: the phase
// is then closed.
void RunInCancelBands(int64_t height, int64_t width, LibraryContext* context,
                      const std::function<void(int64_t first, int64_t count)>& work);

} // namespace kro

#endif

// The table of format drivers, and the line-request check every driver applies.
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/image/image_pair.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/imagefile/eps/eps_reader.h"
#include "kro311/imagefile/eps/eps_writer.h"
#include "kro311/imagefile/image_format.h"
#include "kro311/imagefile/jpeg/jpeg_driver.h"
#include "kro311/imagefile/psd/psd_reader.h"
#include "kro311/imagefile/psd/psd_writer.h"
#include "kro311/imagefile/raster/sun_raster.h"
#include "kro311/imagefile/tiff/tiff_reader.h"
#include "kro311/imagefile/tiff/tiff_writer.h"

namespace kro {
namespace {

// The plug-in formats come with their own drivers; an empty operation answers 35 at the front
// end. EPS and DCS share one writer (its operations fill the writing slots of both rows).
constexpr ImageFormatDriver kTiffDriver = {OpenTiffForReading,    OpenTiffForWriting,
                                           ReadTiffLines,         WriteTiffLines,
                                           CloseTiffAfterReading, CloseTiffAfterWriting};
constexpr ImageFormatDriver kSunRasterDriver = {OpenSunRasterForReading, OpenSunRasterForWriting,
                                                ReadSunRasterLines,      WriteSunRasterLines,
                                                CloseSunRaster,          CloseSunRaster};
constexpr ImageFormatDriver kPsdDriver = {OpenPsdForReading,    OpenPsdForWriting,
                                          ReadPsdLines,         WritePsdLines,
                                          ClosePsdAfterReading, ClosePsdAfterWriting};
constexpr ImageFormatDriver kJpegDriver = {OpenJpegForReading,    OpenJpegForWriting,
                                           ReadJpegLines,         WriteJpegLines,
                                           CloseJpegAfterReading, CloseJpegAfterWriting};
constexpr ImageFormatDriver kEpsDriver = {OpenEpsForReading,    OpenEpsForWriting,
                                          ReadEpsLines,         WriteEpsLines,
                                          CloseEpsAfterReading, CloseEpsAfterWriting};
constexpr ImageFormatDriver kDcsDriver = {OpenDcsForReading,    OpenEpsForWriting,
                                          ReadDcsLines,         WriteEpsLines,
                                          CloseDcsAfterReading, CloseEpsAfterWriting};

} // namespace

const ImageFormatDriver* FindImageFormatDriver(int32_t format) {
    switch (format) {
    case kImageFormatTiff:
        return &kTiffDriver;
    case kImageFormatPsd:
        return &kPsdDriver;
    case kImageFormatSunRaster:
        return &kSunRasterDriver;
    case kImageFormatEps:
        return &kEpsDriver;
    case kImageFormatDcs:
        return &kDcsDriver;
    case kImageFormatJpeg:
        return &kJpegDriver;
    default:
        return nullptr;
    }
}

void CheckLineRequest(const ImageBufferDescriptor& opened, const ImageBufferDescriptor* lines,
                      LibraryContext* context) {
    if (lines == nullptr) RaiseError(kKroErrorBadArgument, context);
    int64_t first = lines->regionY;
    int64_t count = lines->regionHeight;
    if (first < 0 || count < 0 || first + count > opened.fullHeight)
        RaiseError(kKroErrorReadPastEnd, context);
    // The drivers copy whole file rows: the lines hold rows of the file's width, depth and
    // channels.
    CheckFileRows(opened, *lines, LineDirection::Read, context);
    // A single channel reads the same whether the request calls it planar or interleaved.
    const bool oneChannel = opened.channelCount == 1 && lines->channelCount == 1;
    bool same = oneChannel ? HasChannelPlanes(*lines) == HasChannelPlanes(opened)
                           : lines->planar == opened.planar;
    int32_t records = opened.planar != 0 ? opened.channelCount : 1;
    for (int32_t c = 0; same && !oneChannel && c < opened.channelCount; ++c) {
        if (opened.planar == 0) same = lines->channelOffset[c] == opened.channelOffset[c];
    }
    for (int32_t c = 0; same && c < records; ++c) {
        const ImageChannel& want = opened.channel[c];
        const ImageChannel& have = lines->channel[c];
        same = have.bits == want.bits && have.pixelStride == want.pixelStride &&
               have.lineStride >= want.lineStride && (count == 0 || have.data != nullptr);
    }
    if (!same) RaiseError(kKroErrorBadArgument, context, Refusal::kImageNotFileLayout);
}

void CheckFileRows(const ImageBufferDescriptor& file, const ImageBufferDescriptor& lines,
                   LineDirection direction, LibraryContext* context) {
    // Lines of no width are of the file's (the open's record names none); other lines are read
    // at least as wide as the file, the file's rows filling their left, and written as wide.
    ImageBufferDescriptor request = lines;
    if (request.regionWidth == 0) request.regionWidth = file.fullWidth;
    if (request.regionWidth < file.fullWidth ||
        (direction == LineDirection::Written && request.regionWidth != file.fullWidth))
        RaiseError(kKroErrorBadArgument, context, Refusal::kImageNotFileLayout);
    // No rows read or write nothing.
    if (request.regionHeight == 0) {
        CheckImageSide(request, context, {kAnyDepth, kAnyChannels, EmptyRegion::Allowed});
        return;
    }
    // The file's side is its layout only: rows of its width, of its depth and channels.
    ImageBufferDescriptor rows = file;
    rows.regionX = rows.regionY = rows.regionHeight = 0;
    rows.regionWidth = file.fullWidth;
    ImagePairRule rule;
    rule.size = DestinationSize::Given;
    rule.width = file.fullWidth;
    rule.bits = file.channel[0].bits;
    rule.sourceIsLayout = true;
    CheckImagePair(rows, request, rule, context);
    // A file may carry samples past those its space names: the count is the file's own.
    if (request.channelCount != file.channelCount)
        RaiseError(kKroErrorLayoutUnsupported, context, Refusal::kImageChannelsOfWork);
}

void CheckLineWrite(const ImageBufferDescriptor& file, const ImageBufferDescriptor* lines,
                    LibraryContext* context) {
    if (lines == nullptr) RaiseError(kKroErrorBadArgument, context);
    CheckFileRows(file, *lines, LineDirection::Written, context);
    // Planes of several channels are packed into the file's pixels; other lines are written as
    // they lie, so their pixels must be the file's.
    if ((IsPlanar(*lines) && lines->channelCount > 1) || file.channel[0].bits == 1) return;
    bool same = lines->channel[0].pixelStride == file.channel[0].pixelStride;
    for (int32_t c = 0; same && c < file.channelCount; ++c)
        same = lines->channelOffset[c] == file.channelOffset[c];
    if (!same) RaiseError(kKroErrorBadArgument, context, Refusal::kImageNotFileLayout);
}

} // namespace kro

// The pixel cache: an image file resampled once into a temporary file that then answers region and
// pixel queries through the handle's set and get slots.
#include "kro311/imagefile/pixel_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/stream.h"
#include "kro311/imagefile/image_file_filtering.h"
#include "kro311/imagefile/image_stream.h"
#include "platform/temporary_files.h"

namespace kro {
namespace {

// Resamples an image file once into a temporary file and answers later queries by seeking in it.
// Creation writes a small head and then the rows in order through callbacks, and closes the write
// stream. The first query reopens the file for reading; each query checks the head again and
// computes pixel offsets from the layout recorded at creation. Region queries fill a buffer that
// the cache owns and reuses, while pixel queries copy straight to the caller's address. Destroying
// the handle closes the stream, frees the buffer and deletes the file.
constexpr int64_t kCacheHeadBytes = 8;
constexpr float kCacheResolution = 72.0f;
// At shift 15 the step is 32768, more than the largest side a cache may have (32767), so only the
// single pixel at 0, 0 can still be asked for.
constexpr int32_t kMaxShift = 15;

// The handle's data block; plain, since the core frees it as bytes.
struct PixelCacheData {
    PathName* path;
    Stream* stream; // writing while the cache is made, then reading from the first query
    bool reading;   // the stream is the read stream
    uint8_t head[kCacheHeadBytes]; // as read back at the last query
    uint8_t bottomUp;
    int16_t shift;
    // Owned by the cache. Descriptors handed out point into it, so the next region query
    // overwrites or frees what they show.
    uint8_t* region; // the buffer of the last region query
    int64_t regionBytes;
    int16_t regionWidth;
    int16_t regionHeight;
    int16_t channels;
    int16_t bits;
    int32_t width; // of the cached image
    int32_t height;
    // Taken from the output descriptor's stride and used as the distance between rows; it is not
    // assumed to equal width times pixelBytes.
    int32_t lineBytes;  // each row's length in the file
    int32_t pixelBytes; // of the cached image
};

PixelCacheData* DataOf(kroobject* cache) {
    return static_cast<PixelCacheData*>(cache->data);
}

// Width and height are the second and third 16-bit words, in the machine's own byte order. Writing
// and checking both go through here, so the two heads compare byte for byte.
void HeadOf(int32_t width, int32_t height, uint8_t head[kCacheHeadBytes]) {
    const uint16_t words[4] = {8, uint16_t(width), uint16_t(height), 0};
    std::memcpy(head, words, kCacheHeadBytes);
}

// Copes with a cache that was only partly built: each resource is tested, and its pointer cleared
// once released. The data block itself is left to the core.
void DestroyPixelCache(kroobject* cache) {
    PixelCacheData* data = DataOf(cache);
    if (data == nullptr) return;
    LibraryContext* context = cache->context;
    if (data->stream != nullptr) CloseStream(data->stream, context);
    data->stream = nullptr;
    if (data->region != nullptr) FreeMemory(data->region, context);
    data->region = nullptr;
    if (data->path != nullptr) {
        // The file goes after its stream is closed and before the path that names it is freed.
        platform::RemoveFile(data->path->current);
        FreePathName(data->path, context);
        data->path = nullptr;
    }
}

// The read stream at the start, the head read back and checked against the cached image.
void RewindCache(PixelCacheData* data, LibraryContext* context) {
    // Creation leaves no open stream behind, so the first query opens one and later queries share
    // it. The flag is set only after the open has succeeded.
    if (!data->reading) {
        data->stream = OpenFileStream(data->path, kOpenRead, context, true);
        data->reading = true;
    }
    SeekStreamOrRaise(data->stream, 0, SEEK_SET, context);
    ReadStreamBytes(data->stream, data->head, kCacheHeadBytes, context);
    uint8_t expected[kCacheHeadBytes];
    HeadOf(data->width, data->height, expected);
    if (std::memcmp(expected, data->head, kCacheHeadBytes) != 0)
        RaiseError(kKroErrorNotSuitable, context);
}

int64_t PixelAt(const PixelCacheData* data, int64_t x, int64_t y) {
    // With rows of 300 bytes and pixels of 3, pixel (2, 1) lies at 8 + 300 + 6 = 314.
    return kCacheHeadBytes + y * data->lineBytes + x * data->pixelBytes;
}

int32_t Take16(AttributeList* list) {
    // Keeps the low 16 bits with their sign: 65535 becomes -1, which the range checks then refuse.
    return int16_t(list->TakeInt());
}

void ReadPixelCacheRegion(kroobject* cache, AttributeList* list) {
    LibraryContext* context = cache->context;
    PixelCacheData* data = DataOf(cache);
    auto* d = static_cast<ImageBufferDescriptor*>(list->TakePointer());
    // The declarators are evaluated from left to right, so the numbers leave the list in its
    // documented order.
    int32_t x = Take16(list), y = Take16(list), w = Take16(list), h = Take16(list);
    int32_t shift = Take16(list);
    if (d == nullptr || shift < 0 || shift > kMaxShift || x < 0 || y < 0 || w <= 0 || h <= 0)
        RaiseError(kKroErrorBadArgument, context);
    // Only the cached pixels' size can be read back.
    int32_t p = d->channelCount * d->channel[0].bits / 8;
    // Three channels of 8 bits give 3 bytes. The copy loop below relies on this match, since it
    // moves p bytes for each pixel without converting.
    if (p <= 0 || p != data->pixelBytes) RaiseError(kKroErrorBadArgument, context);
    int64_t step = int64_t(1) << shift;
    // x and y count in steps, not in cached pixels. With shift 2, x = 10 and w = 5, the columns
    // run from 40 to 56, so the image must be at least 57 wide.
    int64_t left = x * step, top = y * step;
    int64_t lastColumn = left + (w - 1) * step, lastRow = top + (h - 1) * step;
    if (lastColumn >= data->width || lastRow >= data->height)
        RaiseError(kKroErrorBadArgument, context);

    int64_t lineBytes = int64_t(w) * p;
    int64_t bytes = lineBytes * h;
    // A buffer of the same total size is reused even if the shape differs: 10 x 20 after 20 x 10
    // needs no new memory.
    if (data->region == nullptr || bytes != data->regionBytes) {
        if (data->region != nullptr) FreeMemory(data->region, context);
        // Cleared before the allocation, so that a failure there leaves no freed pointer for the
        // next query or for DestroyPixelCache.
        data->region = nullptr;
        data->region = static_cast<uint8_t*>(AllocMemory(size_t(bytes), context));
        data->regionBytes = bytes;
    }
    data->regionWidth = int16_t(w);
    data->regionHeight = int16_t(h);
    data->shift = int16_t(shift);
    data->channels = int16_t(d->channelCount);
    data->bits = int16_t(d->channel[0].bits);

    RewindCache(data, context);
    // Only the sampled pixels of each span are read: the span never passes the row's end.
    std::vector<uint8_t> span(size_t((lastColumn - left + 1) * p));
    for (int32_t i = 0; i < h; ++i) {
        // One seek and one read per sampled row. The span runs from the first sampled pixel to the
        // last, with the unsampled ones between them.
        SeekStreamOrRaise(data->stream, PixelAt(data, left, top + i * step), SEEK_SET, context);
        ReadStreamBytes(data->stream, span.data(), int64_t(span.size()), context);
        // In a bottom-up cache the first row read goes to buffer row h - 1 and the last to row 0;
        // the file itself is always read from the top down.
        int32_t row = data->bottomUp != 0 ? h - 1 - i : i;
        uint8_t* to = data->region + row * lineBytes;
        for (int32_t c = 0; c < w; ++c)
            std::memcpy(to + int64_t(c) * p, span.data() + c * step * p, size_t(p));
    }

    // The descriptor now describes the buffer as a complete w x h image with tightly packed rows,
    // not its place in the cached image. The cache keeps ownership of the memory.
    d->channel[0].data = data->region;
    d->channel[0].lineStride = int32_t(lineBytes);
    d->fullWidth = d->regionWidth = w;
    d->fullHeight = d->regionHeight = h;
    d->regionX = d->regionY = 0;
}

// Coordinates are cached pixels, without a shift. The destination needs room for pixelBytes bytes,
// and bottomUp plays no part here.
uint32_t GetPixelCachePixel(kroobject* cache, uint32_t*, AttributeList* list) {
    LibraryContext* context = cache->context;
    PixelCacheData* data = DataOf(cache);
    int32_t x = Take16(list), y = Take16(list);
    auto* destination = static_cast<uint8_t*>(list->TakePointer());
    if (destination == nullptr || x < 0 || y < 0 || x >= data->width || y >= data->height)
        RaiseError(kKroErrorBadArgument, context);
    RewindCache(data, context);
    SeekStreamOrRaise(data->stream, PixelAt(data, x, y), SEEK_SET, context);
    ReadStreamBytes(data->stream, destination, data->pixelBytes, context);
    return 0;
}

} // namespace

void ResampleImageFileToCache(kroobject* library, kroobject* cache, const char* fileName,
                              ImageFile* file, ImageBufferDescriptor* output, uint8_t bottomUp) {
    LibraryContext* context = library->context;
    if (cache == nullptr || file == nullptr || output == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kAddressMissing);
    InitObject(library, cache, 0);
    cache->dataSize = int32_t(sizeof(PixelCacheData));
    RunWithCleanup(
        context, [&] { AllocObjectData(cache, context); }, [&] { InitObject(library, cache, 0); });
    // Zeroed before anything can fail in the guarded step below, since DestroyPixelCache tells by
    // null pointers what there is to release.
    std::memset(cache->data, 0, sizeof(PixelCacheData));
    cache->typeId = kPixelCacheTypeId;
    cache->destroy = &DestroyPixelCache;
    cache->set = &ReadPixelCacheRegion;
    cache->get = &GetPixelCachePixel;
    PixelCacheData* data = DataOf(cache);
    data->bottomUp = bottomUp;

    // A stream opened here is closed with the input: the record keeps no address of it.
    const bool ownStream = fileName != nullptr;
    // Only drops the pointer and closes nothing. It runs after success and after failure alike,
    // and leaves a stream supplied by the caller in place.
    auto forgetStream = [&] {
        if (ownStream) file->callerStream = nullptr;
    };
    RunWithCleanup(
        context,
        [&] {
            data->path = NewTempPathName(context);
            data->stream = OpenFileStream(data->path, kOpenWrite, context, true);
            if (ownStream) file->callerStream = OpenImageStream(fileName, file, kOpenRead, context);
            FilteredRows rows;
            rows.output = output;
            // Records the layout from the output descriptor and writes the head, which has to
            // precede the rows because PixelAt counts from behind it.
            rows.open = [&] {
                data->width = output->fullWidth;
                data->height = output->fullHeight;
                data->lineBytes = output->channel[0].lineStride;
                data->pixelBytes = output->channelCount * output->channel[0].bits / 8;
                // The head holds 16-bit sizes.
                if (data->width > INT16_MAX || data->height > INT16_MAX || data->lineBytes <= 0)
                    RaiseError(kKroErrorNotSuitable, context);
                uint8_t head[kCacheHeadBytes];
                HeadOf(data->width, data->height, head);
                WriteStreamBytes(data->stream, head, kCacheHeadBytes, context);
            };
            // Bands are appended one after another with no gaps, which is what lets PixelAt find a
            // row by multiplication alone.
            rows.write = [&](ImageBufferDescriptor* produced) {
                WriteStreamBytes(data->stream, produced->channel[0].data,
                                 int64_t(produced->regionHeight) * data->lineBytes, context);
            };
            rows.finish = [&] {
                Stream* written = data->stream;
                // Cleared before closing, so that a close that fails is not repeated by
                // DestroyPixelCache. The null pointer stays until the first query opens the read
                // stream.
                data->stream = nullptr;
                CloseStream(written, context);
                return 0;
            };
            FilterImageFileInto(
                library, file, ownStream,
                [&](kroobject* filter, const ImageBufferDescriptor& d) {
                    CreateResampleFilter(library, filter, d, kCacheResolution);
                },
                rows);
        },
        [&] {
            forgetStream();
            ReleaseObject(cache, context);
        });
    forgetStream();
}

} // namespace kro

// Reads an image file held in memory the way a host would: identify, open from the caller's
// stream, read every row of every plane, close.
#ifndef KRO311_TESTS_FUZZ_IMAGE_READ_HARNESS_H
#define KRO311_TESTS_FUZZ_IMAGE_READ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/imagefile/image_file.h"

namespace kro::test {

// What a read came to: whether every row of the image (at most 4096 of them) and the close
// answered 0.
struct MemoryRead {
    bool opened = false;
    bool whole = false;
};

inline MemoryRead ReadImageFromMemory(const uint8_t* data, size_t size, int32_t format) {
    MemoryRead outcome;
    LibraryContext context{};
    std::vector<uint8_t> bytes(data, data + size);
    Stream* stream = nullptr;
    if (!RunInFrame(&context, [&] {
            stream = NewBufferStream(bytes.data(), int64_t(bytes.size()), &context);
        }))
        return outcome;
    int32_t found = -1;
    RunInFrame(&context, [&] { found = IdentifyImageStream(stream, &context); });
    if (found != format) {
        CloseStream(stream, &context);
        return outcome;
    }
    ImageFile file{};
    file.callerStream = stream; // the driver closes it from here on
    ImageBufferDescriptor d{};
    if (!RunInFrame(&context,
                    [&] { OpenImageFileForReading(nullptr, &d, &file, format, &context); }))
        return outcome;
    outcome.opened = true;
    bool allRows = d.fullHeight <= 4096;
    int32_t planes = d.planar != 0 ? d.channelCount : 1;
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(planes));
    ImageBufferDescriptor lines = d;
    for (int32_t p = 0; p < planes; ++p) {
        rows[size_t(p)].resize(size_t(d.channel[p].lineStride));
        lines.channel[p].data = rows[size_t(p)].data();
    }
    lines.regionHeight = 1;
    // Rows from the bottom, so that strips are read again and out of order.
    for (int32_t y = d.fullHeight - 1; y >= 0 && y >= d.fullHeight - 4096; --y) {
        lines.regionY = y;
        if (ReadImageFileLines(&file, &lines, &context) != 0) {
            allRows = false;
            break;
        }
    }
    outcome.whole = CloseImageFileAfterReading(&file, &d, &context) == 0 && allRows;
    return outcome;
}

} // namespace kro::test

#endif

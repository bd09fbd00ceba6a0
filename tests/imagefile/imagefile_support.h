// Reading image files through the front end in tests: whole images as canonical samples, rows
// asked for in any order, and base TIFF files written by libtiff.
#ifndef KRO311_TESTS_IMAGEFILE_IMAGEFILE_SUPPORT_H
#define KRO311_TESTS_IMAGEFILE_IMAGEFILE_SUPPORT_H

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/imagefile/image_file.h"

namespace kro::test {

// Samples of an image as numbers, row by row, pixel by pixel, channel by channel.
struct Samples {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    std::vector<uint32_t> values;
    bool operator==(const Samples&) const = default;
};

inline uint32_t SampleAt(const ImageBufferDescriptor& d, const uint8_t* row, int32_t x, int32_t c) {
    const ImageChannel& channel = d.channel[d.planar != 0 ? c : 0];
    if (channel.bits == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
    int64_t at = int64_t(x) * channel.pixelStride + (d.planar != 0 ? 0 : d.channelOffset[c]);
    if (channel.bits == 16) return uint32_t(row[at]) | uint32_t(row[at + 1]) << 8;
    return row[at];
}

// Opens the file with the front end and reads its rows in `order` (all rows when empty) one
// at a time. Answers the context's code of the first failure, 0 when all went well.
inline int32_t ReadImage(const std::string& path, int32_t format, Samples* out,
                         ImageBufferDescriptor* opened, int32_t subtractive,
                         std::vector<int32_t> order = {}) {
    LibraryContext context{};
    int32_t code = 0;
    ImageFile file{};
    bool ok = RunInFrame(
        &context, [&] { OpenImageFileForReading(path.c_str(), opened, &file, format, &context); });
    if (!ok) return ContextErrorCode(&context);
    const ImageBufferDescriptor& d = *opened;
    out->width = d.fullWidth;
    out->height = d.fullHeight;
    out->channels = d.channelCount;
    out->values.assign(size_t(d.fullWidth) * d.fullHeight * d.channelCount, 0);
    if (order.empty()) {
        for (int32_t y = 0; y < d.fullHeight; ++y)
            order.push_back(y);
    }
    ImageBufferDescriptor lines = d;
    lines.subtractive = subtractive;
    int32_t planes = d.planar != 0 ? d.channelCount : 1;
    std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(planes));
    for (int32_t p = 0; p < planes; ++p) {
        buffers[size_t(p)].resize(size_t(d.channel[p].lineStride));
        lines.channel[p].data = buffers[size_t(p)].data();
    }
    for (int32_t y : order) {
        lines.regionY = y;
        lines.regionHeight = 1;
        if (ReadImageFileLines(&file, &lines, &context) != 0) {
            code = ContextErrorCode(&context);
            break;
        }
        for (int32_t x = 0; x < d.fullWidth; ++x) {
            for (int32_t c = 0; c < d.channelCount; ++c) {
                const uint8_t* row = buffers[size_t(d.planar != 0 ? c : 0)].data();
                out->values[(size_t(y) * d.fullWidth + x) * d.channelCount + c] =
                    SampleAt(d, row, x, c);
            }
        }
    }
    if (CloseImageFileAfterReading(&file, &d, &context) != 0 && code == 0)
        code = ContextErrorCode(&context);
    return code;
}

// Whether an outside tool can be run; in CI a missing tool fails the test instead.
inline bool HaveTool(const char* name) {
    std::string probe = std::string("command -v ") + name + " > /dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return true;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
        ADD_FAILURE() << name << " is missing";
    }
    return false;
}

// Whether every tool can be run; each is asked, so that in CI each missing one fails by name.
inline bool HaveTools(std::initializer_list<const char*> names) {
    bool all = true;
    for (const char* name : names)
        all = HaveTool(name) && all;
    return all;
}

inline int RunTool(const std::string& command) {
    return std::system(("(" + command + ") > /dev/null 2>&1").c_str());
}

} // namespace kro::test

#endif

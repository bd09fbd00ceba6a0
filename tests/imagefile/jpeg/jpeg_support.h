// Writing JPEG files through the interface in tests, and walking their markers.
#ifndef KRO311_TESTS_IMAGEFILE_JPEG_JPEG_SUPPORT_H
#define KRO311_TESTS_IMAGEFILE_JPEG_JPEG_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "kro311/core/image/color_space.h"
#include "kro311/imagefile/jpeg/jpeg_driver.h"
#include "kro311/kro311.h"
#include "tests/core/file_contents.h"

namespace kro::test {

struct JpegWriteCase {
    uint32_t colorSpace = color_space::kRGB;
    int32_t channels = 3; // interleaved 8-bit channels of the buffer
    int32_t width = 0;
    int32_t height = 0;
    int32_t subtractive = 0;
    uint32_t quality = 0; // 0: libjpeg's default
    const std::vector<uint8_t>* profile = nullptr;
    float dpi = 72.0f;
};

// A colour space as a buffer holds it: its code, interleaved channels and polarity.
struct BufferSpace {
    uint32_t space;
    int32_t channels;
    int32_t subtractive;
};

// A case of the buffer's space at the size, the other fields as they start.
inline JpegWriteCase WriteCaseOf(const BufferSpace& buffer, int32_t width, int32_t height) {
    JpegWriteCase w;
    w.colorSpace = buffer.space;
    w.channels = buffer.channels;
    w.subtractive = buffer.subtractive;
    w.width = width;
    w.height = height;
    return w;
}

// An interleaved descriptor of the case over the given pixels.
inline ImageBufferDescriptor JpegDescriptor(const JpegWriteCase& w, uint8_t* pixels) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = w.width;
    d.fullHeight = d.regionHeight = w.height;
    d.channelCount = w.channels;
    d.channel[0].bits = 8;
    d.channel[0].pixelStride = w.channels;
    d.channel[0].lineStride = w.width * w.channels;
    d.channel[0].data = pixels;
    for (int32_t c = 0; c < w.channels; ++c)
        d.channelOffset[c] = c;
    d.colorSpace = w.colorSpace;
    d.subtractive = w.subtractive;
    d.xResolution = d.yResolution = w.dpi;
    return d;
}

// Writes the pixels through the interface; answers the first failing call's result (0: all
// succeeded).
inline int32_t WriteJpegFile(KROInstance* kro, const std::string& path, const JpegWriteCase& w,
                             std::vector<uint8_t> pixels) {
    ImageBufferDescriptor d = JpegDescriptor(w, pixels.data());
    ImageFile file{};
    if (kro->OpenImageWrite(path.c_str(), &d, 5, &file) != 0) return 1;
    int32_t result = 0;
    if (w.quality != 0) result = kro->SetJpegOption(&file, 1, intptr_t(&w.quality));
    uint32_t length = w.profile != nullptr ? uint32_t(w.profile->size()) : 0;
    JpegProfileArgument profile{w.profile != nullptr ? w.profile->data() : nullptr, &length};
    if (result == 0 && w.profile != nullptr)
        result = kro->SetJpegOption(&file, 2, intptr_t(&profile));
    if (result == 0) result = kro->WriteImageLines(&file, &d);
    int32_t closed = kro->CloseImageWrite(&file, &d);
    return result != 0 ? result : closed;
}

struct JpegSegment {
    uint8_t marker;
    std::vector<uint8_t> data; // behind the length word
};

// The marker segments from SOI up to the first SOS.
inline std::vector<JpegSegment> JpegSegments(const std::vector<uint8_t>& bytes) {
    std::vector<JpegSegment> segments;
    size_t at = 2;
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
        uint8_t marker = bytes[at + 1];
        size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2 || at + 2 + length > bytes.size()) break;
        segments.push_back(
            {marker, {bytes.begin() + long(at + 4), bytes.begin() + long(at + 2 + length)}});
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    return segments;
}

// The file with a segment put right behind SOI.
inline std::vector<uint8_t> InsertJpegSegment(const std::vector<uint8_t>& bytes, uint8_t marker,
                                              const std::vector<uint8_t>& data) {
    // Placed by index: growing a two-byte vector trips false bounds warnings of g++ 12.
    size_t length = data.size() + 2;
    std::vector<uint8_t> out(bytes.size() + length + 2);
    const uint8_t head[6] = {bytes[0],       bytes[1], 0xFF, marker, uint8_t(length >> 8),
                             uint8_t(length)};
    std::memcpy(out.data(), head, sizeof head);
    if (!data.empty()) std::memcpy(out.data() + 6, data.data(), data.size());
    std::memcpy(out.data() + 6 + data.size(), bytes.data() + 2, bytes.size() - 2);
    return out;
}

// An APP13 payload: "Photoshop 3.0", one resource 1005 of dpi (16.16) in both directions.
inline std::vector<uint8_t> PhotoshopResolutionSegment(uint32_t dpi) {
    uint32_t fixed = dpi << 16;
    const uint8_t f0 = uint8_t(fixed >> 24), f1 = uint8_t(fixed >> 16), f2 = uint8_t(fixed >> 8),
                  f3 = uint8_t(fixed);
    // One array: growing small vectors trips false bounds warnings of g++ 12.
    const uint8_t bytes[] = {'P', 'h', 'o', 't', 'o',  's',  'h', 'o', 'p', ' ', '3', '.', '0', 0,
                             '8', 'B', 'I', 'M', 0x03, 0xED, 0,   0,   0,   0,   0,   16,  f0,  f1,
                             f2,  f3,  0,   1,   0,    2,    f0,  f1,  f2,  f3,  0,   1,   0,   2};
    return std::vector<uint8_t>(bytes, bytes + sizeof bytes);
}

// A progressive RGB file (4:2:0) of the pixels, made by libjpeg itself: the library's writer
// makes baseline files only.
inline std::vector<uint8_t> ProgressiveJpeg(int32_t width, int32_t height,
                                            std::vector<uint8_t> pixels) {
    jpeg_compress_struct codec{};
    jpeg_error_mgr errors{};
    codec.err = jpeg_std_error(&errors);
    jpeg_create_compress(&codec);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&codec, &out, &size);
    codec.image_width = JDIMENSION(width);
    codec.image_height = JDIMENSION(height);
    codec.input_components = 3;
    codec.in_color_space = JCS_RGB;
    jpeg_set_defaults(&codec);
    jpeg_simple_progression(&codec);
    jpeg_start_compress(&codec, TRUE);
    for (int32_t y = 0; y < height; ++y) {
        JSAMPROW row = pixels.data() + size_t(y) * size_t(width) * 3;
        jpeg_write_scanlines(&codec, &row, 1);
    }
    jpeg_finish_compress(&codec);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&codec);
    std::free(out);
    return bytes;
}

// The file with the frame header's height and width replaced (SOF0 or SOF2).
inline std::vector<uint8_t> WithDeclaredSize(std::vector<uint8_t> bytes, uint16_t width,
                                             uint16_t height) {
    for (size_t at = 2; at + 9 < bytes.size(); ++at) {
        if (bytes[at] != 0xFF || (bytes[at + 1] != 0xC0 && bytes[at + 1] != 0xC2)) continue;
        bytes[at + 5] = uint8_t(height >> 8);
        bytes[at + 6] = uint8_t(height);
        bytes[at + 7] = uint8_t(width >> 8);
        bytes[at + 8] = uint8_t(width);
        break;
    }
    return bytes;
}

} // namespace kro::test

#endif

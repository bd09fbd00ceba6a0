// A PSD document of one layer with a user mask of its own rectangle, for the tests that
// resample and filter masked layers: the mask's compression, depth, default colour, rectangle
// and mask data are the case's.
#ifndef KRO311_TESTS_IMAGEFILE_PSD_MASKED_PSD_H
#define KRO311_TESTS_IMAGEFILE_PSD_MASKED_PSD_H

#include <cstdint>
#include <vector>

#include "tests/imagefile/byte_file.h"
#include "tests/imagefile/psd/psd_zip_support.h"

namespace kro::test {

constexpr int32_t kMaskedPsdWidth = 20, kMaskedPsdHeight = 16;

struct MaskedLayer {
    int32_t depth = 8;
    // 0 raw, 1 RLE, 2 ZIP, 3 ZIP predicted; others are stored as raw rows.
    uint16_t maskCompression = 0;
    uint8_t outside = 0; // the mask's default colour past its rectangle
    int32_t maskTop = 4, maskLeft = 5, maskBottom = 10, maskRight = 11; // in the document
    std::vector<uint8_t> maskData; // the layer record's mask data; empty: the usual 20 bytes
    int16_t maskChannel = -2;
    size_t cutMaskBytes = 0; // taken from the end of the mask channel's data
};

// The mask's sample at (x, y) of its rectangle: a checker of 255 and 40.
inline uint8_t MaskedPsdMaskValue(int32_t x, int32_t y) {
    return (x + y) % 2 == 0 ? 255 : 40;
}

// One channel's rows of `width` x `height` samples: a compression word, then raw rows, RLE
// rows of one literal packet each (rows of at most 128 bytes), or ZIP rows (2; 3 predicted).
inline std::vector<uint8_t> MaskedPsdChannel(const std::vector<uint8_t>& rows, size_t rowBytes,
                                             size_t height, uint16_t compression,
                                             int32_t depth = 8) {
    ByteFile data(true);
    data.U16(compression);
    if (compression == 0 || compression > 3) return data.Bytes(rows).Data();
    if (compression >= 2)
        return data.Bytes(PsdZipRows(rows, rowBytes, depth, compression == 3)).Data();
    for (size_t y = 0; y < height; ++y)
        data.U16(uint32_t(rowBytes + 1));
    for (size_t y = 0; y < height; ++y) {
        data.U8(uint32_t(rowBytes - 1));
        data.Bytes({rows.begin() + long(y * rowBytes), rows.begin() + long((y + 1) * rowBytes)});
    }
    return data.Data();
}

// An RGB document of one layer at (2, 3)-(12, 15), opaque, with a checkered user mask.
inline ByteFile MaskedPsd(const MaskedLayer& m) {
    const int32_t bytes = m.depth / 8;
    const int32_t top = 2, left = 3, bottom = 12, right = 15;
    const int32_t width = right - left, height = bottom - top;
    const int32_t maskWidth = m.maskRight - m.maskLeft, maskHeight = m.maskBottom - m.maskTop;
    const auto samples = [&](int32_t w, int32_t h, auto value) {
        std::vector<uint8_t> rows;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int32_t b = 0; b < bytes; ++b)
                    rows.push_back(uint8_t(value(x, y)));
        return rows;
    };
    struct Channel {
        int16_t id;
        std::vector<uint8_t> data;
    };
    const size_t rowBytes = size_t(width * bytes);
    std::vector<Channel> channels = {
        {-1, MaskedPsdChannel(samples(width, height, [](int32_t, int32_t) { return 255; }),
                              rowBytes, size_t(height), 0)},
    };
    for (int16_t c = 0; c < 3; ++c) {
        channels.push_back({c, MaskedPsdChannel(samples(width, height,
                                                        [c](int32_t x, int32_t y) {
                                                            return x * 20 + y * 7 + c * 60;
                                                        }),
                                                rowBytes, size_t(height), 0)});
    }
    channels.push_back(
        {m.maskChannel,
         MaskedPsdChannel(samples(maskWidth, maskHeight,
                                  [](int32_t x, int32_t y) { return MaskedPsdMaskValue(x, y); }),
                          size_t(maskWidth * bytes), size_t(maskHeight), m.maskCompression,
                          m.depth)});
    channels.back().data.resize(channels.back().data.size() - m.cutMaskBytes);

    ByteFile maskData(true);
    if (m.maskData.empty()) {
        maskData.U32(uint32_t(m.maskTop)).U32(uint32_t(m.maskLeft));
        maskData.U32(uint32_t(m.maskBottom)).U32(uint32_t(m.maskRight));
        maskData.U8(m.outside).U8(0).U16(0);
    } else {
        maskData.Bytes(m.maskData);
    }
    ByteFile info(true);
    info.U16(1);
    info.U32(uint32_t(top)).U32(uint32_t(left)).U32(uint32_t(bottom)).U32(uint32_t(right));
    info.U16(uint32_t(channels.size()));
    for (const Channel& channel : channels)
        info.U16(uint16_t(channel.id)).U32(uint32_t(channel.data.size()));
    info.Text("8BIMnorm").U8(255).U8(0).U8(8).U8(0);
    const std::vector<uint8_t> name = {2, 'L', '1', 0};
    info.U32(uint32_t(4 + maskData.Size() + 4 + name.size()));
    info.U32(uint32_t(maskData.Size())).Bytes(maskData.Data()).U32(0).Bytes(name);
    for (const Channel& channel : channels)
        info.Bytes(channel.data);
    if (info.Size() % 2 != 0) info.U8(0);

    ByteFile file(true);
    file.Text("8BPS").U16(1).Zeros(6).U16(3).U32(kMaskedPsdHeight).U32(kMaskedPsdWidth);
    file.U16(uint32_t(m.depth)).U16(3).U32(0).U32(0);
    file.U32(uint32_t(4 + info.Size() + 4)).U32(uint32_t(info.Size())).Bytes(info.Data()).U32(0);
    file.U16(0).Zeros(size_t(kMaskedPsdWidth * kMaskedPsdHeight * 3 * bytes));
    return file;
}

} // namespace kro::test

#endif

// Image conversions over any pair of descriptors: the input describes a source and a
// destination over one buffer (sizes, channels, depth, layout, strides, offsets, where each
// starts) and picks ApplyKernelToImage through a three- or four-input link, ExecuteTransform,
// DrawGamutWarning, ApplyFilter or a region or channel copy (which take any overlap). Whatever a
// record claims, the call writes only inside what it declares: the guard bytes after the buffer
// stay as they were.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_session.h"

namespace {

constexpr size_t kBufferBytes = 8192;
constexpr size_t kGuardBytes = 256;
constexpr uint8_t kGuard = 0x5a;
constexpr size_t kRecordBytes = 16; // the input bytes of one descriptor
constexpr const char* kSrgb = "/usr/share/color/icc/sRGB.icc";
constexpr const char* kCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

struct PairSession {
    kro::fuzz::RootedSession rooted{"kro-image-pair-fuzz"};
    kroobject rgbToCmyk{}, cmykToRgb{}, adjustment{}, box{};
    float saturation = 150;
    PairSession() {
        KROInstance& kro = rooted.kro();
        const char* forward[2] = {kSrgb, kCmyk};
        const char* backward[2] = {kCmyk, kSrgb};
        const int32_t kinds[2] = {7, 7};
        // Without the installed profiles only the transform and the filter are driven.
        kro.GetCachedLink(2, forward, kinds, &rgbToCmyk);
        kro.GetCachedLink(2, backward, kinds, &cmykToRgb);
        if (kro.CreateParameterTransform(&adjustment, &saturation) != 0) std::abort();
        if (kro.CreateBoxFilter(&box, 3) != 0) std::abort();
    }
};

PairSession& TheSession() {
    static PairSession session;
    return session;
}

int32_t Signed(uint8_t byte, int32_t low, int32_t high) {
    return low + int32_t(byte) % (high - low + 1);
}

// One descriptor from the input's bytes over the buffer. Sizes may be anything from negative to
// past the buffer; a record whose positive claims reach past the buffer has its height cut to
// what it holds, so that whatever the library writes inside a record's claim is the buffer's.
ImageBufferDescriptor Describe(const uint8_t* in, uint8_t* buffer) {
    ImageBufferDescriptor d{};
    d.regionWidth = d.fullWidth = Signed(in[0], -4, 40);
    d.regionHeight = d.fullHeight = Signed(in[1], -4, 40);
    d.channelCount = Signed(in[2], -1, 17);
    d.planar = in[3] & 1;
    static constexpr int32_t kDepths[] = {8, 8, 8, 16, 1, 0, 12, 32};
    const int32_t bits = kDepths[in[3] >> 5];
    const uint32_t spaces[] = {0xc03003, 0xc06003, 0xc02003, 0xc0b003, 0xc0e003, 0xc12003, 0, 7};
    d.colorSpace = spaces[(in[3] >> 1) & 7];
    const int32_t samples = std::max(1, (bits + 7) / 8);
    const int32_t pixel = Signed(in[4], -2, 10);
    const int32_t line =
        (in[5] & 0x80) != 0 ? Signed(in[6], -8, 200) : std::max(d.regionWidth, 0) * pixel * samples;
    const size_t start = size_t(in[7]) * 16 % kBufferBytes;
    for (int32_t c = 0; c < kImageMaxChannels; ++c) {
        const size_t at =
            d.planar != 0 ? (start + size_t(c) * size_t(in[8])) % kBufferBytes : start;
        d.channel[c] = {nullptr, buffer + at, bits, pixel * samples, line};
        d.channelOffset[c] = (in[9] & 1) != 0 ? Signed(in[10 + c % 6], -2, 12) : c * samples;
    }
    if ((in[5] & 0x40) != 0) d.channel[0].data = nullptr;
    // Cut a positive claim to the buffer: the rows of every record end inside it.
    if (d.regionWidth > 0 && d.regionHeight > 0 && line > 0) {
        size_t last = kBufferBytes;
        const int32_t records = d.planar != 0 ? std::clamp(d.channelCount, 1, 16) : 1;
        for (int32_t c = 0; c < records; ++c)
            if (d.channel[c].data != nullptr)
                last = std::min(last, kBufferBytes - size_t(d.channel[c].data - buffer));
        d.regionHeight = d.fullHeight =
            std::min<int32_t>(d.regionHeight, int32_t(last / size_t(line)));
    }
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + 2 * kRecordBytes) return 0;
    PairSession& s = TheSession();
    KROInstance& kro = s.rooted.kro();
    std::vector<uint8_t> buffer(kBufferBytes + kGuardBytes, kGuard);
    for (size_t i = 0; i < kBufferBytes; ++i)
        buffer[i] = uint8_t(i * 131 + 7);
    ImageBufferDescriptor source = Describe(data + 1, buffer.data());
    ImageBufferDescriptor destination = Describe(data + 1 + kRecordBytes, buffer.data());
    const uint8_t color[3] = {255, 0, 255};
    switch (data[0] % 8) {
    case 0:
        if (s.rgbToCmyk.typeId != 0) kro.ApplyKernelToImage(&s.rgbToCmyk, &source, &destination);
        break;
    case 1:
        if (s.cmykToRgb.typeId != 0) kro.ApplyKernelToImage(&s.cmykToRgb, &source, &destination);
        break;
    case 2:
        kro.ExecuteTransform(&s.adjustment, &source, &destination);
        break;
    case 3:
        if (s.rgbToCmyk.typeId != 0)
            kro.DrawGamutWarning(&s.rgbToCmyk, &source, &destination, nullptr, 10, 0.5f, color, 0,
                                 100, 0, 120);
        break;
    case 4:
        if (s.cmykToRgb.typeId != 0)
            kro.DrawGamutWarning(&s.cmykToRgb, &source, &destination, nullptr, 10, 0.5f, color, 0,
                                 100, 0, 120);
        break;
    case 5:
        kro.CopyImageRegion(&source, &destination);
        break;
    case 6:
        kro.CopyImageChannel(&source, (data[0] >> 3) % 4, &destination, (data[0] >> 5) % 4);
        break;
    default:
        if (kro.PrepareFilter(&s.box, &source) == 0) kro.ApplyFilter(&s.box, &source, &destination);
        break;
    }
    for (size_t i = kBufferBytes; i < buffer.size(); ++i)
        if (buffer[i] != kGuard) std::abort();
    return 0;
}

// Rectangles of any image file through the interface: the first 40 bytes give the rectangle,
// the output's size and the read's mode (each bounded to keep a run short), the rest is the
// file, read by ReadImageRect (subsampled or resampled) or ReadImageRectScaled.
#include <cstdint>
#include <vector>

#include "kro311/kro311.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

constexpr size_t kGeometryBytes = 10 * 4;

kro::fuzz::Session& TheSession() {
    static kro::fuzz::Session session("kro-region-fuzz");
    return session;
}

int32_t Bounded(const uint8_t* at, int32_t low, int32_t high) {
    return kro::fuzz::BoundedWord(at, low, high);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kGeometryBytes) return 0;
    kro::fuzz::Session& s = TheSession();
    if (!s.WriteInput(data + kGeometryBytes, size - kGeometryBytes)) return 0;
    // The rectangle may lie outside the file: the refusals are part of what is read.
    int32_t x0 = Bounded(data, -2, 300), y0 = Bounded(data + 4, -2, 300);
    int32_t x1 = Bounded(data + 8, -2, 300), y1 = Bounded(data + 12, -2, 300);
    const int32_t width = Bounded(data + 16, 1, 64), height = Bounded(data + 20, 1, 64);
    const int32_t channels = Bounded(data + 24, 1, 4);
    const int32_t mode = Bounded(data + 28, 0, 2);
    int32_t ox0 = Bounded(data + 32, 0, 63) % width, oy0 = Bounded(data + 36, 0, 63) % height;
    int32_t ox1 = width - 1, oy1 = height - 1;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * size_t(channels));
    ImageBufferDescriptor output{};
    output.fullWidth = width;
    output.fullHeight = height;
    output.channelCount = channels;
    output.channel[0] = {nullptr, pixels.data(), 8, channels, width * channels};
    for (int32_t c = 0; c < channels; ++c)
        output.channelOffset[c] = c;
    if (mode == 2)
        s.kro->ReadImageRectScaled(s.file.c_str(), &x0, &y0, &x1, &y1, &output, &ox0, &oy0, &ox1,
                                   &oy1, 0);
    else
        s.kro->ReadImageRect(s.file.c_str(), &x0, &y0, &x1, &y1, &output, mode);
    return 0;
}

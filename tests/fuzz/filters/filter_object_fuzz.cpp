// Filter and Convolution objects loaded from bytes in the binary and text forms; a loaded
// filter is then copied and run once over a small image through the interface, as a host would
// use it, into a destination whose size the input draws.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kro311/filters/filter.h"
#include "kro311/kro311.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

kro::fuzz::Session& TheSession() {
    static kro::fuzz::Session session("kro-filter-fuzz");
    return session;
}

// The destination's width and height from the input's bytes (a hash, so that any mutation can
// change them): the mapped size, one row or one column fewer, or any size up to twice the
// mapped one.
struct DrawnSize {
    int32_t width, height;
};
DrawnSize DrawDestination(const uint8_t* data, size_t size, int32_t width, int32_t height) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    switch (hash % 4) {
    case 0:
        return {width, height};
    case 1:
        return {width, height - 1};
    case 2:
        return {width - 1, height};
    default:
        return {int32_t((hash >> 2) % uint32_t(2 * width + 1)),
                int32_t((hash >> 12) % uint32_t(2 * height + 1))};
    }
}

// One 24 x 24 RGB image in a single block, through the interface's entries, into a destination
// laid out as the forward geometry describes it, of the drawn size, in a block of exactly its
// bytes: a kind that writes past what the entry let through is a heap overflow.
void RunOnce(KROInstance& kro, kroobject* filter, const uint8_t* data, size_t size) {
    constexpr int32_t kSide = 24;
    constexpr int32_t kLargest = 4 * kSide;
    std::vector<uint8_t> in(kSide * kSide * 3, 0x80);
    ImageBufferDescriptor image{};
    image.fullWidth = image.regionWidth = kSide;
    image.fullHeight = image.regionHeight = kSide;
    image.channelCount = 3;
    image.channel[0] = {nullptr, in.data(), 8, 3, kSide * 3};
    for (int32_t c = 0; c < 3; ++c)
        image.channelOffset[c] = c;
    ImageBufferDescriptor mapped{};
    FilterBufferPair pair{&image, &mapped, 0, 0};
    if (kro.DescribeFilterOutput(filter, &pair, 1) != 0) return;
    const ImageChannel& sample = mapped.channel[0];
    if (mapped.regionWidth < 1 || mapped.regionWidth > kLargest || mapped.regionHeight < 0 ||
        mapped.regionHeight > kLargest || sample.pixelStride < 0 || sample.pixelStride > 8)
        return;
    const DrawnSize drawn = DrawDestination(data, size, mapped.regionWidth,
                                            std::min(mapped.regionHeight, mapped.fullHeight));
    if (kro.PrepareFilter(filter, &image) != 0) return;
    const int64_t stride = sample.bits == 1 ? (int64_t{drawn.width} + 7) / 8
                                            : int64_t{sample.pixelStride} * drawn.width;
    const size_t bytes = size_t(std::max<int64_t>(stride * std::max(drawn.height, 0), 1));
    std::unique_ptr<uint8_t[]> out(new uint8_t[bytes]);
    ImageBufferDescriptor target = mapped;
    target.fullWidth = target.regionWidth = drawn.width;
    target.fullHeight = target.regionHeight = drawn.height;
    target.regionX = target.regionY = 0;
    target.channel[0].data = out.get();
    target.channel[0].lineStride = int32_t(stride);
    kro.ApplyFilter(filter, &image, &target);
    kro.ReleaseFilter(filter);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::fuzz::Session& s = TheSession();
    if (!s.WriteInput(data, size)) return 0;
    s.ForEachLoadedForm([&](int32_t, kroobject* loaded) {
        if (loaded->typeId != kro::kFilterTypeId) return;
        kroobject copy{};
        if (s.kro->CopyObject(loaded, &copy) == 0) s.kro->DestroyObject(&copy);
        RunOnce(*s.kro, loaded, data, size);
    });
    return 0;
}

// The film analysis of a whole order from arbitrary frames. Byte 0 picks the number of frames
// (1 .. 8); bit 0 of byte 1 says whether the next 24 bytes are the caller's reference densities
// (channel 3, 2 and 1, four little-endian 16-bit values each); the rest are the frames'
// densities, little-endian 16-bit, channel 1, 2 and 3 of all frames in turn, repeated when short.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kro311/photofinishing/film/film_analysis_driver.h"
#include "kro311/photofinishing/film/photofinishing_state.h"

namespace {

constexpr size_t kHeaderBytes = 2;
constexpr size_t kReferenceBytes = 24;

int16_t LoadLe16(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kro;
    if (size < kHeaderBytes + kReferenceBytes) return 0;
    static auto state = std::make_unique<PhotofinishingState>();
    std::memset(static_cast<void*>(state.get()), 0, sizeof *state);
    InitPhotofinishingDefaults(*state);
    const int32_t n = 1 + data[0] % kMaxFilmFrames;
    if ((data[1] & 1) != 0)
        for (int32_t i = 0; i < kReferencePoints; ++i) {
            state->refPointCh3[i] = LoadLe16(data + kHeaderBytes + 2 * i);
            state->refPointCh2[i] = LoadLe16(data + kHeaderBytes + 8 + 2 * i);
            state->refPointCh1[i] = LoadLe16(data + kHeaderBytes + 16 + 2 * i);
        }
    const uint8_t* values = data + kHeaderBytes + kReferenceBytes;
    const size_t count = (size - kHeaderBytes - kReferenceBytes) / 2;
    const size_t perChannel = size_t(n) * kValuesPerPicture;
    std::vector<int16_t> frames(3 * perChannel, 0);
    for (size_t i = 0; i < frames.size() && count != 0; ++i)
        frames[i] = LoadLe16(values + 2 * (i % count));
    std::vector<int16_t> results(size_t(3 * n));
    AnalyzeFilmOrder16(*state, n, frames.data(), frames.data() + perChannel,
                       frames.data() + 2 * perChannel, results.data());
    return 0;
}

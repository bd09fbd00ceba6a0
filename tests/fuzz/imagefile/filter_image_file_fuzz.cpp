// Image files of any bytes through FilterImageFile: bytes 0-3 choose the filter's size, noise
// level, smoothing and strength (in and a little out of their ranges: the refusals are part of
// what is fuzzed); the rest is the file.
#include <cstdint>

#include "kro311/kro311.h"
#include "tests/fuzz/image_entry_session.h"

namespace {

constexpr size_t kParameterBytes = 4;

kro::fuzz::ImageEntrySession& TheSession() {
    static kro::fuzz::ImageEntrySession session("kro-filter-image-fuzz");
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::fuzz::ImageEntrySession& s = TheSession();
    if (!s.TakeFile({data, size}, kParameterBytes)) return 0;
    const int32_t filterSize = int32_t(data[0] % 12) - 1;
    const int32_t noiseLevel = int32_t(data[1]) - 8;
    const int32_t smoothing = int32_t(data[2] % 12) - 1;
    const float strength = float(int32_t(data[3]) - 16) / 32.0F;
    s.kro().FilterImageFile(s.file(), s.output.c_str(), filterSize, noiseLevel, smoothing,
                            strength);
    return 0;
}

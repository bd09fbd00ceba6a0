// Image files of any bytes through the resampling entries: byte 0 chooses ResampleImageFile (the
// pixel cache, then regions and points of it at every shift) or ResampleImageFileToFile, and
// whether the cache is filled bottom-up; byte 1 the output resolution; the rest is the file.
#include <cstdint>

#include "kro311/kro311.h"
#include "tests/fuzz/image_entry_session.h"

namespace {

constexpr size_t kParameterBytes = 2;

kro::fuzz::ImageEntrySession& TheSession() {
    static kro::fuzz::ImageEntrySession session("kro-resample-image-fuzz");
    return session;
}

void QueryCache(KROInstance& kro, kroobject* cache, const ImageBufferDescriptor& whole) {
    const int32_t w = whole.fullWidth, h = whole.fullHeight;
    // Inside, on the edges and just past them: the refusals are part of what is read.
    const int32_t regions[][5] = {{0, 0, w, h, 0},
                                  {w - 1, h - 1, 1, 1, 0},
                                  {0, 0, w + 1, 1, 0},
                                  {1, 1, w / 2, h / 2, 1},
                                  {0, 0, (w + 3) / 4, (h + 3) / 4, 2},
                                  {-1, 0, 1, 1, 0}};
    for (const auto& r : regions) {
        ImageBufferDescriptor d = whole;
        kro311::SetAttributes(kro, cache, &d, int16_t(r[0]), int16_t(r[1]), int16_t(r[2]),
                              int16_t(r[3]), int16_t(r[4]));
    }
    const int32_t points[][2] = {{0, 0}, {w - 1, h - 1}, {w, 0}, {0, -1}};
    for (const auto& point : points) {
        uint8_t pixel[64] = {};
        kro311::GetAttributes(kro, cache, point[0], point[1], pixel);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::fuzz::ImageEntrySession& s = TheSession();
    if (!s.TakeFile({data, size}, kParameterBytes)) return 0;
    KROInstance& kro = s.kro();
    if ((data[0] & 1) != 0) {
        // Resolutions from a few dots per inch to well past the source's.
        const float resolution = 1.0F + float(data[1]) * 2.5F;
        kro.ResampleImageFileToFile(s.file(), s.output.c_str(), resolution);
        return 0;
    }
    kroobject cache{};
    ImageFile file{};
    ImageBufferDescriptor whole{};
    const uint8_t bottomUp = (data[0] >> 1) & 1;
    if (kro.ResampleImageFile(&cache, s.file(), &file, &whole, bottomUp) == 0)
        QueryCache(kro, &cache, whole);
    if (cache.typeId != 0) kro.DestroyObject(&cache);
    return 0;
}

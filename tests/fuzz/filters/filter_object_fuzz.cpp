// Filter and Convolution objects loaded from bytes in the binary and text forms; a loaded
// filter is then copied and run once over a small image, as a host would use it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/kro311.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

kro::fuzz::Session& TheSession() {
    static kro::fuzz::Session session("kro-filter-fuzz");
    return session;
}

// One 24 x 24 RGB image in a single block.
void RunOnce(kroobject* filter) {
    constexpr int32_t kSide = 24;
    std::vector<uint8_t> in(kSide * kSide * 3, 0x80), out(2 * kSide * kSide * 3);
    ImageBufferDescriptor image{};
    image.fullWidth = image.regionWidth = kSide;
    image.fullHeight = image.regionHeight = kSide;
    image.channelCount = 3;
    image.channel[0] = {nullptr, in.data(), 8, 3, kSide * 3};
    if (kro::PrepareFilter(filter, &image) != 0) return;
    ImageBufferDescriptor mapped{};
    kro::FilterBufferPair pair{&image, &mapped, 0, 0};
    if (kro::MapFilterGeometry(filter, &pair, kro::kMapForward) == 0 &&
        mapped.regionWidth == kSide && mapped.regionHeight >= 0 &&
        mapped.regionHeight <= 2 * kSide && mapped.channel[0].pixelStride == 3) {
        mapped.channel[0] = {nullptr, out.data(), 8, 3, kSide * 3};
        kro::ApplyFilter(filter, &image, &mapped);
    }
    kro::ReleaseFilter(filter);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::fuzz::Session& s = TheSession();
    if (!s.WriteInput(data, size)) return 0;
    for (int32_t form : {kKroFormBinary, kKroFormText}) {
        kroobject loaded{};
        if (kro311::LoadObject(*s.kro, &loaded, kKroKeyFileName, s.file.c_str(), kKroKeyFileForm,
                               form) != 0)
            continue;
        if (loaded.typeId == kro::kFilterTypeId) {
            kroobject copy{};
            if (s.kro->CopyObject(&loaded, &copy) == 0) s.kro->DestroyObject(&copy);
            RunOnce(&loaded);
        }
        s.kro->DestroyObject(&loaded);
    }
    return 0;
}

// Printer tags from outside bytes: the input is a 32-bit little-endian length, that many bytes
// of a layout object file and the rest an IT8.7 measurement file. Both are put in the session's
// folders and a deferred printer tag is built from them (with the layout when it has bytes), then
// its printer get and set slots run over the curve banks, the limits and the black settings.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/printer_tag_attributes.h"
#include "kro311/profilegen/separation/separation_settings.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

namespace pc = kro::printer_creation;
namespace pk = kro::printer_key;

// Built once per process. The constructor aborts when the library cannot be created or pointed at
// the session's folder, because every later run looks up its files by bare name under that root.
struct PrinterSession {
    kro::fuzz::Session session{"kro-printer-profile-fuzz"};
    PrinterSession() {
        KROInstance& kro = *session.kro;
        if (kro311::Create(kro) != 0 ||
            kro311::SetAttributes(kro, nullptr, kKroKeyRootPath, session.folder.c_str()) != 0)
            std::abort();
        // Opening a file for writing creates the file but not its folder, so without these two
        // folders each input would end at the WriteFile check.
        std::filesystem::create_directories(session.folder + "/crefs");
        std::filesystem::create_directories(session.folder + "/csetup");
    }
};

PrinterSession& TheSession() {
    static PrinterSession session;
    return session;
}

// Mode "wb" truncates, so a short input keeps no tail of a longer one before it, and a size of 0
// leaves an empty file. Data still buffered is flushed by fclose, so its answer counts as part of
// the write.
bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    if (size > 0) std::fwrite(data, 1, size, out);
    return std::fclose(out) == 0;
}

// The answers are dropped, so a slot that refuses the tag does not keep the later ones from
// running.
void RunSlots(KROInstance& kro, kroobject* tag) {
    float value = 0;
    kro311::GetAttributes(kro, tag, kro::kSeparationMaxKKey, &value);
    kro311::GetAttributes(kro, tag, kro::kSeparationMinKLimitKey, &value);
    int32_t type = 0, count = 0;
    const float* in = nullptr;
    const float* out = nullptr;
    kro311::GetAttributes(kro, tag, pk::kInkCurves, 0, &type, &count, &in, &out);
    kro311::GetAttributes(kro, tag, pk::kGreyCurves, 3, &type, &count, &in, &out);
    const float x[3] = {0, 50, 100}, y[3] = {0, 40, 90};
    // The setters take index, type and count in the getters' order. The count of 3 has to match
    // the length of x and y.
    kro311::SetAttributes(kro, tag, pk::kOutputCurves, 0, 7, 3, x, y);
    kro311::SetAttributes(kro, tag, pk::kBlackCurves, 1, 3, 3, x, y);
    kro311::SetAttributes(kro, tag, pk::kBlackSettings, kro::black_modifier::kGcr, 40, 90, 300, 0);
    kro311::SetAttributes(kro, tag, pk::kBlackSettings, kro::black_modifier::kSkeleton, 30, 80, 280,
                          0);
    kro311::SetAttributes(kro, tag, kro::kSeparationMaxTotalInkKey, 3.0);
    // The array is not reset between the two calls, so any change the blend makes in it is what
    // the grey balance starts from.
    float cmyk[4] = {40, 30, 20, 10};
    const float amount = 0.5f;
    kro311::GetAttributes(kro, tag, pk::kBlendToLightness, cmyk, &amount);
    kro311::GetAttributes(kro, tag, pk::kBalanceGrey, cmyk);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PrinterSession& s = TheSession();
    // Without this check the copy would read past the input and size - 4 would wrap round to a
    // huge count.
    if (size < 4) return 0;
    uint32_t layoutSize = 0;
    std::memcpy(&layoutSize, data, 4);
    const size_t rest = size - 4;
    // A length beyond the input is cut to what is there. With 10 input bytes, 6 remain: a length
    // of 4 gives 4 layout and 2 measurement bytes, a length of 1000 gives 6 and 0.
    const size_t layoutBytes = layoutSize <= rest ? layoutSize : rest;
    const std::string folder = s.session.folder;
    if (!WriteFile(folder + "/csetup/fuzz.lay", data + 4, layoutBytes) ||
        !WriteFile(folder + "/crefs/meas1.it8", data + 4 + layoutBytes, rest - layoutBytes))
        return 0;
    KROInstance& kro = *s.session.kro;
    kroobject tag{};
    const int32_t failed =
        layoutBytes > 0
            ? kro311::CreateColorTag(kro, kro::kColorTagClassId, &tag, kro::kDeviceClassKey,
                                     kro::device_class::kPrinter, pc::kLayoutFile, "fuzz.lay",
                                     pc::kMeasurementFile, "meas1.it8", pc::kDefer, 1)
            : kro311::CreateColorTag(kro, kro::kColorTagClassId, &tag, kro::kDeviceClassKey,
                                     kro::device_class::kPrinter, pc::kMeasurementFile, "meas1.it8",
                                     pc::kDefer, 1);
    if (failed == 0) {
        // Matches the four floats of cmyk in RunSlots, so it has to be set before the slots run.
        kro::ColorTagDataOf(&tag)->inkCount = 4;
        RunSlots(kro, &tag);
    }
    // Tests the handle and not the answer, so a tag left behind by a failed creation is destroyed
    // too.
    if (tag.typeId != 0) kro.DestroyObject(&tag);
    return 0;
}

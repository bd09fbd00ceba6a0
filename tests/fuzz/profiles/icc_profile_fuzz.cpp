// The ICC element reader over any bytes: the input is read from a buffer stream as a profile
// with the plain and the carried-tag kinds and the whole, input, output and link selectors; a
// profile that reads is copied, the copy is written (sized over a counting stream, then into a
// buffer of that size) and read back, and all are released. The input is also imported as a
// ColorTag, which converts one colour each way when it imports.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/stream.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "kro311/profiles/icc/icc_writer.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

// The fuzz session's instance, its classes registered once.
kroobject* TheLibrary() {
    static kro::fuzz::Session session("kro-icc-fuzz");
    static kroobject* library = [] {
        if (kro311::Create(*session.kro) != 0) std::abort();
        return kro::InstanceLibraryHandle(session.kro);
    }();
    return library;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kroobject* library = TheLibrary();
    LibraryContext* context = library->context;
    constexpr int32_t kKinds[] = {0, 7};
    constexpr uint32_t kSelectors[] = {0, 0x1002, 0x2003, 0x3004};
    for (int32_t kind : kKinds)
        for (uint32_t selector : kSelectors) {
            kroobject profile{};
            kroobject copy{};
            kro::RunEntry(context, [&] {
                kro::StreamPtr stream(
                    kro::NewBufferStream(const_cast<uint8_t*>(data), int64_t(size), context),
                    kro::StreamCloser(context));
                kro::InitObject(library, &profile, kro::kIccProfileClassId);
                ObjectIo io{stream.get(), nullptr, kFormClassBinary, kind, 0, 0, selector, 0, 0};
                kro::RunWithCleanup(
                    context, [&] { profile.read(&profile, &io); },
                    [&] { kro::DiscardFailedObject(&profile); });
                kro::CopyObject(&profile, &copy);
            });
            kroobject again{};
            kro::RunEntry(context, [&] {
                if (copy.typeId == 0) return;
                kro::SerializeIccProfile(&copy);
                const uint32_t bytes = kro::IccProfileDataOf(&copy)->header[0];
                std::vector<uint8_t> written(bytes);
                kro::StreamPtr out(kro::NewBufferStream(written.data(), bytes, context),
                                   kro::StreamCloser(context));
                ObjectIo io{out.get(), nullptr, kFormBinary, kind, 0, 0, 0, 0, 0};
                kro::WriteIccProfile(&copy, &io);
                if (io.position != int64_t(bytes)) std::abort();
                kro::StreamPtr in(kro::NewBufferStream(written.data(), bytes, context),
                                  kro::StreamCloser(context));
                kro::InitObject(library, &again, kro::kIccProfileClassId);
                ObjectIo back{in.get(), nullptr, kFormBinary, kind, 0, 0, 0, 0, 0};
                kro::RunWithCleanup(
                    context, [&] { again.read(&again, &back); },
                    [&] { kro::DiscardFailedObject(&again); });
            });
            kro::ReleaseObject(&again, context);
            kro::ReleaseObject(&copy, context);
            kro::ReleaseObject(&profile, context);
        }
    kroobject tag{};
    kro::RunEntry(context, [&] {
        kro::DeserializeColorTagProfile(library, data, int64_t(size), &tag);
        const uint32_t device = kro::ColorTagDataOf(&tag)->signalSpace;
        float in[kro::kColorTagResultFloats] = {50, 20, 70, 10};
        float out[kro::kColorTagResultFloats] = {};
        kro::EvaluateColorTag(&tag, 0x1002, device, in, kro::color_space::kLab, out);
        float lab[kro::kColorTagResultFloats] = {50, 10, -10};
        kro::EvaluateColorTag(&tag, 0x1003, kro::color_space::kLab, lab, device, out);
    });
    kro::ReleaseObject(&tag, context);
    return 0;
}

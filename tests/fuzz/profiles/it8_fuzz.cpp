// The IT8.7 measurement-file reader over a buffer stream: the header only, the whole file, and
// the whole file into a copy of a measurement VarList. The session's setup folder holds one of
// the generated layouts and its target folder the generated stimulus file, so maker targets and
// XYZ-only printer targets reach their second files.
#include <cstdint>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/storage/stream.h"
#include "kro311/profiles/it8/it8_reader.h"
#include "tests/fuzz/fuzz_session.h"
#include "tests/profiles/it8/it8_fixtures.h"

namespace {

struct It8Session {
    kro::fuzz::Session session{"kro-it8-fuzz"};
    kroobject* library = nullptr;
    kroobject list{}; // a layout handed in as a measurement list
    It8Session() {
        KROInstance& kro = *session.kro;
        if (kro311::Create(kro) != 0 ||
            kro311::SetAttributes(kro, nullptr, kKroKeyRootPath, session.folder.c_str()) != 0)
            std::abort();
        library = kro::InstanceLibraryHandle(&kro);
        kro::test::LayoutSpec spec;
        spec.stimulusName = "Kelm.RGB/9";
        spec.names = {"A01", "A02", "B01", "B02", "C01", "C02"};
        spec.perPage = 4;
        kroobject layout{};
        if (kro::RunEntry(library->context,
                          [&] { kro::test::MakeLayout(library, spec, &layout); }) != 0 ||
            kro311::SaveObject(kro, &layout, kKroKeyObjectName, "KelmRGB9.lay", kKroKeyObjectKind,
                               kKroKindSetup, kKroKeyFileForm, kKroFormBinary) != 0)
            std::abort();
        kro.DestroyObject(&layout);
        spec.stimulusName = "KelmCustomRGB";
        if (kro::RunEntry(library->context, [&] { kro::test::MakeLayout(library, spec, &list); }) !=
            0)
            std::abort();
        kro::test::WriteText(session.folder + "/crefs/" + kro::kIt873StimulusFile,
                             kro::test::StimulusFileText());
    }
};

It8Session& TheSession() {
    static It8Session session;
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    It8Session& s = TheSession();
    LibraryContext* context = s.library->context;
    std::vector<uint8_t> bytes(data, data + size);
    for (int32_t target = 0; target < 3; ++target) {
        kroobject read{};
        kro::RunEntry(context, [&] {
            kro::StreamPtr stream(
                kro::NewBufferStream(bytes.data(), int64_t(bytes.size()), context),
                kro::StreamCloser(context));
            if (target == 2) kro::CopyObject(&s.list, &read);
            kro::ReadIt8TargetFile(stream.get(), &read, s.library, target == 0 ? 0 : 1);
        });
        kro::ReleaseObject(&read, context);
    }
    return 0;
}

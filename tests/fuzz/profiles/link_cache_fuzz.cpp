// The link cache's files over any bytes: the input is a cached link file in the cache folder,
// loaded as the link of its name and checked for the digest of a chain of sources.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/storage/sha256.h"
#include "kro311/profiles/links/link_cache.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

struct LinkSession {
    kro::fuzz::Session session{"kro-link-cache-fuzz"};
    kroobject* library = nullptr;
    std::string name;
    LinkSession() {
        KROInstance& kro = *session.kro;
        if (kro311::Create(kro, kKroKeyRootPath, session.folder.c_str()) != 0) std::abort();
        library = kro::InstanceLibraryHandle(&kro);
        if (kro::RunEntry(library->context, [&] { kro::EnsureLinkCacheFolder(library); }) != 0)
            std::abort();
        char file[kro::kLinkFileNameSize];
        kro::FormatLinkFileName({0x1234abcd, 0x2000}, file);
        name = file;
        session.file = session.folder + "/clinks/" + name;
    }
};

LinkSession& TheSession() {
    static LinkSession session;
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LinkSession& s = TheSession();
    if (!s.session.WriteInput(data, size)) return 0;
    kroobject link{};
    kro::RunEntry(s.library->context, [&] {
        if (!kro::LoadCachedLinkFile(s.library, s.name.c_str(), &link)) return;
        kro::Sha256Digest digest{};
        for (size_t i = 0; i < sizeof digest; ++i)
            digest[i] = uint8_t(i * 37);
        kro::LinkCarriesDigest(&link, digest);
    });
    if (link.typeId != 0) s.session.kro->DestroyObject(&link);
    return 0;
}

// One library instance on a private temporary root for a fuzz target's whole run, and the file
// each input is written to before the library loads it.
#ifndef KRO311_TESTS_FUZZ_FUZZ_SESSION_H
#define KRO311_TESTS_FUZZ_FUZZ_SESSION_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kro311/kro311.h"

namespace kro::fuzz {

struct Session {
    std::string folder;
    std::string file;
    KROInstance* kro = nullptr;
    explicit Session(const char* prefix) {
        folder =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(folder.data()) == nullptr) std::abort();
        file = folder + "/object";
        kro = GetKROInstance(folder.c_str());
        if (kro == nullptr) std::abort();
    }
    // Writes the input to `file`; false when it cannot be written.
    bool WriteInput(const uint8_t* data, size_t size) const {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (out == nullptr) return false;
        if (size > 0) std::fwrite(data, 1, size, out);
        return std::fclose(out) == 0;
    }
    // Loads the written input as an object file of each form (binary, then text), hands each
    // object loaded to `use` with its form, then releases it.
    template <class Use> void ForEachLoadedForm(Use&& use) const {
        for (int32_t form : {kKroFormBinary, kKroFormText}) {
            kroobject loaded{};
            if (kro311::LoadObject(*kro, &loaded, kKroKeyFileName, file.c_str(), kKroKeyFileForm,
                                   form) != 0)
                continue;
            use(form, &loaded);
            kro->DestroyObject(&loaded);
        }
    }
};

// A session whose library is opened on its folder as root (saves and temporary files land
// there), with a second file for what an entry writes.
struct RootedSession {
    Session session;
    std::string output;
    explicit RootedSession(const char* prefix) : session(prefix) {
        if (kro311::Create(*session.kro, kKroKeyRootPath, session.folder.c_str()) != 0)
            std::abort();
        output = session.folder + "/output";
    }
    KROInstance& kro() const { return *session.kro; }
    const char* file() const { return session.file.c_str(); }
};

// The 32-bit word at `at` folded into low .. high: inputs choose sizes and counts, within bounds
// that keep a run short.
inline int32_t BoundedWord(const uint8_t* at, int32_t low, int32_t high) {
    int32_t v;
    std::memcpy(&v, at, 4);
    const int64_t span = int64_t(high) - low + 1;
    return int32_t(low + ((int64_t(v) % span) + span) % span);
}

} // namespace kro::fuzz

#endif

// A fuzz session whose input stands in for an object file the library keeps in one of its own
// folders: an object saved there once, by the library, shows where such a file lives, and every
// input is written over it.
#ifndef KRO311_TESTS_FUZZ_STORED_OBJECT_SESSION_H
#define KRO311_TESTS_FUZZ_STORED_OBJECT_SESSION_H

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kro311/kro311.h"
#include "tests/fuzz/fuzz_session.h"

namespace kro::fuzz {

struct StoredObjectSession {
    Session session;
    std::string output;
    explicit StoredObjectSession(const char* prefix) : session(prefix) {
        if (session.kro->Create(2, kKroKeyRootPath, session.folder.c_str()) != 0) std::abort();
        output = session.folder + "/output";
    }
    KROInstance& kro() const { return *session.kro; }
    // After `name` was saved under the root: its file becomes the one each input is written to.
    void TakeSavedFile(const char* name) {
        namespace fs = std::filesystem;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(session.folder))
            if (entry.is_regular_file() && entry.path().filename() == name) {
                session.file = entry.path().string();
                return;
            }
        std::abort();
    }
};

} // namespace kro::fuzz

#endif

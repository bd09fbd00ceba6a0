// A fuzz session whose input stands in for an object file the library keeps in one of its own
// folders: an object (a Matrix3x3) saved there once, by the library, shows where such a file
// lives, and every input is written over it.
#ifndef KRO311_TESTS_FUZZ_STORED_OBJECT_SESSION_H
#define KRO311_TESTS_FUZZ_STORED_OBJECT_SESSION_H

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/kro311.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "tests/fuzz/fuzz_session.h"

namespace kro::fuzz {

struct StoredObjectSession : RootedSession {
    // `save` stores the object `name` under the root, through the library, as the entry will
    // look for it; its file becomes the one each input is written to.
    StoredObjectSession(const char* prefix, const char* name,
                        const std::function<void(kroobject* library, kroobject* object)>& save)
        : RootedSession(prefix) {
        kroobject* library = InstanceLibraryHandle(session.kro);
        kroobject matrix{};
        if (kro311::Create(*session.kro, kMatrix3x3TypeId, &matrix) != 0) std::abort();
        const int32_t saved = RunEntry(library->context, [&] { save(library, &matrix); });
        session.kro->DestroyObject(&matrix);
        if (saved != 0) std::abort();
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

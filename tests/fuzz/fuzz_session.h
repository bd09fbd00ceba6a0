// One library instance on a private temporary root for a fuzz target's whole run, and the file
// each input is written to before the library loads it.
#ifndef KRO311_TESTS_FUZZ_FUZZ_SESSION_H
#define KRO311_TESTS_FUZZ_FUZZ_SESSION_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
};

} // namespace kro::fuzz

#endif

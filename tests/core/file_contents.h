// A whole file as the tests compare it: its bytes or its text (a missing file reads as empty),
// and bytes a test writes as a file.
#ifndef KRO311_TESTS_CORE_FILE_CONTENTS_H
#define KRO311_TESTS_CORE_FILE_CONTENTS_H

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kro::test {

// Read in blocks: a stream iterator costs several calls a byte, which in an unoptimised,
// instrumented test build made reading a profile back the larger part of some tests' time.
inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    constexpr size_t kBlock = size_t{1} << 16;
    while (in) {
        const size_t had = text.size();
        text.resize(had + kBlock);
        in.read(text.data() + had, std::streamsize(kBlock));
        text.resize(had + size_t(in.gcount()));
    }
    return text;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
    const std::string text = FileText(path);
    return {text.begin(), text.end()};
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace kro::test

#endif

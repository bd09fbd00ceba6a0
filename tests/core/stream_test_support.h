// Helpers of the stream and object-file tests: raised codes, scratch files, memory files.
#ifndef KRO311_TESTS_CORE_STREAM_TEST_SUPPORT_H
#define KRO311_TESTS_CORE_STREAM_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/storage/stream.h"
#include "test_context.h"
#include "tests/test_paths.h"

namespace kro::test {

// 0 when work completed, else the code it raised.
template <class Work> int32_t RaisedCode(LibraryContext* context, Work&& work) {
    context->errorCode = 0;
    return RunInFrame(context, std::forward<Work>(work)) ? 0 : context->errorCode;
}

// A fresh path in the build tree for one test's file.
inline std::string ScratchPath(const std::string& name) {
    std::filesystem::path folder = std::filesystem::path(KRO_TEST_BINARY_DIR) / "stream_scratch";
    std::filesystem::create_directories(folder);
    std::filesystem::path path = folder / name;
    std::filesystem::remove(path);
    return path.string();
}

// A growable memory file: bytes written through a counting pass are then written for real
// into a buffer of the measured size. Tests use Capture to get what a writer produces.
template <class Write> std::vector<uint8_t> Capture(LibraryContext* context, Write&& write) {
    int64_t length = 0;
    int32_t code = RaisedCode(context, [&] {
        StreamPtr counter(NewCountingStream(context), StreamCloser(context));
        write(counter.get());
        length = StreamLength(counter.get());
    });
    if (code != 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    RaisedCode(context, [&] {
        StreamPtr buffer(NewBufferStream(bytes.data(), length, context), StreamCloser(context));
        write(buffer.get());
    });
    return bytes;
}

} // namespace kro::test

#endif

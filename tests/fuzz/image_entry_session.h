// A library instance on a private root for the fuzz targets of the image-file entries: the input
// is split into a few parameter bytes and the file, which is written to the session's folder;
// images that declare more pixels than a short run can go through are skipped after a probe.
#ifndef KRO311_TESTS_FUZZ_IMAGE_ENTRY_SESSION_H
#define KRO311_TESTS_FUZZ_IMAGE_ENTRY_SESSION_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "kro311/kro311.h"
#include "tests/fuzz/fuzz_session.h"

namespace kro::fuzz {

// Enough for every seed and for the filters' windows; a larger image only makes a run slow.
constexpr int64_t kMostImagePixels = int64_t(1) << 16;

struct ImageEntrySession : RootedSession {
    using RootedSession::RootedSession;

    // Writes the file part of the input; false when it is missing, cannot be written, or is an
    // image too large for a short run. Files the probe cannot read go on to the entry, whose
    // refusal is part of what is fuzzed.
    bool TakeFile(std::span<const uint8_t> input, size_t parameterBytes) const {
        if (input.size() < parameterBytes) return false;
        if (!session.WriteInput(input.data() + parameterBytes, input.size() - parameterBytes))
            return false;
        ImageBufferDescriptor probe{};
        if (session.kro->ProbeImageFile(file(), &probe) == 0 &&
            int64_t(probe.fullWidth) * int64_t(probe.fullHeight) > kMostImagePixels)
            return false;
        return true;
    }
};

} // namespace kro::fuzz

#endif

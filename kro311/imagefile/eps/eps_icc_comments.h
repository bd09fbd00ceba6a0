// The ICC profile an EPS or DCS file carries as hex comments ("%%BeginICCProfile:", lines of
// "%" and hex digits, "%%EndICCProfile"), decoded by the readers so that a host can take the
// profile back out of a file the writer embedded it in.
#ifndef KRO311_IMAGEFILE_EPS_EPS_ICC_COMMENTS_H
#define KRO311_IMAGEFILE_EPS_EPS_ICC_COMMENTS_H

#include <cstdint>
#include <vector>

#include "kro311/core/storage/stream.h"

struct LibraryContext;

namespace kro {

struct EpsIccProfile {
    enum class Found : uint8_t {
        None,    // the file has no profile comments
        Read,    // bytes hold the profile
        Damaged, // comments without their end, other characters than hex digits, odd digits
    };
    Found found = Found::None;
    std::vector<uint8_t> bytes;
};

// Decodes the first profile section of the stream that lies before `limit` (the comments come
// before any image data, which may hold any bytes); a damaged one is reported, not raised, so
// that the image stays readable. The stream is left where it was.
void ReadEpsIccProfileComments(Stream* stream, int64_t limit, EpsIccProfile* profile,
                               LibraryContext* context);

} // namespace kro

#endif

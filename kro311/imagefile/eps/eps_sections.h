// The sections the EPS and DCS writer embeds besides the image: the Photoshop resources (saved
// from a source file, or a new resolution resource), the saved clipping path, the saved leading
// header (a source's binary EPS header and preview), and the ICC profile of option 10 as hex
// comments; and the hand-over of a source file's saved sections to a writer.
#ifndef KRO311_IMAGEFILE_EPS_EPS_SECTIONS_H
#define KRO311_IMAGEFILE_EPS_EPS_SECTIONS_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kro311/imagefile/eps/eps_writer_state.h"

namespace kro {

// "%BeginPhotoshop:" .. "%EndPhotoshop" lines: the saved text, or a resolution resource for
// the descriptor's resolutions.
void AppendPhotoshopSection(const EpsWriterState& state, const ImageBufferDescriptor& d,
                            std::string* text);
// "%%BeginICCProfile:" .. "%%EndICCProfile", 32 profile bytes a line; nothing for no bytes.
void AppendIccProfileComments(std::span<const uint8_t> profile, std::string* text);
std::span<const uint8_t> SavedClippingPath(const EpsWriterState& state);
std::span<const uint8_t> SavedLeadingHeader(const EpsWriterState& state);
inline bool HasSavedLeadingHeader(const EpsWriterState& state) {
    return !SavedLeadingHeader(state).empty();
}
// A copied binary EPS header describes the source: its PostScript start and length words are
// set for the stream written (start: the header's length; length: the rest of the stream).
void RewriteSavedDosHeader(const EpsWriterState& state, Stream* stream, LibraryContext* context);

// The ICC profile of the held option-10 tag, made once (the stream texts of every header carry
// the same bytes); empty without a tag.
std::span<const uint8_t> HeldProfileBytes(EpsWriterState& state, LibraryContext* context);

// A writer state prepared in advance for the destination with a copy of a SavedSections block
// (Photoshop text, m, clipping path, h, leading header, n; 32-bit lengths in host order), as the
// hand-over from an EPS or DCS source gives it; 13 for a block whose lengths do not add up.
void PrepareEpsWriterWithSections(ImageFile* destination, std::span<const uint8_t> block,
                                  LibraryContext* context);
// The hand-over from a source open for reading in format 3 or 4 to a destination of format 3
// or 4 not yet opened: the destination's state and handle are cleared, then a writer state is
// prepared with a copy of the source's saved sections; 13 for a source that is no such reader.
void CopySavedSectionsToWriter(const ImageFile* source, ImageFile* destination,
                               LibraryContext* context);

} // namespace kro

#endif

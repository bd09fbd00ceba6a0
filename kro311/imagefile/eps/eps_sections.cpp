// The sections the EPS and DCS writer embeds besides the image.
#include "kro311/imagefile/eps/eps_sections.h"

#include <cstring>
#include <memory>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/imagefile/embedded_profile.h"
#include "kro311/imagefile/eps/eps_format.h"
#include "kro311/imagefile/eps/eps_preview.h"
#include "kro311/imagefile/eps/eps_reader.h"
#include "kro311/imagefile/psd/psd_resources.h"

namespace kro {
namespace {

// Builds what EPS and DCS headers carry besides the image, and hands a source's saved sections to
// a writer. The Photoshop text, clipping path and leading header are spans into
// state.savedSections, parsed again on each call, so they hold only while that vector is
// unchanged. PrepareEpsWriterWithSections must come before the open, which moves the block into
// the state it builds, and RewriteSavedDosHeader needs a stream that has reached its final length.
constexpr size_t kIccBytesPerLine = 32;

uint32_t LoadWord(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

void AppendHex(std::span<const uint8_t> bytes, std::string* text) {
    for (uint8_t b : bytes) {
        *text += kEpsHexDigits[b >> 4];
        *text += kEpsHexDigits[b & 15];
    }
}

// A block as ViewSavedSections reads it; an empty block (nothing saved) and one of the
// Photoshop text and its length alone are accepted too.
bool ParseSavedSections(std::span<const uint8_t> block, SavedSectionsView* view) {
    *view = {};
    if (block.empty()) return true;
    const uint64_t size = block.size();
    if (size < 4) return false;
    // The last four bytes are a length in both forms. A block of 104 bytes that ends in 100 is
    // text alone, since 100 + 4 = 104. The sum is taken in 64 bits, so a huge length cannot wrap
    // round to a match.
    const uint64_t n = LoadWord(block.data() + size - 4);
    if (n + 4 == size) {
        view->photoshop = block.subspan(0, size_t(n));
        return true;
    }
    return ViewSavedSections(block, view);
}

SavedSectionsView ViewOf(const EpsWriterState& state) {
    SavedSectionsView view;
    if (!ParseSavedSections(state.savedSections, &view)) return {};
    return view;
}

} // namespace

void AppendPhotoshopSection(const EpsWriterState& state, const ImageBufferDescriptor& d,
                            std::string* text) {
    // The test is on the whole block, not on its text: a block with empty text still writes the
    // two marker lines and gets no new resolution resource.
    if (!state.savedSections.empty()) {
        auto saved = ViewOf(state).photoshop;
        *text += "%BeginPhotoshop:";
        text->append(saved.begin(), saved.end());
        *text += "\r\n%EndPhotoshop\r\n";
        return;
    }
    // The number after the colon counts resource bytes, not digits: 28 bytes announce 28 and give
    // 56 hex digits on one line.
    auto resource = BuildResolutionResource(d.xResolution, d.yResolution);
    *text += "%BeginPhotoshop:  " + std::to_string(resource.size()) + "\r\n%";
    AppendHex(resource, text);
    *text += "\r\n%EndPhotoshop\r\n";
}

void AppendIccProfileComments(std::span<const uint8_t> profile, std::string* text) {
    if (profile.empty()) return;
    *text += "%%BeginICCProfile:  (Photoshop Profile) -1 Hex\r\n";
    for (size_t at = 0; at < profile.size(); at += kIccBytesPerLine) {
        *text += "% ";
        // The last line takes what is left: 70 bytes give lines of 32, 32 and 6 bytes.
        AppendHex(profile.subspan(at, std::min(kIccBytesPerLine, profile.size() - at)), text);
        *text += "\r\n";
    }
    *text += "%%EndICCProfile\r\n";
}

std::span<const uint8_t> SavedClippingPath(const EpsWriterState& state) {
    return ViewOf(state).clippingPath;
}

std::span<const uint8_t> SavedLeadingHeader(const EpsWriterState& state) {
    return ViewOf(state).leadingHeader;
}

void RewriteSavedDosHeader(const EpsWriterState& state, Stream* stream, LibraryContext* context) {
    auto leading = SavedLeadingHeader(state);
    if (leading.size() < size_t(kDosEpsHeaderBytes) || LoadWord(leading.data()) != kDosEpsMagic)
        return;
    int64_t length = StreamLength(stream);
    // A negative length, the sign of a failed query, is caught here too.
    if (length < int64_t(leading.size())) RaiseError(kKroErrorWriteFailed, context);
    uint8_t words[8];
    uint32_t start = uint32_t(leading.size());
    uint32_t postscript = uint32_t(length - int64_t(leading.size()));
    // Shifting gives the low byte first on any host: a start of 1000 becomes E8 03 00 00.
    for (int i = 0; i < 4; ++i) {
        words[i] = uint8_t(start >> (8 * i));
        words[4 + i] = uint8_t(postscript >> (8 * i));
    }
    SeekStreamOrRaise(stream, 4, kSeekFromStart, context);
    WriteStreamBytes(stream, words, 8, context);
    // Back to the end, so that a later write appends instead of running over the header.
    SeekStreamOrRaise(stream, 0, kSeekFromEnd, context);
}

std::span<const uint8_t> HeldProfileBytes(EpsWriterState& state, LibraryContext* context) {
    if (state.profileTag == nullptr) return {};
    if (!state.profileSerialized) {
        // The flag marks the work as done, not the size of the bytes, so an empty result is not
        // made again.
        state.profileBytes = SerializeTagForEmbedding(state.profileTag.get(), context);
        state.profileSerialized = true;
    }
    return state.profileBytes;
}

void PrepareEpsWriterWithSections(ImageFile* destination, std::span<const uint8_t> block,
                                  LibraryContext* context) {
    SavedSectionsView view;
    if (!ParseSavedSections(block, &view)) RaiseError(kKroErrorBadArgument, context);
    auto state = std::make_unique<EpsWriterState>();
    state->savedSections.assign(block.begin(), block.end());
    // The state goes over with opened still false, which is how OpenEpsForWriting knows a prepared
    // one.
    destination->state = state.release();
    destination->stateHandle = const_cast<char*>(&kEpsWriterStateMark);
}

void CopySavedSectionsToWriter(const ImageFile* source, ImageFile* destination,
                               LibraryContext* context) {
    destination->stateHandle = nullptr;
    destination->state = nullptr;
    PrepareEpsWriterWithSections(destination, SavedSectionsOfReader(source, context), context);
}

} // namespace kro

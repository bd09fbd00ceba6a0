// The image's size and resolution in Exif and XMP metadata, restated for a resampled copy.
#include "kro311/imagefile/metadata_sizes.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "kro311/core/runtime/byte_order.h"

namespace kro {
namespace {

// Rewrites the pixel counts and resolutions stated in a picture's metadata to match its resampled
// copy. The Exif path lists the entries of a TIFF directory, then overwrites their values in
// place, so the structure keeps its length. The XMP path edits a text copy, whose values may grow
// or shrink, and puts it back behind the bytes that precede the packet. Before writing a
// resolution, both paths look up the stated unit, convert dots per inch to it and form the
// fraction by the same rule. For a JPEG segment, the signature picks the path.
constexpr uint16_t kImageWidthTag = 256;
constexpr uint16_t kImageLengthTag = 257;
constexpr uint16_t kXResolutionTag = 282;
constexpr uint16_t kYResolutionTag = 283;
constexpr uint16_t kResolutionUnitTag = 296;
constexpr uint16_t kExifDirectoryTag = 34665;
constexpr uint16_t kPixelXDimensionTag = 0xA002;
constexpr uint16_t kPixelYDimensionTag = 0xA003;
constexpr uint16_t kShortType = 3;
constexpr uint16_t kLongType = 4;
constexpr uint16_t kRationalType = 5;
constexpr uint16_t kIfdType = 13;
constexpr uint32_t kUnitNone = 1;
constexpr uint32_t kUnitInch = 2;
constexpr uint32_t kUnitCentimetre = 3;
constexpr double kCentimetresPerInch = 2.54;
// Two bytes of tag, two of type, four of count, then a four-byte field with the value or its
// offset.
constexpr uint64_t kEntryBytes = 12;
// The denominator of a resolution that is not a whole number: a thousandth of its unit.
constexpr double kRationalDenominator = 1000.0;

// A TIFF structure's bytes in its declared order; every access is checked against its size.
class TiffBytes {
  public:
    explicit TiffBytes(std::span<uint8_t> bytes)
        : bytes_(bytes), big_(bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'M') {}
    // Must hold before anything else is read. The size test comes first: eight bytes cover the
    // order mark, the 42 at byte 2 and the first directory's offset at byte 4.
    bool Valid() const {
        if (bytes_.size() < 8) return false;
        const bool little = bytes_[0] == 'I' && bytes_[1] == 'I';
        return (big_ || little) && U16(2) == 42;
    }
    // Comparing `at` first keeps the unsigned subtraction from wrapping. In 100 bytes, Has(92, 8)
    // is true and Has(93, 8) is false, as only 7 bytes remain.
    bool Has(uint64_t at, uint64_t count) const {
        return at <= bytes_.size() && count <= bytes_.size() - at;
    }
    // The loads and stores do no range check of their own: callers first ask Valid or Has, or use
    // an entry that Directory has found to lie inside.
    uint16_t U16(uint64_t at) const { return Load16(bytes_.data() + at, big_); }
    uint32_t U32(uint64_t at) const { return Load32(bytes_.data() + at, big_); }
    void Put16(uint64_t at, uint32_t value) {
        big_ ? StoreBig16(bytes_.data() + at, value) : StoreLittle16(bytes_.data() + at, value);
    }
    void Put32(uint64_t at, uint32_t value) {
        big_ ? StoreBig32(bytes_.data() + at, value) : StoreLittle32(bytes_.data() + at, value);
    }

  private:
    // A view, not a copy: stores change the caller's buffer, which must outlive this object.
    std::span<uint8_t> bytes_;
    bool big_;
};

// A decoded copy of an entry's first eight bytes. `at` leads back to the original, where the type
// sits at +2 and the value field at +8.
struct DirectoryEntry {
    uint64_t at; // of its 12 bytes
    uint16_t tag, type;
    uint32_t count;
};

// The entries of the directory at `offset` that lie inside the bytes.
std::vector<DirectoryEntry> Directory(const TiffBytes& tiff, uint64_t offset) {
    std::vector<DirectoryEntry> entries;
    if (!tiff.Has(offset, 2)) return entries;
    const uint32_t count = tiff.U16(offset);
    for (uint32_t i = 0; i < count; ++i) {
        // Entries follow the two-byte count: for a directory at 8, entry 0 is at 10 and entry 1 at
        // 22.
        const uint64_t at = offset + 2 + uint64_t(i) * kEntryBytes;
        // A count that promises more than the bytes hold ends the list here; the entries already
        // found are still used.
        if (!tiff.Has(at, kEntryBytes)) break;
        entries.push_back({at, tiff.U16(at), tiff.U16(at + 2), tiff.U32(at + 4)});
    }
    return entries;
}

// One integer value in the entry's own field.
void PutCount(TiffBytes& tiff, const DirectoryEntry& entry, int32_t value) {
    if (entry.count != 1 || value < 0) return;
    if (entry.type == kShortType && value <= 0xFFFF) {
        // A SHORT fills the first two bytes of the four-byte field in either byte order; the other
        // two are cleared.
        tiff.Put16(entry.at + 8, uint32_t(value));
        tiff.Put16(entry.at + 10, 0);
    } else if (entry.type == kShortType || entry.type == kLongType) {
        // A count of 70000 does not fit a SHORT, so the entry becomes a LONG. One LONG still fits
        // the field, so nothing has to move.
        tiff.Put16(entry.at + 2, kLongType);
        tiff.Put32(entry.at + 8, uint32_t(value));
    }
}

// The resolution in the unit the metadata states, or 0 where it states none it can hold.
double InUnit(float dotsPerInch, uint32_t unit) {
    // Written as a negated comparison so that NaN is caught too. The 0 returned here tells callers
    // to leave the stated resolution alone.
    if (!(dotsPerInch > 0) || !std::isfinite(dotsPerInch)) return 0;
    if (unit == kUnitInch) return dotsPerInch;
    if (unit == kUnitCentimetre) return dotsPerInch / kCentimetresPerInch;
    return 0;
}

// Numerator and denominator of a resolution: whole numbers over 1, others in thousandths.
std::pair<uint32_t, uint32_t> Rational(double value) {
    // A value within half a thousandth of a whole number is taken as whole: 72.0004 gives 72/1,
    // while 300 dpi in centimetres, about 118.11, gives 118110/1000. The cap of 4e9 keeps the
    // conversion within 32 bits.
    const double whole = std::round(value);
    if (std::fabs(value - whole) < 0.5 / kRationalDenominator)
        return {uint32_t(std::fmin(whole, 4e9)), 1};
    return {uint32_t(std::fmin(std::round(value * kRationalDenominator), 4e9)),
            uint32_t(kRationalDenominator)};
}

void PutRational(TiffBytes& tiff, const DirectoryEntry& entry, double value) {
    if (entry.type != kRationalType || entry.count != 1 || value <= 0) return;
    // A rational takes eight bytes, too many for the field, which therefore holds an offset from
    // the start of the structure. That offset comes from the input and is checked before the
    // write.
    const uint64_t offset = tiff.U32(entry.at + 8);
    if (!tiff.Has(offset, 8)) return;
    const auto [numerator, denominator] = Rational(value);
    tiff.Put32(offset, numerator);
    tiff.Put32(offset + 4, denominator);
}

// XMP: the text of a property's value, as an attribute (name="v" or name='v') or an element
// (<name>v</name>, also with attributes), from `start` on; npos where there is none.
struct XmpValue {
    // Half open: `end` is the position of the closing quote or of the next '<'.
    size_t begin = std::string::npos, end = std::string::npos;
};

bool NameCharacter(char c) {
    // The cast matters: isalnum is undefined for negative values, which a plain char can have in
    // UTF-8 text.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '_' || c == '-';
}

XmpValue FindXmpValue(const std::string& text, std::string_view name, size_t start) {
    for (size_t at = text.find(name, start); at != std::string::npos;
         at = text.find(name, at + 1)) {
        // The name must stand alone: a match inside a longer name, on either side, is skipped and
        // the search goes on one character later.
        if (at > 0 && NameCharacter(text[at - 1])) continue;
        size_t next = at + name.size();
        if (next < text.size() && NameCharacter(text[next])) continue;
        if (at > 0 && text[at - 1] == '<') {
            // An element, with or without attributes; an empty one (<name/>) holds no value.
            const size_t open = text.find('>', next);
            if (open == std::string::npos || text[open - 1] == '/') continue;
            const size_t close = text.find('<', open + 1);
            if (close != std::string::npos) return {open + 1, close};
            continue;
        }
        // A closing tag also gets this far, since '/' is no name character; the '>' after its name
        // then fails the test for '='.
        while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next])) != 0)
            ++next;
        if (next >= text.size() || text[next] != '=') continue;
        ++next;
        while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next])) != 0)
            ++next;
        if (next >= text.size() || (text[next] != '"' && text[next] != '\'')) continue;
        // The value ends at the same kind of quote that opened it, so the other kind may occur
        // inside. In tiff:ImageWidth="640" at position 0, the value runs from 17 to 20.
        const size_t close = text.find(text[next], next + 1);
        if (close != std::string::npos) return {next + 1, close};
    }
    return {};
}

// Every value of the property replaced by `value`.
void ReplaceXmpValues(std::string& text, std::string_view name, const std::string& value) {
    size_t start = 0;
    for (XmpValue found = FindXmpValue(text, name, start); found.begin != std::string::npos;
         found = FindXmpValue(text, name, start)) {
        text.replace(found.begin, found.end - found.begin, value);
        // Resuming behind the new text keeps the loop moving forward and allows for the changed
        // length: "4000" at 17 replaced by "800" resumes at 20.
        start = found.begin + value.size();
    }
}

// A missing unit, or any text other than exactly "1" or "3", counts as inches.
uint32_t XmpUnit(const std::string& text) {
    const XmpValue found = FindXmpValue(text, "tiff:ResolutionUnit", 0);
    if (found.begin == std::string::npos) return kUnitInch;
    const std::string digits = text.substr(found.begin, found.end - found.begin);
    if (digits == "1") return kUnitNone;
    if (digits == "3") return kUnitCentimetre;
    return kUnitInch;
}

} // namespace

void RestateExifSizes(std::span<uint8_t> bytes, const ImageSizeFacts& facts) {
    TiffBytes tiff(bytes);
    if (!tiff.Valid()) return;
    const std::vector<DirectoryEntry> first = Directory(tiff, tiff.U32(4));
    // Inches apply when no usable unit entry exists. The unit gets a pass of its own, so the
    // resolutions convert correctly wherever its entry stands in the directory.
    uint32_t unit = kUnitInch;
    for (const DirectoryEntry& entry : first)
        if (entry.tag == kResolutionUnitTag && entry.type == kShortType && entry.count == 1)
            unit = tiff.U16(entry.at + 8);
    for (const DirectoryEntry& entry : first) {
        switch (entry.tag) {
        case kImageWidthTag:
            PutCount(tiff, entry, facts.width);
            break;
        case kImageLengthTag:
            PutCount(tiff, entry, facts.height);
            break;
        case kXResolutionTag:
            PutRational(tiff, entry, InUnit(facts.xResolution, unit));
            break;
        case kYResolutionTag:
            PutRational(tiff, entry, InUnit(facts.yResolution, unit));
            break;
        case kExifDirectoryTag:
            if ((entry.type != kLongType && entry.type != kIfdType) || entry.count != 1) break;
            // The entry's value is the offset of a second directory, walked with the same bounds
            // checks; a bad offset yields an empty list.
            for (const DirectoryEntry& exif : Directory(tiff, tiff.U32(entry.at + 8))) {
                if (exif.tag == kPixelXDimensionTag) PutCount(tiff, exif, facts.width);
                if (exif.tag == kPixelYDimensionTag) PutCount(tiff, exif, facts.height);
            }
            break;
        default:
            break;
        }
    }
}

void RestateXmpSizes(std::vector<uint8_t>& xmp, size_t from, const ImageSizeFacts& facts) {
    if (from > xmp.size()) return;
    // Edited as a separate string because replacements can change the length; the bytes before
    // `from` stay out of the search.
    std::string text(xmp.begin() + long(from), xmp.end());
    const std::string width = std::to_string(facts.width);
    const std::string height = std::to_string(facts.height);
    ReplaceXmpValues(text, "tiff:ImageWidth", width);
    ReplaceXmpValues(text, "tiff:ImageLength", height);
    ReplaceXmpValues(text, "exif:PixelXDimension", width);
    ReplaceXmpValues(text, "exif:PixelYDimension", height);
    const uint32_t unit = XmpUnit(text);
    const auto rational = [](double value) {
        const auto [numerator, denominator] = Rational(value);
        return std::to_string(numerator) + "/" + std::to_string(denominator);
    };
    if (const double x = InUnit(facts.xResolution, unit); x > 0)
        ReplaceXmpValues(text, "tiff:XResolution", rational(x));
    if (const double y = InUnit(facts.yResolution, unit); y > 0)
        ReplaceXmpValues(text, "tiff:YResolution", rational(y));
    // Cuts the vector back to the bytes before the packet, then appends the edited text, so the
    // size of `xmp` may change.
    xmp.resize(from);
    xmp.insert(xmp.end(), text.begin(), text.end());
}

void RestateJpegSegmentSizes(std::vector<uint8_t>& segment, const ImageSizeFacts& facts) {
    const auto startsWith = [&](const char* signature, size_t bytes) {
        return segment.size() >= bytes && std::memcmp(segment.data(), signature, bytes) == 0;
    };
    if (startsWith(kExifSignature, sizeof kExifSignature)) {
        RestateExifSizes(std::span(segment).subspan(sizeof kExifSignature), facts);
        return;
    }
    if (!startsWith(kXmpSignature, sizeof kXmpSignature)) return;
    // Works on a copy, so that a packet grown past the segment limit can be dropped and the
    // original segment kept whole.
    std::vector<uint8_t> restated = segment;
    RestateXmpSizes(restated, sizeof kXmpSignature, facts);
    if (restated.size() <= kMostJpegSegmentBytes) segment = std::move(restated);
}

} // namespace kro

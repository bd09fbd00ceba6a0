// A resampled copy's Exif and XMP sizes: a TIFF structure built here in both byte orders is
// restated where it states a size or resolution and left byte for byte elsewhere; offsets that
// leave the bytes are not followed; XMP values are replaced in attribute and element form only
// for the exact property names.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kro311/core/runtime/byte_order.h"
#include "kro311/imagefile/metadata_sizes.h"

namespace kro::test {
namespace {

// A TIFF structure: IFD0 (ImageWidth SHORT, XResolution and YResolution RATIONAL, the unit,
// the Exif IFD pointer), the Exif IFD (PixelXDimension SHORT, PixelYDimension LONG), then the
// two rationals.
struct ExifBlock {
    bool big;
    uint16_t unit;
    std::vector<uint8_t> bytes;
    size_t xRational = 0, yRational = 0, exifAt = 0;

    ExifBlock(bool bigEndian, uint16_t resolutionUnit) : big(bigEndian), unit(resolutionUnit) {
        bytes.assign(8, 0);
        bytes[0] = bytes[1] = big ? 'M' : 'I';
        Put16(2, 42);
        Put32(4, 8);
        const size_t ifd0 = 8, ifd0Entries = 5;
        exifAt = ifd0 + 2 + ifd0Entries * 12 + 4;
        const size_t exifEntries = 2;
        xRational = exifAt + 2 + exifEntries * 12 + 4;
        yRational = xRational + 8;
        bytes.resize(yRational + 8, 0);
        Put16(ifd0, uint16_t(ifd0Entries));
        Entry(ifd0 + 2, 256, 3, 61);
        Entry(ifd0 + 14, 282, 5, uint32_t(xRational));
        Entry(ifd0 + 26, 283, 5, uint32_t(yRational));
        Entry(ifd0 + 38, 296, 3, unit);
        Entry(ifd0 + 50, 34665, 4, uint32_t(exifAt));
        Put16(exifAt, uint16_t(exifEntries));
        Entry(exifAt + 2, 0xA002, 3, 61);
        Entry(exifAt + 14, 0xA003, 4, 47);
        Put32(xRational, 72);
        Put32(xRational + 4, 1);
        Put32(yRational, 72);
        Put32(yRational + 4, 1);
    }
    void Put16(size_t at, uint32_t v) {
        big ? StoreBig16(&bytes[at], v) : StoreLittle16(&bytes[at], v);
    }
    void Put32(size_t at, uint32_t v) {
        big ? StoreBig32(&bytes[at], v) : StoreLittle32(&bytes[at], v);
    }
    void Entry(size_t at, uint16_t tag, uint16_t type, uint32_t value) {
        Put16(at, tag);
        Put16(at + 2, type);
        Put32(at + 4, 1);
        if (type == 3) {
            Put16(at + 8, value);
        } else {
            Put32(at + 8, value);
        }
    }
    uint32_t U16(size_t at) const { return Load16(&bytes[at], big); }
    uint32_t U32(size_t at) const { return Load32(&bytes[at], big); }
    // The entry's type and value as a reader takes them.
    std::pair<uint32_t, uint32_t> Value(size_t entry) const {
        const uint32_t type = U16(entry + 2);
        return {type, type == 3 ? U16(entry + 8) : U32(entry + 8)};
    }
};

TEST(MetadataSizes, ExifSizesAndResolutionsAreRestatedInEitherByteOrder) {
    const struct {
        bool big;
        uint16_t unit;
        ImageSizeFacts facts;
        uint32_t xNumerator, xDenominator; // in the unit
        uint32_t widthType;                // SHORT while it fits
    } cases[] = {
        {false, 2, {122, 94, 144, 144}, 144, 1, 3},
        {true, 2, {85, 65, 100, 100}, 100, 1, 3},
        // Centimetres: 254 dpi is 100 per centimetre; 100 dpi is 39.370 per centimetre.
        {true, 3, {70000, 3, 254, 100}, 100, 1, 4},
        {false, 3, {85, 65, 100, 100}, 39370, 1000, 3},
        // No unit: the two numbers are an aspect ratio, not to be touched.
        {false, 1, {85, 65, 100, 100}, 72, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.big ? "MM" : "II") << " unit " << c.unit << " " << c.facts.width);
        ExifBlock block(c.big, c.unit);
        RestateExifSizes(block.bytes, c.facts);
        const size_t ifd0 = 8;
        EXPECT_EQ(block.Value(ifd0 + 2), std::make_pair(c.widthType, uint32_t(c.facts.width)));
        EXPECT_EQ(block.U32(block.xRational), c.xNumerator);
        EXPECT_EQ(block.U32(block.xRational + 4), c.xDenominator);
        EXPECT_EQ(block.Value(block.exifAt + 2),
                  std::make_pair(c.widthType, uint32_t(c.facts.width)));
        EXPECT_EQ(block.Value(block.exifAt + 14), std::make_pair(4u, uint32_t(c.facts.height)));
        EXPECT_EQ(block.Value(ifd0 + 38), std::make_pair(3u, uint32_t(c.unit)));
    }
}

TEST(MetadataSizes, DamagedStructuresAreLeftWhereTheyCannotBeWalked) {
    const ImageSizeFacts facts{122, 94, 144, 144};
    const ExifBlock intact(false, 2);
    // Each damage with what must stay as it was.
    struct Damage {
        const char* name;
        std::function<void(ExifBlock&)> apply;
    };
    const Damage damages[] = {
        {"rational offset past the end", [](ExifBlock& b) { b.Put32(8 + 14 + 8, 0xFFFFFFF0u); }},
        {"Exif directory past the end", [](ExifBlock& b) { b.Put32(8 + 50 + 8, 0x7FFFFFFFu); }},
        {"directory count past the end", [](ExifBlock& b) { b.Put16(8, 0xFFFF); }},
        {"first directory past the end", [](ExifBlock& b) { b.Put32(4, 0xFFFFFFFFu); }},
        {"not TIFF", [](ExifBlock& b) { b.bytes[0] = 'X'; }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        ExifBlock block = intact;
        damage.apply(block);
        const std::vector<uint8_t> before = block.bytes;
        RestateExifSizes(block.bytes, facts);
        ASSERT_EQ(block.bytes.size(), before.size());
        if (std::string(damage.name) == "not TIFF" ||
            std::string(damage.name) == "first directory past the end") {
            EXPECT_EQ(block.bytes, before);
        }
        if (std::string(damage.name) == "rational offset past the end") {
            // The rest is restated still.
            EXPECT_EQ(block.U32(block.yRational), 144u);
        }
    }
    // Every cut of the block: nothing is read or written past its end.
    for (size_t length = 0; length < intact.bytes.size(); ++length) {
        std::vector<uint8_t> cut(intact.bytes.begin(), intact.bytes.begin() + long(length));
        RestateExifSizes(cut, facts);
        EXPECT_EQ(cut.size(), length);
    }
}

TEST(MetadataSizes, XmpValuesAreRestatedByTheirExactNames) {
    const ImageSizeFacts facts{122, 94, 144, 100};
    const struct {
        std::string in, out;
    } cases[] = {
        {"<rdf:Description exif:PixelXDimension=\"61\" exif:PixelYDimension='47' "
         "tiff:XResolution=\"72/1\" tiff:YResolution = \"72/1\"/>",
         "<rdf:Description exif:PixelXDimension=\"122\" exif:PixelYDimension='94' "
         "tiff:XResolution=\"144/1\" tiff:YResolution = \"100/1\"/>"},
        {"<tiff:ImageWidth>61</tiff:ImageWidth><tiff:ImageLength>47</tiff:ImageLength>",
         "<tiff:ImageWidth>122</tiff:ImageWidth><tiff:ImageLength>94</tiff:ImageLength>"},
        // Elements with attributes; an empty element holds nothing to restate.
        {"<tiff:ImageWidth rdf:datatype=\"x\">61</tiff:ImageWidth><tiff:ImageLength/>",
         "<tiff:ImageWidth rdf:datatype=\"x\">122</tiff:ImageWidth><tiff:ImageLength/>"},
        // Other names that begin or end alike stay.
        {"<x xtiff:ImageWidth=\"1\" tiff:ImageWidthX=\"2\" my-exif:PixelXDimension=\"3\"/>",
         "<x xtiff:ImageWidth=\"1\" tiff:ImageWidthX=\"2\" my-exif:PixelXDimension=\"3\"/>"},
        // Centimetres; an unclosed value at the end is left.
        {"tiff:ResolutionUnit=\"3\" tiff:XResolution=\"28/1\" tiff:ImageWidth=\"61",
         "tiff:ResolutionUnit=\"3\" tiff:XResolution=\"56693/1000\" tiff:ImageWidth=\"61"},
    };
    const std::string signature = "sig";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::vector<uint8_t> xmp(signature.begin(), signature.end());
        xmp.insert(xmp.end(), c.in.begin(), c.in.end());
        RestateXmpSizes(xmp, signature.size(), facts);
        EXPECT_EQ(std::string(xmp.begin(), xmp.end()), signature + c.out);
    }
}

TEST(MetadataSizes, JpegSegmentsAreRestatedBySignatureAndKeepTheirBound) {
    const ImageSizeFacts facts{122, 94, 144, 144};
    const ExifBlock block(true, 2);
    std::vector<uint8_t> exif(kExifSignature, kExifSignature + sizeof kExifSignature);
    exif.insert(exif.end(), block.bytes.begin(), block.bytes.end());
    RestateJpegSegmentSizes(exif, facts);
    EXPECT_EQ(LoadBig32(&exif[sizeof kExifSignature + block.xRational]), 144u);

    const std::string packet = "<x tiff:ImageWidth=\"61\"/>";
    std::vector<uint8_t> xmp(kXmpSignature, kXmpSignature + sizeof kXmpSignature);
    xmp.insert(xmp.end(), packet.begin(), packet.end());
    RestateJpegSegmentSizes(xmp, facts);
    EXPECT_EQ(std::string(xmp.begin() + sizeof kXmpSignature, xmp.end()),
              "<x tiff:ImageWidth=\"122\"/>");

    // A packet at the segment's bound that would grow past it stays as it was.
    std::vector<uint8_t> full(kXmpSignature, kXmpSignature + sizeof kXmpSignature);
    full.insert(full.end(), packet.begin(), packet.end());
    full.resize(kMostJpegSegmentBytes, ' ');
    const std::vector<uint8_t> before = full;
    RestateJpegSegmentSizes(full, ImageSizeFacts{1000000, 94, 144, 144});
    EXPECT_EQ(full, before);

    // Another APP1 payload is not touched.
    std::vector<uint8_t> other = {'O', 't', 'h', 'e', 'r', 0, 'M', 'M', 0, 42};
    const std::vector<uint8_t> otherBefore = other;
    RestateJpegSegmentSizes(other, facts);
    EXPECT_EQ(other, otherBefore);
}

} // namespace
} // namespace kro::test

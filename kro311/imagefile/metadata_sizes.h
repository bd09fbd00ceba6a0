// The image's size and resolution as Exif and XMP metadata state them, restated for a resampled
// copy: readers (exiftool, viewers that size a print by them) would otherwise report the
// input's pixel counts beside the new image.
#ifndef KRO311_IMAGEFILE_METADATA_SIZES_H
#define KRO311_IMAGEFILE_METADATA_SIZES_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kro {

// The signatures that open a JPEG APP1 segment of Exif and of XMP, each with its NUL (Exif's
// followed by a pad byte: 6 bytes), and the most bytes such a segment holds.
constexpr char kExifSignature[] = "Exif\0";
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kMostJpegSegmentBytes = 65533;

// What a resampled copy is: its pixel counts and its resolutions in pixels per inch.
struct ImageSizeFacts {
    int32_t width, height;
    float xResolution, yResolution;
};

// Restates, in place, a TIFF structure of Exif ("II" or "MM", as an APP1 segment holds it after
// "Exif\0\0", or a Photoshop Exif resource whole): the first directory's ImageWidth,
// ImageLength, XResolution and YResolution (in its ResolutionUnit: inches, centimetres; a
// unit of 1, an aspect ratio, is left), and the Exif directory's PixelXDimension and
// PixelYDimension. Only entries that hold one value of an integer type (a SHORT too small for
// the count becomes a LONG in its own field) or one rational inside the bytes are changed; a
// structure whose offsets leave the bytes is left as far as it cannot be walked.
void RestateExifSizes(std::span<uint8_t> tiff, const ImageSizeFacts& facts);

// Restates an XMP packet from byte `from` on (past an APP1 signature): tiff:ImageWidth,
// tiff:ImageLength, tiff:XResolution, tiff:YResolution (per tiff:ResolutionUnit, as above) and
// exif:PixelXDimension, exif:PixelYDimension, written as attributes or as simple elements.
void RestateXmpSizes(std::vector<uint8_t>& xmp, size_t from, const ImageSizeFacts& facts);

// An APP1 payload as a JPEG holds it: Exif or XMP by its signature, anything else left (and an
// XMP packet that would outgrow its segment).
void RestateJpegSegmentSizes(std::vector<uint8_t>& segment, const ImageSizeFacts& facts);

} // namespace kro

#endif

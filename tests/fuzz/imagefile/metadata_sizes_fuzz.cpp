// Exif and XMP metadata of any bytes restated for a resampled copy: byte 0 chooses a TIFF
// structure (as a Photoshop Exif resource holds it), a JPEG APP1 segment or an XMP packet, and
// the sizes; nothing is read or written outside the bytes, a TIFF structure keeps its length
// and a JPEG segment stays within its bound.
#include <cstdlib>
#include <vector>

#include "kro311/imagefile/metadata_sizes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    // Sizes from one to past 16 bits (a SHORT entry turned LONG), resolutions by the eighth.
    const kro::ImageSizeFacts facts{int32_t(choice) * 700 + 1, int32_t(choice % 7) * 20000 + 1,
                                    float(choice % 13) * 37.5f, float(choice % 5) * 150.25f};
    std::vector<uint8_t> bytes(data + 1, data + size);
    const size_t before = bytes.size();
    switch (choice % 3) {
    case 0:
        kro::RestateExifSizes(bytes, facts);
        if (bytes.size() != before) std::abort();
        break;
    case 1:
        kro::RestateJpegSegmentSizes(bytes, facts);
        if (before <= kro::kMostJpegSegmentBytes && bytes.size() > kro::kMostJpegSegmentBytes)
            std::abort();
        break;
    default:
        kro::RestateXmpSizes(bytes, choice % 2, facts);
        break;
    }
    return 0;
}

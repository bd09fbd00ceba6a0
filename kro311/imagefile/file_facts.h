// What a file-to-file copy (filtering, resampling) carries from its input into the output of the
// same format besides the pixels: the embedded profile, the orientation and description, and
// the other facts a format records about its image.
#ifndef KRO311_IMAGEFILE_FILE_FACTS_H
#define KRO311_IMAGEFILE_FILE_FACTS_H

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

// Called on an output open for writing, before its first row. TIFF: every tag of the table
// the input holds but those the writer derives from the image (sizes, samples, strips,
// photometric), its coding (FillOrder, Predictor), references into the input (free offsets,
// sub-directories), the colour map, and the resolution and position, which the writer states
// from the descriptor; a resampled copy leaves the Photoshop resources (resolution, thumbnail)
// behind too. The Orientation tag is kept as the rows are: readers turn the copy as they
// turned the input. JPEG: the ICC profile and the Exif and XMP segments (with their orientation).
// A resampled JPEG's Exif and XMP state its new size and resolution (RestateJpegSegmentSizes).
// EPS and DCS: the profile of the ICC comments. PSD: its resources came with the writer's
// preparation (see below). Raises what the output's writer refuses.
void CarryFileFacts(kroobject* library, ImageFile* input, ImageFile* output,
                    const ImageBufferDescriptor& written, bool resampled, LibraryContext* context);

// Called on a PSD writer prepared from its reader and resampled, before its open (which writes
// the resources with the header): its resolution resource says the written resolution, and its
// Exif and XMP resources the written size and resolution.
void RestatePsdWriterSizes(ImageFile* output, const ImageBufferDescriptor& written,
                           LibraryContext* context);

} // namespace kro

#endif

// What a file-to-file copy (filtering, resampling) carries from its input into the output of the
// same format besides the pixels.
#include "kro311/imagefile/file_facts.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/imagefile/embedded_profile.h"
#include "kro311/imagefile/eps/eps_writer.h"
#include "kro311/imagefile/eps/eps_writer_state.h"
#include "kro311/imagefile/image_format.h"
#include "kro311/imagefile/jpeg/jpeg_driver.h"
#include "kro311/imagefile/metadata_sizes.h"
#include "kro311/imagefile/psd/psd_resources.h"
#include "kro311/imagefile/psd/psd_state.h"
#include "kro311/imagefile/tiff/tiff_reader.h"
#include "kro311/imagefile/tiff/tiff_state.h"

namespace kro {
namespace {

// Moves descriptive data between two files of one format, choosing the path by format code. TIFF
// goes tag by tag through a list of exclusions, JPEG takes its segments over and then edits the
// sizes inside them, and EPS and DCS hand a profile object from reader to writer. CarryFileFacts
// works on the state of an output already open, while RestatePsdWriterSizes edits resource bytes
// that must be final before the open.
constexpr uint32_t kPhotoshopResourcesTag = 34377;

// Tags a copy does not take from its input (see CarryFileFacts).
bool TiffTagStaysBehind(uint32_t tag, bool resampled) {
    constexpr uint32_t kWriterOwns[] = {256, 257, 258, 262, 273, 277, 278, 279, 284};
    constexpr uint32_t kCoding[] = {266, 317};
    // These hold positions counted from the start of the input file; in the output they would
    // point at unrelated bytes.
    constexpr uint32_t kIntoTheInput[] = {288, 289, 330};
    constexpr uint32_t kPlacement[] = {282, 283, 286, 287, 296};
    constexpr uint32_t kColourMap = 320;
    // Generic because the lists differ in length, so each array has its own type.
    auto in = [tag](const auto& list) {
        return std::find(std::begin(list), std::end(list), tag) != std::end(list);
    };
    if (in(kWriterOwns) || in(kCoding) || in(kIntoTheInput) || in(kPlacement)) return true;
    if (tag == kColourMap) return true;
    // Tag 34377 is thus copied by a filter that keeps the geometry and dropped by a resampling
    // one.
    return resampled && tag == kPhotoshopResourcesTag;
}

void CarryTiffTags(ImageFile* input, ImageFile* output, bool resampled, LibraryContext* context) {
    const TiffState* from = TiffStateOf(input, context);
    TiffState* to = TiffStateOf(output, context);
    for (const TiffTagSlot& slot : from->slots) {
        if (!TiffSlotHasValues(slot) || TiffTagStaysBehind(slot.tag, resampled)) continue;
        // ExtraSamples describes channels one by one: kept only where the copy has as many.
        if (slot.tag == kExtraSamplesTag && slot.count != to->extraSamples) continue;
        CopyTiffTagBetweenFiles(from, to, slot.tag, context);
    }
}

// Takes the full size, not the region, which may cover just a block of rows.
ImageSizeFacts SizeFactsOf(const ImageBufferDescriptor& written) {
    return {written.fullWidth, written.fullHeight, written.xResolution, written.yResolution};
}

void CarryEpsProfile(kroobject* library, ImageFile* input, ImageFile* output,
                     LibraryContext* context) {
    kroobject tag{};
    RunWithCleanup(
        context,
        [&] {
            if (ReadEpsReaderProfileTag(library, input, &tag, context))
                SetEpsWriterOption(context, output, kEpsOptionProfile,
                                   reinterpret_cast<intptr_t>(&tag));
        },
        [&] { ReleaseObject(&tag, context); });
    // The cleanup above runs only when the work raises, so the normal path needs its own release;
    // the tag starts zeroed because no profile may have been read.
    ReleaseObject(&tag, context);
}

} // namespace

void CarryFileFacts(kroobject* library, ImageFile* input, ImageFile* output,
                    const ImageBufferDescriptor& written, bool resampled, LibraryContext* context) {
    // Differing formats are no error: nothing is carried.
    if (input->format != output->format) return;
    switch (input->format) {
    case kImageFormatTiff:
        CarryTiffTags(input, output, resampled, context);
        return;
    case kImageFormatJpeg:
        CarryJpegMarkers(input, output, context);
        // Must follow the carrying, since it edits in place the segments the writer now holds.
        if (resampled)
            for (std::vector<uint8_t>& segment : JpegWriterSegments(output, context))
                RestateJpegSegmentSizes(segment, SizeFactsOf(written));
        return;
    case kImageFormatEps:
    case kImageFormatDcs:
        CarryEpsProfile(library, input, output, context);
        return;
    default:
        // A PSD's resources were written with its header, at the open.
        return;
    }
}

void RestatePsdWriterSizes(ImageFile* output, const ImageBufferDescriptor& written,
                           LibraryContext* context) {
    // A reference, so the edits below change the writer's own bytes.
    std::vector<uint8_t>& resources = PsdStateOf(output, context)->resources;
    // For 61 x 47 pixels taken from 72 to 144 dpi, the facts are 122, 94, 144 and 144.
    const ImageSizeFacts facts = SizeFactsOf(written);
    ReplaceResolutionResource(resources, facts.xResolution, facts.yResolution);
    EditPsdResources(resources, kPsdExifResource,
                     [&](std::vector<uint8_t>& exif) { RestateExifSizes(exif, facts); });
    EditPsdResources(resources, kPsdXmpResource,
                     [&](std::vector<uint8_t>& xmp) { RestateXmpSizes(xmp, 0, facts); });
}

} // namespace kro

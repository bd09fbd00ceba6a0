// Entries of the image buffer operations: line buffers, region and channel copies, the bridge
// to the host's bitmaps and the size query.
#include <limits>

#include "kro311/core/image/caller_bitmap.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/image/image_copy.h"
#include "kro311/core/image/image_pair.h"
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"

namespace kro::entry {
namespace {

void Require(bool present, LibraryContext* context) {
    if (!present) RaiseError(kKroErrorBadArgument, context, Refusal::kNoImageRecord);
}

// A copy writes the overlap of the two regions; a source whose bytes meet the destination's is
// staged first, so any overlap copies what the source held.
constexpr ImagePairRule kCopyRule{kAnyChannels, kAnyChannels, DestinationSize::Overlap, 0, 0,
                                  kAnyDepth,    kAnyDepth,    SharedBytes::Staged};

} // namespace

int32_t AllocImageLines(kroobject* library, ImageBufferDescriptor* descriptor) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        Require(descriptor != nullptr, context);
        // Lines shorter than their rows, or no channels, would be buffers no work can fill.
        CheckImageLayout(*descriptor, context);
        AllocLineBuffers(descriptor, context);
    });
}

int32_t FreeImageLines(kroobject* library, ImageBufferDescriptor* descriptor) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        Require(descriptor != nullptr, context);
        FreeLineBuffers(descriptor, context);
    });
}

int32_t CopyImageRegion(kroobject* library, ImageBufferDescriptor* source,
                        ImageBufferDescriptor* target) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        Require(source != nullptr && target != nullptr, context);
        CheckImagePair(*source, *target, kCopyRule, context);
        Require(kro::CopyImageRegion(*source, target, context) == 0, context);
    });
}

int32_t CopyImageChannel(kroobject* library, ImageBufferDescriptor* source, int32_t sourceChannel,
                         ImageBufferDescriptor* target, int32_t targetChannel) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        Require(source != nullptr && target != nullptr, context);
        CheckImagePair(*source, *target, kCopyRule, context);
        Require(kro::CopyImageChannel(*source, sourceChannel, target, targetChannel, context) == 0,
                context);
    });
}

// The mode word is not used by the export.
int32_t ExportImageDescriptor(kroobject* library, ImageBufferDescriptor* descriptor,
                              CallerBitmap* bitmap, int32_t) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        kro::ExportImageDescriptor(descriptor, bitmap, context);
    });
}

int32_t ImportImageDescriptor(kroobject* library, CallerBitmap* bitmap,
                              ImageBufferDescriptor* descriptor, int32_t mode) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        kro::ImportImageDescriptor(descriptor, bitmap, mode, context);
    });
}

// No frame on success; a record whose size cannot be answered fails with kKroErrorBadArgument.
int32_t ComputeImageSizes(kroobject* library, ImageBufferDescriptor* descriptor, int32_t* size) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        Require(descriptor != nullptr && size != nullptr, context);
        // The size of lines AllocImageLines would make: lines shorter than their rows are
        // refused as there, not sized.
        CheckImageLayout(*descriptor, context);
        const int64_t bytes = kro::ComputeImageSizes(*descriptor);
        Require(bytes >= 0 && bytes <= std::numeric_limits<int32_t>::max(), context);
        *size = int32_t(bytes);
    });
}

} // namespace kro::entry

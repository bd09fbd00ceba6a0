// FilterType 21: a rectangle cut out of the image as its lines stream through.
#include <algorithm>
#include <cstring>

#include "kro311/filters/geometry/geometric_filters.h"
#include "kro311/filters/kind_state.h"

namespace kro {

namespace {

struct CropState {
    KindBlocks blocks;
    int32_t lines; // image lines seen since prepare
};

// Width bits from bit `x` of the line, packed from the most significant bit; never reads past
// the bytes that hold bits x .. x + width - 1.
void CopyBits(const uint8_t* line, int32_t x, int32_t width, uint8_t* out) {
    const uint8_t* from = line + x / 8;
    const int32_t s = x % 8;
    const int32_t bytes = (width + 7) / 8;
    const int32_t last = (s + width - 1) / 8; // the last source byte holding a wanted bit
    for (int32_t i = 0; i < bytes; ++i) {
        uint32_t v = uint32_t(from[i]) << s;
        if (s != 0 && i + 1 <= last) v |= uint32_t(from[i + 1]) >> (8 - s);
        out[i] = uint8_t(v);
    }
    if (width % 8 != 0) out[bytes - 1] = uint8_t(out[bytes - 1] & (0xff00u >> (width % 8)));
}

} // namespace

int32_t PrepareCropFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                          LibraryContext* context) {
    const int32_t* r = record->parameters.crop;
    // The creation's -1 defaults name no rectangle.
    if (r[0] < 0 || r[1] < 0 || r[2] < 0 || r[3] < 0) return -1;
    if (int64_t(r[0]) + r[2] > image->fullWidth || int64_t(r[1]) + r[3] > image->fullHeight)
        return -1;
    return PrepareKindState<CropState>(record, context, [](CropState&) {});
}

void MapCropFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                           LibraryContext* context) {
    pair->horizontalMargin = 0;
    pair->verticalMargin = 0;
    if (direction != kMapForward) return;
    const int32_t* r = record->parameters.crop;
    // A rectangle past the image, which the prepare refuses, would size lines it never fills.
    if (int64_t(r[0]) + r[2] > pair->input->fullWidth ||
        int64_t(r[1]) + r[3] > pair->input->fullHeight)
        RaiseError(kKroErrorBadArgument, context);
    ImageBufferDescriptor* out = pair->output;
    *out = *pair->input;
    out->fullWidth = out->regionWidth = r[2];
    out->fullHeight = r[3];
    out->regionX = out->regionY = 0;
    for (int32_t c = 0; c < kImageMaxChannels; ++c) {
        ImageChannel& ch = out->channel[c];
        ch.lineStride = ch.bits == 1 ? (r[2] + 7) / 8 : ch.pixelStride * r[2];
    }
}

int32_t ApplyCropFilter(FilterRecord* record, ImageBufferDescriptor* input,
                        ImageBufferDescriptor* output, LibraryContext*) {
    auto& state = *KindStateOf<CropState>(record);
    const int32_t* r = record->parameters.crop;
    const int32_t n = input->channel[0].data == nullptr ? 0 : std::max(input->regionHeight, 0);
    const int32_t c = state.lines;
    const int32_t first = std::max(c, r[1]);
    const int32_t last = std::min(c + n, r[1] + r[3]); // past the end
    output->regionHeight = 0;
    output->regionY = 0;
    if (first < last) {
        const int32_t channels = input->planar != 0 ? std::max(input->channelCount, 1) : 1;
        for (int32_t ch = 0; ch < channels; ++ch) {
            const ImageChannel& from = input->channel[ch];
            const ImageChannel& to = output->channel[ch];
            for (int32_t line = first; line < last; ++line) {
                const uint8_t* source = from.data + int64_t(line - c) * from.lineStride;
                uint8_t* target = to.data + int64_t(line - first) * to.lineStride;
                if (from.bits == 1)
                    CopyBits(source, r[0], r[2], target);
                else
                    std::memcpy(target, source + int64_t(r[0]) * from.pixelStride,
                                size_t(int64_t(r[2]) * from.pixelStride));
            }
        }
        output->regionHeight = last - first;
        output->regionY = first - r[1];
    }
    state.lines += n;
    return 0;
}

int32_t ReleaseCropFilter(FilterRecord* record, LibraryContext* context) {
    return ReleaseKindFilter(record, context);
}

namespace {
// Every geometric kind's state begins with its blocks.
struct AnyGeometricState {
    KindBlocks blocks;
};
} // namespace

int32_t LockGeometricFilter(kroobject* filter, LibraryContext* context) {
    return LockKindState<AnyGeometricState>(filter, context, [](AnyGeometricState&) {});
}

int32_t UnlockGeometricFilter(kroobject* filter, LibraryContext* context) {
    return UnlockKindFilter(filter, context);
}

} // namespace kro

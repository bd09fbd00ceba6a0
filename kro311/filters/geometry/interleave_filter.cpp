// FilterType 15: an image delivered plane after plane becomes an interleaved image; the planes
// before the last wait in temporary files until the last one arrives.
#include <algorithm>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/filters/filter_temp_file.h"
#include "kro311/filters/geometry/geometric_filters.h"
#include "kro311/filters/kind_state.h"

namespace kro {

namespace {

// Turns lines that arrive plane by plane into pixels holding the samples of all planes. The
// prepare fixes the size and opens one file per plane except the last; the apply counts lines
// across calls and derives plane and row from that one count. Lines of earlier planes are packed
// and written out, giving no output. Each line of the last plane is merged at once with the same
// row read back from every file. The release deletes the files before the state goes.
constexpr int32_t kPlaneLimit = 16;
constexpr int32_t kPlaneLineBlock = 0; // one plane line read back

struct InterleaveState {
    KindBlocks blocks;
    int32_t planes;
    int32_t width, height;
    // 1 for samples of up to 8 bits, otherwise 2; file offsets and pixel strides are built on it.
    int32_t sampleBytes;
    int32_t received; // lines over all planes
    // Set once the files have been switched from writing to reading, so the switch happens a
    // single time.
    bool reading;
    // The last plane needs no file, hence one entry fewer than the plane limit.
    FilterTempFile files[kPlaneLimit - 1];
};

// Keeps a space whose channel count already fits; otherwise the plane count picks one, and counts
// without a case leave the space unchanged.
uint32_t InterleavedSpace(uint32_t space, int32_t planes) {
    if (GetChannelCountOfColorSpace(space) == planes) return space;
    switch (planes) {
    case 3:
        return color_space::kRGB;
    case 4:
        return color_space::kCMYK;
    case 6:
        return color_space::kHexaChrome;
    default:
        return space;
    }
}

// Walks every slot, including those a smaller plane count never opened, so the delete has to
// accept an unopened entry.
void DeleteFiles(InterleaveState& state, LibraryContext* context) {
    for (FilterTempFile& file : state.files)
        DeleteFilterTempFile(&file, context);
}

} // namespace

int32_t PrepareInterleaveFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                LibraryContext* context) {
    const int32_t planes = record->parameters.planes;
    if (planes < 1 || planes > kPlaneLimit || image->fullWidth < 1 || image->fullHeight < 1)
        return -1;
    InterleaveState* made = nullptr;
    const int32_t answer = PrepareKindState<InterleaveState>(record, context, [&](auto& state) {
        made = &state;
        state.planes = planes;
        state.width = image->fullWidth;
        state.height = image->fullHeight;
        state.sampleBytes = image->channel[0].bits > 8 ? 2 : 1;
        AllocKindBlock(state.blocks, kPlaneLineBlock,
                       size_t(state.width) * size_t(state.sampleBytes), context);
        // If a later open fails, the files opened before it are deleted by the second function.
        RunWithCleanup(
            context,
            [&] {
                for (int32_t p = 0; p < planes - 1; ++p)
                    OpenFilterTempFile(&state.files[p], context);
            },
            [&] { DeleteFiles(state, context); });
    });
    (void)made;
    return answer;
}

void MapInterleaveFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                                 LibraryContext*) {
    pair->horizontalMargin = 0;
    pair->verticalMargin = 0;
    if (direction != kMapForward) return;
    const int32_t planes = record->parameters.planes;
    ImageBufferDescriptor* out = pair->output;
    *out = *pair->input;
    const int32_t bytes = out->channel[0].bits > 8 ? 2 : 1;
    out->colorSpace = InterleavedSpace(out->colorSpace, planes);
    out->planar = 0;
    out->channelCount = planes;
    // A pixel holds one sample per plane: 3 planes of 2 bytes give a stride of 6 and offsets 0, 2
    // and 4.
    out->channel[0].pixelStride = planes * bytes;
    out->channel[0].lineStride = out->regionWidth * planes * bytes;
    for (int32_t c = 0; c < kImageMaxChannels; ++c)
        out->channelOffset[c] = c * bytes;
}

int32_t ApplyInterleaveFilter(FilterRecord* record, ImageBufferDescriptor* input,
                              ImageBufferDescriptor* output, LibraryContext* context) {
    auto& state = *KindStateOf<InterleaveState>(record);
    const int32_t n = input->channel[0].data == nullptr ? 0 : std::max(input->regionHeight, 0);
    const int32_t P = state.planes, bytes = state.sampleBytes, width = state.width;
    const int32_t inStride = std::max(input->channel[0].pixelStride, bytes);
    auto* line = static_cast<uint8_t*>(state.blocks.address[kPlaneLineBlock]);
    int32_t produced = 0, firstOut = -1;
    // Lines beyond the last row of the last plane are ignored.
    for (int32_t k = 0; k < n && state.received < P * state.height; ++k, ++state.received) {
        const int32_t plane = state.received / state.height;
        const int32_t y = state.received % state.height;
        const uint8_t* source = input->channel[0].data + int64_t(k) * input->channel[0].lineStride;
        if (plane < P - 1) {
            // Drops any gap between input samples, so a row lies in its file at row * width *
            // bytes.
            for (int32_t x = 0; x < width; ++x)
                std::memcpy(line + x * bytes, source + int64_t(x) * inStride, size_t(bytes));
            WriteFilterTempFile(&state.files[plane], line, int64_t(width) * bytes, context);
            continue;
        }
        // All earlier planes are complete here, as this point is first reached with row 0 of the
        // last plane.
        if (!state.reading) {
            for (int32_t p = 0; p < P - 1; ++p)
                ReopenFilterTempFile(&state.files[p], context);
            state.reading = true;
        }
        if (firstOut < 0) firstOut = y;
        uint8_t* target =
            output->channel[0].data + int64_t(produced) * output->channel[0].lineStride;
        const int32_t outStride = P * bytes;
        // The line block is free for reuse, because the last plane's samples are taken straight
        // from the input.
        for (int32_t p = 0; p < P - 1; ++p) {
            ReadFilterTempFile(&state.files[p], int64_t(y) * width * bytes, line,
                               int64_t(width) * bytes, context);
            for (int32_t x = 0; x < width; ++x)
                std::memcpy(target + int64_t(x) * outStride + p * bytes, line + x * bytes,
                            size_t(bytes));
        }
        for (int32_t x = 0; x < width; ++x)
            std::memcpy(target + int64_t(x) * outStride + (P - 1) * bytes,
                        source + int64_t(x) * inStride, size_t(bytes));
        ++produced;
    }
    output->regionX = 0;
    // The output rows of a call are consecutive, so the first row and the count describe them
    // fully.
    output->regionY = firstOut < 0 ? 0 : firstOut;
    output->regionHeight = produced;
    return 0;
}

int32_t ReleaseInterleaveFilter(FilterRecord* record, LibraryContext* context) {
    // The file entries live in the state, so they are deleted while it is still at hand.
    if (auto* state = KindStateOf<InterleaveState>(record); state != nullptr)
        DeleteFiles(*state, context);
    return ReleaseKindFilter(record, context);
}

} // namespace kro

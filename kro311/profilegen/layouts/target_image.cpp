// Drawing a sheet of a target list into a Lab image and a device image.
#include "kro311/profilegen/layouts/target_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/profilegen/layouts/target_list.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

namespace cs = color_space;

namespace {

// The drawing area the patch size is chosen for.
constexpr int32_t kImageAreaWidth = 460;
// The drawn image can be one pixel larger than the area each way, 461 x 321 at most, because
// GeometryOf adds a closing line after the last column and row.
constexpr int32_t kImageAreaHeight = 320;
constexpr float kTargetImageResolution = 72.0f;
constexpr int32_t kLabNeutral = 128;
// White in the LabPercent coding.
constexpr uint8_t kLabWhite[3] = {255, kLabNeutral, kLabNeutral};

// A cell is size + 1 pixels: its leading line, then the patch. Both images of a sheet share one
// geometry, so a patch covers the same pixels in each.
struct ChartGeometry {
    int32_t columns;
    int32_t rows;
    int32_t size; // patch side in pixels
    int32_t width;
    int32_t height;
};

// The counts are the maxima of the Location entry's column and row channels. 22 columns and 12
// rows give min(460 / 22 - 1, 320 / 12 - 1) = min(19, 25) = 19 pixel patches, in an image of 20 x
// 22 + 1 = 441 by 20 x 12 + 1 = 241 pixels.
ChartGeometry GeometryOf(const ArrayDescriptor& location, LibraryContext* context) {
    const float columns = location.maxima[1];
    const float rows = location.maxima[2];
    // Negating the range test refuses a NaN count too, before the integer conversions and the
    // divisions below.
    if (!(columns >= 1 && columns <= kImageAreaWidth && rows >= 1 && rows <= kImageAreaHeight))
        RaiseError(kKroErrorBadArgument, context);
    ChartGeometry g{};
    g.columns = int32_t(columns);
    g.rows = int32_t(rows);
    g.size = std::min(kImageAreaWidth / g.columns - 1, kImageAreaHeight / g.rows - 1);
    // Above 230 columns or 160 rows no pixel is left for the patch once its line is taken: 460 /
    // 231 - 1 is 0.
    if (g.size < 1) RaiseError(kKroErrorBadArgument, context);
    g.width = (g.size + 1) * g.columns + 1;
    g.height = (g.size + 1) * g.rows + 1;
    return g;
}

uint8_t ClampedByte(double value) {
    // The negated test also sends NaN to 0. Fractions above 0 are cut off, so a caller that wants
    // rounding does it beforehand.
    if (!(value > 0)) return 0;
    return value >= 255 ? 255 : uint8_t(value);
}

double Scaled(float value, float minimum, float maximum) {
    const double range = double(maximum) - double(minimum);
    // An empty range gives 0 instead of a division by zero. With a range of 0..100, 50 becomes
    // 127.5: the Lab image cuts that to 127, while the device image adds 0.5 first and stores 128.
    return range != 0 ? (double(value) - minimum) * 255.0 / range : 0.0;
}

// Sets up interleaved 8-bit channels and allocates the buffer. What the descriptor held before is
// overwritten, not freed. PaintChart depends on this arrangement, since it copies whole pixels
// starting from channel 0's data.
void SetUpImage(ImageBufferDescriptor* image, const ChartGeometry& g, int32_t channels,
                uint32_t space, LibraryContext* context) {
    *image = ImageBufferDescriptor{};
    image->fullWidth = image->regionWidth = g.width;
    image->fullHeight = image->regionHeight = g.height;
    image->channelCount = channels;
    for (int32_t c = 0; c < channels; ++c) {
        image->channel[c].bits = 8;
        image->channel[c].pixelStride = channels;
        image->channel[c].lineStride = channels * g.width;
        image->channelOffset[c] = c;
    }
    image->xResolution = image->yResolution = kTargetImageResolution;
    image->subtractive = IsSubtractiveSpace(space) ? 1 : 0;
    image->colorSpace = space;
    AllocLineBuffers(image, context);
}

// Frames and separators in the paper colour, patches as their colours.
void PaintChart(ImageBufferDescriptor* image, const ChartGeometry& g, int32_t channels,
                const std::vector<uint8_t>& patches, const uint8_t* paper) {
    uint8_t* data = image->channel[0].data;
    const int64_t lineStride = image->channel[0].lineStride;
    for (int32_t y = 0; y < g.height; ++y) {
        uint8_t* line = data + y * lineStride;
        const bool frameLine = y % (g.size + 1) == 0;
        // On the closing bottom line row equals g.rows, one past the last patch row. That line is
        // all frame, so the patch lookup is not reached; the closing right column is kept out of
        // it in the same way.
        const int32_t row = y / (g.size + 1);
        for (int32_t x = 0; x < g.width; ++x) {
            const bool frame = frameLine || x % (g.size + 1) == 0;
            const uint8_t* color =
                frame ? paper
                      : &patches[(size_t(row) * size_t(g.columns) + size_t(x / (g.size + 1))) *
                                 size_t(channels)];
            std::memcpy(line + size_t(x) * size_t(channels), color, size_t(channels));
        }
    }
}

// Builds the colours of one sheet row by row, columns x rows in all. encode(s, out) writes the
// channel bytes of sample s; places it is not called for keep the paper colour. When two samples
// name one place, the later one stays.
template <class Encode>
std::vector<uint8_t> PatchColors(const ChartGeometry& g, int32_t channels, const uint8_t* paper,
                                 const ArrayDescriptor& location, int32_t sheet, Encode&& encode) {
    std::vector<uint8_t> patches(size_t(g.columns) * size_t(g.rows) * size_t(channels));
    for (size_t i = 0; i < patches.size(); ++i)
        patches[i] = paper[i % size_t(channels)];
    for (int32_t s = 0; s < location.samples; ++s) {
        if (ListWord(location, 0, s) != uint32_t(sheet)) continue;
        const uint32_t column = ListWord(location, 1, s);
        const uint32_t row = ListWord(location, 2, s);
        // These words index the patch array, so a place outside the chart has to be dropped before
        // the write below.
        if (column >= uint32_t(g.columns) || row >= uint32_t(g.rows)) continue;
        encode(s, &patches[(size_t(row) * size_t(g.columns) + column) * size_t(channels)]);
    }
    return patches;
}

// Takes the first key in list order that is a device space; later ones are ignored. A null result
// means that only the Lab image is drawn, and space is then left as it was.
const ArrayDescriptor* FirstDeviceEntry(VarListData* list, int32_t samples, uint32_t* space,
                                        LibraryContext* context) {
    for (int32_t i = 0; i < list->count && i < kVarListEntries; ++i) {
        if (!IsTargetDeviceSpace(list->keys[i])) continue;
        *space = list->keys[i];
        const ArrayDescriptor* entry = FindListEntry(list, list->keys[i], 1, samples, context);
        // The caller's paper array has kImageMaxChannels places, and PatchColors reads one for
        // each channel of the entry.
        if (entry->channels > kImageMaxChannels) RaiseError(kKroErrorBadArgument, context);
        return entry;
    }
    return nullptr;
}

} // namespace

// The arguments, entries and geometry are checked before the first image is allocated. The entries
// are pointers into the locked list, so the lock is held until both images are painted.
void DrawTargetImages(kroobject* targetList, int32_t sheet, ImageBufferDescriptor* device,
                      ImageBufferDescriptor* lab) {
    LibraryContext* context = targetList->context;
    if (lab == nullptr) RaiseError(kKroErrorBadArgument, context);
    ScopedObjectLock lock(targetList);
    VarListData* list = TargetListData(targetList);
    const ArrayDescriptor& location = *RequireListEntry(list, kLocationCode, 3, 0, context);
    // Lab and device values are requested with Location's sample count because one sample index
    // addresses all three entries.
    const ArrayDescriptor& colors = *RequireListEntry(list, cs::kLab, 3, location.samples, context);
    uint32_t deviceSpace = 0;
    const ArrayDescriptor* values = FirstDeviceEntry(list, location.samples, &deviceSpace, context);
    if (values != nullptr && device == nullptr) RaiseError(kKroErrorBadArgument, context);
    const ChartGeometry g = GeometryOf(location, context);

    const std::vector<uint8_t> labPatches =
        PatchColors(g, 3, kLabWhite, location, sheet, [&](int32_t s, uint8_t* out) {
            out[0] =
                ClampedByte(Scaled(ListSample(colors, 0, s), colors.minima[0], colors.maxima[0]));
            // a and b are offset bytes: 128 is neutral.
            for (int32_t c = 1; c < 3; ++c)
                out[c] = ClampedByte(std::round(double(ListSample(colors, c, s))) + kLabNeutral);
        });
    SetUpImage(lab, g, 3, cs::kLabPercent, context);
    PaintChart(lab, g, 3, labPatches, kLabWhite);
    if (values == nullptr) return;

    const int32_t channels = values->channels;
    uint8_t paper[kImageMaxChannels];
    std::fill(paper, paper + kImageMaxChannels, IsSubtractiveSpace(deviceSpace) ? 0 : 255);
    const std::vector<uint8_t> devicePatches =
        PatchColors(g, channels, paper, location, sheet, [&](int32_t s, uint8_t* out) {
            for (int32_t c = 0; c < channels; ++c)
                out[c] = ClampedByte(
                    Scaled(ListSample(*values, c, s), values->minima[c], values->maxima[c]) + 0.5);
        });
    // The finished Lab image is freed only when making the device image fails; on success both
    // buffers pass to the caller.
    RunWithCleanup(
        context,
        [&] {
            SetUpImage(device, g, channels, deviceSpace, context);
            PaintChart(device, g, channels, devicePatches, paper);
        },
        [&] { FreeLineBuffers(lab, context); });
}

} // namespace kro

// The rotation and scaling kind (FilterType 12): a rotated rectangle of the source, trimmed to
// the image, resampled to the target resolution. Output rows collect in a ring of partial rows
// while the input arrives from the top, and each row leaves once the last line it needs is in.
#ifndef KRO311_FILTERS_GEOMETRY_ROTATE_FILTER_H
#define KRO311_FILTERS_GEOMETRY_ROTATE_FILTER_H

#include <cstdint>

#include "kro311/filters/filter_kinds.h"
#include "kro311/filters/kind_state.h"

namespace kro {

constexpr int32_t kRotateChannelLimit = 8;
constexpr int32_t kRotatePixelCodeLab = 17;

struct RotateState;

// The position frame, in 1/16384 pixel: output pixel (u, v) samples (x0 + u dxu + v dxv,
// y0 + u dyu + v dyv).
struct RotateFrame {
    int64_t x0, y0, dxu, dyu, dxv, dyv;
};

// One block's view for the row kernels: its lines, the saved line above it, and the ranges
// of positions whose pixels this block completes.
struct RotateBlock {
    const uint8_t* lines; // the block's first line
    int64_t lineStride;
    int32_t first; // source line of `lines`
    int32_t last;
    const uint8_t* saved; // line first - 1 (rotate type 2), background above the image
};

// Samples columns u0..u1 of output row v into `out` (the row's first pixel).
using RotateRowKernel = void (*)(const RotateState& state, const RotateBlock& block, int64_t v,
                                 int64_t u0, int64_t u1, uint8_t* out);

// Blocks: 0 the ring, 1 the saved line (rotate type 2).
struct RotateState {
    KindBlocks blocks;
    int32_t rotateType;
    int32_t ringRows; // N
    int32_t sourceWidth;
    int32_t sourceHeight;
    int32_t blockStart; // source line of the next block's first line
    int32_t nextRow;    // the next output row to complete
    int32_t outputWidth;
    int32_t outputHeight;
    int32_t pixelStride; // of input and output
    int32_t pixelCode;
    int32_t codeBytes;
    int32_t lineExtent; // bytes of one input line's pixels
    int32_t ringLineBytes;
    float rect[4]; // trimmed X, Y, W, H
    RotateFrame frame;
    uint8_t background[16];
    uint8_t* ring;
    uint8_t* saved;
    RotateRowKernel kernel;
};

// Trims the rectangle (X, Y, W, H) at `angle` radians to the image; one entirely outside
// becomes (1, 1, 1, 1).
void ClipRotatedSourceRect(float* x, float* y, float* w, float* h, float angle,
                           const ImageBufferDescriptor& image);

int32_t PrepareRotateFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                            LibraryContext* context);
int32_t ApplyRotateFilter(FilterRecord* record, ImageBufferDescriptor* input,
                          ImageBufferDescriptor* output, LibraryContext* context);
void MapRotateFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                             LibraryContext* context);
int32_t LockRotateFilter(kroobject* filter, LibraryContext* context);
// Release and unlock are those of every kind with its own state block.
inline constexpr auto& ReleaseRotateFilter = ReleaseKindFilter;
inline constexpr auto& UnlockRotateFilter = UnlockKindFilter;

// The pixel code of an image: 17 for LabPercent, else channels (+ 8 above 8 bits).
int32_t RotatePixelCodeOf(const ImageBufferDescriptor& image);
int32_t RotateCodeBytes(int32_t code);
// The row kernel of a rotate type (1 nearest, 2 bilinear) for a pixel code; null for others.
RotateRowKernel ChooseRotateKernel(int32_t rotateType, int32_t code);
// n pixels of the code's size, `stride` apart: filled with the value's first bytes, or copied.
void FillRotatePixels(uint8_t** to, int64_t stride, const uint8_t* value, int64_t count,
                      int32_t code);
void CopyRotatePixels(uint8_t** to, const uint8_t** from, int64_t stride, int64_t count,
                      int32_t code);
// The bilinear blend of four pixels with 4-bit fractions, for a code.
void BlendRotatePixel(const uint8_t* p00, const uint8_t* p01, const uint8_t* p10,
                      const uint8_t* p11, int32_t fx, int32_t fy, int32_t code, uint8_t* out);

} // namespace kro

#endif

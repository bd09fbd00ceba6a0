// FilterType 16: quarter turns and mirrors. Modes are normalised to 0 (mirrors only) and 1
// (a transposition with mirrors). Whatever cannot start before the last input line has arrived
// collects the image in a temporary file, in tiles sized by a memory budget, and emits it band
// by band on later calls; with a budget that holds the whole image, the image stays in memory.
#include <algorithm>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/filters/filter_temp_file.h"
#include "kro311/filters/geometry/geometric_filters.h"
#include "kro311/filters/kind_state.h"

namespace kro {

namespace {

// Rotates and mirrors an image by moving whole pixels. SetUp reduces the parameters to a mode and
// two mirrors and picks one of two paths. Untiled, each block is turned by itself and the output
// region says where it belongs. Tiled, Collect takes in all input lines first, and only later
// calls emit, through EmitMirrored for mode 0 or EmitTransposed for mode 1. The counters in
// OrientState carry the progress between calls, and Plan's tile sizes govern both how the file is
// written and how it is read, so they must not change once collecting has begun.
constexpr int32_t kStoreBlock = 0;    // read-back store: one band (mode 0) or tile column (mode 1)
constexpr int32_t kTileLineBlock = 1; // one tile line read back
constexpr int32_t kStagingBlock = 2;  // one tile row of the input being gathered

struct OrientState {
    KindBlocks blocks;
    int32_t mode; // 0 or 1
    bool mirrorX, mirrorY;
    bool tiled;    // collects in a file (or the store)
    bool inMemory; // the store holds the whole image: no file
    // True when the store block was allocated; without it, lines come back from the file one at a
    // time.
    bool store;
    // Input width and height, the lines per block seen at prepare (at least 1), and the bytes of a
    // pixel.
    int32_t W, H, R, stride;
    // Input lines collected, output lines emitted, and input lines handled by the untiled path.
    int32_t received, emitted, done;
    // Tile plan.
    int32_t tileWidth, tileHeight, across, down;
    // Emission of mode 1: the tile column (in emission order) and how many of its lines left.
    int32_t column, columnLine;
    // The store holds the current tile column, so further calls on that column need no reading.
    bool columnLoaded;
    FilterTempFile file;
};

// Rounds up for a >= 0 and b > 0: 10 over 4 is 13 / 4 = 3.
int32_t CeilDiv32(int64_t a, int64_t b) {
    return int32_t((a + b - 1) / b);
}

// The last column may be narrower: W = 10 with tiles 4 wide gives widths 4, 4 and 2.
int32_t TileWidthOf(const OrientState& s, int32_t j) {
    return std::min(s.tileWidth, s.W - j * s.tileWidth);
}
int32_t TileRowsOf(const OrientState& s, int32_t i) {
    return std::min(s.tileHeight, s.H - i * s.tileHeight);
}
// Every tile row before row i has full height, so whole rows can be skipped by multiplication.
int64_t TileRowOffset(const OrientState& s, int32_t i) {
    return int64_t(i) * s.tileHeight * s.W * s.stride;
}
// Tiles to the left are full width but have only this row's height. With W = H = 10, 4 x 4 tiles
// and 1 byte per pixel, tile (2, 1) starts at 80 + 1 * 2 * 4 = 88.
int64_t TileOffset(const OrientState& s, int32_t i, int32_t j) {
    return TileRowOffset(s, i) + int64_t(j) * TileRowsOf(s, i) * s.tileWidth * s.stride;
}

// The budget counts pixels, not bytes. Mode 0 ignores it and uses bands of R full lines.
void Plan(OrientState& s, int64_t budget) {
    const int64_t T = int64_t(s.R) * s.W;
    if (s.mode == 0) {
        s.tileWidth = s.W;
        s.tileHeight = s.R;
    } else {
        // Makes a full tile column hold about as many pixels as an input block. W = 1000, H = 500,
        // R = 10 gives T = 10000 and tiles 20 wide and 10 high.
        s.tileWidth = std::max(CeilDiv32(T, s.H), 1);
        s.tileHeight = std::max(int32_t(T / s.W), 1);
        if (budget >= int64_t(s.W) * s.H) {
            s.tileWidth = s.W;
            s.tileHeight = s.H;
        } else if (budget > 0) {
            // Counts how many basic tile columns fit in the budget and scales both sides by it. In
            // the example above, 40000 pixels give k = 4 and tiles of 80 by 40.
            const int64_t k = budget / (int64_t(s.H) * s.tileWidth);
            if (k > 1) {
                s.tileWidth = int32_t(std::min<int64_t>(s.tileWidth * k, s.W));
                s.tileHeight = int32_t(std::min<int64_t>(s.tileHeight * k, s.H));
            }
        }
    }
    s.across = CeilDiv32(s.W, s.tileWidth);
    s.down = CeilDiv32(s.H, s.tileHeight);
}

// The store must take a whole band in mode 0, or a tile column over the full input height in mode
// 1.
int64_t StoreBytes(const OrientState& s) {
    return s.mode == 0 ? int64_t(s.stride) * s.R * s.W : int64_t(s.stride) * s.tileWidth * s.H;
}

void SetUp(OrientState& s, const FilterParameters& p, const ImageBufferDescriptor& image,
           LibraryContext* context) {
    int32_t mode = p.orientation[0];
    s.mirrorX = p.orientation[1] != 0;
    s.mirrorY = p.orientation[2] != 0;
    // Mode -1 is the quarter turn opposite to mode 1, and mode 2 a half turn; both equal the base
    // mode with the two mirrors flipped. Mode 2 without mirrors thus becomes mode 0 with both.
    if (mode == -1 || mode == 2) {
        mode = mode == -1 ? 1 : 0;
        s.mirrorX = !s.mirrorX;
        s.mirrorY = !s.mirrorY;
    }
    s.mode = mode;
    s.W = image.fullWidth;
    s.H = image.fullHeight;
    s.R = std::max(image.regionHeight, 1);
    s.stride = image.channel[0].pixelStride;
    const bool tilingOff = p.orientation[3] == 5;
    // Mode 0 without the vertical mirror keeps the line order, so it can stream and needs no
    // collecting.
    s.tiled = !tilingOff && (s.mode == 1 || s.mirrorY);
    if (!s.tiled) return;
    const int64_t T = int64_t(s.R) * s.W;
    int64_t budget = p.orientation[4] > 0 ? int64_t(p.orientation[4]) / s.stride : 0;
    Plan(s, budget);
    // A budget above one block lets the tiles come back through memory; a failed allocation
    // halves it and plans again.
    while (budget > T) {
        const int64_t bytes = StoreBytes(s);
        const bool made = RunInFrame(
            context, [&] { AllocKindBlock(s.blocks, kStoreBlock, size_t(bytes), context); });
        if (made) {
            s.store = true;
            break;
        }
        // The failed allocation is recovered from here, so its error code must not remain in the
        // context.
        SetContextErrorCode(context, 0);
        budget /= 2;
        Plan(s, budget);
    }
    // Returns to the basic tiles, since a plan enlarged for a store has no use without one.
    if (!s.store) Plan(s, 0);
    s.inMemory = s.store && s.mode == 1 && s.across == 1 && s.down == 1;
    // The store already takes the lines directly, so neither file, tile line nor staging block is
    // needed.
    if (s.inMemory) return;
    // In mode 0 a tile is as wide as the image, so this block holds one full line.
    AllocKindBlock(s.blocks, kTileLineBlock, size_t(s.tileWidth) * size_t(s.stride), context);
    if (s.mode == 1)
        AllocKindBlock(s.blocks, kStagingBlock,
                       size_t(s.tileHeight) * size_t(s.W) * size_t(s.stride), context);
    OpenFilterTempFile(&s.file, context);
}

// Line and x count from the start of the descriptor's data, not from the image origin. The
// products are 64 bits wide so large images do not overflow.
uint8_t* PixelAddress(const ImageBufferDescriptor& d, int32_t line, int32_t x) {
    return d.channel[0].data + int64_t(line) * d.channel[0].lineStride +
           int64_t(x) * d.channel[0].pixelStride;
}

// One line, mirrored or not.
void CopyLine(const uint8_t* from, uint8_t* to, int32_t width, int32_t stride, bool mirror) {
    if (!mirror) {
        std::memcpy(to, from, size_t(width) * size_t(stride));
        return;
    }
    // Moves whole pixels, which keeps the order of samples inside each one. The two buffers must
    // not overlap.
    for (int32_t x = 0; x < width; ++x)
        std::memcpy(to + int64_t(width - 1 - x) * stride, from + int64_t(x) * stride,
                    size_t(stride));
}

// Tiling off: each block on its own.
void ApplyUntiled(OrientState& s, const ImageBufferDescriptor& in, ImageBufferDescriptor* out,
                  int32_t n) {
    const int32_t w = std::min(in.regionWidth, s.W), stride = s.stride;
    if (s.mode == 0) {
        for (int32_t k = 0; k < n; ++k) {
            const int32_t target = s.mirrorY ? n - 1 - k : k;
            CopyLine(PixelAddress(in, k, 0),
                     out->channel[0].data + int64_t(target) * out->channel[0].lineStride, w, stride,
                     s.mirrorX);
        }
        out->regionX = 0;
        out->regionWidth = w;
        out->regionHeight = n;
        out->regionY = s.mirrorY ? s.H - s.done - n : s.done;
    } else {
        for (int32_t j = 0; j < n; ++j)
            for (int32_t x = 0; x < w; ++x) {
                // Input line j becomes an output column, and without mirrors the first line ends
                // up rightmost, which is a clockwise quarter turn.
                const int32_t line = s.mirrorY ? w - 1 - x : x;
                const int32_t column = s.mirrorX ? j : n - 1 - j;
                std::memcpy(PixelAddress(*out, line, column), PixelAddress(in, j, x),
                            size_t(stride));
            }
        out->regionY = 0;
        out->regionHeight = w;
        out->regionWidth = n;
        // The block becomes a vertical strip n pixels wide; successive strips move left, or right
        // with the horizontal mirror.
        out->regionX = s.mirrorX ? s.done : s.H - s.done - n;
    }
    s.done += n;
}

void Collect(OrientState& s, const ImageBufferDescriptor& in, int32_t n, LibraryContext* context) {
    const int32_t stride = s.stride;
    // Input lines beyond the image height are dropped.
    for (int32_t k = 0; k < n && s.received < s.H; ++k, ++s.received) {
        const uint8_t* line = PixelAddress(in, k, 0);
        const int32_t y = s.received;
        // Lines are stored in input order, so line y begins at y * W * stride and can be found
        // without tiles.
        if (s.mode == 0) {
            WriteFilterTempFile(&s.file, line, int64_t(s.W) * stride, context);
            continue;
        }
        if (s.inMemory) {
            std::memcpy(static_cast<uint8_t*>(s.blocks.address[kStoreBlock]) +
                            int64_t(y) * s.W * stride,
                        line, size_t(s.W) * size_t(stride));
            continue;
        }
        // Tile row, line within it, and the row's real height, which is smaller for a short last
        // row.
        const int32_t i = y / s.tileHeight, l = y - i * s.tileHeight, rows = TileRowsOf(s, i);
        auto* staging = static_cast<uint8_t*>(s.blocks.address[kStagingBlock]);
        for (int32_t j = 0; j < s.across; ++j) {
            const int32_t tw = TileWidthOf(s, j);
            std::memcpy(staging + (int64_t(j) * rows * s.tileWidth + int64_t(l) * tw) * stride,
                        line + int64_t(j) * s.tileWidth * stride, size_t(tw) * size_t(stride));
        }
        // Staging is written only when its last line is in, and is then reused for the next tile
        // row.
        if (l == rows - 1)
            WriteFilterTempFile(&s.file, staging, int64_t(rows) * s.W * stride, context);
    }
    // Writing ends with the last input line; the file must be reopened before the emitting calls
    // read it.
    if (s.received == s.H && !s.inMemory) ReopenFilterTempFile(&s.file, context);
}

// Mode 0 with the vertical mirror: output line o is input line H - 1 - o; a call stops at the
// end of a band.
int32_t EmitMirrored(OrientState& s, ImageBufferDescriptor* out, int32_t capacity,
                     LibraryContext* context) {
    const int32_t stride = s.stride, W = s.W;
    const int32_t band = (s.H - 1 - s.emitted) / s.R; // the band of the next output line
    const int32_t bandFirst = band * s.R;
    // Stopping at the band's first line also keeps n within R, which is all the store has room
    // for.
    const int32_t n = std::min(capacity, (s.H - s.emitted) - bandFirst);
    auto* store = static_cast<uint8_t*>(s.blocks.address[kStoreBlock]);
    auto* buffer = static_cast<uint8_t*>(s.blocks.address[kTileLineBlock]);
    if (s.store) {
        // The n wanted lines are adjacent in the file, so one read fetches them; the loop below
        // then walks them backwards.
        const int32_t firstLine = s.H - s.emitted - n;
        ReadFilterTempFile(&s.file, int64_t(firstLine) * W * stride, store, int64_t(n) * W * stride,
                           context);
    }
    for (int32_t k = 0; k < n; ++k) {
        const int32_t line = s.H - 1 - (s.emitted + k);
        const uint8_t* from;
        if (s.store) {
            from = store + int64_t(line - (s.H - s.emitted - n)) * W * stride;
        } else {
            ReadFilterTempFile(&s.file, int64_t(line) * W * stride, buffer, int64_t(W) * stride,
                               context);
            from = buffer;
        }
        CopyLine(from, out->channel[0].data + int64_t(k) * out->channel[0].lineStride, W, stride,
                 s.mirrorX);
    }
    out->regionX = 0;
    out->regionWidth = W;
    out->regionY = s.emitted;
    out->regionHeight = n;
    s.emitted += n;
    return n;
}

// The input tile column of emission step `c`: from the right when the vertical mirror is set.
int32_t ColumnOf(const OrientState& s, int32_t c) {
    return s.mirrorY ? s.across - 1 - c : c;
}

// Stacks the column's tiles without gaps, so the store becomes one array tw pixels wide and H
// lines high, with line y at y * tw.
void LoadColumn(OrientState& s, int32_t j, LibraryContext* context) {
    auto* store = static_cast<uint8_t*>(s.blocks.address[kStoreBlock]);
    const int32_t tw = TileWidthOf(s, j);
    for (int32_t i = 0; i < s.down; ++i)
        ReadFilterTempFile(&s.file, TileOffset(s, i, j),
                           store + int64_t(i) * s.tileHeight * tw * s.stride,
                           int64_t(TileRowsOf(s, i)) * tw * s.stride, context);
}

// Output line k of the column's run holds input column x = x0 + (mirrored ? tw - 1 - k : k);
// its pixel for input line y is at H - 1 - y, or y with the horizontal mirror.
template <int32_t Bytes>
void TransposeRun(const OrientState& s, const uint8_t* column, int32_t tw, int32_t k0, int32_t n,
                  const ImageBufferDescriptor& out) {
    const int32_t H = s.H;
    const int64_t ls = out.channel[0].lineStride;
    // Works on 32 input lines at a time, so the source lines stay in the cache while all n output
    // lines pick their pixels from them.
    constexpr int32_t kBlock = 32;
    for (int32_t y0 = 0; y0 < H; y0 += kBlock) {
        const int32_t y1 = std::min(H, y0 + kBlock);
        for (int32_t k = 0; k < n; ++k) {
            const int32_t xr = s.mirrorY ? tw - 1 - (k0 + k) : k0 + k;
            uint8_t* line = out.channel[0].data + k * ls;
            for (int32_t y = y0; y < y1; ++y) {
                const int32_t c = s.mirrorX ? y : H - 1 - y;
                std::memcpy(line + int64_t(c) * Bytes, column + (int64_t(y) * tw + xr) * Bytes,
                            Bytes);
            }
        }
    }
}

// A stride known at compile time makes each pixel copy a fixed-size one. Other strides, such as 5,
// use the loop below with the same mapping.
void TransposeAny(const OrientState& s, const uint8_t* column, int32_t tw, int32_t k0, int32_t n,
                  const ImageBufferDescriptor& out) {
    switch (s.stride) {
    case 1:
        return TransposeRun<1>(s, column, tw, k0, n, out);
    case 2:
        return TransposeRun<2>(s, column, tw, k0, n, out);
    case 3:
        return TransposeRun<3>(s, column, tw, k0, n, out);
    case 4:
        return TransposeRun<4>(s, column, tw, k0, n, out);
    case 6:
        return TransposeRun<6>(s, column, tw, k0, n, out);
    case 8:
        return TransposeRun<8>(s, column, tw, k0, n, out);
    default:
        break;
    }
    const int64_t ls = out.channel[0].lineStride;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t xr = s.mirrorY ? tw - 1 - (k0 + k) : k0 + k;
        for (int32_t y = 0; y < s.H; ++y) {
            const int32_t c = s.mirrorX ? y : s.H - 1 - y;
            std::memcpy(out.channel[0].data + k * ls + int64_t(c) * s.stride,
                        column + (int64_t(y) * tw + xr) * s.stride, size_t(s.stride));
        }
    }
}

int32_t EmitTransposed(OrientState& s, ImageBufferDescriptor* out, int32_t capacity,
                       LibraryContext* context) {
    const int32_t j = s.inMemory ? 0 : ColumnOf(s, s.column);
    const int32_t tw = TileWidthOf(s, j);
    // A call never crosses into the next tile column, so it may return fewer lines than the
    // capacity.
    const int32_t n = std::min(capacity, tw - s.columnLine);
    if (s.store) {
        // An in-memory image is already laid out as a single column of width W, so nothing is
        // loaded.
        if (!s.columnLoaded && !s.inMemory) LoadColumn(s, j, context);
        s.columnLoaded = true;
        TransposeAny(s, static_cast<const uint8_t*>(s.blocks.address[kStoreBlock]), tw,
                     s.columnLine, n, *out);
    } else {
        // Through one tile line at a time.
        auto* buffer = static_cast<uint8_t*>(s.blocks.address[kTileLineBlock]);
        const int64_t ls = out->channel[0].lineStride;
        // Each tile line supplies one pixel to each of the n output lines, so every call reads the
        // column's full height again; a larger capacity means fewer passes.
        for (int32_t i = 0; i < s.down; ++i)
            for (int32_t l = 0; l < TileRowsOf(s, i); ++l) {
                ReadFilterTempFile(&s.file, TileOffset(s, i, j) + int64_t(l) * tw * s.stride,
                                   buffer, int64_t(tw) * s.stride, context);
                const int32_t y = i * s.tileHeight + l;
                const int32_t c = s.mirrorX ? y : s.H - 1 - y;
                for (int32_t k = 0; k < n; ++k) {
                    const int32_t xr = s.mirrorY ? tw - 1 - (s.columnLine + k) : s.columnLine + k;
                    std::memcpy(out->channel[0].data + k * ls + int64_t(c) * s.stride,
                                buffer + int64_t(xr) * s.stride, size_t(s.stride));
                }
            }
    }
    s.columnLine += n;
    // After the last column the step equals the column count, but by then W lines are out and the
    // apply no longer calls here.
    if (s.columnLine == tw) {
        ++s.column;
        s.columnLine = 0;
        s.columnLoaded = false;
    }
    out->regionX = 0;
    out->regionWidth = s.H;
    out->regionY = s.emitted;
    out->regionHeight = n;
    s.emitted += n;
    return n;
}

} // namespace

int32_t PrepareOrientationFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                 LibraryContext* context) {
    const int32_t mode = record->parameters.orientation[0];
    // Refusing a pixel stride below 1 also protects the division by the stride in SetUp.
    if (mode < -1 || mode > 2 || image->fullWidth < 1 || image->fullHeight < 1 ||
        image->channel[0].pixelStride < 1)
        return -1;
    // One interleaved buffer of whole lines.
    if ((image->planar != 0 && image->channelCount > 1) || image->regionWidth != image->fullWidth)
        return -1;
    return PrepareKindState<OrientState>(record, context, [&](OrientState& state) {
        // If the set-up fails after the file was opened, the second function deletes it.
        RunWithCleanup(
            context, [&] { SetUp(state, record->parameters, *image, context); },
            [&] { DeleteFilterTempFile(&state.file, context); });
    });
}

int32_t ApplyOrientationFilter(FilterRecord* record, ImageBufferDescriptor* input,
                               ImageBufferDescriptor* output, LibraryContext* context) {
    auto& s = *KindStateOf<OrientState>(record);
    const int32_t n = input->channel[0].data == nullptr ? 0 : std::max(input->regionHeight, 0);
    // On entry the output's region height is the room available, so it must be read before it is
    // set to 0 below.
    const int32_t capacity =
        output->channel[0].data == nullptr ? 0 : std::max(output->regionHeight, 0);
    output->regionHeight = 0;
    if (!s.tiled) {
        output->regionY = 0;
        // Lines past the image height are cut off here, which keeps the computed output positions
        // from going negative.
        if (n > 0) ApplyUntiled(s, *input, output, std::min(n, s.H - s.done));
        return 0;
    }
    // The call that brings the last input line still returns no output; emission starts with the
    // next call.
    if (s.received < s.H) {
        Collect(s, *input, n, context);
        output->regionX = output->regionY = output->regionWidth = 0;
        return 0;
    }
    // A transposed image has as many lines as the input has columns.
    const int32_t total = s.mode == 0 ? s.H : s.W;
    // Leaves the region height at 0, which also happens when the caller offers no room.
    if (s.emitted >= total || capacity == 0) {
        output->regionY = s.emitted;
        return 0;
    }
    if (s.mode == 0)
        EmitMirrored(s, output, capacity, context);
    else
        EmitTransposed(s, output, capacity, context);
    return 0;
}

void MapOrientationFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                                  LibraryContext*) {
    pair->horizontalMargin = 0;
    pair->verticalMargin = 0;
    if (direction != kMapForward) return;
    const ImageBufferDescriptor& in = *pair->input;
    ImageBufferDescriptor* out = pair->output;
    *out = in;
    const int32_t mode = record->parameters.orientation[0];
    // The parameters are read before normalising, so both quarter turns are tested; mirrors and
    // half turns keep the input's geometry.
    if (mode != 1 && mode != -1) return;
    out->fullWidth = in.fullHeight;
    out->fullHeight = in.fullWidth;
    out->regionWidth = in.fullHeight;
    out->channel[0].lineStride = in.channel[0].pixelStride * out->regionWidth;
    // Room for as many pixels as an input block, rounded up to full lines: 1000 x 10 pixels with H
    // = 500 give 20 lines. For full-width blocks this matches the basic tile width in Plan. The
    // test for height avoids dividing by zero.
    out->regionHeight =
        in.fullHeight < 1
            ? 0
            : CeilDiv32(int64_t(in.regionWidth) * std::max(in.regionHeight, 0), in.fullHeight);
}

int32_t ReleaseOrientationFilter(FilterRecord* record, LibraryContext* context) {
    // Also runs when no file was opened, as for untiled or in-memory images, so the delete must
    // accept that.
    if (auto* state = KindStateOf<OrientState>(record); state != nullptr)
        DeleteFilterTempFile(&state->file, context);
    return ReleaseKindFilter(record, context);
}

} // namespace kro

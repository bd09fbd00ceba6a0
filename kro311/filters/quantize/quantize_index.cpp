// FilterType 8, types 8 to 10: RGB to colour-cube indices (with error diffusion against the
// cube's palette), indices back to RGB, and the adaptive threshold in a moving window.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/filters/quantize/quantize_filter.h"

namespace kro::quantize {

namespace {

// Packs three samples per pixel into a 16-bit colour-cube index, expands such indices to three
// 8-bit samples, and thresholds lines to packed bits against a local histogram. The Prepare
// functions set up blocks held in State, and the matching Apply functions read them. Rows are
// sized by State's width, so it must be set before preparation. Error diffusion and the threshold
// also keep rows in kRowsBlock from call to call, so an image may arrive in bands, from top to
// bottom.
uint32_t SampleOf(const uint8_t* p, bool deep) {
    if (!deep) return *p;
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The three tables lie end to end, so tableEntries must be set before the first call.
uint16_t* CubeTable(State& state, int32_t c) {
    return static_cast<uint16_t*>(state.blocks.address[kTableBlock]) +
           int64_t(c) * state.tableEntries;
}

// Channel 0 takes the top bits of the index: with 5, 6 and 5 cube bits the shifts are 11, 5 and 0.
int32_t Shift(const State& state, int32_t c) {
    if (c == 0) return state.cubeBits[1] + state.cubeBits[2];
    return c == 1 ? state.cubeBits[2] : 0;
}

// Maps a cube level back to 0..255, truncating: with three bits, level 3 gives 255 * 3 / 7 = 109.
int32_t Level(const State& state, int32_t c, uint32_t q) {
    const int32_t top = (1 << state.cubeBits[c]) - 1;
    return int32_t(255 * q / uint32_t(top));
}

// Each row has a spare pixel at either end. Pixel x keeps its errors at x + 1, so shares sent left
// of the first pixel or right of the last stay inside the row without a test.
int8_t* ErrorRow(State& state, int32_t i) {
    return static_cast<int8_t*>(state.blocks.address[kRowsBlock]) +
           int64_t(i) * (state.width + 2) * 3;
}

// Gives a quarter of each pixel's error to the right neighbour and to the three pixels below. Row
// 0 holds the errors due on the current line and row 1 collects those for the following one; both
// outlive the call, so the next band continues where this one stopped.
void ApplyCubeDiffusion(State& state, const ImageBufferDescriptor& in,
                        const ImageBufferDescriptor& out, int32_t rows) {
    const bool deep = in.channel[0].bits > 8;
    // Deep samples are cut to 8 bits because the diffusion tables have 256 entries: a 12-bit 4095
    // becomes 255.
    const int32_t down = deep ? in.channel[0].bits - 8 : 0;
    const int32_t width = std::min(in.regionWidth, state.width);
    const size_t rowBytes = size_t(state.width + 2) * 3;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* s[3] = {ChannelLine(in, 0, y), ChannelLine(in, 1, y), ChannelLine(in, 2, y)};
        const int32_t stride[3] = {ChannelStride(in, 0), ChannelStride(in, 1),
                                   ChannelStride(in, 2)};
        uint8_t* o = out.channel[0].data + int64_t(y) * out.channel[0].lineStride;
        int8_t* current = ErrorRow(state, 0);
        int8_t* next = ErrorRow(state, 1);
        // Saturates, since a plain cast would wrap a large error to the opposite sign. A cell
        // gathers four shares; with a one-bit channel the largest is 127 / 4 = 31, so the sum
        // reaches 124 at most.
        auto add = [](int8_t* cell, int32_t e) {
            *cell = int8_t(std::clamp(int32_t(*cell) + e, -128, 127));
        };
        for (int32_t x = 0; x < width; ++x) {
            uint32_t index = 0;
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t sample =
                    int32_t(SampleOf(s[c] + int64_t(x) * stride[c], deep) >> down);
                const int32_t v = std::clamp(sample + current[(x + 1) * 3 + c], 0, 255);
                const uint32_t part = CubeTable(state, c)[v];
                index |= part;
                // The part is already shifted into place, so it is shifted back to find its level.
                // With three bits, v = 100 gives level 3, or 109, and a share of -9 / 4 = -2; the
                // division drops the remainder.
                const int32_t e = (v - Level(state, c, part >> Shift(state, c))) / 4;
                add(&current[(x + 2) * 3 + c], e);
                add(&next[x * 3 + c], e);
                add(&next[(x + 1) * 3 + c], e);
                add(&next[(x + 2) * 3 + c], e);
            }
            const auto value = uint16_t(index);
            std::memcpy(o + 2 * x, &value, 2);
        }
        // The next row becomes current; the old one, cleared, the next.
        std::memcpy(current, next, rowBytes);
        std::memset(next, 0, rowBytes);
    }
}

} // namespace

// Stores each level already shifted to its place in the index, so that applying the tables takes
// only three lookups and two ORs.
int32_t PrepareCubeIndex(FilterRecord* record, State& state, const ImageBufferDescriptor& image,
                         LibraryContext* context) {
    const FilterParameters& p = record->parameters;
    for (int32_t c = 0; c < 3; ++c)
        state.cubeBits[c] = p.quantWords[c];
    const int32_t bits = image.channel[0].bits;
    const bool diffuse = p.quantSubtype == 5;
    // Under diffusion the lookup value is an 8-bit sample plus error, clamped to 0..255, whatever
    // the input depth. Otherwise every sample value has its own entry.
    state.tableEntries = diffuse ? 256 : 1 << bits;
    const int32_t n = state.tableEntries;
    AllocKindBlock(state.blocks, kTableBlock, 3 * sizeof(uint16_t) * size_t(n), context);
    for (int32_t c = 0; c < 3; ++c) {
        const double top = double((1 << state.cubeBits[c]) - 1);
        uint16_t* table = CubeTable(state, c);
        // Rounds almost to nearest: the fraction must reach 0.501 to go up. With 8-bit input and
        // three bits, 18 gives 0.494 and level 0, while 19 gives 0.522 and level 1.
        for (int32_t i = 0; i < n; ++i)
            table[i] = uint16_t(uint32_t(std::trunc(i * top / (n - 1) + 0.499)) << Shift(state, c));
    }
    // The error rows start at zero, so the first line receives no error from above.
    if (diffuse) {
        const size_t bytes = 2 * size_t(state.width + 2) * 3;
        std::memset(AllocKindBlock(state.blocks, kRowsBlock, bytes, context), 0, bytes);
    }
    return 0;
}

void ApplyCubeIndex(FilterRecord* record, State& state, const ImageBufferDescriptor& in,
                    const ImageBufferDescriptor& out, LibraryContext*) {
    const int32_t rows = std::max(in.regionHeight, 0);
    if (record->parameters.quantSubtype == 5) {
        ApplyCubeDiffusion(state, in, out, rows);
        return;
    }
    const bool deep = in.channel[0].bits > 8;
    // The entry count is a power of two here, so the mask keeps a 16-bit sample with stray high
    // bits inside the table.
    const uint32_t mask = uint32_t(state.tableEntries - 1);
    const uint16_t* t[3] = {CubeTable(state, 0), CubeTable(state, 1), CubeTable(state, 2)};
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* s[3] = {ChannelLine(in, 0, y), ChannelLine(in, 1, y), ChannelLine(in, 2, y)};
        const int32_t stride[3] = {ChannelStride(in, 0), ChannelStride(in, 1),
                                   ChannelStride(in, 2)};
        uint8_t* o = out.channel[0].data + int64_t(y) * out.channel[0].lineStride;
        for (int32_t x = 0; x < in.regionWidth; ++x) {
            uint32_t index = 0;
            for (int32_t c = 0; c < 3; ++c)
                index |= t[c][SampleOf(s[c] + int64_t(x) * stride[c], deep) & mask];
            const auto value = uint16_t(index);
            std::memcpy(o + 2 * x, &value, 2);
        }
    }
}

// Lists the cube's colours in index order, so that an index made with the same cube bits finds its
// own colour. Bits of 3, 3 and 2 give 8 * 8 * 4 = 256 entries.
int32_t PreparePalette(FilterRecord* record, State& state, const ImageBufferDescriptor&,
                       LibraryContext* context) {
    const FilterParameters& p = record->parameters;
    for (int32_t c = 0; c < 3; ++c)
        state.cubeBits[c] = p.quantWords[c];
    const int32_t nr = 1 << state.cubeBits[0], ng = 1 << state.cubeBits[1],
                  nb = 1 << state.cubeBits[2];
    state.tableEntries = nr * ng * nb;
    auto* palette = static_cast<uint8_t*>(
        AllocKindBlock(state.blocks, kTableBlock, 3 * size_t(state.tableEntries), context));
    // A channel with a single level would divide by zero, so it yields 0. Four levels give 0, 85,
    // 170 and 255.
    auto level = [](int32_t i, int32_t n) { return uint8_t(n == 1 ? 0 : 255 * i / (n - 1)); };
    for (int32_t i = 0; i < nr; ++i)
        for (int32_t j = 0; j < ng; ++j)
            for (int32_t k = 0; k < nb; ++k) {
                // The same position as the shifts in the index give: for 3, 3 and 2 bits, levels
                // 1, 2 and 3 land at (1 * 8 + 2) * 4 + 3 = 43, which is 32 | 8 | 3.
                uint8_t* entry = palette + 3 * ((int64_t(i) * ng + j) * nb + k);
                entry[0] = level(i, nr);
                entry[1] = level(j, ng);
                entry[2] = level(k, nb);
            }
    return 0;
}

void ApplyPalette(State& state, const ImageBufferDescriptor& in, const ImageBufferDescriptor& out) {
    const auto* palette = static_cast<const uint8_t*>(state.blocks.address[kTableBlock]);
    const int32_t rows = std::max(in.regionHeight, 0);
    // An index beyond the palette takes the last entry instead of reading past the block.
    const uint32_t last = uint32_t(state.tableEntries - 1);
    const int32_t is = ChannelStride(in, 0);
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* s = ChannelLine(in, 0, y);
        uint8_t* o[3] = {ChannelLine(out, 0, y), ChannelLine(out, 1, y), ChannelLine(out, 2, y)};
        const int32_t os[3] = {ChannelStride(out, 0), ChannelStride(out, 1), ChannelStride(out, 2)};
        for (int32_t x = 0; x < in.regionWidth; ++x) {
            const uint8_t* entry =
                palette + 3 * std::min(SampleOf(s + int64_t(x) * is, true), last);
            for (int32_t c = 0; c < 3; ++c)
                o[c][int64_t(x) * os[c]] = entry[c];
        }
    }
}

// ---- type 10 ----

namespace {

// Clamping before the modulo repeats the first and last image rows beyond the edges: at height
// 100, row 101 becomes 99, in slot 3.
uint8_t* BinRow(State& state, int32_t row) {
    row = std::clamp(row, 0, state.height - 1);
    return static_cast<uint8_t*>(state.blocks.address[kRowsBlock]) +
           int64_t(row % kSavedRows) * state.width;
}

// A row needs the two rows below it, so row 0 waits for three input rows. Once the whole image is
// in, the repeated last row stands in for those missing.
bool Ready(const State& state, int32_t y) {
    return y < state.height && (y + 2 < state.rowsSeen || state.rowsSeen == state.height);
}

// Finds the bin at which half of the window's samples are reached, held between lo and hi, and
// compares the centre sample with it.
void ThresholdRow(const FilterParameters& p, State& state, int32_t y, uint8_t* out) {
    const int32_t width = state.width, window = p.quantWindow, h = window / 2;
    // Bits are only ever ORed in, so the line is cleared first. The h pixels at each end, and a
    // line narrower than the window, stay 0.
    std::memset(out, 0, size_t((width + 7) / 8));
    if (width < window) return;
    const int32_t range = std::clamp(p.quantValue, 0, 100);
    // The range sets how far the threshold may leave the middle bin: 0 fixes it at 16, 50 allows 8
    // to 24, and 100 allows 0 to 32.
    const int32_t k = (32 * range / 100) >> 1;
    const int32_t lo = 16 - k, hi = 16 + k;
    const int32_t target = 5 * window / 2;
    const bool deep = state.bits > 8;
    const uint8_t* rows[5];
    for (int32_t i = 0; i < 5; ++i)
        rows[i] = BinRow(state, y - 2 + i);
    int32_t bins[32] = {};
    auto column = [&](int32_t x, int32_t d) {
        for (const uint8_t* r : rows)
            bins[r[x]] += d;
    };
    for (int32_t x = 0; x < window; ++x)
        column(x, 1);
    for (int32_t x = h; x < width - h; ++x) {
        if (x > h) {
            column(x - h - 1, -1);
            column(x + h, 1);
        }
        int32_t count = 0;
        for (int32_t b = 0; b < lo; ++b)
            count += bins[b];
        int32_t t = lo;
        // The break comes before the increment, so t names the bin that reached the target; if
        // none does, t ends at hi.
        while (count < target && t < hi) {
            count += bins[t];
            if (count >= target) break;
            ++t;
        }
        const int32_t centre = rows[2][x];
        // A centre in the threshold bin itself sets its bit up to 8 bits per sample, but not for
        // deeper input. Pixel 0 is the highest bit of its byte.
        if (deep ? centre > t : centre >= t) out[x >> 3] = uint8_t(out[x >> 3] | (0x80 >> (x & 7)));
    }
}

} // namespace

int32_t PrepareAdaptiveThreshold(FilterRecord*, State& state, const ImageBufferDescriptor& image,
                                 LibraryContext* context) {
    if (state.height < 1) return -1;
    AllocKindBlock(state.blocks, kRowsBlock, size_t(kSavedRows) * size_t(state.width), context);
    (void)image;
    return 0;
}

int32_t ApplyAdaptiveThreshold(FilterRecord* record, State& state, const ImageBufferDescriptor& in,
                               const ImageBufferDescriptor& out) {
    const FilterParameters& p = record->parameters;
    const int32_t capacity = out.channel[0].data == nullptr ? 0 : std::max(out.regionHeight, 0);
    const int32_t rows = in.channel[0].data == nullptr ? 0 : std::max(in.regionHeight, 0);
    int32_t written = 0;
    // Stops when the output is full; rowsOut lives in State, so a row left waiting goes out in a
    // later call.
    auto emit = [&] {
        while (written < capacity && Ready(state, state.rowsOut)) {
            ThresholdRow(p, state, state.rowsOut,
                         out.channel[0].data + int64_t(written) * out.channel[0].lineStride);
            ++state.rowsOut;
            ++written;
        }
    };
    const bool deep = state.bits > 8;
    // Leaves the top five bits, one of 32 bins: an 8-bit 200 falls in bin 25.
    const int32_t shift = state.bits - 5;
    const uint32_t complement = in.subtractive == 1 ? (1u << state.bits) - 1u : 0u;
    const int32_t stride = ChannelStride(in, 0);
    const int32_t width = std::min(in.regionWidth, state.width);
    for (int32_t y = 0; y < rows && state.rowsSeen < state.height; ++y) {
        // The ring keeps the two rows above the next output row.
        if (state.rowsSeen - (state.rowsOut - 2) >= kSavedRows) emit();
        // While row 10 waits, row 8 is still needed, and input row 16 would take its slot.
        if (state.rowsSeen - (state.rowsOut - 2) >= kSavedRows) return -1;
        const uint8_t* s = ChannelLine(in, 0, y);
        uint8_t* bins = BinRow(state, state.rowsSeen);
        std::memset(bins, 0, size_t(state.width));
        for (int32_t x = 0; x < width; ++x)
            bins[x] = uint8_t(((SampleOf(s + int64_t(x) * stride, deep) ^ complement) &
                               ((1u << state.bits) - 1u)) >>
                              shift);
        ++state.rowsSeen;
        emit();
    }
    // Lets a call without input drain rows that earlier calls had no room for.
    emit();
    return written;
}

} // namespace kro::quantize

// Deblocking (FilterType 18) on 8-bit samples, one or three channels. Each line is smoothed
// along the row as it enters the newest of the engine's eight row buffers (one run of values
// per channel); when line 8k+3 has entered, the edge between lines 8k-1 and 8k is smoothed
// down the buffered lines; the oldest buffer then goes out.
#include "kro311/filters/restoration/deblocking.h"

#include <algorithm>

#include "kro311/filters/engine/filter_engine.h"
#include "kro311/filters/engine/window_kind_hooks.h"

namespace kro {

namespace {

inline int32_t Clamp8(int32_t v) {
    return std::clamp(v, 0, 255);
}

// One edge: p2, p1, p0 before it, q0, q1, q2 after it; divisions truncate toward zero.
inline void SmoothEdge(int32_t p2, int32_t& p1, int32_t& p0, int32_t& q0, int32_t& q1, int32_t q2) {
    const int32_t d = (p0 - q0) / 2 + ((q2 - q0) / 2) / 2;
    q0 = Clamp8(q0 + d);
    q1 = Clamp8(q1 + d / 2);
    const int32_t e = ((p2 - p0) / 2) / 2 + (q0 - p0) / 2;
    const int32_t oldP0 = p0;
    p0 = Clamp8(oldP0 + e);
    p1 = Clamp8(p1 + e / 2);
}

void AddDeblockingRow(FilterRecord& record, uint8_t* const* slots, uint8_t*) {
    const FilterLineWindow& w = record.window;
    const uint8_t* line = slots[7];
    if (line == nullptr) return;
    int32_t* row = w.rows[7];
    for (int32_t c = 0; c < w.channels; ++c) {
        int32_t* run = row + int64_t(c) * w.regionWidth;
        for (int32_t x = 0; x < w.regionWidth; ++x)
            run[x] = line[int64_t(x) * w.pixelStride + c];
        SmoothBlockEdgesInRow(run, w.regionWidth);
    }
}

void EmitDeblockingRow(FilterRecord& record, uint8_t* const*, uint8_t* out) {
    const FilterLineWindow& w = record.window;
    const int32_t p = w.progress;
    if (p % 8 == 3 && p >= 4) SmoothBlockEdgesAcrossRows(w.rows, w.samples);
    const int32_t* row = w.rows[0];
    for (int32_t c = 0; c < w.channels; ++c) {
        const int32_t* run = row + int64_t(c) * w.regionWidth;
        for (int32_t x = 0; x < w.regionWidth; ++x)
            out[int64_t(x) * w.outPixelStride + c] = uint8_t(run[x]);
    }
}

} // namespace

void SmoothBlockEdgesInRow(int32_t* s, int32_t n) {
    if (n < 11) return;
    for (int32_t b = 8; b + 2 < n; b += 8)
        SmoothEdge(s[b - 3], s[b - 2], s[b - 1], s[b], s[b + 1], s[b + 2]);
}

void SmoothBlockEdgesAcrossRows(int32_t* const* rows, int32_t n) {
    for (int32_t x = 0; x < n; ++x)
        SmoothEdge(rows[1][x], rows[2][x], rows[3][x], rows[4][x], rows[5][x], rows[6][x]);
}

// The corrections are on 8-bit values, the kind's one depth (PrepareFilter checks it); the engine
// serves one and three channels.
int32_t PrepareDeblockingFilter(FilterRecord* record, const ImageBufferDescriptor*,
                                LibraryContext*) {
    FilterLineWindow& w = record->window;
    w.slotRowStep = AddDeblockingRow;
    w.outputStep = EmitDeblockingRow;
    return 0;
}

} // namespace kro

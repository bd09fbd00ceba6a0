// The tracing raster: its descriptor, straight and shaded segments, one step of the outline
// follower, the span-end tests and the erasing of a traced region.
#include "kro311/gamut/boundary/mask_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/gamut/boundary/contour_walk.h"
#include "kro311/gamut/boundary/gamut_boundary.h"

namespace kro {

namespace {

// Draws segments into a byte raster, follows what was drawn one pixel at a time and wipes a
// finished figure. InitMaskImage comes first and the caller then attaches a buffer; until then
// reads give 0 and writes are dropped. Both drawing functions take their pixels from WalkSegment,
// so mask and shaded rasters cover the same ones. EraseTracedRegion works from the traced contour,
// not from the raster: it collects the span ends of each row in a temporary boundary, pairs them
// through PopLeftmostPoint and blanks the pixels between.
constexpr float kMaskResolution = 75.0f;
// Read together with kColumnStep. Successive indexes are successive pixels on the ring around the
// centre, and d + 4 is opposite d; the tracer's cyclic search depends on that order.
constexpr int32_t kRowStep[kMaskDirections] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int32_t kColumnStep[kMaskDirections] = {0, 1, 1, 1, 0, -1, -1, -1};

bool InsideMask(const ImageBufferDescriptor& mask, int32_t row, int32_t column) {
    return row >= 0 && column >= 0 && row < mask.regionHeight && column < mask.regionWidth &&
           mask.channel[0].data != nullptr;
}

// Calls put(row, column, k) for each pixel of the segment, k the signed step from the first end
// (row0 or column0) along the stepping axis.
template <class Put>
void WalkSegment(int32_t row0, int32_t column0, int32_t row1, int32_t column1, Put&& put) {
    // With equal ends, to - from would be 0 and the slope a division by zero; the false tells the
    // callback that there is no stepping axis.
    if (row0 == row1 && column0 == column1) {
        put(row0, column0, 0, false);
        return;
    }
    const bool alongRows = std::abs(column1 - column0) <= std::abs(row1 - row0);
    // The walk starts at the smaller end of the stepping axis.
    const int32_t a0 = alongRows ? row0 : column0, a1 = alongRows ? row1 : column1;
    const int32_t b0 = alongRows ? column0 : row0, b1 = alongRows ? column1 : row1;
    // Using one direction however the segment was given makes A to B and B to A hit the same
    // pixels, rounding ties included.
    const bool forward = a0 <= a1;
    const int32_t from = forward ? a0 : a1, to = forward ? a1 : a0;
    const int32_t across = forward ? b0 : b1;
    const float slope = float(forward ? b1 - b0 : b0 - b1) / float(to - from);
    for (int32_t a = from; a <= to; ++a) {
        // From (0, 0) to row 4, column 2 the slope is 0.5 and the columns are 0, 1, 1, 2, 2; floor
        // sends halves up for negative values too.
        const auto b = int32_t(std::floor(float(a - from) * slope + float(across) + 0.5f));
        const int32_t k = a - a0;
        if (alongRows)
            put(a, b, k, true);
        else
            put(b, a, k, true);
    }
}

} // namespace

void InitMaskImage(ImageBufferDescriptor* mask, int32_t height, int32_t width) {
    std::memset(static_cast<void*>(mask), 0, sizeof *mask);
    mask->fullWidth = width;
    mask->fullHeight = height;
    mask->regionWidth = width;
    mask->regionHeight = height;
    mask->planar = 0;
    mask->channelCount = 1;
    mask->channel[0].bits = 8;
    mask->channel[0].pixelStride = 1;
    mask->channel[0].lineStride = width;
    mask->xResolution = kMaskResolution;
    mask->yResolution = kMaskResolution;
    mask->subtractive = 0;
    mask->colorSpace = color_space::kGray;
}

uint8_t MaskPixel(const ImageBufferDescriptor& mask, int32_t row, int32_t column) {
    if (!InsideMask(mask, row, column)) return 0;
    return mask.channel[0].data[int64_t{row} * mask.channel[0].lineStride + column];
}

void SetMaskPixel(ImageBufferDescriptor* mask, int32_t row, int32_t column, uint8_t value) {
    if (InsideMask(*mask, row, column))
        mask->channel[0].data[int64_t{row} * mask->channel[0].lineStride + column] = value;
}

void DrawMaskSegment(ImageBufferDescriptor* mask, int32_t row0, int32_t column0, int32_t row1,
                     int32_t column1, uint8_t value) {
    WalkSegment(row0, column0, row1, column1, [&](int32_t row, int32_t column, int32_t, bool) {
        SetMaskPixel(mask, row, column, value);
    });
}

void DrawMaskSegmentShaded(ImageBufferDescriptor* mask, int32_t row0, int32_t column0, int32_t row1,
                           int32_t column1, int32_t value0, int32_t value1) {
    // Must choose the axis as WalkSegment does, ties included, since k counts along it.
    const bool alongRows = std::abs(column1 - column0) <= std::abs(row1 - row0);
    // Signed like k, so the shading also fits a reversed walk: rows 10 to 7 with values 30 to 60
    // give step -10, and row 7 has k = -3 and value 60.
    const int32_t length = alongRows ? row1 - row0 : column1 - column0;
    const float step = length != 0 ? float(value1 - value0) / float(length) : 0.0f;
    WalkSegment(row0, column0, row1, column1,
                [&](int32_t row, int32_t column, int32_t k, bool segment) {
                    const int32_t value =
                        segment ? int32_t(std::floor(float(k) * step + float(value0) + 0.5f))
                                : int32_t(std::floor(float(value0 + value1) / 2.0f));
                    SetMaskPixel(mask, row, column, uint8_t(value));
                });
}

// The caller steers the walk through startDirection, which must not be negative: starting two
// directions behind the last step, (2 + 6) % 8 = 0 after a step in direction 2, keeps it on the
// outer side of the figure.
void TraceMaskBoundaryStep(const ImageBufferDescriptor& mask, int32_t row, int32_t column,
                           int32_t startDirection, int32_t* outRow, int32_t* outColumn,
                           int32_t* outDirection) {
    for (int32_t i = 0; i < kMaskDirections; ++i) {
        const int32_t d = (startDirection + i) % kMaskDirections;
        const int32_t r = row + kRowStep[d], c = column + kColumnStep[d];
        if (MaskPixel(mask, r, c) > kMaskDrawn - 1) {
            *outRow = r;
            *outColumn = c;
            *outDirection = d;
            return;
        }
    }
    *outRow = row;
    *outColumn = column;
    *outDirection = startDirection;
}

// Assumes the tracer's sense of travel: y grows along a left side and falls along a right one. In
// the outline (0, 0), (0, 1), (1, 1), (1, 0) the first two points are left ends, the other two
// right ends.
bool IsLeftSpanEnd(const int32_t* r, const int32_t* p, const int32_t* n) {
    if (r[1] < p[1]) {
        if (n[1] > p[1]) return true;
        if (n[1] == r[1] && n[0] >= r[0]) return true;
        return n[0] > p[0];
    }
    // Reached with y falling, as on a right side, the point is a left end too only if the outline
    // turns straight back: a tip one pixel wide.
    if (r[1] > p[1]) return n[1] >= r[1] && n[0] <= r[0];
    if (r[0] <= p[0]) return false;
    return n[1] > p[1] || (n[0] == r[0] && n[1] == r[1]);
}

// IsLeftSpanEnd turned by half a circle: the comparisons are reversed, so a change in one belongs
// in the other.
bool IsRightSpanEnd(const int32_t* r, const int32_t* p, const int32_t* n) {
    if (r[1] > p[1]) {
        if (n[1] < p[1]) return true;
        if (n[1] == r[1] && n[0] <= r[0]) return true;
        return n[0] < p[0];
    }
    if (r[1] < p[1]) return n[1] <= r[1] && n[0] >= r[0];
    if (r[0] >= p[0]) return false;
    return n[1] < p[1] || (n[0] < p[0] && n[1] == r[1]);
}

int32_t PopLeftmostPoint(kroobject* boundary, int32_t contour, int32_t* outValue) {
    const ContourPoints points = PointsOfContour(boundary, contour);
    if (points.count <= 0) return 0;
    int32_t position = 0, smallest = 0, entry = points.first;
    for (int32_t k = 0; k < points.count; ++k) {
        const auto value = int32_t(PointValueOf(*points.record, entry, 0));
        if (k == 0 || value < smallest) {
            smallest = value;
            position = k;
        }
        entry = NextEntry(points, entry);
    }
    DeletePointAt(GamutBoundaryOf(boundary), contour, position, boundary->context);
    *outValue = smallest;
    return 1;
}

void EraseTracedRegion(ImageBufferDescriptor* mask, kroobject* target, const int32_t* offsets) {
    LibraryContext* context = target->context;
    GamutBoundaryRecord* record = GamutBoundaryOf(target);
    const int32_t traced = record->contourCount - 1;
    const ContourPoints points = PointsOfContour(target, traced);
    if (points.count <= 0) return;
    int32_t lowest = INT32_MAX, highest = INT32_MIN;
    ForEachSegment(points, [&](int32_t entry, int32_t) {
        const auto y = int32_t(PointBOf(*record, entry));
        lowest = std::min(lowest, y);
        highest = std::max(highest, y);
    });
    kroobject rows{};
    auto release = [&] {
        if (rows.typeId != 0) ReleaseObject(&rows, rows.context);
    };
    RunWithCleanup(
        context,
        [&] {
            CreateGamutBoundary(target, &rows, 0, 1, kGamutIntegerPoints, 1);
            GamutBoundaryRecord* rowRecord = GamutBoundaryOf(&rows);
            for (int32_t y = lowest; y <= highest; ++y)
                AppendContour(rowRecord, 0, context);
            ForEachSpanEnd(target, traced, [&](int32_t y, int32_t x) {
                AppendContourPoint(rowRecord, y - lowest, &x, context);
            });
            for (int32_t y = lowest; y <= highest; ++y) {
                const int32_t row = y - lowest;
                // Taken before the pops, which shorten the contour. Ends 9, 2, 5, 7 pair up as 2
                // to 5 and 7 to 9, whatever order the walk reported them in.
                const int32_t spans = ContourWordsOf(rowRecord, row, context)[kContourPoints] / 2;
                for (int32_t s = 0; s < spans; ++s) {
                    int32_t left = 0, right = 0;
                    PopLeftmostPoint(&rows, row, &left);
                    PopLeftmostPoint(&rows, row, &right);
                    // Blanks everything between the ends, so figures drawn inside the outline go
                    // too and the caller's scan does not trace them.
                    for (int32_t x = left; x <= right; ++x)
                        SetMaskPixel(mask, y - offsets[1], x - offsets[0], 0);
                }
            }
        },
        release);
    // RunWithCleanup calls release only on failure; this call covers success.
    release();
}

} // namespace kro

// Boundaries made through the tracing raster: outlines of loose contour pieces, and the device
// gamut of the printer path drawn from a reference boundary and a device model. Traced points go
// straight into the target's tables (the fast path), one link record after another.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/contour_walk.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/boundary/mask_raster.h"

namespace kro {

namespace {

constexpr int32_t kFirstStepDirection = 6;
constexpr int32_t kBackStep = 6; // the next search starts two directions behind the last step
constexpr float kSliceWordsPerUnit = 100.0f;
// A factor this near 1 moves no point by a raster unit: the outlines are the reference's, and so
// are the device values along them.
constexpr float kUnmovedFactorTolerance = 0.0001f;
constexpr int32_t kCorners = 6;
// The six chromatic corners in hue order: red, yellow, green, cyan, blue, magenta.
constexpr float kCornerDevices[kCorners][4] = {{0, 1, 1, 0}, {0, 0, 1, 0}, {1, 0, 1, 0},
                                               {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};

// Zeroed from the start: a box refused before its rasters are made frees descriptors that hold
// no buffer.
struct MaskSet {
    ImageBufferDescriptor mask{};
    ImageBufferDescriptor extra[kMostExtraRasters]{};
    int32_t extras = 0;
    int32_t offsets[2] = {}; // the a*, b* of pixel (0, 0)
};

struct PointBox {
    double lowX = 1e10, lowY = 1e10, highX = -1e10, highY = -1e10;
    bool any = false;
    void Add(double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        lowX = std::min(lowX, x);
        lowY = std::min(lowY, y);
        highX = std::max(highX, x);
        highY = std::max(highY, y);
        any = true;
    }
};

int32_t RoundedUnit(double v) {
    return int32_t(std::floor(v + 0.5));
}

void AddContourToBox(const kroobject* boundary, int32_t contour, PointBox* box) {
    const ContourPoints points = PointsOfContour(boundary, contour);
    ForEachSegment(points, [&](int32_t entry, int32_t) {
        box->Add(PointAOf(*points.record, entry), PointBOf(*points.record, entry));
    });
}

void FreeMaskSet(MaskSet* masks, LibraryContext* context) {
    FreeLineBuffers(&masks->mask, context);
    for (int32_t k = 0; k < masks->extras; ++k)
        FreeLineBuffers(&masks->extra[k], context);
}

// Zeroed rasters over the box with a blank margin of one pixel. kKroErrorBadArgument for a box
// beyond kMostMaskSide.
void AllocMaskSet(MaskSet* masks, const PointBox& box, int32_t extras, LibraryContext* context) {
    const int64_t lowX = RoundedUnit(box.lowX), lowY = RoundedUnit(box.lowY);
    const int64_t width = int64_t{RoundedUnit(box.highX)} - lowX + 3;
    const int64_t height = int64_t{RoundedUnit(box.highY)} - lowY + 3;
    if (width > kMostMaskSide || height > kMostMaskSide || box.lowX < -kMostMaskSide ||
        box.lowY < -kMostMaskSide)
        RaiseError(kKroErrorBadArgument, context);
    masks->offsets[0] = int32_t(lowX - 1);
    masks->offsets[1] = int32_t(lowY - 1);
    InitMaskImage(&masks->mask, int32_t(height), int32_t(width));
    AllocLineBuffers(&masks->mask, context);
    for (int32_t k = 0; k < extras && k < kMostExtraRasters; ++k) {
        InitMaskImage(&masks->extra[k], int32_t(height), int32_t(width));
        masks->extras = k + 1;
        AllocLineBuffers(&masks->extra[k], context);
    }
}

// The byte an extra value becomes in its raster.
int32_t ExtraByte(const GamutBoundaryRecord& record, int32_t entry, int32_t k) {
    if (k >= PointDimensionOf(record) - 2) return 0;
    const double v = PointValueOf(record, entry, k);
    if (record.pointSampleType == kGamutFloatPoints) return int32_t(std::floor(0.5 + 255.0 * v));
    return int32_t(v) & 0xff;
}

// A segment between two plane points into the mask, and shaded into each extra raster.
void DrawSegment(MaskSet* masks, const int32_t* from, const int32_t* to, const int32_t* values0,
                 const int32_t* values1) {
    const int32_t r0 = from[1] - masks->offsets[1], c0 = from[0] - masks->offsets[0];
    const int32_t r1 = to[1] - masks->offsets[1], c1 = to[0] - masks->offsets[0];
    DrawMaskSegment(&masks->mask, r0, c0, r1, c1, kMaskDrawn);
    for (int32_t k = 0; k < masks->extras; ++k)
        DrawMaskSegmentShaded(&masks->extra[k], r0, c0, r1, c1, values0[k], values1[k]);
}

enum class TracedPoint { First, Following, Alone };

// Writes one traced pixel as the next point of the contour through the fast path.
void AppendTracedPoint(const MaskSet& masks, GamutBoundaryRecord* target, int32_t* words,
                       int32_t* ends, int32_t row, int32_t column, TracedPoint mode,
                       LibraryContext* context) {
    const int32_t entry = ReserveChunkIfFull(target, context);
    auto* values = static_cast<int32_t*>(PointOf(target, entry));
    const int32_t dimension = PointDimensionOf(*target);
    for (int32_t k = 0; k < dimension - 2; ++k)
        values[k] = k < masks.extras ? MaskPixel(masks.extra[k], row, column) : 0;
    values[dimension - 2] = column + masks.offsets[0];
    values[dimension - 1] = row + masks.offsets[1];
    int32_t* link = LinkOf(target, entry);
    link[kLinkPrevious] = kNoLink;
    link[kLinkNext] = kNoLink;
    if (mode == TracedPoint::Following) {
        link[kLinkPrevious] = ends[kContourLast];
        LinkOf(target, ends[kContourLast])[kLinkNext] = entry;
    } else {
        ends[kContourFirst] = entry;
    }
    ends[kContourLast] = entry;
    ++target->pointsUsed;
    ++words[kContourPoints];
}

// Follows the outline of the figure whose first pixel in scan order is (row, column) into a new
// contour of the target, closed and flagged as traced.
void TraceFigure(const MaskSet& masks, kroobject* target, int32_t slice, int32_t row,
                 int32_t column, LibraryContext* context) {
    GamutBoundaryRecord* record = GamutBoundaryOf(target);
    const int32_t contour = AppendContour(record, slice, context);
    int32_t* words = ContourWordsOf(record, contour, context);
    int32_t* ends = ContourEndsOf(record, contour, context);
    int32_t nextRow, nextColumn, direction;
    TraceMaskBoundaryStep(masks.mask, row, column, kFirstStepDirection, &nextRow, &nextColumn,
                          &direction);
    if (nextRow == row && nextColumn == column) {
        AppendTracedPoint(masks, record, words, ends, row, column, TracedPoint::Alone, context);
    } else {
        // Each pixel is left at most once per direction, so the walk is bounded.
        const int64_t mostSteps =
            int64_t{masks.mask.regionWidth} * masks.mask.regionHeight * kMaskDirections;
        const int32_t firstDirection = direction;
        int32_t r = row, c = column;
        TracedPoint mode = TracedPoint::First;
        for (int64_t step = 0; step < mostSteps; ++step) {
            AppendTracedPoint(masks, record, words, ends, r, c, mode, context);
            mode = TracedPoint::Following;
            r = nextRow;
            c = nextColumn;
            TraceMaskBoundaryStep(masks.mask, r, c, (direction + kBackStep) % kMaskDirections,
                                  &nextRow, &nextColumn, &direction);
            if (r == row && c == column && direction == firstDirection) break;
        }
    }
    CloseContourRing(record, contour, context);
    words[kContourFlags] = kContourTraced;
}

// The open polyline of one contour (a ring's closing segment is not drawn).
void DrawContourPolyline(MaskSet* masks, const kroobject* pieces, int32_t contour) {
    const GamutBoundaryRecord* record = GamutBoundaryOf(pieces);
    int32_t values0[kMostExtraRasters], values1[kMostExtraRasters];
    const ContourPoints points = PointsOfContour(pieces, contour);
    int32_t entry = points.first;
    for (int32_t k = 0; k + 1 < points.count; ++k) {
        const int32_t next = NextEntry(points, entry);
        const double x0 = PointAOf(*record, entry), y0 = PointBOf(*record, entry);
        const double x1 = PointAOf(*record, next), y1 = PointBOf(*record, next);
        if (std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1)) {
            for (int32_t e = 0; e < masks->extras; ++e) {
                values0[e] = ExtraByte(*record, entry, e);
                values1[e] = ExtraByte(*record, next, e);
            }
            const int32_t from[2] = {RoundedUnit(x0), RoundedUnit(y0)};
            const int32_t to[2] = {RoundedUnit(x1), RoundedUnit(y1)};
            DrawSegment(masks, from, to, values0, values1);
        }
        entry = next;
    }
}

void DrawPieces(MaskSet* masks, const kroobject* pieces) {
    for (int32_t i = 0; i < GamutBoundaryOf(pieces)->contourCount; ++i)
        DrawContourPolyline(masks, pieces, i);
}

// The corner lightnesses, shifted towards the dark or light limit, and the corner hues.
void CornerLightness(kroobject* model, float darkLimit, float lightLimit, const float* shifts,
                     float* hues, float* lightness) {
    for (int32_t i = 0; i < kCorners; ++i) {
        float lab[3] = {};
        EvaluateDeviceModel(model, kCornerDevices[i], lab);
        hues[i] = HueAngleDegrees(lab[1], lab[2]);
        const float l = lab[0], p = shifts[i];
        lightness[i] = p < 0 ? l + p * (l - darkLimit) / 100.0f : l - p * (l - lightLimit) / 100.0f;
    }
}

struct DeviceShrink {
    float hues[kCorners];
    float lightness[kCorners];
    float darkLimit;
    float darkChromaFactor;
};

// One contour of the source drawn by `draw` into rasters over its box, and the outline of the
// first figure in scan order traced into the target with the slice word.
template <class Draw>
void OutlineOneContour(const kroobject* source, int32_t contour, kroobject* target, int32_t slice,
                       Draw&& draw) {
    LibraryContext* context = target->context;
    PointBox box;
    AddContourToBox(source, contour, &box);
    if (!box.any) return;
    const int32_t extras = std::max(0, PointDimensionOf(*GamutBoundaryOf(target)) - 2);
    MaskSet masks;
    RunWithCleanup(
        context,
        [&] {
            AllocMaskSet(&masks, box, extras, context);
            draw(&masks);
            for (int32_t r = 0; r < masks.mask.regionHeight; ++r)
                for (int32_t c = 0; c < masks.mask.regionWidth; ++c)
                    if (MaskPixel(masks.mask, r, c) == kMaskDrawn) {
                        TraceFigure(masks, target, slice, r, c, context);
                        return;
                    }
        },
        [&] { FreeMaskSet(&masks, context); });
    FreeMaskSet(&masks, context);
}

// The scale of a point at a hue in a slice: from the factor at the dark limit to 1 at the
// hue's corner lightness; a level below the dark limit shrinks no further than the factor.
float ShrinkFactor(const DeviceShrink& shrink, float level, float hue) {
    const float lh = InterpolateCornerLightness(hue, shrink.hues, shrink.lightness);
    const float f0 = shrink.darkChromaFactor, l0 = shrink.darkLimit;
    float f = 1.0f;
    if (level < lh) f = lh > l0 ? (1.0f - f0) / (lh - l0) * (level - l0) + f0 : f0;
    return std::clamp(f, f0, 1.0f);
}

struct ShrunkPoint {
    int32_t xy[2];
    int32_t bytes[kMostExtraRasters];
};

// One reference contour, shrunk for its slice, drawn and traced into the target. The points lie
// on whole units and most shrink by less than one: rounding each alone would put nearly all back
// where they were. The rounding error is carried along the contour instead, so that the drawn
// outline keeps the shrunk outline's place on average, and with it its area.
void ShrinkContour(const kroobject* reference, int32_t contour, float level,
                   const DeviceShrink& shrink, kroobject* target) {
    const ContourPoints points = PointsOfContour(reference, contour);
    OutlineOneContour(reference, contour, target, points.slice, [&](MaskSet* masks) {
        std::vector<ShrunkPoint> ring;
        ring.reserve(size_t(std::max(points.count, 0)));
        double carried[2] = {0.0, 0.0};
        ForEachSegment(points, [&](int32_t entry, int32_t) {
            const double ab[2] = {PointAOf(*points.record, entry), PointBOf(*points.record, entry)};
            const float f =
                ShrinkFactor(shrink, level, HueAngleDegrees(float(ab[0]), float(ab[1])));
            ShrunkPoint p{};
            for (int32_t c = 0; c < 2; ++c) {
                const double wanted = f * ab[c] + carried[c];
                p.xy[c] = RoundedUnit(wanted);
                carried[c] = wanted - p.xy[c];
            }
            for (int32_t k = 0; k < masks->extras; ++k)
                p.bytes[k] = ExtraByte(*points.record, entry, k);
            ring.push_back(p);
        });
        for (size_t i = 0; i < ring.size(); ++i) {
            const ShrunkPoint& from = ring[i];
            const ShrunkPoint& to = ring[(i + 1) % ring.size()];
            DrawSegment(masks, from.xy, to.xy, from.bytes, to.bytes);
        }
    });
}

} // namespace

void BuildGamutBoundaryFromPoints(kroobject* pieces, kroobject* target, float level) {
    LibraryContext* context = target->context;
    const GamutBoundaryRecord* record = GamutBoundaryOf(pieces);
    if (record->contourCount == 0) return;
    PointBox box;
    for (int32_t i = 0; i < record->contourCount; ++i)
        AddContourToBox(pieces, i, &box);
    if (!box.any) return;
    const int32_t extras = std::max(0, PointDimensionOf(*GamutBoundaryOf(target)) - 2);
    const auto slice = int32_t(std::floor(0.5f + kSliceWordsPerUnit * level));
    MaskSet masks;
    RunWithCleanup(
        context,
        [&] {
            AllocMaskSet(&masks, box, extras, context);
            DrawPieces(&masks, pieces);
            for (int32_t r = 0; r < masks.mask.regionHeight; ++r)
                for (int32_t c = 0; c < masks.mask.regionWidth; ++c) {
                    if (MaskPixel(masks.mask, r, c) != kMaskDrawn) continue;
                    TraceFigure(masks, target, slice, r, c, context);
                    EraseTracedRegion(&masks.mask, target, masks.offsets);
                }
        },
        [&] { FreeMaskSet(&masks, context); });
    FreeMaskSet(&masks, context);
}

void OutlineContourAlone(const kroobject* pieces, int32_t contour, kroobject* target,
                         int32_t slice) {
    OutlineOneContour(pieces, contour, target, slice,
                      [&](MaskSet* masks) { DrawContourPolyline(masks, pieces, contour); });
}

float InterpolateCornerLightness(float hue, const float* cornerHues, const float* values) {
    for (int32_t i = 0; i < kCorners; ++i)
        if (hue == cornerHues[i]) return values[i];
    for (int32_t i = 0; i < kCorners; ++i) {
        const int32_t j = (i + 1) % kCorners;
        const float hi = cornerHues[i];
        float hj = cornerHues[j], h = hue;
        bool match = false;
        if (hi >= hj) {
            hj += 360.0f;
            if (hi <= hue && hue <= hj) {
                match = true;
            } else if (hi < hue + 360.0f && hue + 360.0f < hj) {
                h = hue + 360.0f;
                match = true;
            }
        } else if (hi < hue && hue < hj) {
            match = true;
        } else if (hi < hue + 360.0f && hue + 360.0f < hj) {
            h = hue + 360.0f;
            match = true;
        }
        if (match) return values[i] + (values[j] - values[i]) / (hj - hi) * (h - hi);
    }
    // Corner hues out of order leave gaps: the nearest corner's value stands there.
    int32_t nearest = 0;
    float closest = 1e10f;
    for (int32_t i = 0; i < kCorners; ++i) {
        float d = std::fabs(hue - cornerHues[i]);
        d = std::min(d, 360.0f - d);
        if (d < closest) {
            closest = d;
            nearest = i;
        }
    }
    return values[nearest];
}

void BuildDeviceGamutBoundary(kroobject* model, kroobject* reference, kroobject* target,
                              float darkLimit, float lightLimit, float darkChromaFactor,
                              const float* cornerShifts) {
    LibraryContext* context = reference->context;
    // A factor above 1 would draw beyond the reference's raster, a negative one through the
    // neutral axis.
    if (!(darkChromaFactor >= 0.0f && darkChromaFactor <= 1.0f) || !std::isfinite(darkLimit) ||
        !std::isfinite(lightLimit))
        RaiseError(kKroErrorBadArgument, context);
    DeviceShrink shrink{};
    shrink.darkLimit = darkLimit;
    shrink.darkChromaFactor = darkChromaFactor;
    CornerLightness(model, darkLimit, lightLimit, cornerShifts, shrink.hues, shrink.lightness);
    const GamutBoundaryRecord* from = GamutBoundaryOf(reference);
    const int32_t dimension = PointDimensionOf(*from);
    RunWithCleanup(
        context,
        [&] {
            // The reference's device values print its own points only: a shrunk point lies inside
            // the gamut, where the separation chooses the inks (and the black) itself. A boundary
            // that moves any point carries none, so that no point claims inks it does not print.
            const bool unmoved = 1.0f - darkChromaFactor <= kUnmovedFactorTolerance;
            CreateGamutBoundary(reference, target, 0, unmoved && dimension >= 3 ? dimension : 2,
                                kGamutIntegerPoints, from->sliceCount);
            GamutBoundaryRecord* to = GamutBoundaryOf(target);
            const auto* levels = static_cast<const float*>(from->levels.channelPointers[0]);
            std::memcpy(to->levels.channelPointers[0], levels, size_t(from->sliceCount) * 4);
            if (from->contourCount == 0) return;
            ProgressPhase phase{};
            BeginProgress(&phase, from->contourCount, context);
            const float neutral[2] = {0.0f, 0.0f};
            for (int32_t i = 0; i < from->contourCount; ++i) {
                StepProgress(context);
                if (LocatePointInContours(reference, i, neutral, 1, 0) == 0) continue;
                const int32_t slice = PointsOfContour(reference, i).slice;
                if (slice < 0 || slice >= from->sliceCount) continue;
                ShrinkContour(reference, i, levels[slice], shrink, target);
            }
            EndProgress(&phase, context);
        },
        [&] {
            if (target->typeId != 0) ReleaseObject(target, target->context);
        });
}

} // namespace kro

// The RGB cross-section: the points where the 12 cube edges meet the slice's luminance, walked
// round the cube faces into a polygon whose edges are sampled into a*, b* pieces, then traced.
#include "kro311/gamut/mapping/rgb_boundary.h"

#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/boundary/mask_raster.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

constexpr int32_t kCubeEdges = 12;
constexpr double kRgbFull = 255.0;
// The luminance row of the Rec. 709 primaries, and the other two rows to XYZ.
constexpr double kXRow[3] = {0.4339, 0.3762, 0.1899};
constexpr double kYRow[3] = {0.2126, 0.7152, 0.0722};
constexpr double kZRow[3] = {0.0176, 0.1093, 0.8731};
// L* below this takes the linear branch.
constexpr double kRgbLinearLimit = 8.0;
constexpr double kRgbLinearFactor = 903.2962963;
// Equal edge points and shared face values.
constexpr double kSamePoint = 0.001;
constexpr double kSameFace = 0.0001;
// Samples of each polygon edge.
constexpr int32_t kEdgeSteps = 255;
constexpr double kAbsentChannel = -1.0;

struct EdgePoint {
    double rgb[3];
    bool present;
};

double SliceLuminance(double lightness) {
    if (lightness <= kRgbLinearLimit) return lightness / kRgbLinearFactor * kRgbFull;
    const double f = (lightness + 16.0) / 116.0;
    return f * f * f * kRgbFull;
}

// Where each edge (varying channel; the other two at 0 or 255, the first other outer) meets the
// luminance.
void FindEdgePoints(double luminance, EdgePoint* points) {
    int32_t n = 0;
    for (int32_t varying = 0; varying < 3; ++varying) {
        const int32_t first = varying == 0 ? 1 : 0;
        const int32_t second = varying == 2 ? 1 : 2;
        for (int32_t f = 0; f < 2; ++f)
            for (int32_t s = 0; s < 2; ++s) {
                EdgePoint& p = points[n++];
                p.rgb[first] = f * kRgbFull;
                p.rgb[second] = s * kRgbFull;
                const double fixed = kYRow[first] * p.rgb[first] + kYRow[second] * p.rgb[second];
                const double v = (luminance - fixed) / kYRow[varying];
                p.rgb[varying] = v;
                p.present = v >= 0.0 && v <= kRgbFull;
                if (!p.present) p.rgb[0] = p.rgb[1] = p.rgb[2] = kAbsentChannel;
            }
    }
}

bool SameEdgePoint(const EdgePoint& p, const EdgePoint& q) {
    for (int32_t c = 0; c < 3; ++c)
        if (std::fabs(p.rgb[c] - q.rgb[c]) > kSamePoint) return false;
    return true;
}

// A corner met by several edges counts once (points whose first channel is above 0), and its
// channels snap onto the cube's faces.
void DropDuplicates(EdgePoint* points) {
    for (int32_t i = 0; i < kCubeEdges; ++i) {
        EdgePoint& p = points[i];
        if (!p.present || !(p.rgb[0] > 0.0)) continue;
        for (int32_t j = i + 1; j < kCubeEdges; ++j)
            if (points[j].present && SameEdgePoint(p, points[j])) points[j].present = false;
        for (double& v : p.rgb) {
            if (std::fabs(v - kRgbFull) <= kSamePoint) v = kRgbFull;
            if (std::fabs(v) <= kSamePoint) v = 0.0;
        }
    }
}

bool ShareFace(const EdgePoint& p, const EdgePoint& q) {
    for (int32_t c = 0; c < 3; ++c)
        if (std::fabs(p.rgb[c] - q.rgb[c]) <= kSameFace) return true;
    return false;
}

void AppendLab(GamutBoundaryRecord* record, const double* rgb, LibraryContext* context) {
    const double x = kXRow[0] * rgb[0] + kXRow[1] * rgb[1] + kXRow[2] * rgb[2];
    const double y = kYRow[0] * rgb[0] + kYRow[1] * rgb[1] + kYRow[2] * rgb[2];
    const double z = kZRow[0] * rgb[0] + kZRow[1] * rgb[1] + kZRow[2] * rgb[2];
    double lab[3];
    XyzToLab(x, y, z, kRgbFull, kRgbFull, kRgbFull, &lab[0], &lab[1], &lab[2]);
    const float ab[2] = {float(lab[1]), float(lab[2])};
    AppendContourPoint(record, 0, ab, context);
}

void SampleEdge(GamutBoundaryRecord* record, const EdgePoint& from, const EdgePoint& to,
                bool closing, LibraryContext* context) {
    const int32_t last = closing ? kEdgeSteps : kEdgeSteps - 1;
    for (int32_t k = 0; k <= last; ++k) {
        const double t = double(k) / kEdgeSteps;
        double rgb[3];
        for (int32_t c = 0; c < 3; ++c)
            rgb[c] = from.rgb[c] + (to.rgb[c] - from.rgb[c]) * t;
        AppendLab(record, rgb, context);
    }
}

// The polygon round the cube faces from the first point; it closes on the start when the last
// point shares a face with it, and ends where no next point is found.
void WalkPolygon(EdgePoint* points, GamutBoundaryRecord* record, LibraryContext* context) {
    int32_t start = 0;
    while (start < kCubeEdges && !points[start].present)
        ++start;
    if (start == kCubeEdges) return;
    const EdgePoint first = points[start];
    int32_t current = start;
    for (int32_t guard = 0; guard < kCubeEdges; ++guard) {
        int32_t next = -1;
        for (int32_t j = 0; j < kCubeEdges && next < 0; ++j)
            if (j != current && j != start && points[j].present &&
                ShareFace(points[current], points[j]))
                next = j;
        if (next < 0) {
            if (current != start && ShareFace(points[current], first))
                SampleEdge(record, points[current], first, true, context);
            return;
        }
        SampleEdge(record, points[current], points[next], false, context);
        points[current].present = false;
        current = next;
    }
}

} // namespace

void RgbSliceAtLevel(kroobject* library, float lightness, kroobject* target) {
    LibraryContext* context = library->context;
    if (!(lightness > 0.0f && lightness < 100.0f)) return;
    kroobject pieces{};
    RunWithCleanup(
        context,
        [&] {
            CreateGamutBoundary(library, &pieces, 0, 2, kGamutFloatPoints, 1);
            GamutBoundaryRecord* record = GamutBoundaryOf(&pieces);
            AppendContour(record, 0, context);
            EdgePoint points[kCubeEdges];
            FindEdgePoints(SliceLuminance(lightness), points);
            DropDuplicates(points);
            WalkPolygon(points, record, context);
            BuildGamutBoundaryFromPoints(&pieces, target, lightness);
        },
        [&] {
            if (pieces.typeId != 0) ReleaseObject(&pieces, context);
        });
    ReleaseObject(&pieces, context);
}

void BuildRgbGamutBoundary(kroobject* library, kroobject* target, int32_t sliceCount,
                           const float* levels) {
    LibraryContext* context = library->context;
    if (sliceCount < 1 || sliceCount > kGamutMaxSlices || levels == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    CheckSliceLevels(sliceCount, levels, context);
    RunWithCleanup(
        context,
        [&] {
            CreateGamutBoundary(library, target, 0, 2, kGamutIntegerPoints, sliceCount);
            GamutBoundaryRecord* record = GamutBoundaryOf(target);
            auto* stored = static_cast<float*>(record->levels.channelPointers[0]);
            for (int32_t i = 0; i < sliceCount; ++i)
                stored[i] = levels[i];
            for (int32_t i = 0; i < sliceCount; ++i) {
                const int32_t before = GamutBoundaryOf(target)->contourCount;
                RgbSliceAtLevel(library, levels[i], target);
                record = GamutBoundaryOf(target);
                for (int32_t c = before; c < record->contourCount; ++c)
                    ContourWordsOf(record, c, context)[kContourSlice] = i;
            }
        },
        [&] {
            if (target->typeId != 0) ReleaseObject(target, context);
        });
}

} // namespace kro

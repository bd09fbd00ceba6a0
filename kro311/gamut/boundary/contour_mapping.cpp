// Moving colours onto a gamut boundary: the search near the colour's hue over nearby slices,
// chroma compression between two boundaries, and the contour measures no builder calls yet
// (pixel area, hue extents).
#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <vector>

#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/contour_walk.h"
#include "kro311/gamut/boundary/mask_raster.h"

namespace kro {

namespace {

// Colours this close to the neutral axis have no hue to compress along.
constexpr float kNeutralSquare = 0.005f;
// The far point on a colour's hue lies outside every gamut.
constexpr float kFarChroma = 500.0f;
// Hue steps of the fallback walk: quarter degrees.
constexpr float kHueStepsPerDegree = 4.0f;
// How much wider than the best point's room a slice's contour is searched.
constexpr float kRoomWidening = 1.0001f;
// The wide mapping's fixed search.
constexpr float kWideSlicesPerChroma = 0.03f;
constexpr int32_t kWideMostSlices = 5;
constexpr int32_t kWideTopSlice = 105;
constexpr float kWideHueTolerance = 5.0f;
constexpr float kMergedCrossings = 0.001f;

float DegreesOf(float a, float b) {
    return HueAngle(a, b) / kPi * 180.0f;
}

// Which slices to search around the contour's slice, and how far in hue.
struct HueSearch {
    int32_t lowest;
    int32_t highest;
    float tolerance;
};

struct Candidate {
    float lab[3] = {};
    float extras[kGamutMaxPointDimension] = {};
    float distance = kNoDistance;
    bool found = false;
};

void Consider(Candidate* best, const float* lab, float level, const float* ab, const float* extras,
              int32_t extraCount) {
    const float dl = level - lab[0], da = ab[0] - lab[1], db = ab[1] - lab[2];
    const float squared = dl * dl + da * da + db * db;
    if (!(squared < best->distance)) return;
    best->distance = squared;
    best->found = true;
    best->lab[0] = level;
    best->lab[1] = ab[0];
    best->lab[2] = ab[1];
    for (int32_t k = 0; k < extraCount; ++k)
        best->extras[k] = extras[k];
}

// The colour moved onto the best point, with its extras; false when there is none.
bool TakeCandidate(const Candidate& best, const GamutBoundaryRecord& record, float* lab,
                   float* outExtras) {
    if (!best.found) return false;
    lab[0] = best.lab[0];
    lab[1] = best.lab[1];
    lab[2] = best.lab[2];
    if (outExtras != nullptr)
        for (int32_t k = 0; k < PointDimensionOf(record) - 2; ++k)
            outExtras[k] = best.extras[k];
    return true;
}

// The boundary point on the hue `degrees` at the colour's chroma when that point lies outside.
bool CrossingOnHue(const kroobject* boundary, int32_t contour, float degrees, float chroma,
                   float* ab, float* extras) {
    const float radians = degrees * kPi / 180.0f;
    const float onHue[2] = {chroma * std::cos(radians), chroma * std::sin(radians)};
    return NearestContourPointOnHue(boundary, contour, onHue, ab, extras) != 0 &&
           LocatePointInContours(boundary, contour, onHue, 1, 0) == 0;
}

void SearchSlice(const kroobject* boundary, int32_t contour, const float* lab, float level,
                 float hue, float chroma, float tolerance, Candidate* best) {
    const int32_t extraCount = PointDimensionOf(*GamutBoundaryOf(boundary)) - 2;
    float ab[2], extras[kGamutMaxPointDimension] = {};
    // Every point this slice can offer lies on its contour, so no nearer than the contour's
    // nearest point: a slice that cannot beat the best so far (or the bound a search starts
    // from) is passed over. The contour's search itself passes over the segments farther than
    // the room the best leaves in a*, b* (widened a little, so its rounding never drops a point
    // the test below would take).
    const float dl = level - lab[0];
    const float room = best->distance - dl * dl;
    if (!(room > 0.0f)) return;
    if (!NearestContourPointWithin(boundary, contour, lab + 1, std::sqrt(room) * kRoomWidening, ab,
                                   extras))
        return;
    const float da = ab[0] - lab[1], db = ab[1] - lab[2];
    if (!(dl * dl + da * da + db * db < best->distance)) return;
    const float d = DegreesOf(ab[0], ab[1]) - hue;
    float difference;
    if (d <= 0)
        difference = d > -180.0f ? -d : d + 360.0f;
    else
        difference = d > 180.0f ? 360.0f - d : d;
    const bool ahead = (d > 0 && d <= 180.0f) || d <= -180.0f;
    if (difference < tolerance) {
        Consider(best, lab, level, ab, extras, extraCount);
        return;
    }
    if (CrossingOnHue(boundary, contour, ahead ? hue + tolerance : hue - tolerance, chroma, ab,
                      extras)) {
        Consider(best, lab, level, ab, extras, extraCount);
        return;
    }
    const auto steps = int32_t(kHueStepsPerDegree * tolerance);
    for (int32_t j = int32_t(-kHueStepsPerDegree * tolerance); j <= steps; ++j)
        if (CrossingOnHue(boundary, contour, hue + float(j) / kHueStepsPerDegree, chroma, ab,
                          extras))
            Consider(best, lab, level, ab, extras, extraCount);
}

int32_t MapNearHue(const kroobject* boundary, int32_t contour, float* lab, HueSearch search,
                   float* outExtras) {
    if (LocatePointInContours(boundary, contour, lab + 1, 1, 0) != 0) return 1;
    SearchSlicesNearHue(boundary, lab, search.lowest, search.highest, search.tolerance, outExtras);
    return 1;
}

int32_t SliceWordOf(const kroobject* boundary, int32_t contour) {
    return PointsOfContour(boundary, contour).slice;
}

// Steps 2 to 5 of the compression, once lightness and hue are mapped.
int32_t CompressChroma(const kroobject* source, const kroobject* destination, int32_t sourceContour,
                       int32_t destinationContour, float* lab, float knee, float rangeFraction,
                       float* outExtras) {
    const float a = lab[1], b = lab[2];
    if (a * a < kNeutralSquare && b * b < kNeutralSquare) return 1;
    const float scale = kFarChroma / std::max(std::fabs(a), std::fabs(b));
    const float far[2] = {a * scale, b * scale};
    float onSource[2], onDestination[2];
    if (NearestContourPointOnHue(source, sourceContour, far, onSource, nullptr) == 0 ||
        NearestContourPointOnHue(destination, destinationContour, far, onDestination, outExtras) ==
            0) {
        float nearest[2] = {a, b};
        NearestContourPoint(destination, destinationContour, lab + 1, nearest, outExtras);
        lab[1] = nearest[0];
        lab[2] = nearest[1];
        return 0;
    }
    const float cs = std::hypot(onSource[0], onSource[1]);
    const float cd = std::hypot(onDestination[0], onDestination[1]);
    const float c = std::hypot(a, b);
    float compressed = c;
    int32_t answer = 1;
    if (cs > cd) {
        const float ck = knee * cd;
        if (c <= ck) return 1;
        const float cm = (cs - cd) * rangeFraction + cd;
        if (c >= cm) {
            compressed = cd;
            answer = 0;
        } else {
            compressed = (cd - ck) / (cm - ck) * (c - ck) + ck;
        }
    } else if (c > cd) {
        compressed = cd;
        answer = 0;
    } else {
        return 1;
    }
    lab[1] = a * compressed / c;
    lab[2] = b * compressed / c;
    return answer;
}

} // namespace

bool SearchSlicesNearHue(const kroobject* boundary, float* lab, int32_t lowest, int32_t highest,
                         float tolerance, float* outExtras) {
    const GamutBoundaryRecord* record = GamutBoundaryOf(boundary);
    const auto* levels = static_cast<const float*>(record->levels.channelPointers[0]);
    const float hue = DegreesOf(lab[1], lab[2]);
    const float chroma = std::hypot(lab[1], lab[2]);
    Candidate best;
    const int32_t top = std::min(highest, record->sliceCount - 1);
    for (int32_t slice = std::max(lowest, 1); slice <= top; ++slice) {
        const int32_t neutral = FindNeutralContour(boundary, slice);
        if (neutral < 0) continue;
        SearchSlice(boundary, neutral, lab, levels[slice], hue, chroma, tolerance, &best);
    }
    return TakeCandidate(best, *record, lab, outExtras);
}

namespace {

constexpr float kSectorDegrees = 360.0f / float(kReachSectors);
// A segment that subtends this much seen from the neutral point may pass through it: it is
// taken to reach every hue.
constexpr float kSegmentAroundNeutral = 179.0f;

int32_t SectorOf(float degrees) {
    const auto sector = int32_t(std::floor(degrees / kSectorDegrees));
    return ((sector % kReachSectors) + kReachSectors) % kReachSectors;
}

// Raises the reach of every sector the segment from hue h0 to hue h1 (degrees) crosses, along
// the shorter arc, with one sector more at each end so that rounding of the hues never leaves a
// crossed sector out.
void MarkSegmentSectors(SliceReach* reach, float h0, float h1, float chroma) {
    float span = h1 - h0;
    if (span > 180.0f) span -= 360.0f;
    if (span < -180.0f) span += 360.0f;
    if (std::fabs(span) >= kSegmentAroundNeutral) {
        for (float& c : reach->sectorChroma)
            c = std::max(c, chroma);
        return;
    }
    const float from = span >= 0 ? h0 : h0 + span;
    const int32_t first = SectorOf(from) - 1;
    const auto count = int32_t(std::floor((from + std::fabs(span)) / kSectorDegrees)) -
                       int32_t(std::floor(from / kSectorDegrees)) + 3;
    for (int32_t k = 0; k < count; ++k) {
        float& c = reach->sectorChroma[size_t(((first + k) % kReachSectors + kReachSectors) %
                                              kReachSectors)];
        c = std::max(c, chroma);
    }
}

// The most chroma a slice holds within `tolerance` degrees of `hue`: no point of its contour
// near that hue lies farther out (a segment's chroma never exceeds its ends' larger one).
float ReachNearHue(const SliceReach& reach, float hue, float tolerance) {
    if (tolerance >= 90.0f) return reach.chroma;
    const int32_t first = SectorOf(hue - tolerance);
    const auto count = int32_t(std::floor((hue + tolerance) / kSectorDegrees)) -
                       int32_t(std::floor((hue - tolerance) / kSectorDegrees)) + 1;
    float most = 0.0f;
    for (int32_t k = 0; k < count; ++k)
        most = std::max(most, reach.sectorChroma[size_t((first + k) % kReachSectors)]);
    return most;
}

} // namespace

std::vector<SliceReach> SliceReaches(const kroobject* boundary) {
    const GamutBoundaryRecord* record = GamutBoundaryOf(boundary);
    std::vector<SliceReach> reaches(size_t(std::max(record->sliceCount, 0)));
    double from[kGamutMaxPointDimension], to[kGamutMaxPointDimension];
    // a* and b* are a point's last two values, after its extras.
    const int32_t a = PointDimensionOf(*record) - 2;
    for (int32_t slice = 0; slice < record->sliceCount; ++slice) {
        SliceReach& reach = reaches[size_t(slice)];
        reach.neutralContour = FindNeutralContour(boundary, slice);
        if (reach.neutralContour < 0) continue;
        const ContourPoints points = PointsOfContour(boundary, reach.neutralContour);
        ForEachSegment(points, [&](int32_t start, int32_t end) {
            LoadPoint(*points.record, start, from);
            LoadPoint(*points.record, end, to);
            const float c0 = float(std::hypot(from[a], from[a + 1]));
            const float c1 = float(std::hypot(to[a], to[a + 1]));
            reach.chroma = std::max(reach.chroma, c0);
            MarkSegmentSectors(&reach, DegreesOf(float(from[a]), float(from[a + 1])),
                               DegreesOf(float(to[a]), float(to[a + 1])), std::max(c0, c1));
        });
    }
    return reaches;
}

bool SearchAllSlicesNearHue(const kroobject* boundary, float* lab, float tolerance,
                            float* outExtras, float within, std::span<const SliceReach> reaches) {
    const GamutBoundaryRecord* record = GamutBoundaryOf(boundary);
    const auto* levels = static_cast<const float*>(record->levels.channelPointers[0]);
    const float hue = DegreesOf(lab[1], lab[2]);
    const float chroma = std::hypot(lab[1], lab[2]);
    const bool reached = reaches.size() == size_t(record->sliceCount);
    Candidate best;
    if (within < kNoDistance) best.distance = within * within;
    // Outward from the slice nearest the colour's L*, the levels rising with the slices: the
    // nearest slices first give a near point early, and a slice farther in L* than the best
    // point so far holds no nearer point, nor does any beyond it on that side. Given the slices'
    // reaches, a slice whose contour ends short of the colour's chroma holds no point nearer
    // than the shortfall either.
    const auto search = [&](int32_t slice) {
        const float dl = levels[slice] - lab[0];
        if (reached) {
            const float shortfall =
                std::max(0.0f, chroma - ReachNearHue(reaches[size_t(slice)], hue, tolerance));
            if (!(dl * dl + shortfall * shortfall < best.distance)) return;
        }
        const int32_t neutral =
            reached ? reaches[size_t(slice)].neutralContour : FindNeutralContour(boundary, slice);
        if (neutral < 0) return;
        SearchSlice(boundary, neutral, lab, levels[slice], hue, chroma, tolerance, &best);
    };
    const int32_t last = record->sliceCount - 1;
    int32_t up = 1;
    while (up <= last && levels[up] < lab[0])
        ++up;
    int32_t down = up - 1;
    const auto far = [&](int32_t slice) {
        const float dl = levels[slice] - lab[0];
        return dl * dl >= best.distance;
    };
    bool upOpen = up <= last, downOpen = down >= 1;
    while (upOpen || downOpen) {
        const bool takeUp = upOpen && (!downOpen || levels[up] - lab[0] <= lab[0] - levels[down]);
        int32_t& slice = takeUp ? up : down;
        bool& open = takeUp ? upOpen : downOpen;
        if (far(slice)) {
            open = false;
            continue;
        }
        search(slice);
        slice += takeUp ? 1 : -1;
        open = takeUp ? slice <= last : slice >= 1;
    }
    return TakeCandidate(best, *record, lab, outExtras);
}

int32_t MapIntoGamutNearHue(const kroobject* boundary, int32_t contour, float* lab, float range,
                            float hueTolerance, float* outExtras) {
    const float chroma = std::hypot(lab[1], lab[2]);
    auto k = int32_t(std::floor(0.5f + range * chroma / 100.0f));
    if (float(k) > range) k = int32_t(range);
    const int32_t slice = SliceWordOf(boundary, contour);
    return MapNearHue(boundary, contour, lab, {slice - k, slice, hueTolerance}, outExtras);
}

int32_t CompressChromaToContour(const kroobject* source, const kroobject* destination,
                                int32_t sourceContour, int32_t destinationContour, float* lab,
                                float knee, float rangeFraction, int32_t, float lightnessRange,
                                float hueTolerance, float* outExtras) {
    MapIntoGamutNearHue(destination, destinationContour, lab, lightnessRange, hueTolerance,
                        outExtras);
    return CompressChroma(source, destination, sourceContour, destinationContour, lab, knee,
                          rangeFraction, outExtras);
}

int32_t MapIntoGamutWide(const kroobject* source, const kroobject* destination,
                         int32_t sourceContour, int32_t destinationContour, float* lab, float knee,
                         float rangeFraction) {
    const float chroma = std::hypot(lab[1], lab[2]);
    const int32_t k =
        std::min(kWideMostSlices, int32_t(std::floor(0.5f + kWideSlicesPerChroma * chroma)));
    const int32_t slice = SliceWordOf(destination, destinationContour);
    MapNearHue(destination, destinationContour, lab,
               {slice - k, std::min(kWideTopSlice, slice + k), kWideHueTolerance}, nullptr);
    return CompressChroma(source, destination, sourceContour, destinationContour, lab, knee,
                          rangeFraction, nullptr);
}

int64_t ContourPixelArea(const kroobject* boundary, int32_t contour) {
    std::map<int32_t, std::vector<int32_t>> rows;
    ForEachSpanEnd(boundary, contour, [&](int32_t y, int32_t x) { rows[y].push_back(x); });
    int64_t area = 0;
    for (auto& [y, ends] : rows) {
        std::sort(ends.begin(), ends.end());
        for (size_t i = 0; i + 1 < ends.size(); i += 2)
            area += int64_t{ends[i + 1]} - ends[i] + 1;
    }
    return area;
}

void AddContourHueExtents(const kroobject* boundary, int32_t contour, int32_t* hues) {
    const ContourPoints points = PointsOfContour(boundary, contour);
    if (points.count <= 0) return;
    const int32_t dimension = PointDimensionOf(*points.record);
    double p0[kGamutMaxPointDimension], p1[kGamutMaxPointDimension];
    std::vector<float> chromas;
    for (int32_t degree = 0; degree < 360; ++degree) {
        const float radians = float(degree) / 180.0f * kPiForDegrees;
        const float unit[2] = {std::cos(radians), std::sin(radians)};
        const float hue = HueAngle(unit[0], unit[1]);
        const float slope = std::tan(radians);
        chromas.clear();
        ForEachSegment(points, [&](int32_t from, int32_t to) {
            LoadPoint(*points.record, from, p0);
            LoadPoint(*points.record, to, p1);
            float crossing[2], squared;
            if (IntersectHueLineWithSegment(unit, hue, slope, p0, p1, dimension, crossing, nullptr,
                                            &squared))
                chromas.push_back(std::hypot(crossing[0], crossing[1]));
        });
        std::sort(chromas.begin(), chromas.end(), std::greater<>());
        std::vector<float> merged;
        for (float c : chromas)
            if (merged.empty() || merged.back() - c >= kMergedCrossings) merged.push_back(c);
        float sum = 0;
        if (merged.size() == 1) {
            hues[degree] += int32_t(merged[0]); // a lone crossing counts its chroma
            continue;
        }
        if (merged.size() % 2 == 1) merged.push_back(0.0f);
        for (size_t i = 0; i + 1 < merged.size(); i += 2)
            sum += std::floor(merged[i] - merged[i + 1] + 0.5f);
        hues[degree] += int32_t(sum);
    }
}

} // namespace kro

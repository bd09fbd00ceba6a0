// Geometry on one contour of a GamutBoundary: whether an a*b* point lies inside it, the nearest
// boundary point, where a hue line crosses it, and moving a colour onto it. The boundary handles
// are locked; nothing here writes to a boundary or raises. The a* of a point is its second-last
// value, b* its last; the values before them are extra channels carried along.
#ifndef KRO311_GAMUT_BOUNDARY_CONTOUR_GEOMETRY_H
#define KRO311_GAMUT_BOUNDARY_CONTOUR_GEOMETRY_H

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kro311/gamut/boundary/contour_walk.h"
#include "kro311/kro311.h"

namespace kro {

// The rounded constants the hue formulas use throughout (not std::numbers: the tables built on
// them depend on these digits).
constexpr float kHalfPi = 1.570796f;
constexpr float kPi = 3.141593f;
constexpr float kTwoPi = 6.283185f;
constexpr float kPiForDegrees = 3.141592f; // HueAngleDegrees and the per-degree hue walk
constexpr float kNoDistance = 1e10f;

// Hue in radians, 0 .. 2 pi; (0, 0) gives pi / 2.
float HueAngle(float a, float b);
// b / a; +-1e10 for a = 0.
float HueSlope(float a, float b);
// The twins for integer pairs (the quotient truncated to an integer).
float HueAngleInt(int32_t a, int32_t b);
float HueSlopeInt(int32_t a, int32_t b);
// HueAngle in degrees (through 3.141592).
float HueAngleDegrees(float a, float b);

// 1 inside, 0 outside, onValue for a query on a contour point, nearValue for a query within one
// unit of one; 0 for a contour without points. More than four nearest candidates straight above
// the query print " pos too large \n" on standard output, once per candidate dropped.
int32_t LocatePointInContours(const kroobject* boundary, int32_t contour, const float* ab,
                              int32_t onValue, int32_t nearValue);
int32_t LocateIntPointInContour(const kroobject* boundary, int32_t contour, const int32_t* ab,
                                int32_t onValue, int32_t nearValue);

// One contour's LocatePointInContours prepared for many queries: its points grouped by a*
// column, so that a query reads the three columns about it rather than walking the ring, and the
// box of queries that can answer anything but 0. The same answers and reports as
// LocatePointInContours; a contour with a point off the whole units is walked as there. It
// reads the boundary's points: the boundary must outlive it unchanged.
class ContourLocator {
  public:
    // Snapped queries (whole units) outside these, inclusive, answer 0; below lowY only when
    // unboundedBelow is false.
    struct Reach {
        int64_t lowX = 0, highX = -1, lowY = 0, highY = -1;
        bool unboundedBelow = false;
    };

    ContourLocator(const kroobject* boundary, int32_t contour);
    int32_t Locate(const float* ab, int32_t onValue, int32_t nearValue) const;
    // False when Locate answers 0 at ab whatever the values asked for.
    bool MayHold(const float* ab) const;
    bool Empty() const { return points_.count <= 0; }
    // False for a contour walked whole: its reach is then unknown (everywhere).
    bool Indexed() const { return indexed_; }
    const Reach& ReachOf() const { return reach_; }
    // False for a query the index and reach do not decide (not finite, or so far off that its
    // distances round): the walk decides it, and MayHold is true unless it is NaN.
    static bool Indexes(const float* ab);

  private:
    struct Visit {
        double y;
        int32_t entry;
    };
    std::span<const Visit> ColumnVisits(int64_t column) const;
    bool Reaches(double x, double y) const; // a snapped query

    ContourPoints points_;
    bool indexed_ = false;
    int64_t firstColumn_ = 0;
    std::vector<int32_t> columnStarts_; // per column its first visit, and the end
    std::vector<Visit> visits_;         // by column, in walk order within one
    Reach reach_;
};

// The nearest point of a segment: foot point and extras into `out` (a*, b*, then dimension - 2
// extras), the distance as the answer.
float NearestPointOnSegment(const float* query, const double* p0, const double* p1,
                            int32_t dimension, float* outAb, float* outExtras);
// The crossing of the hue line through the origin (hue h, slope s) with a segment, on the
// query's side of the origin: true with the point, its extras and its squared distance.
bool IntersectHueLineWithSegment(const float* query, float hue, float slope, const double* p0,
                                 const double* p1, int32_t dimension, float* outAb,
                                 float* outExtras, float* squaredDistance);

// The nearest point of the closed contour; the outputs stay unwritten for a contour without
// points. outExtras may be null.
void NearestContourPoint(const kroobject* boundary, int32_t contour, const float* ab, float* outAb,
                         float* outExtras);
// The same for a caller that only wants a point nearer than `within` (its a*, b* distance): the
// segments no nearer than that are passed over unread. True, with the nearest point written,
// when one is nearer; false, with the outputs unwritten, when none is.
bool NearestContourPointWithin(const kroobject* boundary, int32_t contour, const float* ab,
                               float within, float* outAb, float* outExtras);
// The nearest crossing of the query's hue line with the contour; 1 when there is one.
int32_t NearestContourPointOnHue(const kroobject* boundary, int32_t contour, const float* ab,
                                 float* outAb, float* outExtras);
// The point replaced by its hue-line crossing, or by the nearest point when the line misses.
void ClipPointToContour(const kroobject* boundary, int32_t contour, float* ab, float* outExtras);

// The slice of a lightness: the first whose level's upper midpoint is not below it, else the last.
int32_t SliceOfLightness(const kroobject* boundary, float lightness);
// The first contour of the slice (by its slice word) that holds the neutral point; -1 for none.
int32_t FindNeutralContour(const kroobject* boundary, int32_t slice);
// 1 when the Lab colour lies in the gamut. The first and last slices are neutral: there a* and
// b* become 0 and the answer is 1. A slice without a neutral contour answers 1 and changes
// nothing; so does a boundary without slices.
int32_t IsColorInGamut(const kroobject* boundary, float* lab);

// The nearest boundary point to the Lab colour within the hue tolerance (degrees) over the
// neutral contours of slices lowest .. highest (at least 1, at most the last slice): the nearest
// point when its hue is within the tolerance, else the hue line at the tolerance towards it, else
// every quarter degree across the tolerance. true with the colour moved (L* becomes the slice's
// level) and the point's extras written; false leaves both.
bool SearchSlicesNearHue(const kroobject* boundary, float* lab, int32_t lowest, int32_t highest,
                         float tolerance, float* outExtras);
// The same over every slice but the first, lightest first: the nearest point to the colour
// within the hue tolerance, wherever its lightness (for colours above or below the gamut, which
// a slice of their own lightness would collapse to its neutral point). Only a point nearer than
// `within` (its L*, a*, b* distance) counts: false when there is none. A caller that searches
// many colours passes the slices' reaches (SliceReaches), which let the search pass over slices
// that cannot hold a nearer point; the answer is the same without them.
// A slice's reach is also kept per hue sector: the largest chroma of the contour's segments that
// cross the sector, so a colour's search passes over a slice whose contour ends short of it near
// the colour's own hue even where the slice reaches far at other hues.
constexpr int32_t kReachSectors = 72; // of 5 degrees
struct SliceReach {
    int32_t neutralContour = -1; // FindNeutralContour of the slice
    float chroma = 0.0f;         // the largest chroma of its points (0 without a contour)
    std::array<float, kReachSectors> sectorChroma{}; // the same, per hue sector
};
bool SearchAllSlicesNearHue(const kroobject* boundary, float* lab, float tolerance,
                            float* outExtras, float within = kNoDistance,
                            std::span<const SliceReach> reaches = {});
// Per slice, its neutral contour and how far it reaches.
std::vector<SliceReach> SliceReaches(const kroobject* boundary);
// Moves an out-of-gamut Lab colour onto the boundary near its hue, searching the contour's slice
// and the darker slices within `range` percent of its chroma. Always 1.
int32_t MapIntoGamutNearHue(const kroobject* boundary, int32_t contour, float* lab, float range,
                            float hueTolerance, float* outExtras);
// Lightness and hue first (MapIntoGamutNearHue on the destination), then the chroma compressed
// from the source contour's range into the destination's above the knee: 1 unchanged or
// compressed, 0 clipped to the destination.
int32_t CompressChromaToContour(const kroobject* source, const kroobject* destination,
                                int32_t sourceContour, int32_t destinationContour, float* lab,
                                float knee, float rangeFraction, int32_t unused,
                                float lightnessRange, float hueTolerance, float* outExtras);
// The same with a fixed wider search (slices both ways, 5 degrees).
int32_t MapIntoGamutWide(const kroobject* source, const kroobject* destination,
                         int32_t sourceContour, int32_t destinationContour, float* lab, float knee,
                         float rangeFraction);

// The whole units enclosed by the contour, its outline included.
int64_t ContourPixelArea(const kroobject* boundary, int32_t contour);
// Adds, per whole degree, the chroma extent of the contour along that hue.
void AddContourHueExtents(const kroobject* boundary, int32_t contour, int32_t* hues);

} // namespace kro

#endif

// The 'gamt' tag of a tag built here: how far each of its grid's colours lies beyond the range
// the tag prints, as a signed distance in C* along its radial line (one L* and hue), and the lut
// encoding that lets ICC readers tell printable colours from others. The lut's grid holds the
// signed distance, which interpolates between nodes nearly as the colours' own distances do;
// its output table reads a distance at or below a threshold as 0 (in gamut) and a larger one as
// rising towards 1, so that the threshold falls where the colours are, not where the nodes are.
#ifndef KRO311_PROFILES_ICC_GAMUT_TAG_DISTANCE_H
#define KRO311_PROFILES_ICC_GAMUT_TAG_DISTANCE_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "kro311/kro311.h"
#include "kro311/profiles/icc/lut16_reading.h"

namespace kro {

// Entries of the gamt lut's output table (a lut16 allows up to 4096).
constexpr int32_t kGamutOutputEntries = 4096;

// The 8-bit positions between the gamt grid's nodes, and the nodes an axis (the last at 255):
// 65 (L* 1.57 apart, a* and b* 4, one on the neutral axis). Readers interpolate the grid
// tetrahedrally, and the printed range turns within a few units of L* and hue: the yellow cusp
// near the paper, the darkest blues, and lines that run beside the surface, whose 3-unit edge
// moves by 6-10 C* within 0.25 L*. Between 33 nodes an axis the reading passed that edge by more
// than a margin of a few C* on up to 5 lines of a set's 1044. The grid takes 549,250 bytes of the
// profile (71,874 at 33).
constexpr int32_t kGamutGridStep = 4;
constexpr int32_t kGamutGridNodes = (255 + kGamutGridStep - 1) / kGamutGridStep + 1;

// The range (C* each side of 0) the lut's grid holds the signed distance in.
constexpr double kGamutDistanceRange = 64.0;
// A colour reads out of gamut past this distance (C*): printable colours a few C* inside read
// in gamut, colours a few C* beyond read out, wherever the nodes lie about the surface.
constexpr double kGamutThreshold = 1.5;
// The output rises from 0 at the threshold to 1 this much farther out.
constexpr double kGamutFullScale = 50.0;

// The signed distance of CIELAB colours from the range the profile prints along their radial line
// (relative colorimetric: the chroma past which the line's colours no longer come back through
// Lab -> device -> Lab), negative inside; below the darkest neutral printed, by the lightness too.
// Each plane of one L* finds its lines' ranges by hue once, when a colour of it is first asked for.
class PrintedRangeDistances {
  public:
    // The round trip through the profile's written relative tables (B2A1, then A2B1), as an ICC
    // reader of the profile prints: where the tag's own tables and the written ones part (the
    // soft ends of the printed range, where the round trip's error rises by a tenth of a unit
    // per C*), the readers' range is the written tables'. Through the tag's own tables when the
    // profile holds no such pair of lut16 tables on a CIELAB side.
    PrintedRangeDistances(kroobject* tag, uint32_t deviceSpace, uint32_t pcsSpace,
                          kroobject* profile);
    ~PrintedRangeDistances();
    PrintedRangeDistances(const PrintedRangeDistances&) = delete;
    PrintedRangeDistances& operator=(const PrintedRangeDistances&) = delete;
    double SignedDistance(const float* lab);

  private:
    void FindDarkest();
    void Print(double lightness, double chroma, double hue, float* printed);
    double TripDistance(double lightness, double chroma, double hue);
    bool Prints(double lightness, double chroma, double hue);
    double LineRange(double lightness, double hue, double neutralTrip);
    double Range(double lightness, double hue);

    kroobject* tag_;
    uint32_t deviceSpace_;
    std::unique_ptr<Lut16Reading> toDevice_; // the written B2A1 and A2B1, when read
    std::unique_ptr<Lut16Reading> toPcs_;
    double darkest_ = -1.0;                        // the darkest neutral printed, L*
    std::map<double, std::vector<double>> ranges_; // by the planes' L*, by hue
};

// What ICC readers read for a signed distance, 0 (in gamut) .. 1.
double GamutReading(double distance);
// A signed distance as the lut grid's value, 0..1.
double GamutGridValue(double distance);
// Entry x of the output table, 0..1.
double GamutOutputValue(int32_t x);

} // namespace kro

#endif

// The perceptual and saturation variants of a modelled printer tag: sRGB's gamut compressed into
// the press's before the Lab grid.
#include "kro311/profilegen/printer/modelled/rendering_variants.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/mappedtables/clip_hue_hold.h"
#include "kro311/gamut/mapping/mapping_primitives.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profilegen/printer/modelled/device_tables.h"
#include "kro311/profilegen/printer/modelled/lightness_mapping.h"
#include "kro311/profilegen/printer/modelled/outline_nearest_point.h"
#include "kro311/profilegen/printer/modelled/rendering_directions.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/colortag/transform_set_points.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

// Named, not anonymous: a unity build joins this file with others that have constants of
// these names.
namespace rendering_detail {

namespace e = separation_entry;

constexpr double kHalfTurn = 3.14159265358979323846;
constexpr double kDegree = kHalfTurn / 180.0;
constexpr int32_t kHues = 360;
constexpr int32_t kLab = 3;

// The gamuts as tables: sRGB's a row every half unit of L* and a column every degree; the
// press's, whose inside test costs microseconds and whose outline bends slowly, by the tag's
// quality as its grids are (a quarter of a second at the regular quality).
constexpr int32_t kSrgbRowsPerUnit = 2;
// The cusp search's step of L*.
constexpr double kCuspStep = 0.5;
// Chroma searched up to this, to this precision.
constexpr double kChromaReach = 200.0;
constexpr double kChromaSolved = 0.05;
// From a neighbour's answer, the search steps by this.
constexpr double kHintStep = 2.0;
// The step of L* along sRGB's outline at a hue.
constexpr double kOutlineStep = 1.0;

// Where the press holds chroma at sRGB's cusp lightness, the power of a colour's share by which it
// moves with the cusp rises, to at most the mapping's divided by this.
constexpr double kLeastPowerShare = 0.6;
// The blue turn: degrees of CIELAB hue at its middle and from there to none on either side, and
// L* below sRGB's cusp at a hue over which it fades in (none this far below, in full at and above
// the cusp), so that the dark blues and sRGB's blue keep their hue and their inks.
constexpr double kBlueTurnCentre = 285.0, kBlueTurnWidth = 45.0, kBlueTurnBelowCusp = 10.0;
// The blue that leaves the press's own stays this far (degrees) from its neighbours' (nearer,
// FOGRA30L's table steepened so that an 8-bit transform printed up to 0.56 dE00 from the float
// one), and no farther from the blue asked than this or the press's own blue lies; the blue asked
// is taken this much lower, where a blue at a press's chroma is seen (the perceptual blue turn's
// reason).
constexpr double kLeaveApart = 20.0, kLeaveReach = 30.0, kBlueSeenLower = 30.0;
// Nor farther than this (degrees) from the press's own blue: TR002's blue, left 34 degrees at the
// gentler gain below, stretched the sector to its magenta so far that 14 of its saturation lines
// fell (5 before) and its ramp from black to magenta reversed by 11.9 % (9.4 before).
constexpr double kLeaveAtMost = 25.0;
// Where the sector from blue to magenta widens past a blue that left its own, the hues this near
// (degrees) either end move with their primary unstretched, and the stretch lies between them:
// stretched up to the primaries themselves, the grid cells about sRGB's magenta mixed colours of
// bluer hues (TR002's blue left 34 degrees, its saturation magenta printed 0.946 of colprof -S's
// chroma, 0.984 before).
constexpr double kUnstretchedNearPrimary = 10.0;
// Where the blue keeps the press's own, the sector to magenta widens less (about 2.7 times on
// TR002), and this many degrees unstretched about each end keep the magenta's cells its own
// (TR002's saturation magenta 0.984 -> 1.008 of colprof -S's chroma); 5-10 steepened the middle
// so that 8-bit transforms printed up to 0.46-0.49 dE00 from the float ones (0.41 at 4).
constexpr double kUnstretchedBesideKeptBlue = 4.0;
// The perceptual blue turned in full onto the press's turns the hues within nearWidth of it by a
// fading share of the same: no more than leaves them this much of their own spacing.
constexpr double kLeastNearSlope = 0.1;
// The blue leaves only for a chroma share above this: the press table's wobble of a few tenths
// of chroma moves no primary.
constexpr double kLeastLeaveGain = 0.05;
constexpr size_t kBluePrimary = 4; // of red, yellow, green, cyan, blue, magenta
// The variant Cubes: nodes per axis over the printer's Lab ranges. Along L* they crowd towards
// the paper, where sRGB's yellow cusp lies a few units below it and the mapping turns fast.
constexpr double kLightnessCrowding = 1.6;

// What the tag's quality asks of the variants: twice the Lab grid's intervals (its regular 16
// give 33 nodes a side), at most 33, and the press table's steps.
struct VariantResolution {
    int32_t nodes;
    double pressRowStep;  // L*
    int32_t pressHueStep; // degrees
};
constexpr int32_t kMostVariantNodes = 33;
constexpr int32_t kFineFromIntervals = 16;
VariantResolution ResolutionOfQuality(uint32_t quality) {
    const int32_t intervals = LabGridIntervalsOfQuality(quality);
    const int32_t nodes = std::clamp(2 * intervals + 1, 9, kMostVariantNodes);
    return intervals >= kFineFromIntervals ? VariantResolution{nodes, 2.0, 3}
                                           : VariantResolution{nodes, 4.0, 6};
}

// The input value of node i of n along channel c.
double NodeValue(int32_t c, int32_t i, int32_t n) {
    const double u = double(i) / (n - 1);
    const double lo = kPrinterLabMinima[c], span = double(kPrinterLabMaxima[c]) - lo;
    return c == 0 ? lo + span * (1.0 - std::pow(1.0 - u, kLightnessCrowding)) : lo + span * u;
}

// sRGB's colorants adapted to D50, as its ICC profile gives them (X, Y, Z of R, G, B), and D50.
constexpr double kSrgbD50[3][3] = {
    {0.436066, 0.385147, 0.143066}, {0.222488, 0.716873, 0.060608}, {0.013916, 0.097076, 0.714096}};
constexpr double kD50[3] = {0.964203, 1.0, 0.824905};

struct Matrix3 {
    double m[3][3];
};

Matrix3 Inverse(const double (&m)[3][3]) {
    Matrix3 r{};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j) {
            const int32_t i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            r.m[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
        }
    return r;
}

double LabInverse(double t) {
    constexpr double kEpsilon = 6.0 / 29.0;
    return t > kEpsilon ? t * t * t : 3.0 * kEpsilon * kEpsilon * (t - 4.0 / 29.0);
}

bool InSrgb(double l, double a, double b) {
    static const Matrix3 toRgb = Inverse(kSrgbD50);
    const double fy = (l + 16.0) / 116.0;
    const double xyz[3] = {kD50[0] * LabInverse(fy + a / 500.0), kD50[1] * LabInverse(fy),
                           kD50[2] * LabInverse(fy - b / 200.0)};
    constexpr double kSlack = 1e-6;
    for (const auto& row : toRgb.m) {
        const double v = row[0] * xyz[0] + row[1] * xyz[1] + row[2] * xyz[2];
        if (v < -kSlack || v > 1.0 + kSlack) return false;
    }
    return true;
}

// The largest chroma for which `inside` holds at a hue, to kChromaSolved: from a hint (the
// neighbouring hue's answer, or below 0 for none) stepped out or in until bracketed, then halved.
template <typename Inside> double MostChromaBy(const Inside& inside, double hue, double hint) {
    const double c = std::cos(hue * kDegree), s = std::sin(hue * kDegree);
    const auto in = [&](double chroma) { return inside(chroma * c, chroma * s); };
    if (!in(0.0)) return 0.0;
    double lo = 0.0, hi = kChromaReach;
    if (hint > 0.0 && hint < kChromaReach) {
        if (in(hint)) {
            lo = hint;
            hi = std::min(lo + kHintStep, kChromaReach);
            while (hi < kChromaReach && in(hi))
                lo = hi, hi = std::min(hi + kHintStep, kChromaReach);
        } else {
            hi = hint;
            lo = std::max(hi - kHintStep, 0.0);
            while (lo > 0.0 && !in(lo))
                hi = lo, lo = std::max(lo - kHintStep, 0.0);
        }
    }
    while (hi - lo > kChromaSolved) {
        const double mid = 0.5 * (lo + hi);
        (in(mid) ? lo : hi) = mid;
    }
    return lo;
}

// A gamut as its largest chroma per row of L* and column of hue, read between them.
class TabulatedGamut final : public PressGamut {
  public:
    // `fill(l, hue, hint)` answers the chroma at a row and column; the hint is its row's
    // previous column (below 0 for the first).
    template <typename Fill>
    TabulatedGamut(double rowStep, int32_t hueStep, const Fill& fill)
        : rowStep_(rowStep), hueStep_(hueStep), rows_(int32_t(std::lround(100.0 / rowStep)) + 1),
          columns_(kHues / hueStep) {
        chroma_.assign(size_t(rows_) * size_t(columns_), 0.0f);
        for (int32_t r = 0; r < rows_; ++r) {
            double hint = -1.0;
            for (int32_t h = 0; h < columns_; ++h) {
                hint = fill(r * rowStep_, h * hueStep_, hint);
                chroma_[size_t(r) * size_t(columns_) + size_t(h)] = float(hint);
            }
        }
    }
    float MostChroma(float lightness, float hueDegrees) const override {
        if (!(lightness >= 0.0f && lightness <= 100.0f)) return 0.0f;
        const double row = double(lightness) / rowStep_;
        const auto r0 = std::min(int32_t(row), rows_ - 2);
        const double u = row - r0;
        double h = std::fmod(double(hueDegrees), 360.0);
        if (!(h >= 0.0)) h = h < 0.0 ? h + 360.0 : 0.0;
        const double column = h / hueStep_;
        const auto h0 = std::min(int32_t(column), columns_ - 1);
        const int32_t h1 = (h0 + 1) % columns_;
        const double v = column - h0;
        const auto at = [&](int32_t r, int32_t c) {
            return double(chroma_[size_t(r) * size_t(columns_) + size_t(c)]);
        };
        return float((1 - u) * ((1 - v) * at(r0, h0) + v * at(r0, h1)) +
                     u * ((1 - v) * at(r0 + 1, h0) + v * at(r0 + 1, h1)));
    }

  private:
    double rowStep_;
    int32_t hueStep_, rows_, columns_;
    std::vector<float> chroma_;
};

const TabulatedGamut& SrgbGamut() {
    static const TabulatedGamut gamut(
        1.0 / kSrgbRowsPerUnit, 1, [](double l, int32_t h, double hint) {
            if (l <= 0.0 || l >= 100.0) return 0.0;
            return MostChromaBy([&](double a, double b) { return InSrgb(l, a, b); }, h, hint);
        });
    return gamut;
}

// sRGB's primary and secondary hues (red, yellow, green, cyan, blue, magenta) in D50 Lab.
std::array<float, 6> SrgbPrimaryHueAngles() {
    static constexpr double kCorners[6][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                              {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};
    std::array<float, 6> hues{};
    for (size_t k = 0; k < 6; ++k) {
        double xyz[3] = {};
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 3; ++j)
                xyz[i] += kSrgbD50[i][j] * kCorners[k][j];
        const auto f = [](double t) {
            return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
        };
        const double fx = f(xyz[0] / kD50[0]), fy = f(xyz[1] / kD50[1]), fz = f(xyz[2] / kD50[2]);
        double h = std::atan2(200.0 * (fy - fz), 500.0 * (fx - fy)) / kDegree;
        if (h < 0) h += 360.0;
        hues[k] = float(h);
    }
    return hues;
}

// Hues ascending around the circle from the first (each sector under 180 degrees).
bool AscendingAround(const float* hues, int32_t n) {
    double total = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        double step = std::fmod(double(hues[(k + 1) % n]) - hues[k] + 720.0, 360.0);
        if (!(step > 0.0 && step < 180.0)) return false;
        total += step;
    }
    return std::fabs(total - 360.0) < 1e-3;
}

double SignedHueStep(double from, double to) {
    double d = std::fmod(to - from + 540.0, 360.0) - 180.0;
    return d;
}

// sRGB's lightness onto the press's: its black onto the press's black, the paper onto the
// paper, and the tones above a knee left where they are (a straight scale would lift every
// mid-tone by the black's share). Below the knee a quadratic meets the straight line with its
// slope; the knee lies at three times the press's black, or at the paper where that is higher.
class LightnessCurve {
  public:
    LightnessCurve(double black, double white) : black_(black), white_(white) {
        knee_ = std::min(3.0 * black, white);
        const double slope = (knee_ - black) > 0 ? knee_ / (knee_ - black) : 2.0;
        straight_ = !(black > 0.0) || slope > 2.0;
        a_ = 2.0 - slope;
    }
    double Forward(double l) const {
        l = std::clamp(l, 0.0, 100.0);
        if (straight_) return black_ + (white_ - black_) * l / 100.0;
        if (l >= knee_) return knee_ >= white_ ? white_ : l;
        const double x = l / knee_;
        return black_ + (knee_ - black_) * (a_ * x + (1.0 - a_) * x * x);
    }
    // The source lightness a press lightness comes from (the curve rises throughout).
    double Inverse(double l1) const {
        double lo = 0.0, hi = 100.0;
        for (int32_t k = 0; k < 40; ++k) {
            const double mid = 0.5 * (lo + hi);
            (Forward(mid) < l1 ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    }

  private:
    double black_, white_, knee_ = 0.0, a_ = 1.0;
    bool straight_ = true;
};

// A gamut's cusp (most chromatic colour) at each degree within [black, white].
struct Cusp {
    double lightness = 50.0, chroma = 0.0;
};
std::vector<Cusp> CuspsOf(const PressGamut& gamut, double black, double white,
                          const LightnessCurve* sourceScale) {
    // The rows searched, the same at every hue: each lightness and the one the gamut reads there
    // (the source reads its own lightness, which the press's range scales).
    std::vector<std::pair<double, float>> rows;
    for (double l = black; l <= white; l += kCuspStep)
        rows.emplace_back(l, float(sourceScale != nullptr ? sourceScale->Inverse(l) : l));
    std::vector<Cusp> cusps(kHues);
    for (int32_t h = 0; h < kHues; ++h) {
        Cusp best{0.5 * (black + white), 0.0};
        for (const auto& [l, own] : rows) {
            const double c = gamut.MostChroma(own, float(h));
            if (c > best.chroma) best = {l, c};
        }
        cusps[size_t(h)] = best;
    }
    return cusps;
}

// The mapping prepared for one press: its cusps and focal greys per degree. A mapper keeps the
// last column's work between calls, so it serves one thread at a time.
class RenderingMapper {
  public:
    RenderingMapper(const PressGamut& press, const RenderingMapping& mapping)
        : press_(press), mapping_(mapping), black_(press.black), white_(press.white),
          lightness_(Range(press).first, Range(press).second) {
        std::tie(black_, white_) = Range(press);
        source_ = CuspsOf(SrgbGamut(), black_, white_, &lightness_);
        destination_ = CuspsOf(press, black_, white_, nullptr);
        // sRGB's outline per degree on the press's lightness scale, every kOutlineStep.
        const auto steps = size_t(std::floor((white_ - black_) / kOutlineStep)) + 1;
        outline_.resize(steps * kHues);
        for (size_t k = 0; k < steps; ++k) {
            const double own = lightness_.Inverse(black_ + double(k) * kOutlineStep);
            for (int32_t h = 0; h < kHues; ++h)
                outline_[size_t(h) * steps + k] = SrgbGamut().MostChroma(float(own), float(h));
        }
        srgbHues_ = SrgbPrimaryHueAngles();
        turnHues_ = (mapping.hueShare > 0.0f || mapping.nearTurn > 0.0f) &&
                    AscendingAround(srgbHues_.data(), 6) && AscendingAround(press.primaryHues, 6);
        // Where each sRGB primary turns to: its share of the way to the press's primary.
        for (size_t k = 0; k < 6; ++k) {
            const double step = SignedHueStep(srgbHues_[k], press.primaryHues[k]);
            double share = mapping.hueShare;
            if (mapping.nearTurn > 0.0f)
                share =
                    std::max(share, std::clamp(2.0 - std::fabs(step) / mapping.nearTurn, 0.0, 1.0));
            if (k == kBluePrimary && mapping.blueInFull) share = std::max(share, BlueShare(step));
            turnedHues_[k] = float(std::fmod(srgbHues_[k] + share * step + 360.0, 360.0));
        }
        turnHues_ = turnHues_ && AscendingAround(turnedHues_.data(), 6);
        if (turnHues_ && mapping.leaveGain > 0.0f) LeaveWeakBlue();
    }

    void Map(float* lab) const {
        if (!std::isfinite(lab[0]) || !std::isfinite(lab[1]) || !std::isfinite(lab[2])) return;
        const double l = std::clamp(double(lab[0]), 0.0, 100.0);
        const double given = std::hypot(double(lab[1]), double(lab[2]));
        double hue = std::atan2(double(lab[2]), double(lab[1])) / kDegree;
        if (hue < 0) hue += 360.0;
        double turned = hue;
        if (turnHues_ && mapping_.nearWidth > 0.0f) {
            // Each primary's turn, fading to none nearWidth away from its hue: the hues between
            // two primaries that both turn one way keep their own.
            double turn = 0.0;
            for (size_t k = 0; k < 6; ++k) {
                const double apart = std::fabs(SignedHueStep(srgbHues_[k], hue));
                turn += SignedHueStep(srgbHues_[k], turnedHues_[k]) *
                        std::max(0.0, 1.0 - apart / double(mapping_.nearWidth));
            }
            turned = std::fmod(hue + turn + 360.0, 360.0);
        } else if (turnHues_) {
            turned = SectorTurned(hue);
        }
        const Cusp sc = CuspBetween(source_, hue);
        double l1 = lightness_.Forward(l);
        // A colour beyond sRGB maps as the nearest colour of sRGB's outline does: the colours
        // just past a cusp close to the paper or the black would otherwise map far from it.
        double chroma = given;
        NearestOnOutline(hue, &l1, &chroma);
        Compressed mapped = CompressedAt(turned, hue, l1, chroma, sc);
        turned = BlueTurned(turned, hue, l1, sc, mapped.chroma, chroma);
        const double unheld = turned;
        turned = TintHeld(turned, mapped.chroma, chroma);
        // A held tint moves towards the press's cusp at the hue it is held at: its own turned
        // hue's cusp lies elsewhere along the surface, and as the ramp's hue turned on, the
        // tints near its end moved towards a lighter cusp than the ones before (TR002, white to
        // red: sRGB's tints from hue 33 to 41 turned onto 30-37 degrees, mapped 3.3 L* lighter
        // at red than at the tint before, the magenta falling by 7.4 %).
        if (turned != unheld) mapped = CompressedAt(turned, hue, l1, chroma, sc);
        lab[0] = float(mapped.lightness);
        lab[1] = float(mapped.chroma * std::cos(turned * kDegree));
        lab[2] = float(mapped.chroma * std::sin(turned * kDegree));
    }

  private:
    // A colour's lightness after the cusp shift and its chroma after the compression, towards
    // the press's gamut at the hue `at` it maps onto (sRGB's at its own `hue`).
    struct Compressed {
        double lightness, chroma;
    };
    Compressed CompressedAt(double at, double hue, double l1, double chroma, const Cusp& sc) const {
        const Cusp dc = CuspBetween(destination_, at);
        // Saturated colours move towards the press cusp's lightness, by their share of the
        // source cusp's chroma; neutrals stay.
        const double power = ShiftPowerAt(sc, dc, at);
        const double l2 = Shifted(l1, chroma, sc, dc, power);
        // sRGB's boundary at that lightness, as the shift left it, and the press's.
        const double ds = ShiftedSourceReach(l2, hue, sc, dc, power);
        const double dd = press_.MostChroma(float(l2), float(at)) * (1.0 + mapping_.overshoot);
        const double knee = mapping_.knee * std::min(ds, dd);
        double c1 = chroma;
        if (chroma > knee) {
            if ((ds > dd || (mapping_.stretch && ds < dd)) && ds > knee)
                c1 = chroma < ds ? knee + (dd - knee) * (chroma - knee) / (ds - knee) : dd;
            else
                c1 = std::min(chroma, std::max(dd, knee));
        }
        return {l2, c1};
    }
    // Each sector between two primaries maps onto its turned one: in proportion where it shrinks,
    // and where it widens along a curve that keeps the spacing of hues at both primaries and
    // widens its middle the more. Widened in proportion, the nodes about a primary spread as the
    // whole sector does, and the grid cells about sRGB's primary mixed colours of hues far from it
    // (FOGRA29L's magenta printed 58.1 where the press holds 61.6 at its solid; 59.7 so). A
    // shrinking sector keeps the proportion: curved there, the dark reds spread below sRGB's red,
    // and TR002's ramp from black to red reversed its magenta by 51 % (44 in proportion).
    double SectorTurned(double hue) const {
        for (size_t k = 0; k < 6; ++k) {
            const size_t j = (k + 1) % 6;
            const double run = SignedHueStep(srgbHues_[k], srgbHues_[j]);
            const double at = std::fmod(hue - srgbHues_[k] + 720.0, 360.0);
            if (at > run) continue;
            const double rise = SignedHueStep(turnedHues_[k], turnedHues_[j]);
            // A cubic through both primaries whose slope at either end is 1 (the spacing kept)
            // where the sector widens, and the proportion where it shrinks (a straight line).
            // The sector from blue to magenta keeps whole stretches about both primaries
            // (Widened), the wider past a blue that left its own (there it widens by 60-100
            // degrees); elsewhere the ends' slope keeps the table gentler (stretches kept whole at
            // every widening sector, the saturation direction's 8-bit transforms printed up to
            // 0.47 dE00 from the float ones, 0.36 before).
            if (rise > run && k == kBluePrimary)
                return std::fmod(
                    turnedHues_[k] +
                        Widened(at, run, rise,
                                blueLeft_ ? kUnstretchedNearPrimary : kUnstretchedBesideKeptBlue) +
                        720.0,
                    360.0);
            const double t = at / run, t2 = t * t, t3 = t2 * t;
            const double ends = std::min(rise / run, 1.0);
            const double moved =
                (3.0 * t2 - 2.0 * t3) * rise + (t - 3.0 * t2 + 2.0 * t3) * run * ends;
            return std::fmod(turnedHues_[k] + moved + 720.0, 360.0);
        }
        return hue;
    }
    // The share of its way to the press's blue that sRGB's blue turns in full (blueInFull): all of
    // it, but where the near turn fades over nearWidth, no more than keeps the hues beside it in
    // their order.
    double BlueShare(double step) const {
        const double most = (1.0 - kLeastNearSlope) * double(mapping_.nearWidth);
        if (!(mapping_.nearWidth > 0.0f) || std::fabs(step) <= most) return 1.0;
        return most / std::fabs(step);
    }
    // A hue `at` degrees into a sector of `run` degrees that widens to `rise`: the hues within
    // `most` degrees (a third of the sector at most) of either primary move with it, and between
    // them a cubic whose slope meets theirs (1) takes the widening, the more in its middle.
    static double Widened(double at, double run, double rise, double most) {
        const double kept = std::min(most, run / 3.0);
        if (at <= kept) return at;
        if (at >= run - kept) return rise - (run - at);
        const double u = (at - kept) / (run - 2.0 * kept);
        return at + (rise - run) * (3.0 * u * u - 2.0 * u * u * u);
    }
    // The blue's turned hue moved where the press holds more chroma for the turn (leaveGain);
    // the six stay in their order, or it stays. The blue alone: the green moved as far on FOGRA30L
    // (55 degrees, towards its yellow) stretched the hues between it and cyan twice over, and the
    // ramp from white to green reversed its cyan by 21 %.
    void LeaveWeakBlue() {
        const size_t k = kBluePrimary;
        const double own = turnedHues_[k];
        const double before = SignedHueStep(turnedHues_[(k + 5) % 6], own);
        const double after = SignedHueStep(own, turnedHues_[(k + 1) % 6]);
        const double seen = srgbHues_[k] - kBlueSeenLower;
        const double reach = std::max(std::fabs(SignedHueStep(seen, own)), kLeaveReach);
        const double base = CuspBetween(destination_, own).chroma;
        if (!(base > 0.0)) return;
        std::array<float, 6> left = turnedHues_;
        double best = 0.0;
        for (double d = std::ceil(kLeaveApart - before); d <= after - kLeaveApart; d += 1.0) {
            const double hue = std::fmod(own + d + 360.0, 360.0);
            if (std::fabs(SignedHueStep(seen, hue)) > reach || std::fabs(d) > kLeaveAtMost)
                continue;
            const double share = CuspBetween(destination_, hue).chroma / base - 1.0;
            if (!(share > kLeastLeaveGain)) continue;
            const double gain = share - double(mapping_.leaveGain) * std::fabs(d);
            if (gain > best) best = gain, left[k] = float(hue);
        }
        if (!AscendingAround(left.data(), 6)) return;
        blueLeft_ = left[k] != turnedHues_[k];
        turnedHues_ = left;
    }
    // The press's lightness range, or the whole scale where it gives none.
    static std::pair<double, double> Range(const PressGamut& press) {
        if (!(press.white - press.black >= 1.0) || !(press.black >= 0.0) || !(press.white <= 100.0))
            return {0.0, 100.0};
        return {press.black, press.white};
    }
    static Cusp CuspBetween(const std::vector<Cusp>& cusps, double hue) {
        const auto h0 = int32_t(std::floor(hue)) % kHues;
        const double v = hue - std::floor(hue);
        const Cusp& a = cusps[size_t(h0)];
        const Cusp& b = cusps[size_t((h0 + 1) % kHues)];
        return {(1 - v) * a.lightness + v * b.lightness, (1 - v) * a.chroma + v * b.chroma};
    }
    // sRGB's outline at a hue, every step as OutlineAt gives it, kept for the next colour of the
    // same hue (a grid column's).
    const std::vector<double>& OutlineOf(double hue) const {
        if (hueOutline_.hue == hue && !hueOutline_.chroma.empty()) return hueOutline_.chroma;
        const size_t steps = outline_.size() / kHues;
        hueOutline_.chroma.resize(steps);
        for (size_t k = 0; k < steps; ++k)
            hueOutline_.chroma[k] = OutlineAt(hue, k);
        hueOutline_.hue = hue;
        return hueOutline_.chroma;
    }
    // sRGB's outline at a hue: its chroma at step k of the press's lightness scale.
    double OutlineAt(double hue, size_t k) const {
        const auto h0 = int32_t(std::floor(hue)) % kHues;
        const int32_t h1 = (h0 + 1) % kHues;
        const double v = hue - std::floor(hue);
        const size_t steps = outline_.size() / kHues;
        return (1 - v) * outline_[size_t(h0) * steps + k] + v * outline_[size_t(h1) * steps + k];
    }
    // A colour outside sRGB's outline at its hue moved onto the outline's nearest point (L* and
    // chroma alike); one inside it stays.
    void NearestOnOutline(double hue, double* l1, double* chroma) const {
        const size_t steps = outline_.size() / kHues;
        if (steps < 2) return;
        const double at = std::clamp((*l1 - black_) / kOutlineStep, 0.0, double(steps - 1));
        const auto k0 = std::min(size_t(at), steps - 2);
        const double u = at - double(k0);
        const double inside = (1 - u) * OutlineAt(hue, k0) + u * OutlineAt(hue, k0 + 1);
        if (*chroma <= inside) return;
        // The step at the colour's own lightness first: its point passes most others over.
        const std::vector<double>& outline = OutlineOf(hue);
        const OutlinePoint nearest = NearestOnOutlineFrom(
            outline.data(), steps, black_, kOutlineStep, *l1, *chroma, k0, {*l1, inside});
        *l1 = nearest.lightness;
        *chroma = nearest.chroma;
    }
    // The lightness of a colour of chroma `chroma` at `l1` after the cusp shift: the source
    // cusp's lightness onto the press cusp's in full at the source cusp's chroma, tapering to
    // nothing at the black, the paper and the neutral axis.
    // The power of a colour's chroma share by which it moves with the cusp, at a hue: the
    // mapping's own where the press holds little chroma at sRGB's cusp lightness (the cusp must
    // move for sRGB's saturated colours to print saturated), rising where it holds more, so that
    // the colours short of sRGB's cusp keep more of their lightness while the cusp still lands
    // on the press's.
    double ShiftPowerAt(const Cusp& sc, const Cusp& dc, double turned) const {
        const double full = mapping_.shiftHeldShare;
        const double power = mapping_.shiftPower;
        if (!(full < 1.0) || dc.chroma <= 0.0) return power;
        const double held = press_.MostChroma(float(sc.lightness), float(turned)) / dc.chroma;
        return power / std::clamp((1.0 - held) / (1.0 - full), kLeastPowerShare, 1.0);
    }
    // A compressed light blue's hue turned towards lower CIELAB hues by the share of chroma it
    // lost: CIELAB's lines of one hue bend in the blues, so a light blue or violet desaturated at
    // its own CIELAB hue looks purpler than the colour asked; turned, it looks as the colour did
    // and lies nearer it in dE00, whose rotation term rates the blues so.
    double BlueTurned(double turned, double hue, double l1, const Cusp& sc, double c1,
                      double chroma) const {
        if (!(mapping_.blueTurn > 0.0f) || !(chroma > c1) || !(chroma > 0.0)) return turned;
        const double apart = std::fabs(SignedHueStep(kBlueTurnCentre, hue));
        const double share = std::max(0.0, 1.0 - apart / kBlueTurnWidth) *
                             std::clamp((l1 - sc.lightness) / kBlueTurnBelowCusp + 1.0, 0.0, 1.0);
        return std::fmod(turned - mapping_.blueTurn * (1.0 - c1 / chroma) * share + 360.0, 360.0);
    }
    // A compressed tint's hue held where its ramp from white left the press's gamut, as the
    // colorimetric clip holds it (ClipHueHold): sRGB's tints of red turn 15 degrees of CIELAB
    // hue from the half-way tint to red, and a mapping that keeps each one's hue slides its
    // print along the surface, the magenta the ramp raised falling again.
    double TintHeld(double turned, double c1, double chroma) const {
        // The greens' tints turn the other way, by 4 degrees only; held, the perceptual ramps
        // from grey to green fell by more (TR003: 3.3 C* where they fall by 3.0).
        if (!mapping_.holdTints || !(chroma > c1) || TintTurnRate(float(turned)) < 0.0f)
            return turned;
        const double held = ClipHueHold(float(turned), float(chroma - c1), press_.primaryHues);
        return std::fmod(turned + held + 360.0, 360.0);
    }
    double Shifted(double l1, double chroma, const Cusp& sc, const Cusp& dc, double power) const {
        if (mapping_.cuspShare <= 0.0f || sc.chroma <= 0.0) return l1;
        const double move = dc.lightness - sc.lightness;
        double taper = 0.0;
        if (l1 <= sc.lightness)
            taper = sc.lightness > black_ ? (l1 - black_) / (sc.lightness - black_) : 0.0;
        else
            taper = white_ > sc.lightness ? (white_ - l1) / (white_ - sc.lightness) : 0.0;
        const double weight = std::pow(std::min(chroma / sc.chroma, 1.0), power);
        return l1 + mapping_.cuspShare * weight * std::clamp(taper, 0.0, 1.0) * move;
    }
    // The chroma at which sRGB's boundary at a hue, lightness-mapped and cusp-shifted, crosses
    // the lightness `l2`: the largest crossing of its outline, walked from black to paper.
    double ShiftedSourceReach(double l2, double hue, const Cusp& sc, const Cusp& dc,
                              double power) const {
        double best = 0.0;
        double prevL = 0.0, prevC = 0.0;
        bool first = true;
        const ShiftedOutline& outline = ShiftedOutlineOf(hue, sc, dc, power);
        for (size_t k = 0; k < outline.chroma.size(); ++k) {
            const double c = outline.chroma[k], shifted = outline.lightness[k];
            if (!first && (shifted - l2) * (prevL - l2) <= 0.0 && shifted != prevL) {
                const double u = (l2 - prevL) / (shifted - prevL);
                best = std::max(best, prevC + u * (c - prevC));
            }
            prevL = shifted;
            prevC = c;
            first = false;
        }
        return best;
    }
    // sRGB's outline at a hue, every kOutlineStep of the press's lightness scale, with each
    // step's lightness after the cusp shift. It depends on the hue, the two cusps and the power
    // alone, which the nodes of one column of the grid (one a*, b*, every L*) share: the last
    // one made is kept and served again for the same four.
    struct ShiftedOutline {
        double hue = -1.0, power = 0.0;
        Cusp sc, dc;
        std::vector<double> chroma, lightness;
    };
    const ShiftedOutline& ShiftedOutlineOf(double hue, const Cusp& sc, const Cusp& dc,
                                           double power) const {
        ShiftedOutline& kept = shiftedOutline_;
        if (!kept.chroma.empty() && kept.hue == hue && kept.power == power &&
            kept.sc.lightness == sc.lightness && kept.sc.chroma == sc.chroma &&
            kept.dc.lightness == dc.lightness && kept.dc.chroma == dc.chroma)
            return kept;
        const auto h0 = int32_t(std::floor(hue)) % kHues;
        const int32_t h1 = (h0 + 1) % kHues;
        const double v = hue - std::floor(hue);
        const size_t steps = outline_.size() / kHues;
        kept.chroma.resize(steps);
        kept.lightness.resize(steps);
        for (size_t k = 0; k < steps; ++k) {
            const double l1 = black_ + double(k) * kOutlineStep;
            const double c =
                (1 - v) * outline_[size_t(h0) * steps + k] + v * outline_[size_t(h1) * steps + k];
            kept.chroma[k] = c;
            kept.lightness[k] = Shifted(l1, c, sc, dc, power);
        }
        kept.hue = hue;
        kept.power = power;
        kept.sc = sc;
        kept.dc = dc;
        return kept;
    }

    const PressGamut& press_;
    RenderingMapping mapping_;
    double black_, white_;
    LightnessCurve lightness_;
    std::vector<Cusp> source_, destination_;
    std::vector<double> outline_; // per degree, then per step of L*
    std::array<float, 6> srgbHues_{}, turnedHues_{};
    bool turnHues_ = false;
    bool blueLeft_ = false; // the blue left the press's own (LeaveWeakBlue)
    // The last column's outline and shifted outline: a mapper serves one thread at a time.
    struct HueOutline {
        double hue = -1.0;
        std::vector<double> chroma;
    };
    mutable HueOutline hueOutline_;
    mutable ShiftedOutline shiftedOutline_;
};

} // namespace rendering_detail

float SrgbMostChroma(float lightness, float hueDegrees) {
    using namespace rendering_detail;
    return SrgbGamut().MostChroma(lightness, hueDegrees);
}

void MapIntoPressGamut(const PressGamut& press, const RenderingMapping& mapping,
                       std::span<float> labs) {
    using namespace rendering_detail;
    const RenderingMapper mapper(press, mapping);
    for (size_t at = 0; at + kLab <= labs.size(); at += kLab)
        mapper.Map(&labs[at]);
}

namespace rendering_detail {

// The press's boundary as the grid sees it: its input Lab taken to the model's scale and asked
// of the tag's boundary.
TabulatedGamut PressGamutOf(const kroobject* boundary, const LightnessMapping& lightness,
                            const LightnessReference& reference, const VariantResolution& r) {
    return TabulatedGamut(r.pressRowStep, r.pressHueStep, [&](double l, int32_t h, double hint) {
        float probe[kLab] = {float(l), 1.0f, 0.0f};
        UnmapLightness(lightness, reference, probe);
        const double modelL = probe[0], scale = probe[1];
        const double most = MostChromaBy(
            [&](double a, double b) {
                float lab[kLab] = {float(modelL), float(a * scale), float(b * scale)};
                const float given[2] = {lab[1], lab[2]};
                // The end slices answer inside after making the colour neutral.
                return IsColorInGamut(boundary, lab) != 0 && lab[1] == given[0] &&
                       lab[2] == given[1];
            },
            h, hint);
        // A lightness whose slice holds no outline (below the black, above the paper) answers
        // inside at every chroma: nothing prints there.
        return most >= kChromaReach - kChromaSolved ? 0.0 : most;
    });
}

std::vector<float> VariantNodes(const RenderingMapper& mapper, int32_t n) {
    std::vector<float> colours(size_t(kLab) * size_t(n) * size_t(n) * size_t(n));
    size_t at = 0;
    for (int32_t b = 0; b < n; ++b)
        for (int32_t a = 0; a < n; ++a)
            for (int32_t l = 0; l < n; ++l) {
                const int32_t index[kLab] = {l, a, b};
                float lab[kLab];
                for (int32_t c = 0; c < kLab; ++c)
                    lab[c] = float(NodeValue(c, index[c], n));
                mapper.Map(lab);
                for (int32_t c = 0; c < kLab; ++c)
                    lab[c] = std::clamp(lab[c], kPrinterLabMinima[c], kPrinterLabMaxima[c]);
                std::copy(lab, lab + kLab, &colours[at]);
                at += kLab;
            }
    return colours;
}

// What the separated Lab grid prints for colours on its input scale: its inks, as the tag
// evaluates them, through the model and back onto that scale.
class GridPrint {
  public:
    GridPrint(ColorTagData* d, const LightnessMapping& lightness,
              const LightnessReference& reference)
        : d_(d), lightness_(lightness), reference_(reference) {
        TransformSet& set = d->pcs2Signal;
        for (kroobject* part : {&set.inputCurves, &set.matrix, &set.grid, &set.outputCurves})
            if (part->typeId != 0) locks_.push_back(std::make_unique<ScopedObjectLock>(part));
        // A view of the locked set with the channel counts and input ranges the prepared tag
        // gives it (the tag sets its own when it is prepared, after the build).
        set_ = set;
        set_.inChannels = kLab;
        set_.outChannels = 4;
        ColorTagRangesOfSpace(set_.space, set_.inMinima, set_.inMaxima);
        if (set_.grid.typeId == kTable4dTypeId) GridMaximaOfTable4d(&set_.grid, set_.gridMaxima);
        points_.emplace(d->owner, &set_);
    }
    // What the grid prints for a colour; a colour asked before (bit for bit: the variants'
    // nodes beyond sRGB share their mapped colours and so their aims, two in five of the
    // asks) answers from a memo of recent ones.
    std::array<float, kLab> Of(const float* lab) const {
        const std::array<uint32_t, kLab> bits = {std::bit_cast<uint32_t>(lab[0]),
                                                 std::bit_cast<uint32_t>(lab[1]),
                                                 std::bit_cast<uint32_t>(lab[2])};
        const uint32_t hash = bits[0] * 0x9E3779B1u ^ bits[1] * 0x85EBCA77u ^ bits[2] * 0xC2B2AE3Du;
        Remembered& entry = memo_[hash >> (32 - kMemoBits)];
        if (!entry.given || entry.input != bits) entry = {true, bits, Printed(lab)};
        return entry.printed;
    }

  private:
    std::array<float, kLab> Printed(const float* lab) const {
        float in[kColorTagResultFloats] = {lab[0], lab[1], lab[2]};
        float inks[kColorTagResultFloats] = {};
        points_->Apply(in, inks);
        // The grid holds percent; the model reads fractions.
        float device[4];
        for (int32_t c = 0; c < 4; ++c)
            device[c] = std::clamp(inks[c] / 100.0f, 0.0f, 1.0f);
        std::array<float, kLab> printed{};
        EvaluateDeviceModel(&d_->forwardModel, device, printed.data());
        MapLightness(lightness_, reference_, printed.data());
        return printed;
    }

    struct Remembered {
        bool given = false;
        std::array<uint32_t, kLab> input{};
        std::array<float, kLab> printed{};
    };
    // Entries of the memo, found by a hash of the colour's bits.
    static constexpr int32_t kMemoBits = 17;
    ColorTagData* d_;
    const LightnessMapping& lightness_;
    const LightnessReference& reference_;
    std::vector<std::unique_ptr<ScopedObjectLock>> locks_;
    mutable TransformSet set_{};
    // The set at many points, its grid axes and curve indices made once.
    mutable std::optional<TransformSetPoints> points_;
    mutable std::vector<Remembered> memo_ = std::vector<Remembered>(size_t{1} << kMemoBits);
};

// The grid's nodes just inside the gamut's surface mix with the clipped ones beyond, so a colour
// aimed at or near the surface prints short of it (FOGRA39L's perceptual yellow, aimed at C* 93
// at L* 84, printed C* 82). Each variant node's aim is moved, a few steps, by what its print
// misses, and keeps the aim whose print lands nearest the mapped colour: inside the gamut the
// print comes to the colour, beyond it as near as the grid's clip gets.
constexpr int32_t kAimSteps = 4;
constexpr double kAimReach = 8.0;    // CIELAB units an aim moves from the mapped colour at most
constexpr double kAimSettled = 0.02; // CIELAB units: a print this near the colour ends the search
void AimAtPrints(const GridPrint& grid, std::vector<float>* colours) {
    for (size_t at = 0; at + kLab <= colours->size(); at += kLab) {
        float* node = &(*colours)[at];
        const std::array<float, kLab> wanted = {node[0], node[1], node[2]};
        if (!std::all_of(wanted.begin(), wanted.end(), [](float v) { return std::isfinite(v); }))
            continue;
        std::array<float, kLab> aim = wanted, best = wanted;
        double bestMiss = 1e300;
        for (int32_t step = 0; step <= kAimSteps; ++step) {
            const std::array<float, kLab> printed = grid.Of(aim.data());
            double miss = 0.0;
            for (int32_t c = 0; c < kLab; ++c)
                miss += (double(wanted[c]) - printed[c]) * (double(wanted[c]) - printed[c]);
            if (miss < bestMiss) bestMiss = miss, best = aim;
            if (step == kAimSteps || bestMiss <= kAimSettled * kAimSettled) break;
            double moved = 0.0;
            std::array<float, kLab> next{};
            for (int32_t c = 0; c < kLab; ++c) {
                next[c] = aim[c] + (wanted[c] - printed[c]);
                moved += (double(next[c]) - wanted[c]) * (double(next[c]) - wanted[c]);
            }
            const double scale = moved > kAimReach * kAimReach ? kAimReach / std::sqrt(moved) : 1.0;
            for (int32_t c = 0; c < kLab; ++c)
                aim[c] = std::clamp(float(wanted[c] + scale * (double(next[c]) - wanted[c])),
                                    kPrinterLabMinima[c], kPrinterLabMaxima[c]);
        }
        std::copy(best.begin(), best.end(), node);
    }
}

void MakeVariantCube(kroobject* tag, kroobject* slot, const std::vector<float>& colours, int32_t n,
                     uint32_t infoCode) {
    // The curves take each node's input value to its even place on the grid.
    std::array<std::vector<float>, 2 * kLab> ramps;
    for (int32_t c = 0; c < kLab; ++c) {
        ramps[size_t(c)].resize(size_t(n));
        ramps[size_t(kLab + c)].resize(size_t(n));
        for (int32_t i = 0; i < n; ++i) {
            ramps[size_t(c)][size_t(i)] = float(NodeValue(c, i, n));
            ramps[size_t(kLab + c)][size_t(i)] =
                float(kPrinterLabMinima[c] +
                      (double(kPrinterLabMaxima[c]) - kPrinterLabMinima[c]) * i / (n - 1));
        }
    }
    std::array<const void*, 2 * kLab> curves{};
    for (size_t c = 0; c < curves.size(); ++c)
        curves[c] = ramps[c].data();
    const int32_t sides[kLab] = {n, n, n};
    CreateLabVariantCube(tag, slot, sides, n, curves.data(), colours, infoCode);
}

} // namespace rendering_detail

void BuildRenderingVariants(ColorTagData* d) {
    using namespace rendering_detail;
    kroobject* tag = d->owner;
    LibraryContext* context = tag->context;
    for (const VariantDirection& direction : kDirections)
        ReleaseObject(&d->preVariants[direction.slot], context);
    const float* p = RequireWorkingParameters(d);
    if (!(p[e::kRenderingCompression] >= 0.5f)) return;
    kroobject* boundary = &d->reserved;
    if (boundary->typeId != kGamutBoundaryTypeId) RaiseError(kKroErrorBadArgument, context);
    const ScopedObjectLock boundaryLock(boundary), modelLock(&d->forwardModel);
    const LightnessMapping lightness = DeviceToLabMapping(p);
    const LightnessReference reference = ReadLightnessReference(&d->forwardModel, p, context);
    const VariantResolution resolution = ResolutionOfQuality(ReadPrinterTargetCodes(d).quality);
    TabulatedGamut press = PressGamutOf(boundary, lightness, reference, resolution);
    float black[kLab] = {p[e::kBlackPointL], 0.0f, 0.0f};
    MapLightness(lightness, reference, black);
    float white[kLab] = {p[e::kWhitePointL], 0.0f, 0.0f};
    MapLightness(lightness, reference, white);
    press.black = std::clamp(black[0], 0.0f, 100.0f);
    press.white = std::clamp(white[0], press.black, 100.0f);
    for (int32_t k = 0; k < 6; ++k)
        press.primaryHues[k] = p[e::kPrimaryHues + k];
    const GridPrint grid(d, lightness, reference);
    for (const VariantDirection& direction : kDirections) {
        const RenderingMapper mapper(press, direction.mapping);
        std::vector<float> nodes = VariantNodes(mapper, resolution.nodes);
        AimAtPrints(grid, &nodes);
        MakeVariantCube(tag, &d->preVariants[direction.slot], nodes, resolution.nodes,
                        direction.infoCode);
    }
}

} // namespace kro

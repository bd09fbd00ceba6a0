// What a CMYK printer profile prints, judged as a user prints through it: colours (sRGB or Lab)
// through Little CMS into the profile's inks, in any intent, as floats with the luts as written
// or as an 8-bit optimised transform, and the inks printed back through one model of the press
// (a profile's relative A2B1, colprof's for the oracle tests). The printer oracle tests of the
// printing directions and the set bench share it.
#ifndef KRO311_TESTS_PROFILEGEN_ORACLE_PRINTER_PRINT_JUDGE_H
#define KRO311_TESTS_PROFILEGEN_ORACLE_PRINTER_PRINT_JUDGE_H

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/profilegen/oracle/printer_judge.h"

namespace kro::test::print_judge {

using judge::DeltaE00;
using judge::Spread;

using Colour = std::array<double, 3>; // sRGB on 0..1, or L*, a*, b*
using Inks = std::array<double, 4>;   // percent

// What the colours given to a print are.
enum class Source { kSrgb, kLab };
// Floats through the luts as written (no optimisation, no cache), or 8-bit in and out through
// the transform Little CMS optimises by default, as an image application makes it.
enum class Precision { kFloat, kEightBit };

// One transform from the source into a printer profile's inks, no black point compensation.
class PrintPath {
  public:
    PrintPath(const std::string& printerIcc, int intent, Source source = Source::kSrgb,
              Precision precision = Precision::kFloat)
        : source_(source), precision_(precision),
          printer_(cmsOpenProfileFromFile(printerIcc.c_str(), "r")),
          input_(source == Source::kSrgb ? cmsCreate_sRGBProfile()
                                         : cmsCreateLab4Profile(cmsD50_xyY())) {
        if (printer_ == nullptr || input_ == nullptr) return;
        const bool eight = precision == Precision::kEightBit;
        const cmsUInt32Number in = source == Source::kSrgb ? (eight ? TYPE_RGB_8 : TYPE_RGB_DBL)
                                                           : (eight ? TYPE_Lab_8 : TYPE_Lab_DBL);
        const cmsUInt32Number out = eight ? TYPE_CMYK_8 : TYPE_CMYK_DBL;
        const cmsUInt32Number flags = eight ? 0 : cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;
        transform_ = cmsCreateTransform(input_, in, printer_, out, cmsUInt32Number(intent), flags);
    }
    ~PrintPath() {
        if (transform_ != nullptr) cmsDeleteTransform(transform_);
        if (input_ != nullptr) cmsCloseProfile(input_);
        if (printer_ != nullptr) cmsCloseProfile(printer_);
    }
    PrintPath(const PrintPath&) = delete;
    PrintPath& operator=(const PrintPath&) = delete;

    bool Made() const { return transform_ != nullptr; }
    // The inks of one colour (sRGB 0..1 or Lab); 8-bit input is the colour rounded to 8 bits.
    Inks Print(const Colour& colour) const {
        Inks inks{};
        if (precision_ == Precision::kFloat) {
            // Little CMS's float RGB is 0..1; its float Lab is Lab.
            cmsDoTransform(transform_, colour.data(), inks.data(), 1);
            return inks;
        }
        const std::array<uint8_t, 3> in = Codes(colour);
        std::array<uint8_t, 4> out{};
        cmsDoTransform(transform_, in.data(), out.data(), 1);
        for (size_t c = 0; c < 4; ++c)
            inks[c] = 100.0 * out[c] / 255.0;
        return inks;
    }

    // The colour the path reads: the colour itself, or what its 8-bit codes stand for. Two
    // paths compared on one colour are given what both read, so that an 8-bit path is judged by
    // its transform and not by the rounding of its input.
    Colour Read(const Colour& colour) const {
        if (precision_ == Precision::kFloat) return colour;
        const std::array<uint8_t, 3> in = Codes(colour);
        Colour read{};
        for (size_t c = 0; c < 3; ++c) {
            read[c] = in[c] / 255.0;
            if (source_ == Source::kLab)
                read[c] = c == 0 ? 100.0 * read[c] : 255.0 * read[c] - 128.0;
        }
        return read;
    }

  private:
    std::array<uint8_t, 3> Codes(const Colour& colour) const {
        std::array<uint8_t, 3> in{};
        for (size_t c = 0; c < 3; ++c) {
            double v = colour[c];
            if (source_ == Source::kLab) v = c == 0 ? v / 100.0 : (v + 128.0) / 255.0;
            in[c] = uint8_t(std::clamp(std::lround(255.0 * v), 0L, 255L));
        }
        return in;
    }

    Source source_;
    Precision precision_;
    cmsHPROFILE printer_ = nullptr;
    cmsHPROFILE input_ = nullptr;
    cmsHTRANSFORM transform_ = nullptr;
};

inline double Chroma(const cmsCIELab& lab) {
    return std::hypot(lab.a, lab.b);
}
inline double HueDegrees(const cmsCIELab& lab) {
    const double h = std::atan2(lab.b, lab.a) * 180.0 / M_PI;
    return h < 0 ? h + 360.0 : h;
}
// The smaller angle between two hues, 0..180 degrees.
inline double HueApart(const cmsCIELab& a, const cmsCIELab& b) {
    const double d = std::fabs(HueDegrees(a) - HueDegrees(b));
    return std::min(d, 360.0 - d);
}

// The colour an sRGB value asks for: its D50 Lab through Little CMS (relative colorimetric).
inline cmsCIELab SrgbLab(const Colour& rgb) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsCIELab out{};
    if (t != nullptr) {
        cmsDoTransform(t, rgb.data(), &out, 1);
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return out;
}

// The colour of a source value: sRGB through SrgbLab, Lab as it is.
inline cmsCIELab AskedLab(Source source, const Colour& colour) {
    return source == Source::kSrgb ? SrgbLab(colour) : cmsCIELab{colour[0], colour[1], colour[2]};
}

// An n^3 grid of sRGB values (n >= 2), red slowest.
inline std::vector<Colour> SrgbGrid(int32_t levels) {
    std::vector<Colour> grid;
    const double step = 1.0 / (levels - 1);
    for (int32_t r = 0; r < levels; ++r)
        for (int32_t g = 0; g < levels; ++g)
            for (int32_t b = 0; b < levels; ++b)
                grid.push_back({r * step, g * step, b * step});
    return grid;
}

// sRGB's primaries and secondaries.
struct Named {
    const char* name;
    Colour rgb;
};
inline constexpr std::array<Named, 6> kSrgbPrimaries = {{{"red", {1, 0, 0}},
                                                         {"yellow", {1, 1, 0}},
                                                         {"green", {0, 1, 0}},
                                                         {"cyan", {0, 1, 1}},
                                                         {"blue", {0, 0, 1}},
                                                         {"magenta", {1, 0, 1}}}};

// One colour printed: the colour asked, the inks and what the press prints from them.
struct Printed {
    cmsCIELab asked{};
    Inks inks{};
    cmsCIELab printed{};
    double HueMoved() const { return HueApart(printed, asked); }
    double Miss() const { return DeltaE00(printed, asked); }
};

inline Printed PrintOne(const PrintPath& path, const judge::Printer& press, Source source,
                        const Colour& colour) {
    Printed p;
    p.asked = AskedLab(source, colour);
    p.inks = path.Print(colour);
    p.printed = press.Lab(p.inks);
    return p;
}

// sRGB's six primaries and secondaries through the path, printed by the press.
inline std::array<Printed, 6> PrintPrimaries(const PrintPath& path, const judge::Printer& press) {
    std::array<Printed, 6> out{};
    for (size_t k = 0; k < kSrgbPrimaries.size(); ++k)
        out[k] = PrintOne(path, press, Source::kSrgb, kSrgbPrimaries[k].rgb);
    return out;
}

// How far the printed colours land from the colours asked over a list of source values.
inline Spread MissOver(const PrintPath& path, const judge::Printer& press, Source source,
                       const std::vector<Colour>& colours) {
    Spread s;
    for (const Colour& c : colours)
        s.Add(PrintOne(path, press, source, c).Miss());
    return s;
}

// How far two paths' prints lie apart (dE00 through the press) over a list of source values:
// an 8-bit optimised path against the float one, one intent against another. Both read each
// value as the coarser of them does. `worst`, when given, receives the value of the largest
// difference.
inline Spread PrintsApart(const PrintPath& a, const PrintPath& b, const judge::Printer& press,
                          const std::vector<Colour>& colours, Colour* worst = nullptr) {
    Spread s;
    for (const Colour& given : colours) {
        const Colour c = a.Read(b.Read(given));
        const double d = DeltaE00(press.Lab(a.Print(c)), press.Lab(b.Print(c)));
        if (d > s.max && worst != nullptr) *worst = c;
        s.Add(d);
    }
    return s;
}

// The mean ink difference (percent, over the four channels) of two paths over source values.
inline Spread InksApart(const PrintPath& a, const PrintPath& b,
                        const std::vector<Colour>& colours) {
    Spread s;
    for (const Colour& c : colours) {
        const Inks x = a.Print(c), y = b.Print(c);
        double sum = 0;
        for (size_t k = 0; k < 4; ++k)
            sum += std::fabs(x[k] - y[k]);
        s.Add(sum / 4.0);
    }
    return s;
}

// Gradients. Radial Lab lines of one L* and hue, chroma rising from the neutral while sRGB holds
// the colour (the part of Lab an sRGB image holds): 30 lightnesses (L* 6 to 93) by 36 hues.
constexpr int32_t kLineLightnesses = 30;
constexpr double kFirstLineLightness = 6.0, kLineLightnessStep = 3.0;
constexpr int32_t kLineHues = 36;
constexpr double kLineChromaStep = 1.0;
constexpr int32_t kRampSteps = 32; // per sRGB ramp

inline Colour LabOfLch(double l, double c, double hueDegrees) {
    const double h = hueDegrees * M_PI / 180.0;
    return {l, c * std::cos(h), c * std::sin(h)};
}

// Whether sRGB holds a Lab colour: its relative colorimetric sRGB values within 0..1.
class SrgbGamut {
  public:
    SrgbGamut()
        : srgb_(cmsCreate_sRGBProfile()), lab_(cmsCreateLab4Profile(cmsD50_xyY())),
          toSrgb_(cmsCreateTransform(lab_, TYPE_Lab_DBL, srgb_, TYPE_RGB_DBL,
                                     INTENT_RELATIVE_COLORIMETRIC,
                                     cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE)) {}
    ~SrgbGamut() {
        if (toSrgb_ != nullptr) cmsDeleteTransform(toSrgb_);
        cmsCloseProfile(lab_);
        cmsCloseProfile(srgb_);
    }
    SrgbGamut(const SrgbGamut&) = delete;
    SrgbGamut& operator=(const SrgbGamut&) = delete;

    bool Holds(const Colour& lab) const {
        Colour rgb{};
        cmsDoTransform(toSrgb_, lab.data(), rgb.data(), 1);
        return std::all_of(rgb.begin(), rgb.end(),
                           [](double v) { return v >= -kEdge && v <= 1.0 + kEdge; });
    }

  private:
    static constexpr double kEdge = 1e-6;
    cmsHPROFILE srgb_, lab_;
    cmsHTRANSFORM toSrgb_;
};

// The radial lines within sRGB's gamut, each from its neutral outward (Lab colours).
inline std::vector<std::vector<Colour>> SrgbRadialLines() {
    const SrgbGamut srgb;
    std::vector<std::vector<Colour>> lines;
    for (int32_t li = 0; li < kLineLightnesses; ++li)
        for (int32_t hi = 0; hi < kLineHues; ++hi) {
            const double l = kFirstLineLightness + kLineLightnessStep * li;
            const double hue = 360.0 * hi / kLineHues;
            std::vector<Colour> line;
            for (double c = 0; srgb.Holds(LabOfLch(l, c, hue)); c += kLineChromaStep)
                line.push_back(LabOfLch(l, c, hue));
            lines.push_back(std::move(line));
        }
    return lines;
}

// Where a line's printed chroma is measured from. The neutral axis (a* = b* = 0) reads a print
// whose neutral is not neutral as falling while it moves away from its neutral towards the
// line's hue: a perceptual direction that prints neutral input in the press's own black hue
// (the grey balance's, C* 2-3 in the darks) prints a line towards the opposite hue first back
// through the neutral. The line's own neutral print reads the gradient as the print makes it.
enum class ChromaFrom { kNeutralAxis, kLinesNeutralPrint };

// How far the printed chroma falls along a line at worst: the largest drop below the highest
// chroma printed before it (a Lab path).
inline double ChromaFall(const PrintPath& path, const judge::Printer& press,
                         const std::vector<Colour>& line,
                         ChromaFrom from = ChromaFrom::kNeutralAxis) {
    double highest = 0, fall = 0;
    cmsCIELab origin{};
    if (from == ChromaFrom::kLinesNeutralPrint && !line.empty())
        origin = press.Lab(path.Print(line.front()));
    for (const Colour& lab : line) {
        const cmsCIELab printed = press.Lab(path.Print(lab));
        const double c = std::hypot(printed.a - origin.a, printed.b - origin.b);
        highest = std::max(highest, c);
        fall = std::max(fall, highest - c);
    }
    return fall;
}

// The lines whose printed chroma falls by more than `tolerance`.
inline int32_t FallingLines(const PrintPath& path, const judge::Printer& press,
                            const std::vector<std::vector<Colour>>& lines, double tolerance,
                            ChromaFrom from = ChromaFrom::kNeutralAxis) {
    int32_t falling = 0;
    for (const std::vector<Colour>& line : lines)
        falling += ChromaFall(path, press, line, from) > tolerance ? 1 : 0;
    return falling;
}

// sRGB's twelve ramps: white to each primary and secondary, then black to each.
inline std::vector<std::vector<Colour>> SrgbRamps() {
    std::vector<std::vector<Colour>> ramps;
    for (double from : {1.0, 0.0})
        for (const Named& end : kSrgbPrimaries) {
            std::vector<Colour> ramp;
            for (int32_t s = 0; s <= kRampSteps; ++s) {
                const double t = double(s) / kRampSteps;
                Colour rgb{};
                for (size_t c = 0; c < 3; ++c)
                    rgb[c] = from + t * (end.rgb[c] - from);
                ramp.push_back(rgb);
            }
            ramps.push_back(std::move(ramp));
        }
    return ramps;
}

// How far each ink reverses along a ramp (percent): an ink that both rises and falls reverses
// by the lesser of its largest rise above a low and its largest fall below a high.
inline Inks InkReversals(const PrintPath& path, const std::vector<Colour>& ramp) {
    Inks high{}, low{}, rise{}, fall{}, reversal{};
    high.fill(-1e9);
    low.fill(1e9);
    for (const Colour& colour : ramp) {
        const Inks inks = path.Print(colour);
        for (size_t c = 0; c < 4; ++c) {
            high[c] = std::max(high[c], inks[c]);
            low[c] = std::min(low[c], inks[c]);
            fall[c] = std::max(fall[c], high[c] - inks[c]);
            rise[c] = std::max(rise[c], inks[c] - low[c]);
        }
    }
    for (size_t c = 0; c < 4; ++c)
        reversal[c] = std::min(rise[c], fall[c]);
    return reversal;
}

// A profile's 'gamt' tag as Little CMS reads it (cmsReadTag), evaluated in float: 0 in gamut,
// more the farther out.
class GamutTag {
  public:
    explicit GamutTag(const std::string& icc) : profile_(cmsOpenProfileFromFile(icc.c_str(), "r")) {
        if (profile_ == nullptr) return;
        tag_ = static_cast<cmsPipeline*>(cmsReadTag(profile_, cmsSigGamutTag));
        char type[4] = {};
        if (tag_ != nullptr && cmsReadRawTag(profile_, cmsSigGamutTag, type, 4) >= 4)
            legacyLab_ = std::memcmp(type, "mft2", 4) == 0 || std::memcmp(type, "mft1", 4) == 0;
    }
    ~GamutTag() {
        if (profile_ != nullptr) cmsCloseProfile(profile_);
    }
    GamutTag(const GamutTag&) = delete;
    GamutTag& operator=(const GamutTag&) = delete;

    bool Read() const {
        return tag_ != nullptr && cmsPipelineInputChannels(tag_) == 3 &&
               cmsPipelineOutputChannels(tag_) == 1;
    }
    // The lut's own encoding of the PCS: the legacy 16-bit Lab of lut16 and lut8, else
    // version 4's.
    float Value(const Colour& lab) const {
        const double lScale = legacyLab_ ? 65280.0 / 65535.0 : 1.0;
        const double abScale = legacyLab_ ? 256.0 / 65535.0 : 257.0 / 65535.0;
        const float in[3] = {float(std::clamp(lab[0] / 100.0 * lScale, 0.0, 1.0)),
                             float(std::clamp((lab[1] + 128.0) * abScale, 0.0, 1.0)),
                             float(std::clamp((lab[2] + 128.0) * abScale, 0.0, 1.0))};
        float out[1] = {};
        cmsPipelineEvalFloat(in, out, tag_);
        return out[0];
    }
    bool OutOfGamut(const Colour& lab) const { return Value(lab) > 0.0f; }

  private:
    cmsHPROFILE profile_ = nullptr;
    cmsPipeline* tag_ = nullptr;
    bool legacyLab_ = true;
};

// Along one radial line, the range the profile prints: the chroma of the last step whose colour
// comes back (Lab -> B2A1 -> A2B1) within `within` CIELAB units (in the dark the tables' own
// error may pass the bound at a step inside); -1 when the neutral itself does not.
inline double PrintedRange(const judge::Printer& printer, double l, double hue, double within,
                           double step) {
    const auto prints = [&](double c) {
        const Colour lab = LabOfLch(l, c, hue);
        const cmsCIELab asked{lab[0], lab[1], lab[2]};
        const cmsCIELab printed = printer.Lab(printer.Inks(asked));
        return cmsDeltaE(&asked, &printed) <= within;
    };
    if (!prints(0)) return -1;
    double range = 0;
    for (double c = step; c <= 180; c += step)
        if (prints(c)) range = c;
    return range;
}

} // namespace kro::test::print_judge

#endif

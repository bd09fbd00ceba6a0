// What the oracle tests of written profiles share: the file's bytes and tag table, the grid
// nodes a lut16's own input tables reach, the table-value decoding, statistics, one lut tag
// through Little CMS against our evaluation of the tag, the folder the profiles are kept in and
// running the outside tools.
#ifndef KRO311_TESTS_PROFILES_ORACLE_WRITTEN_PROFILE_SUPPORT_H
#define KRO311_TESTS_PROFILES_ORACLE_WRITTEN_PROFILE_SUPPORT_H

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/gamut_tag_distance.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_numbers.h"
#include "tests/core/ci_run.h"
#include "tests/profiles/icc/icc_test_profiles.h"
#include "tests/test_paths.h"

namespace kro::test::written {

namespace cs = color_space;
using E = IccSideEncoding;

inline std::string Name(uint32_t s) {
    std::string n(4, ' ');
    for (int k = 0; k < 4; ++k)
        n[size_t(k)] = char(s >> (24 - 8 * k));
    return n;
}

// Little CMS's pixel type of floats in one of our spaces (bytes 4 floats, 0 doubles) and the
// factor from our units to its: RGB and grey 0..1, CMYK 0..100, Lab as ours; 0 for a space
// without one.
inline cmsUInt32Number LcmsPixelType(uint32_t space, double* scale, int bytes = 4) {
    *scale = space == cs::kRGB || space == cs::kGray ? 0.01 : 1.0;
    const auto type = [&](int model, int channels) {
        return cmsUInt32Number(FLOAT_SH(1) | COLORSPACE_SH(model) | CHANNELS_SH(channels) |
                               BYTES_SH(bytes));
    };
    switch (space) {
    case cs::kRGB:
        return type(PT_RGB, 3);
    case cs::kGray:
        return type(PT_GRAY, 1);
    case cs::kCMYK:
        return type(PT_CMYK, 4);
    case cs::kLab:
        return type(PT_Lab, 3);
    default:
        *scale = 0;
        return 0;
    }
}

// Every RGB of a grid of n levels per channel (0..1), red outermost.
template <class F> void ForEachRgbOfGrid(int32_t n, F&& visit) {
    for (int32_t r = 0; r < n; ++r)
        for (int32_t g = 0; g < n; ++g)
            for (int32_t b = 0; b < n; ++b) {
                const double rgb[3] = {r / double(n - 1), g / double(n - 1), b / double(n - 1)};
                visit(rgb);
            }
}

struct Stats {
    double sum = 0, max = 0;
    int64_t n = 0;
    void Add(double e) {
        sum += e;
        max = std::max(max, e);
        ++n;
    }
    double Mean() const { return n > 0 ? sum / double(n) : 0; }
};

// The bytes of the written file and its tags.
struct Written {
    std::string path;
    std::vector<uint8_t> bytes;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> tags;
    uint32_t Word(size_t at) const {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
               uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    }
    uint16_t Short(size_t at) const { return uint16_t(bytes[at] << 8 | bytes[at + 1]); }
    explicit Written(const std::string& file) : path(file) {
        std::ifstream f(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        const uint32_t count = Word(128);
        for (uint32_t i = 0; i < count; ++i)
            tags[Word(132 + 12 * i)] = {Word(136 + 12 * i), Word(140 + 12 * i)};
    }
};

// The encoded input (0 .. 1) at which input table k of a lut16 reaches grid node j.
inline double NodeInput(const Written& w, uint32_t lut, int32_t k, int32_t j) {
    const uint32_t at = w.tags.at(lut).first;
    const int32_t g = w.bytes[at + 10];
    const int32_t m = w.Short(at + 48);
    const size_t table = at + 52 + size_t(2 * m * k);
    const double target = double(j) / double(g - 1) * 65535.0;
    double previous = w.Short(table);
    if (target <= previous) return 0;
    for (int32_t x = 1; x < m; ++x) {
        const double v = w.Short(table + 2 * size_t(x));
        if (v >= target) {
            const double f = v > previous ? (target - previous) / (v - previous) : 0;
            return (double(x - 1) + f) / double(m - 1);
        }
        previous = v;
    }
    return 1;
}

inline cmsCIELab LabOf(const float* v) {
    return cmsCIELab{v[0], v[1], v[2]};
}

inline double Decode(E e, int32_t channel, double unit) {
    return DecodeIccTableValue16(e, channel,
                                 uint16_t(std::lround(std::clamp(unit, 0.0, 1.0) * 65535)));
}

inline uint32_t SpaceOf(uint32_t signature) {
    if (signature == Sig("Lab ")) return cs::kLab;
    if (signature == Sig("XYZ ")) return cs::kXYZ;
    return MapIccColorSpace(signature);
}

// Our value of the tag at an encoded input of a lut side, in the output side's encoding as
// 0 .. 1 (Lab and XYZ) or percent (device); the gamut tag's is the fifth channel. False when the
// evaluation was refused.
inline bool EvaluateTagAtEncoded(kroobject* tag, uint32_t code, E inSide, uint32_t inSpace,
                                 const double* e, int32_t inputs, uint32_t outSpace, float* out) {
    float in[kColorTagResultFloats] = {};
    for (int32_t k = 0; k < inputs; ++k)
        in[k] = float(inSide == E::Device ? e[k] * 100.0 : Decode(inSide, k, e[k]));
    return RunEntry(tag->context,
                    [&] { EvaluateColorTag(tag, code, inSpace, in, outSpace, out); }) == 0;
}

// What a printer built here writes in its gamt tag at a CIELAB colour (its signed distance from
// the range the profile at `icc` prints, as ICC readers read it), 0 .. 1; negative when the
// evaluation was refused. `distances` is made on the first call, from the profile's written
// tables (its PCS `pcsSpace`).
inline double PrinterGamutReading(kroobject* tag, const std::string& icc, uint32_t pcsSpace,
                                  std::optional<PrintedRangeDistances>* distances,
                                  const float* lab) {
    double reading = -1.0;
    if (RunEntry(tag->context, [&] {
            if (!distances->has_value()) {
                kroobject profile{};
                RunWithCleanup(
                    tag->context,
                    [&] {
                        LoadIccProfileObject(tag, &profile, icc.c_str());
                        distances->emplace(tag, ColorTagDataOf(tag)->signalSpace, pcsSpace,
                                           &profile);
                    },
                    [&] { ReleaseObject(&profile, tag->context); });
                ReleaseObject(&profile, tag->context);
            }
            reading = GamutReading((*distances)->SignedDistance(lab));
        }) != 0)
        return -1.0;
    return reading;
}

// Whether the tag's gamt is its own signed distances (a printer built here), not the fifth
// channel of its grid.
inline bool WritesGamutDistances(ColorTagData* d) {
    return d->deviceClass == device_class::kPrinter && d->gamut.typeId == 0;
}

// How one lut tag of a written profile, evaluated by Little CMS, agrees with our evaluation of
// the tag (a printer's gamt: with the distances it writes): at every grid node the file's own input
// tables reach, and at random inputs between them. Colours are compared by dE00; device outputs as
// the colours our tag gives them; the gamut tag by the difference of its value, 0 .. 1.
struct LutAgreement {
    Stats atNodes, between;
    std::string failure; // empty when every evaluation was made
};

inline LutAgreement CompareLutWithTag(kroobject* tag, const Written& w, cmsHPROFILE profile,
                                      const char* lutName, int32_t randomInputs,
                                      std::mt19937* random) {
    LutAgreement result;
    ColorTagData* d = ColorTagDataOf(tag);
    const uint32_t spaceSig = w.Word(16), pcsSig = w.Word(20);
    const E deviceSide = IccSideEncodingOf(spaceSig), pcsSide = IccSideEncodingOf(pcsSig);
    const uint32_t deviceSpace = SpaceOf(spaceSig), pcsSpace = SpaceOf(pcsSig);
    uint32_t lut = 0;
    for (int k = 0; k < 4; ++k)
        lut = lut << 8 | uint8_t(lutName[k]);
    const bool a2b = lutName[0] == 'A', pre = lutName[0] == 'p', gamut = lutName[0] == 'g';
    // The variant by the tag's last digit: 0 perceptual, 1 relative, 2 saturation.
    const char digit = lutName[3] >= '0' && lutName[3] <= '2' ? lutName[3] : '0';
    const uint32_t variant = 0x1000 * uint32_t(digit - '0' + 1);
    const uint32_t code = gamut ? 0x2003 : variant | (a2b ? 2 : pre ? 4 : 3);
    const uint32_t ourCode =
        a2b && d->signal2Pcs.space == 0 && d->pcs2Pcs.space != 0 ? 0x1004 : code;
    const E inSide = a2b ? deviceSide : pcsSide;
    const E outSide = a2b || pre ? pcsSide : deviceSide;
    const uint32_t inSpace = a2b ? deviceSpace : pcsSpace;
    const uint32_t outSpace = a2b || pre ? pcsSpace : deviceSpace;
    const uint32_t at = w.tags.at(lut).first;
    const int32_t inputs = w.bytes[at + 8], outputs = w.bytes[at + 9], g = w.bytes[at + 10];
    auto* pipeline = static_cast<cmsPipeline*>(cmsReadTag(profile, cmsTagSignature(lut)));
    if (pipeline == nullptr || int32_t(cmsPipelineInputChannels(pipeline)) != inputs ||
        int32_t(cmsPipelineOutputChannels(pipeline)) != outputs) {
        result.failure = std::string(lutName) + ": Little CMS reads no pipeline of its channels";
        return result;
    }
    const auto toLab = [&](const float* device, float* lab) {
        float in[kColorTagResultFloats] = {};
        std::copy(device, device + 4, in);
        return RunEntry(tag->context, [&] {
                   EvaluateColorTag(tag, 0x1002, d->signalSpace, in, cs::kLab, lab);
               }) == 0;
    };
    // The difference of our value and Little CMS's at an encoded input; negative when ours
    // could not be made.
    std::optional<PrintedRangeDistances> distances;
    const auto compare = [&](const double* e) {
        if (gamut && WritesGamutDistances(d)) {
            float pcs[kColorTagResultFloats] = {}, lab[kColorTagResultFloats] = {};
            for (int32_t k = 0; k < inputs; ++k)
                pcs[k] = float(Decode(inSide, k, e[k]));
            ConvertPcsColor(inSpace, pcs, cs::kLab, lab);
            // The last node of an axis holds the colour of its nominal end (L* 100, a* and b*
            // 127), which the full-scale input reaches clamped.
            lab[0] = std::min(lab[0], 100.0f);
            for (int32_t k = 1; k < 3; ++k)
                lab[k] = std::min(lab[k], 127.0f);
            float in[8] = {}, theirs[8] = {};
            for (int32_t k = 0; k < inputs; ++k)
                in[k] = float(e[k]);
            cmsPipelineEvalFloat(in, theirs, pipeline);
            const double ours = PrinterGamutReading(tag, w.path, pcsSpace, &distances, lab);
            return ours < 0.0 ? -1.0 : std::fabs(double(theirs[0]) - ours);
        }
        float ours[kColorTagResultFloats] = {};
        if (!EvaluateTagAtEncoded(tag, ourCode, inSide, inSpace, e, inputs, outSpace, ours))
            return -1.0;
        float in[8] = {}, theirs[8] = {};
        for (int32_t k = 0; k < inputs; ++k)
            in[k] = float(e[k]);
        cmsPipelineEvalFloat(in, theirs, pipeline);
        if (gamut)
            return std::fabs(double(theirs[0]) * 100.0 - std::clamp(double(ours[4]), 0.0, 100.0)) /
                   100.0;
        float t[4] = {}, o[4] = {};
        for (int32_t k = 0; k < outputs; ++k) {
            t[k] = float(outSide == E::Device ? theirs[k] * 100.0 : Decode(outSide, k, theirs[k]));
            o[k] = ours[k];
        }
        float lt[kColorTagResultFloats] = {}, lo[kColorTagResultFloats] = {};
        if (outSide == E::Device) {
            if (!toLab(t, lt) || !toLab(o, lo)) return -1.0;
        } else {
            ConvertPcsColor(outSpace, t, cs::kLab, lt);
            ConvertPcsColor(outSpace, o, cs::kLab, lo);
        }
        const cmsCIELab a = LabOf(lt), b = LabOf(lo);
        return cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
    };
    const auto add = [&](Stats* stats, const double* e) {
        const double difference = compare(e);
        if (difference < 0 && result.failure.empty())
            result.failure = std::string(lutName) + ": our evaluation of the tag was refused";
        stats->Add(std::max(difference, 0.0));
    };
    auto nodes = std::vector<std::vector<double>>(size_t(inputs));
    for (int32_t k = 0; k < inputs; ++k)
        for (int32_t j = 0; j < g; ++j)
            nodes[size_t(k)].push_back(NodeInput(w, lut, k, j));
    std::vector<int32_t> place(size_t(inputs), 0);
    for (bool more = true; more && result.failure.empty();) {
        double e[4] = {};
        for (int32_t k = 0; k < inputs; ++k)
            e[k] = nodes[size_t(k)][size_t(place[size_t(k)])];
        add(&result.atNodes, e);
        more = false;
        for (int32_t k = 0; k < inputs; ++k) {
            if (++place[size_t(k)] < g) {
                more = true;
                break;
            }
            place[size_t(k)] = 0;
        }
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int32_t i = 0; i < randomInputs && result.failure.empty(); ++i) {
        double e[4] = {};
        for (int32_t k = 0; k < inputs; ++k)
            e[k] = unit(*random);
        add(&result.between, e);
    }
    return result;
}

inline std::string WrittenFolder() {
    const std::string folder = std::string(KRO_TEST_BINARY_DIR) + "/tests/profiles/written";
    std::filesystem::create_directories(folder);
    return folder;
}

// The output of a command and its exit status.
inline int RunTool(const std::string& command, std::string* output) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        output->append(buffer, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveTool(const char* tool) {
    std::string out;
    return RunTool(std::string("command -v ") + tool, &out) == 0;
}

} // namespace kro::test::written

#endif

// Colour tags made by the tests as profile generation lays them out, from small closed-form
// device models: an RGB scanner (a Signal2PCS grid), a CMYK printer (both grids, the device grid
// with a gamut channel, and a PCS2PCS proof grid), a six-ink HexaChrome printer, a
// gamma-and-matrix monitor, an abstract Lab tag (a PCS2PCS grid) and a colour book. Each tag owns
// its members; the caller releases it.
#ifndef KRO311_TESTS_PROFILES_COLORTAG_COLOR_TAG_GENERATOR_H
#define KRO311_TESTS_PROFILES_COLORTAG_COLOR_TAG_GENERATOR_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro::test {

namespace gen {

namespace cs = color_space;

constexpr double kD50[3] = {0.96422, 1.0, 0.82521};
// Linear RGB (0..1) to XYZ of a D50-adapted set of primaries.
constexpr double kRgbToXyz[9] = {0.4361, 0.3851, 0.1431, 0.2225, 0.7169,
                                 0.0606, 0.0139, 0.0971, 0.7141};

inline double LabF(double t) {
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116;
}
inline double LabFInverse(double f) {
    return f * f * f > 216.0 / 24389.0 ? f * f * f : (116 * f - 16) / (24389.0 / 27.0);
}
inline void XyzToLab(const double xyz[3], float lab[3]) {
    const double fx = LabF(xyz[0] / kD50[0]), fy = LabF(xyz[1] / kD50[1]),
                 fz = LabF(xyz[2] / kD50[2]);
    lab[0] = float(116 * fy - 16);
    lab[1] = float(500 * (fx - fy));
    lab[2] = float(200 * (fy - fz));
}
inline void LabToXyz(const float lab[3], double xyz[3]) {
    const double fy = (lab[0] + 16) / 116.0;
    xyz[0] = LabFInverse(fy + lab[1] / 500.0) * kD50[0];
    xyz[1] = LabFInverse(fy) * kD50[1];
    xyz[2] = LabFInverse(fy - lab[2] / 200.0) * kD50[2];
}
// Linear RGB 0..1 to Lab.
inline void LinearRgbToLab(const double rgb[3], float lab[3]) {
    double xyz[3] = {};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            xyz[r] += kRgbToXyz[3 * r + k] * rgb[k];
    XyzToLab(xyz, lab);
}
inline void LabToLinearRgb(const float lab[3], double rgb[3]) {
    double xyz[3];
    LabToXyz(lab, xyz);
    // The inverse of kRgbToXyz.
    static const double kInverse[9] = {3.1339, -1.6169, -0.4906, -0.9788, 1.9161,
                                       0.0335, 0.0719,  -0.2290, 1.4052};
    for (int r = 0; r < 3; ++r) {
        rgb[r] = 0;
        for (int k = 0; k < 3; ++k)
            rgb[r] += kInverse[3 * r + k] * xyz[k];
    }
}

} // namespace gen

// Node values of a grid: inputs are node positions 0..255, outputs up to five.
using GridFunction = std::function<void(const double* position, float* out)>;

class ColorTagGenerator {
  public:
    ColorTagGenerator(KROInstance* kro, LibraryContext* context) : kro_(kro), context_(context) {}

    // A float Table4d of `inputs` axes with `nodes` even positions over 0..255 and `outputs`
    // channels, its node data from f, its spaces in the fifth codes.
    // The header says where the member belongs in the tag's file form: its InfoCode and the
    // classes and spaces of its two sides. The first `signedAxes` axes run over -255 .. 255
    // (the signed channels of HexaChrome).
    void Grid(kroobject* into, int32_t inputs, int32_t nodes, int32_t outputs, uint32_t in,
              uint32_t out, const GridFunction& f, int32_t infoCode = 0,
              uint32_t inClass = device_class::kSystem, uint32_t outClass = device_class::kSystem,
              int32_t signedAxes = 0) {
        int32_t n[4] = {1, 1, 1, 1};
        for (int32_t k = 0; k < inputs; ++k)
            n[k] = nodes;
        ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, into, kTable4dStimulusDimensionKey, inputs,
                                 kTable4dResponseDimensionKey, outputs, kTable4dStimuliNumbersKey,
                                 n[0], n[1], n[2], n[3]),
                  0)
            << kro_->GetLastError();
        Table4dData* t = Table4dDataOf(into);
        for (int32_t k = 0; k < inputs; ++k)
            for (int32_t j = 0; j < nodes; ++j)
                t->indexArrays[k][j] = k < signedAxes
                                           ? int32_t(std::lround(-255.0 + 510.0 * j / (nodes - 1)))
                                           : int32_t(std::lround(255.0 * j / (nodes - 1)));
        t->info.infoCode = infoCode;
        t->info.stimulusCodes[0] = inClass;
        t->info.stimulusCodes[4] = in;
        t->info.responseCodes[0] = outClass;
        t->info.responseCodes[4] = out;
        int32_t place[4] = {0, 0, 0, 0};
        for (int32_t node = 0; node < t->arrayLength; ++node) {
            double p[4] = {};
            for (int32_t k = 0; k < inputs; ++k)
                p[k] = t->indexArrays[k][place[k]];
            float v[5] = {};
            f(p, v);
            for (int32_t c = 0; c < outputs; ++c)
                t->dataArrays[c][node] = v[c];
            for (int32_t k = 0; k < inputs; ++k) {
                if (++place[k] < nodes) break;
                place[k] = 0;
            }
        }
        SetRanges(t, out, outputs);
    }

    // A Table carrying only a ColorInfo: the describing member of scanners and printers.
    void Describing(kroobject* into, uint32_t deviceClass, uint32_t space, const char* name,
                    int32_t infoCode = 1) {
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, into, kTableArraylengthKey, 1,
                                 kTableStimulusDimensionKey, 3, kTableResponseDimensionKey, 3),
                  0)
            << kro_->GetLastError();
        Name(&TableDataOf(into)->info, deviceClass, space, name, infoCode);
    }

    // A describing header: the device on the response side (the stimulus side for printers,
    // colour books and abstract tags, as their file form reads them).
    void Name(ColorInfo* info, uint32_t deviceClass, uint32_t space, const char* name,
              int32_t infoCode) {
        info->infoCode = infoCode;
        const bool stimulus = deviceClass == device_class::kPrinter ||
                              deviceClass == device_class::kColorBook ||
                              deviceClass == device_class::kAbstract;
        uint32_t* device = stimulus ? info->stimulusCodes : info->responseCodes;
        uint32_t* other = stimulus ? info->responseCodes : info->stimulusCodes;
        device[0] = deviceClass;
        device[3] = 0xc02004;
        device[4] = space;
        other[0] = device_class::kSystem;
        other[4] = gen::cs::kLab;
        std::snprintf(info->responseName, sizeof info->responseName, "%s", name);
        info->dateCode = 946684800; // 1 January 2000
    }

    // Device RGB percent through a 2.2 gamma and the primaries to Lab.
    static void ScannerModel(const double* p, float* out) {
        double rgb[3];
        for (int k = 0; k < 3; ++k)
            rgb[k] = std::pow(p[k] / 255.0, 2.2) * 0.92 + 0.01;
        gen::LinearRgbToLab(rgb, out);
    }
    // CMYK percent: ink on a white with a little dot gain, black over all three.
    static void PrinterModel(const double* p, float* out) {
        double rgb[3];
        const double k = p[3] / 255.0;
        for (int c = 0; c < 3; ++c) {
            const double ink = p[c] / 255.0;
            const double gained = ink + 0.2 * ink * (1 - ink);
            rgb[c] = (1 - 0.9 * gained) * (1 - 0.92 * k) * 0.9 + 0.02;
        }
        gen::LinearRgbToLab(rgb, out);
    }
    // Lab node positions (L = p / 2.55, a = p - 128) to CMYK with half black, and a gamut
    // measure: how far the colour lies outside the printable linear RGB cube.
    static void PrinterInverse(const double* p, float* out) {
        const float lab[3] = {float(p[0] / 2.55), float(p[1] - 128), float(p[2] - 128)};
        double rgb[3];
        gen::LabToLinearRgb(lab, rgb);
        double outside = 0;
        double cmy[3];
        for (int c = 0; c < 3; ++c) {
            const double v = (rgb[c] - 0.02) / 0.9;
            outside += std::max(0.0, -v) + std::max(0.0, v - 1);
            cmy[c] = 1 - std::clamp(v, 0.0, 1.0);
        }
        const double k = 0.5 * std::min({cmy[0], cmy[1], cmy[2]});
        for (int c = 0; c < 3; ++c)
            out[c] = float(100 * std::clamp((cmy[c] - k) / (1 - k + 1e-9), 0.0, 1.0));
        out[3] = float(100 * k);
        out[4] = float(std::min(100.0, 100 * outside));
    }
    // HexaChrome node positions (cyan or, negative, orange; magenta or green; yellow; black, on
    // the 0 .. 255 scale) through six inks' absorptions of linear RGB.
    static void HexaChromeModel(const double* p, float* out) {
        const double inks[6] = {
            std::max(p[0], 0.0) / 255,  std::max(p[1], 0.0) / 255, p[2] / 255, p[3] / 255,
            std::max(-p[0], 0.0) / 255, std::max(-p[1], 0.0) / 255};
        static const double kAbsorb[6][3] = {{0.9, 0.15, 0.05},  {0.1, 0.9, 0.2}, {0.02, 0.1, 0.9},
                                             {0.92, 0.92, 0.92}, {0.1, 0.6, 0.9}, {0.9, 0.1, 0.6}};
        double rgb[3];
        for (int c = 0; c < 3; ++c) {
            double t = 1;
            for (int k = 0; k < 6; ++k)
                t *= 1 - kAbsorb[k][c] * (inks[k] + 0.15 * inks[k] * (1 - inks[k]));
            rgb[c] = t * 0.9 + 0.02;
        }
        gen::LinearRgbToLab(rgb, out);
    }
    // Lab node positions to HexaChrome: the CMYK separation of PrinterInverse, with orange for
    // yellowish reds and green for greenish colours taking the place of cyan and magenta.
    static void HexaChromeInverse(const double* p, float* out) {
        PrinterInverse(p, out);
        const double a = p[1] - 128, b = p[2] - 128;
        const double orange = std::clamp(0.9 * (b - 25) + 0.3 * a, 0.0, 80.0);
        const double green = std::clamp(-0.9 * (a + 20), 0.0, 80.0);
        out[0] = float(std::clamp(double(out[0]) - orange, -100.0, 100.0));
        out[1] = float(std::clamp(double(out[1]) - green, -100.0, 100.0));
    }
    // The proof round trip of the printer: a slightly compressed Lab.
    static void ProofModel(const double* p, float* out) {
        out[0] = float(4 + 0.9 * p[0] / 2.55);
        out[1] = float(0.8 * (p[1] - 128) + 1);
        out[2] = float(0.85 * (p[2] - 128) - 2);
    }
    // The abstract tag: a warm shift.
    static void AbstractModel(const double* p, float* out) {
        const double L = p[0] / 2.55, a = p[1] - 128, b = p[2] - 128;
        out[0] = float(100 * std::pow(L / 100, 1.1));
        out[1] = float(a * 0.9 + 4);
        out[2] = float(b * 0.95 + 5);
    }

    void Scanner(kroobject* tag, uint32_t deviceClass = device_class::kScanner) {
        Begin(tag, deviceClass, gen::cs::kRGB);
        ColorTagData* d = ColorTagDataOf(tag);
        Describing(&d->measurements[0], deviceClass, gen::cs::kRGB, "Generated RGB scanner");
        d->signal2Pcs.space = gen::cs::kLab;
        Grid(&d->signal2Pcs.grid, 3, 9, 3, gen::cs::kRGB, gen::cs::kLab, ScannerModel, 2,
             deviceClass);
        End(tag);
    }

    void Printer(kroobject* tag) {
        Begin(tag, device_class::kPrinter, gen::cs::kCMYK);
        ColorTagData* d = ColorTagDataOf(tag);
        Describing(&d->measurements[0], device_class::kPrinter, gen::cs::kCMYK,
                   "Generated CMYK printer");
        d->signal2Pcs.space = gen::cs::kLab;
        // A printer's file form keeps its device grid under InfoCode 2, its PCS grid under 3.
        Grid(&d->signal2Pcs.grid, 4, 9, 3, gen::cs::kCMYK, gen::cs::kLab, PrinterModel, 3,
             device_class::kPrinter);
        d->pcs2Signal.space = gen::cs::kLab;
        Grid(&d->pcs2Signal.grid, 3, 17, 5, gen::cs::kLab, gen::cs::kCMYK, PrinterInverse, 2,
             device_class::kSystem, device_class::kPrinter);
        d->pcs2Pcs.space = gen::cs::kLab;
        Grid(&d->pcs2Pcs.grid, 3, 17, 3, gen::cs::kLab, gen::cs::kLab, ProofModel, 4);
        End(tag);
    }

    // The Lab grid axes a modelled printer keeps as the stimulus nodes of its PCS2Signal input
    // curves: uneven, each spanning the Lab range.
    static std::vector<float> ModelledPrinterAxis(int32_t k) {
        static const std::vector<float> kAxes[3] = {
            {0, 4, 10, 18, 28, 40, 52, 64, 76, 88, 100},
            {-127.5f, -80, -40, -20, -8, 0, 8, 20, 40, 80, 127.5f},
            {-127.5f, -60, -30, -10, 0, 10, 30, 60, 90, 110, 127.5f}};
        return kAxes[k];
    }
    // The printer with a Neugebauer model of the unspecified method in its parameter list, and
    // with its grid axes stored as input curves when asked.
    void ModelledPrinter(kroobject* tag, bool storedAxes) {
        Printer(tag);
        ColorTagData* d = ColorTagDataOf(tag);
        ASSERT_EQ(kro311::Create(*kro_, kVarListClassId, &d->parameterList, kVarCountKey, 1,
                                 kVarKeyKey, 0, gen::cs::kParameterModel, kVarChannelsKey, 0, 1,
                                 kVarLengthKey, 0, 300, kVarTypeKey, 0, int32_t{kArrayFloat}),
                  0);
        VarListDataOf(&d->parameterList)->info.useCodes[2] = kNeugebauerModel;
        VarListDataOf(&d->parameterList)->info.useCodes[3] = kUnspecifiedMethod;
        if (!storedAxes) return;
        const int32_t nodes = int32_t(ModelledPrinterAxis(0).size());
        kroobject* curves = &d->pcs2Signal.inputCurves;
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, curves, kTableStimulusDimensionKey, 3,
                                 kTableResponseDimensionKey, 3, kTableArraylengthKey, nodes),
                  0);
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t i = 0; i < nodes; ++i) {
                TableDataOf(curves)->stimulusArrays[k][i] = ModelledPrinterAxis(k)[size_t(i)];
                TableDataOf(curves)->responseArrays[k][i] = float(i);
            }
        // The grid's axes belong to the way back, as a built printer's do: a member of no code
        // would reload into no field, and its saves are refused.
        TableDataOf(curves)->info.infoCode = 3;
    }

    // A six-ink printer: a HexaChrome device grid (17 nodes on the signed axes, 9 on yellow and
    // black) and a Lab grid back with a gamut channel.
    void HexaChromePrinter(kroobject* tag) {
        Begin(tag, device_class::kPrinter, gen::cs::kHexaChrome);
        ColorTagData* d = ColorTagDataOf(tag);
        Describing(&d->measurements[0], device_class::kPrinter, gen::cs::kHexaChrome,
                   "Generated HexaChrome printer");
        d->signal2Pcs.space = gen::cs::kLab;
        Grid(&d->signal2Pcs.grid, 4, 17, 3, gen::cs::kHexaChrome, gen::cs::kLab, HexaChromeModel, 3,
             device_class::kPrinter, device_class::kSystem, 2);
        d->pcs2Signal.space = gen::cs::kLab;
        Grid(&d->pcs2Signal.grid, 3, 17, 5, gen::cs::kLab, gen::cs::kHexaChrome, HexaChromeInverse,
             2, device_class::kSystem, device_class::kPrinter);
        Table4dData* back = Table4dDataOf(&d->pcs2Signal.grid);
        back->responseMinima[0] = back->responseMinima[1] = -100;
        End(tag);
    }

    void Monitor(kroobject* tag, bool curves = true) {
        Begin(tag, device_class::kMonitor, gen::cs::kRGB);
        ColorTagData* d = ColorTagDataOf(tag);
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &d->buildParameters, kTableArraylengthKey, 6,
                                 kTableStimulusDimensionKey, 3, kTableResponseDimensionKey, 0),
                  0);
        Name(&TableDataOf(&d->buildParameters)->info, device_class::kMonitor, gen::cs::kRGB,
             "Generated monitor", 7);
        const float gammas[3] = {2.2f, 1.8f, 2.4f};
        if (curves) {
            Gamma(&d->signal2Pcs.inputCurves, gammas, false);
            Gamma(&d->pcs2Signal.outputCurves, gammas, true);
            Header(&d->signal2Pcs.inputCurves, 2, gen::cs::kRGB, gen::cs::kRGB);
            Header(&d->pcs2Signal.outputCurves, 3, gen::cs::kRGB, gen::cs::kRGB);
        }
        double forward[9], inverse[9];
        for (int k = 0; k < 9; ++k)
            forward[k] = gen::kRgbToXyz[k] * 0.01;
        static const double kInverse[9] = {3.1339, -1.6169, -0.4906, -0.9788, 1.9161,
                                           0.0335, 0.0719,  -0.2290, 1.4052};
        for (int k = 0; k < 9; ++k)
            inverse[k] = kInverse[k] * 100;
        Matrix(&d->signal2Pcs.matrix, forward);
        Matrix(&d->pcs2Signal.matrix, inverse);
        Header(&d->signal2Pcs.matrix, 2, gen::cs::kRGB, gen::cs::kXYZ);
        Header(&d->pcs2Signal.matrix, 3, gen::cs::kXYZ, gen::cs::kRGB);
        d->signal2Pcs.space = gen::cs::kXYZ;
        d->pcs2Signal.space = gen::cs::kXYZ;
        End(tag);
    }

    void Abstract(kroobject* tag) {
        Begin(tag, device_class::kAbstract, gen::cs::kLab);
        ColorTagData* d = ColorTagDataOf(tag);
        d->pcs2Pcs.space = gen::cs::kLab;
        Grid(&d->pcs2Pcs.grid, 3, 17, 3, gen::cs::kLab, gen::cs::kLab, AbstractModel, 4,
             device_class::kAbstract, device_class::kAbstract);
        Name(&Table4dDataOf(&d->pcs2Pcs.grid)->info, device_class::kAbstract, gen::cs::kLab,
             "Generated abstract Lab", 4);
        End(tag);
    }

    // A colour book of `count` colours: Lab values and CMYK device values.
    void ColorBook(kroobject* tag, int32_t count = 12) {
        Begin(tag, device_class::kColorBook, gen::cs::kColorName);
        ColorTagData* d = ColorTagDataOf(tag);
        ASSERT_EQ(kro311::Create(*kro_, kNamedColorsClassId, &d->measurements[0],
                                 kNamedColorCountKey, count, kNamedColorStimulusChannelsKey, 4),
                  0)
            << kro_->GetLastError();
        NamedColorsData* n = NamedColorsDataOf(&d->measurements[0]);
        Name(&n->info, device_class::kColorBook, gen::cs::kColorName, "Generated colour book", 1);
        std::snprintf(n->prefix, sizeof n->prefix, "GEN ");
        std::snprintf(n->suffix, sizeof n->suffix, " C");
        auto* values = static_cast<float*>(n->values.channelPointers[0]);
        auto* device = static_cast<float*>(n->stimulus.channelPointers[0]);
        for (int32_t i = 0; i < count; ++i) {
            std::snprintf(n->names + 64 * i, 64, "Colour %d", i + 1);
            const double p[4] = {25.5 * (i % 10), 20.0 * (i % 7), 30.0 * (i % 5), 10.0 * (i % 3)};
            PrinterModel(p, values + int64_t(i) * n->values.stride);
            for (int c = 0; c < 4; ++c)
                device[int64_t(i) * n->stimulus.stride + c] = float(p[c] / 2.55);
        }
        d->pcs2Signal.space = gen::cs::kLab;
        End(tag);
    }

  private:
    void Begin(kroobject* tag, uint32_t deviceClass, uint32_t space) {
        ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, tag), 0) << kro_->GetLastError();
        ColorTagData* d = ColorTagDataOf(tag);
        d->deviceClass = deviceClass;
        d->signalSpace = space;
        d->mode = 0xc02004; // reflective
        const float white[3] = {0.9642f, 1.0f, 0.8249f};
        std::copy(white, white + 3, d->whitePoint);
    }
    void End(kroobject* tag) {
        ASSERT_EQ(RunEntry(context_, [&] { SetUpColorTagModel(tag); }), 0);
        ASSERT_NE(ColorTagDataOf(tag)->tagInfo, nullptr);
    }
    // A monitor member's header: its InfoCode, the device on the RGB side.
    static void Header(kroobject* member, int32_t infoCode, uint32_t in, uint32_t out) {
        auto* info = static_cast<ColorInfo*>(member->lockedData);
        info->infoCode = infoCode;
        info->stimulusCodes[0] =
            in == gen::cs::kRGB ? device_class::kMonitor : device_class::kSystem;
        info->stimulusCodes[4] = in;
        info->responseCodes[0] =
            out == gen::cs::kRGB ? device_class::kMonitor : device_class::kSystem;
        info->responseCodes[4] = out;
    }
    void Gamma(kroobject* into, const float gammas[3], bool inverse) {
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, into, kTableArraylengthKey, 1,
                                 kTableStimulusDimensionKey, 3, kTableResponseDimensionKey, 0),
                  0);
        TableData* t = TableDataOf(into);
        for (int k = 0; k < 3; ++k)
            t->stimulusArrays[k][0] = inverse ? 1.0f / gammas[k] : gammas[k];
    }
    void Matrix(kroobject* into, const double m[9]) {
        // The type id, the handle, the key and nine elements.
        ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, into, kMatrixElementsKey, m[0], m[1],
                                 m[2], m[3], m[4], m[5], m[6], m[7], m[8]),
                  0)
            << kro_->GetLastError();
    }
    static void SetRanges(Table4dData* t, uint32_t space, int32_t outputs) {
        for (int32_t c = 0; c < outputs; ++c) {
            t->responseMinima[c] = 0;
            t->responseMaxima[c] = 100;
        }
        if (space == gen::cs::kLab) {
            t->responseMinima[1] = t->responseMinima[2] = -128;
            t->responseMaxima[1] = t->responseMaxima[2] = 127;
        }
    }

    KROInstance* kro_;
    LibraryContext* context_;
};

} // namespace kro::test

#endif

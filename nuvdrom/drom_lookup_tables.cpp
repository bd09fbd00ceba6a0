// The scanner's three lookup tables from 12-bit samples to the output depth: identity tables
// for calibration and line art, otherwise one tone curve a channel from the scan's density
// range, gammas and input table.
#include <string>

#include "nuvdrom/drom_scanner.h"
#include "nuvdrom/drom_trace.h"
#include "platform/scanner_framework/nuvbase/nuv_density.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvproc/nuv_curve.h"

namespace {

// Fills the scanner's buffer with three consecutive tables of 4096 entries, a byte an entry or,
// for the DRAM model, a little-endian word. FillLookupTables picks identity or tone tables;
// BuildToneTables has BuildChannelCurve shape one shared curve and copies it out before the next
// channel reuses it. A failing input table comes back as false and is reported at the top. The
// buffer must hold 12288 bytes, or 24576 for words.
constexpr size_t kTableEntries = 4096;

std::string Real(double v) {
    return std::to_string(v);
}

// The text goes out after every sixteenth value, so 4096 entries make 256 trace lines.
void TraceCurve(const char* title, const NUV_Curve& curve) {
    if (!DromTraceOn(kDromTraceTables)) return;
    DromTrace(kDromTraceTables, title);
    std::string line;
    for (size_t i = 0; i < curve.Size(); ++i) {
        line += std::to_string(curve[i]);
        line += (i % 16 == 15) ? "" : " ";
        if (i % 16 == 15) {
            DromTrace(kDromTraceTables, line);
            line.clear();
        }
    }
}

} // namespace

// Each step reshapes the previous step's result in place, so their order matters. The linear
// 12-bit restart lets a caller pass in the last channel's curve. On false the curve is only partly
// shaped.
bool NUV_DromScanner::BuildChannelCurve(NUV_Curve& curve, int c, int outputBits) {
    const NUV_ScanParameters& p = GetScanParameters();
    KROInstance* kro = GetKroInstance();
    curve.SetOutputBits(12);
    curve.InitLineair();
    double minimum = 0;
    double maximum = 0;
    GetDynamicRange(p.original, &minimum, &maximum);
    size_t k = static_cast<size_t>(c);
    // Density runs against intensity: the densest point is the darkest, so dMax gives the low end
    // and dMin the high end.
    double low = NUV_Dens2Int(p.dMax[k], 255, minimum, maximum, 1, 1);
    double high = NUV_Dens2Int(p.dMin[k], 255, minimum, maximum, 1, 1);
    DromTrace(kDromTraceTables, "LUT (minimum/maximum intensity): " + Real(low) + " " + Real(high));
    DromTrace(kDromTraceRegisters,
              "   Apply DMin/DMax " + Real(p.dMin[k]) + ", " + Real(p.dMax[k]));
    NUV_DensityLut(kro, low, high).Apply(curve, 12, 0);
    DromTrace(kDromTraceRegisters, "   Apply internal gamma " + Real(p.intGamma[k]));
    NUV_IntGammaLut(kro, GetIntensityParameter(p.original), p.intGamma[k], p.dMin[k], p.dMax[k])
        .Apply(curve, 12, 0);
    if (p.useInputLut != 0) {
        DromTrace(kDromTraceRegisters, "   Apply input LUT ");
        NUV_Lut input(kro, p.inputLut);
        // Red takes the table's channel 1 and then channel 0 on top of that result; a failure of
        // the first skips the second.
        if (!InputLutSeam(input, curve, c + 1) || !InputLutSeam(input, curve, 0)) return false;
    }
    if (p.extGamma[k] != 1) {
        DromTrace(kDromTraceRegisters, "   Apply external gamma " + Real(p.extGamma[k]));
        NUV_GammaLut(kro, p.extGamma[k]).Apply(curve, 12, 0);
    }
    // Depths below 8 are raised to 8, while 10 stays 10 and 12 needs no scaling.
    if (outputBits != 12) curve.Scale(outputBits > 8 ? outputBits : 8);
    return true;
}

bool NUV_DromScanner::InputLutSeam(const NUV_Lut& lut, NUV_Curve& curve, int channel) {
    // The input table is evaluated through the library's float evaluation; a library without
    // it answers its not-supported code and the tables are not made.
    return lut.Apply(curve, 12, channel);
}

void NUV_DromScanner::FillIdentityByteTables(uint8_t* tables) {
    for (size_t t = 0; t < 3; ++t)
        for (size_t i = 0; i < kTableEntries; ++i)
            tables[t * kTableEntries + i] = static_cast<uint8_t>(i / 16);
}

void NUV_DromScanner::FillIdentityWordTables(uint8_t* tables) {
    for (size_t t = 0; t < 3; ++t)
        for (size_t i = 0; i < kTableEntries; ++i) {
            // 4095 x 16 is 65520, which still fits 16 bits and is stored as 0xF0, 0xFF.
            uint16_t w = static_cast<uint16_t>(i * 16);
            size_t at = (t * kTableEntries + i) * 2;
            tables[at] = static_cast<uint8_t>(w & 0xFF);
            tables[at + 1] = static_cast<uint8_t>(w >> 8);
        }
}

bool NUV_DromScanner::BuildToneTables(uint8_t* tables, bool words) {
    NUV_Curve curve(12, 12);
    auto copy = [&](size_t table) {
        for (size_t i = 0; i < kTableEntries; ++i) {
            // The 8-bit scaling makes the value fit one byte; as a word, 200 is stored as 0, 200,
            // which reads 51200.
            uint8_t v = static_cast<uint8_t>(curve[i]);
            if (words) {
                size_t at = (table * kTableEntries + i) * 2;
                tables[at] = 0;
                tables[at + 1] = v; // the value shifted left by 8, little-endian
            } else {
                tables[table * kTableEntries + i] = v;
            }
        }
    };
    if (GetReadColourFlag() == 1) {
        constexpr const char* kTitles[3] = {"Red LUT", "Green LUT", "Blue LUT"};
        for (int c = 0; c < 3; ++c) {
            // If green fails, the red table has already been overwritten.
            if (!BuildChannelCurve(curve, c, 8)) return false;
            TraceCurve(kTitles[c], curve);
            copy(static_cast<size_t>(c));
        }
        return true;
    }
    if (!BuildChannelCurve(curve, 0, 8)) return false;
    TraceCurve("Gray LUT", curve);
    for (size_t t = 0; t < 3; ++t)
        copy(t);
    return true;
}

int NUV_DromScanner::FillLookupTables() {
    if (tableBuffer_ == nullptr) {
        ReportOutOfMemory();
        return 0;
    }
    uint8_t* tables = tableBuffer_.get();
    // The tables serve the scan that follows them, whatever read ran last.
    int saved = readKind_;
    // Has to come before the bit depth and colour flag are asked for. The old kind is put back
    // before the result is checked, so success and failure both restore it.
    if (GetAction() != kNuvActionInitialization) readKind_ = kDromReadScan;
    bool identity = GetAction() == kNuvActionInitialization || GetReadBitDepth() < 2;
    bool built = true;
    if (identity) {
        if (IsDramModel())
            FillIdentityWordTables(tables);
        else
            FillIdentityByteTables(tables);
    } else {
        built = BuildToneTables(tables, IsDramModel());
    }
    readKind_ = saved;
    if (!built) {
        ReportReadFailure(ERR_SCAN_NOT_AVAILABLE, "<<operation>>", "EvaluateFloatBuffer",
                          kNuvArgText);
        return 0;
    }
    return 1;
}

// Lookup tables and scan parameters: identity and tone tables, the framework's curves, the
// processing list and the validation of what reaches the hardware.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "nuvdrom/drom_trace.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_tracer.h"
#include "platform/scanner_framework/nuvproc/nuv_curve.h"
#include "tests/nuvdrom/drom_test_support.h"

namespace {

// Checks how scan settings become lookup tables and processing steps, and which settings are
// refused. The first test runs the curve classes alone; the two fixtures each build a Rig, connect
// its simulated scanner and edit the scanner's own parameters through Params(). The table tests
// then set an action, call FillLookupTables and mostly read the scanner's buffer back. The
// parameter tests call BuildProcessingList, which may rewrite the parameters, or
// ValidateScanParameters, whose errors arrive as exceptions while warnings gather in the rig's
// master, so the order of calls within a test matters.
TEST(NuvCurve, LinearCurvesAndTheirTables) {
    NUV_Curve curve(12, 12);
    for (size_t i = 0; i < curve.Size(); ++i)
        ASSERT_EQ(curve[i], i);
    // The full intensity range and gammas of 1 change nothing.
    NUV_DensityLut(nullptr, 0, 255).Apply(curve, 12, 0);
    NUV_GammaLut(nullptr, 1).Apply(curve, 12, 0);
    NUV_IntGammaLut(nullptr, 1, 1, 0, 3.2).Apply(curve, 12, 0);
    for (size_t i = 0; i < curve.Size(); ++i)
        ASSERT_EQ(curve[i], i);
    // Half the intensity range stretches the upper half over everything.
    NUV_Curve density(12, 12);
    // Each result is twice the index less 4095, held at 0 below: 3071 gives 2047, and 2047 would
    // give -1, so it becomes 0.
    NUV_DensityLut(nullptr, 127.5, 255).Apply(density, 12, 0);
    EXPECT_EQ(density[0], 0);
    EXPECT_EQ(density[2047], 0);
    EXPECT_EQ(density[3071], 2047);
    EXPECT_EQ(density[4095], 4095);
    // Gamma 2 lifts the middle to its square root.
    NUV_Curve gamma(12, 12);
    NUV_GammaLut(nullptr, 2).Apply(gamma, 12, 0);
    // 1024 / 4095 is about 0.25 and its root about 0.5, so the entry rises from 1024 to 2048.
    EXPECT_EQ(gamma[1024], std::lround(std::sqrt(1024 / 4095.0) * 4095));
    EXPECT_EQ(gamma[4095], 4095);
    gamma.Scale(8);
    EXPECT_EQ(gamma.GetOutputBits(), 8);
    EXPECT_EQ(gamma[4095], 255);
    // An input table without a library to evaluate it is refused and leaves the curve.
    NUV_Curve input(12, 12);
    EXPECT_FALSE(NUV_Lut(nullptr, nullptr).Apply(input, 12, 1));
    EXPECT_EQ(input[100], 100);
}

// The bool picks the model: true for the DRAM one, whose table entries take two bytes, false for
// the SRAM one with one byte.
class DromTables : public ::testing::TestWithParam<bool> {
  protected:
    DromTables() : rig_(GetParam()) { rig_.scanner->Connect("usb:1"); }
    NUV_ScanParameters& Params() { return rig_.scanner->ScanParameters(); }
    void Range() {
        Params().original = "Reflective";
        Params().dMin = {0, 0, 0};
        Params().dMax = {3.2, 3.2, 3.2};
    }
    // Table t, entry i, as the scanner reads it.
    int Entry(int t, int i) const {
        const uint8_t* b = rig_.scanner->GetTableBuffer();
        // The tables lie one after another, 4096 entries each. Table 1, entry 2 is entry 4098:
        // byte 4098 on the SRAM model, bytes 8196 and 8197, low byte first, on the DRAM model.
        size_t at = static_cast<size_t>(t) * 4096 + static_cast<size_t>(i);
        return GetParam() ? b[2 * at] | b[2 * at + 1] << 8 : b[at];
    }
    dromtest::Rig<> rig_;
};

TEST_P(DromTables, IdentityTablesInAnInitializationWhateverTheTone) {
    Range();
    // A gamma of 2.2 and a dMax cut to 1 would bend a tone table visibly, so the identity values
    // below show that the initialization ignored both.
    Params().extGamma = {2.2, 2.2, 2.2};
    Params().dMax = {1, 1, 1};
    rig_.scanner->SetAction(kNuvActionInitialization);
    // The 12-bit index is shifted by four bits to fit the entry: up for 16 bits, 4095 giving
    // 65520, and down for 8 bits, where 15 gives 0 and 16 gives 1.
    ASSERT_EQ(rig_.scanner->FillLookupTables(), 1);
    for (int t = 0; t < 3; ++t)
        for (int i : {0, 15, 16, 2048, 4095})
            EXPECT_EQ(Entry(t, i), GetParam() ? i * 16 : i / 16) << t << " " << i;
    EXPECT_EQ(Entry(2, 4095), GetParam() ? 65520 : 255);
}

TEST_P(DromTables, LineArtScansGetIdentityTablesToo) {
    Range();
    Params().bitDepth = 1;
    Params().extGamma = {2.2, 2.2, 2.2};
    rig_.scanner->SetAction(kNuvActionScan);
    ASSERT_EQ(rig_.scanner->FillLookupTables(), 1);
    EXPECT_EQ(Entry(0, 4095), GetParam() ? 65520 : 255);
    EXPECT_EQ(Entry(1, 100), GetParam() ? 1600 : 6);
}

TEST_P(DromTables, ToneTablesFollowTheChannelsSettings) {
    Range();
    Params().mode = 1;
    Params().bitDepth = 8;
    // Each channel gets a different setting, red none, green gamma 2 and blue half the range, so
    // tables swapped between channels would fail.
    Params().extGamma = {1, 2, 1};
    Params().dMax = {3.2, 3.2, 1.6}; // blue: half the density range
    rig_.scanner->SetAction(kNuvActionScan);
    ASSERT_EQ(rig_.scanner->FillLookupTables(), 1);
    auto value = [&](int t, int i) { return GetParam() ? Entry(t, i) >> 8 : Entry(t, i); };
    for (int i : {0, 100, 2048, 3000, 4095})
        EXPECT_EQ(value(0, i), std::lround(i * 255 / 4095.0)) << i;
    EXPECT_EQ(value(1, 1024), std::lround(std::sqrt(1024 / 4095.0) * 255));
    // Intensities of densities 0 to 1.6 of 3.2 are the upper half of the range.
    EXPECT_EQ(value(2, 2047), 0);
    EXPECT_EQ(value(2, 4095), 255);
    if (GetParam()) {
        // The 8-bit result sits in the high byte, so the last entry is 0xFF00 and not the 0xFFF0
        // of the identity table.
        EXPECT_EQ(Entry(0, 4095) & 0xFF, 0);
    }
    // Gray: the one curve in all three tables.
    Params().mode = 0;
    // The tables must be filled again for the new mode to show. Blue's curve was 0 at 1024 and
    // red's 64, so equal values mean the colour tables are gone.
    ASSERT_EQ(rig_.scanner->FillLookupTables(), 1);
    EXPECT_EQ(value(2, 1024), value(0, 1024));
}

TEST_P(DromTables, AnInputTableWithoutTheLibrarysEvaluationIsNotAvailable) {
    Range();
    Params().useInputLut = 1;
    rig_.scanner->SetAction(kNuvActionScan);
    // The failure comes back as 0 and not as an exception; the report goes to the master and the
    // transition modifier turns to failure, so a caller has to look at the result.
    EXPECT_EQ(rig_.scanner->FillLookupTables(), 0);
    ASSERT_EQ(rig_.master.errors.size(), 1u);
    EXPECT_EQ(rig_.master.errors[0].Key(), ERR_SCAN_NOT_AVAILABLE);
    EXPECT_EQ(rig_.scanner->GetTransitionModifier(), kNuvModifierFailure);
}

TEST_P(DromTables, AnExternalGammaOfExactlyOneAddsNoGammaTable) {
    Range();
    rig_.scanner->SetAction(kNuvActionScan);
    std::ostringstream out;
    NUV_Tracer* channel = NUV_Tracer::FindOrCreate(tr_scan_name);
    channel->SetStream(&out);
    channel->SetFlags(kDromTraceRegisters);
    Params().mode = 1;
    // So near 1 the rounded table entries would hardly tell, so the test reads the trace instead.
    // Green's value must still count as a gamma: the comparison has no tolerance that would
    // swallow it.
    Params().extGamma = {1, 1.0000001, 1};
    ASSERT_EQ(rig_.scanner->FillLookupTables(), 1);
    // The channel is shared by name and out is a local stream, so it is detached before out goes
    // away; otherwise a later trace would write to a dead stream.
    channel->SetStream(nullptr);
    channel->SetFlags(0);
    std::string text = out.str();
    size_t first = text.find("   Apply external gamma ");
    ASSERT_NE(first, std::string::npos); // green's
    EXPECT_EQ(text.find("   Apply external gamma ", first + 1), std::string::npos);
    EXPECT_NE(text.find("   Apply DMin/DMax "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Models, DromTables, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Dram" : "Sram"; });

class DromScanParameters : public ::testing::Test {
  protected:
    DromScanParameters() {
        rig_.scanner->Connect("usb:1");
        NUV_ScanParameters& p = Params();
        p.original = "Reflective";
        p.mode = 1;
        p.bitDepth = 8;
        p.xRes = p.yRes = 300;
        p.selectionWidth = 2;
        p.selectionHeight = 3;
        p.dMin = {0, 0, 0};
        p.dMax = {3.2, 3.2, 3.2};
    }
    NUV_ScanParameters& Params() { return rig_.scanner->ScanParameters(); }
    NUV_UValDict Options(std::initializer_list<const char*> on) {
        NUV_UValDict d;
        for (const char* key : on) {
            d.DefineUVal(key, kNuvUValInteger, 1);
            d.SetValue(key, 1);
        }
        return d;
    }
    // The key and first argument value of what validation raises, or "" when it passes.
    std::string Raised() {
        // Just NUV_ErrorException is caught; anything else ends the test as a failure. Warnings do
        // not end up here: validation passes with "" and they are found in the master.
        try {
            rig_.scanner->ValidateScanParameters();
        } catch (const NUV_ErrorException& e) {
            const NUV_Error& error = e.Error();
            std::string text(NUV_KeyName(error.Key()));
            if (!error.Args().empty()) text += " " + error.Args()[0].value;
            return text;
        }
        return "";
    }
    // The master's list is not emptied between calls, so this answers the warnings of the whole
    // test so far, in order.
    std::vector<std::string> Warnings() const {
        std::vector<std::string> w;
        for (const NUV_Error& e : rig_.master.errors)
            if (e.IsWarning()) w.push_back(e.Args().empty() ? "" : e.Args()[0].value);
        return w;
    }
    dromtest::Rig<> rig_;
    // BuildProcessingList fills it anew: a later build that needs no step leaves it empty although
    // an earlier one added a step.
    NUV_ProcessingList list_;
};

TEST_F(DromScanParameters, DescreeningScansAtFourTimesTheRulingAndIsNotReportedLater) {
    Params().descreeningLpi = 150;
    Params().xRes = 300;
    Params().yRes = 200;
    rig_.scanner->BuildProcessingList(Options({"Descreening"}), list_);
    EXPECT_EQ(Params().xRes, 600);
    EXPECT_EQ(Params().yRes, 600);
    EXPECT_EQ(Params().descreeningLpi, kNuvUnsetLpi);
    ASSERT_EQ(list_.Steps().size(), 2u);
    // Four times 150 is the 600 scanned; descreening brings that to 300, where scaling starts and
    // reduces only the second axis, to 200.
    EXPECT_EQ(list_.Steps()[0], (NUV_ProcessingStep{kNuvProcessDescreening, {600, 150, 300, 0}}));
    EXPECT_EQ(list_.Steps()[1], (NUV_ProcessingStep{kNuvProcessScaling, {300, 300, 300, 200}}));
    EXPECT_EQ(Raised(), "");
    EXPECT_TRUE(Warnings().empty());
    // A missing ruling, and one out of range.
    Params().descreeningLpi = kNuvUnsetLpi;
    EXPECT_THROW(rig_.scanner->BuildProcessingList(Options({"Descreening"}), list_),
                 NUV_ErrorException);
    Params().descreeningLpi = 400;
    try {
        rig_.scanner->BuildProcessingList(Options({"Descreening"}), list_);
        FAIL();
    } catch (const NUV_ErrorException& e) {
        EXPECT_EQ(e.Error().Key(), ERR_SCAN_VALUE_INVALID);
    }
    // A ruling left set on a validated scan is only a warning.
    EXPECT_EQ(Raised(), "");
    EXPECT_EQ(Warnings(), (std::vector<std::string>{"Descreening"}));
}

TEST_F(DromScanParameters, ASoftwareResolutionScalesFromTheHardwareOne) {
    Params().xRes = 400;
    Params().yRes = 400;
    rig_.scanner->BuildProcessingList(Options({"XRes"}), list_);
    EXPECT_EQ(Params().xRes, 600);
    EXPECT_EQ(Params().yRes, 400); // "YRes" not allowed in software: left
    ASSERT_EQ(list_.Steps().size(), 1u);
    EXPECT_EQ(list_.Steps()[0], (NUV_ProcessingStep{kNuvProcessScaling, {600, 600, 400, 400}}));
    // Beyond what software can do.
    Params().xRes = 5000;
    EXPECT_THROW(rig_.scanner->BuildProcessingList(Options({"XRes"}), list_), NUV_ErrorException);
    // A hardware resolution needs no step.
    Params().xRes = Params().yRes = 300;
    rig_.scanner->BuildProcessingList(Options({"XRes", "YRes"}), list_);
    EXPECT_TRUE(list_.Steps().empty());
}

TEST_F(DromScanParameters, BitDepthConversionInSoftware) {
    Params().mode = 0;
    Params().bitDepth = 4;
    rig_.scanner->BuildProcessingList(Options({"BitDepth"}), list_);
    // Four bits are not in kCapabilities, so the scan runs at 8 and the step carries the 4 that
    // was asked for.
    EXPECT_EQ(Params().bitDepth, 8);
    ASSERT_EQ(list_.Steps().size(), 1u);
    EXPECT_EQ(list_.Steps()[0].kind, kNuvProcessBitDepthConversion);
    EXPECT_EQ(list_.Steps()[0].values[0], 4);
    Params().bitDepth = 5;
    EXPECT_THROW(rig_.scanner->BuildProcessingList(Options({"BitDepth"}), list_),
                 NUV_ErrorException);
}

TEST_F(DromScanParameters, ValidationCases) {
    struct Case {
        const char* name;
        std::function<void(NUV_ScanParameters&)> change;
        const char* raised;
    };
    // Expected texts have Raised's form, key then first argument; "" means the settings pass. Rows
    // with several wrong values fix the order of the checks, since just the first failure is seen.
    const Case cases[] = {
        {"as set", [](NUV_ScanParameters&) {}, ""},
        {"DMin equal DMax", [](NUV_ScanParameters& p) { p.dMin[1] = p.dMax[1] = 1.5; }, ""},
        {"DMin above DMax",
         [](NUV_ScanParameters& p) {
             p.dMax[2] = 1.5;
             p.dMin[2] = 1.52;
         },
         "ERR_SCAN_VALUES_INCOMPATIBLE DMin/DMax"},
        {"ADF before all but Mode",
         [](NUV_ScanParameters& p) {
             p.enableADF = 1;
             p.xRes = 333;
             p.bitDepth = 5;
         },
         "ERR_SCAN_VALUE_INVALID EnableADF"},
        {"Mode first",
         [](NUV_ScanParameters& p) {
             p.enableADF = 1;
             p.mode = 7;
         },
         "ERR_SCAN_VALUE_INVALID Mode"},
        {"unknown original", [](NUV_ScanParameters& p) { p.original = "Film"; },
         "ERR_SCAN_VALUE_INVALID Original"},
        {"bit depth", [](NUV_ScanParameters& p) { p.bitDepth = 5; },
         "ERR_SCAN_VALUES_INCOMPATIBLE BitDepth/Original/Mode"},
        {"line art",
         [](NUV_ScanParameters& p) {
             p.mode = 0;
             p.bitDepth = 1;
             p.threshold = 1.6;
         },
         ""},
        {"threshold past the range",
         [](NUV_ScanParameters& p) {
             p.mode = 0;
             p.bitDepth = 1;
             // The limit leaves a small margin over 3.2: dMax passes at 3.21 and fails at 3.22, as
             // the threshold does here.
             p.threshold = 3.22;
         },
         "ERR_SCAN_VALUE_INVALID Threshold"},
        {"DMax at the range's edge", [](NUV_ScanParameters& p) { p.dMax[0] = 3.21; }, ""},
        {"DMax past it", [](NUV_ScanParameters& p) { p.dMax[0] = 3.22; },
         "ERR_SCAN_VALUE_INVALID DMax"},
        {"gamma", [](NUV_ScanParameters& p) { p.intGamma[1] = 0; },
         "ERR_SCAN_VALUE_INVALID IntGamma"},
        {"selection left of the area", [](NUV_ScanParameters& p) { p.selectionX = -0.02; },
         "ERR_SCAN_VALUE_INVALID Selection:X"},
        {"selection origin NaN",
         [](NUV_ScanParameters& p) { p.selectionX = std::numeric_limits<double>::quiet_NaN(); },
         "ERR_SCAN_VALUE_INVALID Selection:X"},
        {"selection top NaN",
         [](NUV_ScanParameters& p) { p.selectionY = std::numeric_limits<double>::quiet_NaN(); },
         "ERR_SCAN_VALUE_INVALID Selection:Y"},
        {"selection past the area", [](NUV_ScanParameters& p) { p.selectionX = 6.6; },
         "ERR_SCAN_VALUES_INCOMPATIBLE Selection:X/Selection:Width"},
        {"selection to the area's end",
         [](NUV_ScanParameters& p) {
             // 8.7 plus 3 is 11.7, the area's full length, and passes; 6.6 plus 2 in the row
             // before makes 8.6 against a width of 8.5.
             p.selectionY = 8.7;
             p.selectionHeight = 3;
         },
         ""},
        {"zero width", [](NUV_ScanParameters& p) { p.selectionWidth = 0; },
         "ERR_SCAN_VALUE_INVALID Selection:Width"},
        {"under a line", [](NUV_ScanParameters& p) { p.selectionHeight = 0.001; },
         "ERR_SCAN_VALUE_INVALID Selection:Height"},
        {"software resolution", [](NUV_ScanParameters& p) { p.yRes = 400; },
         "ERR_SCAN_VALUE_INVALID YRes"},
        {"speed", [](NUV_ScanParameters& p) { p.speed = 3; }, "ERR_SCAN_VALUE_INVALID Speed"},
    };
    NUV_ScanParameters base = Params();
    for (const Case& c : cases) {
        // Starts each case from the same valid scan, or one row's bad value would be raised again
        // in the rows after it.
        Params() = base;
        c.change(Params());
        EXPECT_EQ(Raised(), c.raised) << c.name;
    }
    // Unsupported features are warnings, and validation goes on past them.
    Params() = base;
    Params().usm = 50;
    // Flags 0, 2 and 4 are set and just those are named. The exact list also shows that no case
    // above left a warning.
    Params().autoFlags = {1, 0, 1, 0, 1};
    EXPECT_EQ(Raised(), "");
    EXPECT_EQ(Warnings(),
              (std::vector<std::string>{"Usm", "Auto:DMin", "Auto:DRange", "Auto:Angle"}));
}

} // namespace

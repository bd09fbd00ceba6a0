// The lut16 reading the 'gamt' tag asks where a written profile prints, against Little CMS 2
// reading the same tables (no optimisation, doubles): the CMYK tables of the printers this
// library writes (a CIELAB grid in, read multilinearly; a device grid in, tetrahedrally over its
// last three inputs and linearly along the first) and the installed CMYK profile's device-in
// lut16, at random inputs and at the ends of the ranges; and the 'gamt' lut itself as
// cmsReadTag reads it.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_numbers.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "kro311/profiles/icc/lut16_reading.h"
#include "tests/core/ci_run.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/colortag/color_tag_generator.h"
#include "tests/profiles/oracle/written_profile_support.h"

namespace kro {
namespace {

// Both read the same 16-bit tables; what is left is each stage's rounding to 16 bits in Little
// CMS (CIELAB units and ink percent).
constexpr double kAgreement = 0.02;
constexpr int32_t kRandomInputs = 3000;
// A gamt reading (0 .. 1): the output table's entries between 16-bit words.
constexpr double kGamutAgreement = 0.001;
constexpr const char* kInstalledCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

struct ReadingCase {
    const char* name; // a generated printer, or "installed"
};

class Lut16ReadingOracle : public test::LibraryTest,
                           public ::testing::WithParamInterface<ReadingCase> {
  protected:
    void TearDown() override {
        ReleaseObject(&tag_, context());
        ReleaseObject(&profile_, context());
        test::LibraryTest::TearDown();
    }
    // The profile's path: the installed one, or the generated printer's, written under a name
    // of the test's own (ctest runs the cases at once).
    std::string Profile(const std::string& stem = "lut16_") {
        const std::string name = GetParam().name;
        if (name == "installed") return kInstalledCmyk;
        test::ColorTagGenerator gen(kro_.get(), context());
        if (name == "printer") gen.Printer(&tag_);
        if (name == "modelled_printer") gen.ModelledPrinter(&tag_, true);
        const std::string path = test::written::WrittenFolder() + "/" + stem + name + ".icc";
        EXPECT_EQ(kro_->SaveObjectAs(&tag_, 3, path.c_str()), 0) << LastError();
        return path;
    }
    kroobject tag_{};
    kroobject profile_{};
};

// The largest difference of our reading of one direction from Little CMS's transform.
double LargestDifference(const Lut16Reading& ours, cmsHTRANSFORM theirs, bool labIn,
                         std::mt19937* random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int32_t inputs = ours.Inputs(), outputs = ours.Outputs();
    double largest = 0.0;
    for (int32_t n = 0; n < kRandomInputs + 2; ++n) {
        double in[8] = {};
        for (int32_t k = 0; k < inputs; ++k) {
            // The first two inputs: every channel at its lowest, then at its highest.
            const double u = n == 0 ? 0.0 : n == 1 ? 1.0 : unit(*random);
            in[k] = !labIn ? 100.0 * u : k == 0 ? 100.0 * u : -128.0 + 255.0 * u;
        }
        double theirsOut[8] = {};
        cmsDoTransform(theirs, in, theirsOut, 1);
        float inF[8] = {}, oursOut[8] = {};
        for (int32_t k = 0; k < inputs; ++k)
            inF[k] = float(in[k]);
        ours.Evaluate(inF, oursOut);
        for (int32_t c = 0; c < outputs; ++c)
            largest = std::max(largest, std::fabs(double(oursOut[c]) - theirsOut[c]));
    }
    return largest;
}

TEST_P(Lut16ReadingOracle, ReadsTheTablesAsLittleCmsDoes) {
    const std::string path = Profile();
    if (!std::filesystem::exists(path)) {
        if (test::InCi()) FAIL() << path << " is not installed";
        GTEST_SKIP() << path << " is not installed";
    }
    ASSERT_EQ(RunEntry(context(), [&] { LoadIccProfileObject(library_, &profile_, path.c_str()); }),
              0)
        << LastError();
    IccProfileData* p = IccProfileDataOf(&profile_);
    cmsHPROFILE theirs = cmsOpenProfileFromFile(path.c_str(), "r");
    ASSERT_NE(theirs, nullptr);
    cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
    constexpr cmsUInt32Number kFlags = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;
    std::mt19937 random(118);
    int32_t read = 0;
    for (const bool toDevice : {false, true}) {
        const IccTagData* lut = FindIccTagData(p, icc_tables::S(toDevice ? "B2A1" : "A2B1"));
        if (lut == nullptr || lut->type != icc_tables::S("mft2")) continue;
        const Lut16Reading ours(*lut, toDevice, !toDevice);
        ASSERT_TRUE(ours.Valid()) << path;
        cmsHTRANSFORM t = toDevice ? cmsCreateTransform(lab, TYPE_Lab_DBL, theirs, TYPE_CMYK_DBL,
                                                        INTENT_RELATIVE_COLORIMETRIC, kFlags)
                                   : cmsCreateTransform(theirs, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL,
                                                        INTENT_RELATIVE_COLORIMETRIC, kFlags);
        ASSERT_NE(t, nullptr);
        const double largest = LargestDifference(ours, t, toDevice, &random);
        cmsDeleteTransform(t);
        std::printf("%s %s: largest difference from Little CMS %.4f\n", GetParam().name,
                    toDevice ? "B2A1" : "A2B1", largest);
        EXPECT_LT(largest, kAgreement) << GetParam().name << (toDevice ? " B2A1" : " A2B1");
        ++read;
    }
    cmsCloseProfile(lab);
    cmsCloseProfile(theirs);
    EXPECT_GT(read, 0) << "no lut16 table of the profile was read";
}

// The 'gamt' lut as users' tools read it: Little CMS's cmsReadTag gives a pipeline whose grid it
// interpolates tetrahedrally, CIELAB input or not (its transforms' multilinear reading of a
// CIELAB grid is not the tag's). The gamt grid's spacing is chosen against that reading, so this
// holds it: our tetrahedral reading of the written lut (on the encoded inputs, as a device side
// reads them) agrees, the multilinear one does not.
std::string ReadingCaseName(const ::testing::TestParamInfo<ReadingCase>& info) {
    return info.param.name;
}

// The printers this library writes (the installed profile holds no lut16 gamt).
class Lut16GamutReadingOracle : public Lut16ReadingOracle {};

TEST_P(Lut16GamutReadingOracle, ReadsTheGamutTagTetrahedrallyAsLittleCmsDoes) {
    const std::string path = Profile("lut16_gamt_");
    ASSERT_EQ(RunEntry(context(), [&] { LoadIccProfileObject(library_, &profile_, path.c_str()); }),
              0)
        << LastError();
    const IccTagData* gamut = FindIccTagData(IccProfileDataOf(&profile_), icc_tables::S("gamt"));
    ASSERT_NE(gamut, nullptr) << path;
    ASSERT_EQ(gamut->type, icc_tables::S("mft2")) << path;
    const Lut16Reading tetrahedral(*gamut, false, false), multilinear(*gamut, true, false);
    ASSERT_TRUE(tetrahedral.Valid() && multilinear.Valid());
    ASSERT_EQ(tetrahedral.Inputs(), 3);
    ASSERT_EQ(tetrahedral.Outputs(), 1);
    cmsHPROFILE theirs = cmsOpenProfileFromFile(path.c_str(), "r");
    ASSERT_NE(theirs, nullptr);
    const auto* pipeline = static_cast<const cmsPipeline*>(cmsReadTag(theirs, cmsSigGamutTag));
    ASSERT_NE(pipeline, nullptr);
    std::mt19937 random(115);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double apart = 0.0, multilinearApart = 0.0;
    for (int32_t n = 0; n < kRandomInputs; ++n) {
        // Inputs on 16-bit steps: the pipeline's grid stage reads its inputs as 16-bit words.
        float encoded[3] = {}, percent[3] = {};
        for (int32_t k = 0; k < 3; ++k) {
            encoded[k] = float(std::lround(unit(random) * 65535.0) / 65535.0);
            percent[k] = 100.0f * encoded[k];
        }
        float reading[1] = {}, ours[1] = {}, multilinearReading[1] = {};
        cmsPipelineEvalFloat(encoded, reading, pipeline);
        tetrahedral.Evaluate(percent, ours);
        // The multilinear reading's input tables take CIELAB; feed it the same encoded words.
        const float lab[3] = {float(encoded[0] * 65535.0 / 652.8),
                              float(encoded[1] * 65535.0 / 256.0 - 128.0),
                              float(encoded[2] * 65535.0 / 256.0 - 128.0)};
        multilinear.Evaluate(lab, multilinearReading);
        apart = std::max(apart, std::fabs(double(ours[0]) / 100.0 - reading[0]));
        multilinearApart = std::max(multilinearApart,
                                    std::fabs(double(multilinearReading[0]) / 100.0 - reading[0]));
    }
    cmsCloseProfile(theirs);
    std::printf("%s gamt: largest difference from Little CMS, read tetrahedrally %.5f, "
                "multilinearly %.5f\n",
                GetParam().name, apart, multilinearApart);
    EXPECT_LT(apart, kGamutAgreement);
    EXPECT_GT(multilinearApart, 10.0 * apart);
}

INSTANTIATE_TEST_SUITE_P(Profiles, Lut16ReadingOracle,
                         ::testing::Values(ReadingCase{"printer"}, ReadingCase{"modelled_printer"},
                                           ReadingCase{"installed"}),
                         ReadingCaseName);

INSTANTIATE_TEST_SUITE_P(WrittenPrinters, Lut16GamutReadingOracle,
                         ::testing::Values(ReadingCase{"printer"}, ReadingCase{"modelled_printer"}),
                         ReadingCaseName);

} // namespace
} // namespace kro

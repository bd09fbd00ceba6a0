// Profiles this library writes, checked by other engines. The tags come from the generator of
// tests/profiles/colortag/color_tag_generator.h and from the installed real profiles, imported and
// rebuilt. Every profile is kept in <build>/tests/profiles/written/. Little CMS 2 evaluates
// each lut tag at every grid node (found from the file's own input tables) and between them,
// and matrix/TRC profiles at every grid input and curve entry, against our evaluation of the
// tag (dE00 < 0.1 at the nodes; the mean and largest between them are printed); named colours
// come back through cmsNamedColorInfo. Argyll's iccdump -v3 reads every tag, and profcheck
// checks the profile against a .ti3 of the tag's own evaluation at 1000 random device values.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_numbers.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/colortag/color_tag_generator.h"
#include "tests/profiles/oracle/written_profile_support.h"
#include "tools/setup_file/setup_file_writer.h"

namespace kro {
namespace {

namespace cs = color_space;
using E = IccSideEncoding;
using namespace test::written;
using test::InCi;
using test::Sig;
using test::SignatureOf;

// The name selects the generator, names the files written and becomes the test's name, so it must
// be unique and hold only letters, digits and underscores, as GoogleTest requires.
struct WrittenCase {
    const char* name;
    const char* source; // an installed profile, or null for a generated tag
};

// Both handles are members, not locals, because a fatal assertion returns from the test body at
// once; TearDown then still releases them.
class WrittenProfileOracle : public test::LibraryTest,
                             public ::testing::WithParamInterface<WrittenCase> {
  protected:
    // The handles are released before the base class tears down, while the context they need is
    // still there.
    void TearDown() override {
        ReleaseObject(&tag_, context());
        ReleaseObject(&back_, context());
        test::LibraryTest::TearDown();
    }
    // Our value of the tag at an encoded input (EvaluateTagAtEncoded), the refusal a failure.
    void Ours(uint32_t code, E inSide, uint32_t inSpace, const double* e, int32_t inputs,
              uint32_t outSpace, float* out) {
        // A fatal assertion in a helper returns only from the helper. The test body carries on
        // with out as it was, which is why callers zero it first.
        ASSERT_TRUE(EvaluateTagAtEncoded(&tag_, code, inSide, inSpace, e, inputs, outSpace, out))
            << LastError();
    }
    // The tag under test, made by the generator or by importing an installed profile; our side of
    // the comparisons is evaluated from it.
    kroobject tag_{};
    // The tag read back from the file that was saved.
    kroobject back_{};
};

// Each case makes a tag, saves it and puts the saved file through the checks that apply. The tags
// found in the file decide between the lut, matrix and named-colour parts; the device class and
// colour space decide whether profcheck runs.
TEST_P(WrittenProfileOracle, OtherEnginesEvaluateItAsWeDo) {
    const WrittenCase& c = GetParam();
    test::ColorTagGenerator gen(kro_.get(), context());
    const std::string name = c.name;
    // A named-colour tag builds its ColorBook index from the setup file's grid.
    if (name == "colourbook") {
        // This must come before the generator builds the tag, since the index is made from the
        // grid saved here.
        ASSERT_EQ(setup_file::SaveColorBookGrid(library_, 16, false), 0);
    }
    if (c.source != nullptr) {
        if (!std::filesystem::exists(c.source)) {
            // FAIL returns from the test, so the skip below is reached only outside CI.
            if (InCi()) FAIL() << c.source << " is not installed";
            GTEST_SKIP() << c.source << " is not installed";
        }
        ASSERT_EQ(RunEntry(context(), [&] { ImportIccProfileFile(library_, &tag_, c.source); }), 0)
            << LastError();
        // Rebuild: the read profile's built mark cleared, its tags built from the tag.
        ASSERT_EQ(
            kro311::SetAttributes(*kro_, &ColorTagDataOf(&tag_)->profile, kColorTagCommandKey, 2),
            0);
    } else if (name == "scanner") {
        gen.Scanner(&tag_);
    } else if (name == "printer") {
        gen.Printer(&tag_);
    } else if (name == "modelled_printer") {
        gen.ModelledPrinter(&tag_, true);
    } else if (name == "monitor") {
        gen.Monitor(&tag_);
    } else if (name == "abstract") {
        gen.Abstract(&tag_);
    } else if (name == "colourbook") {
        gen.ColorBook(&tag_);
    }
    // The external tools open this same path later, so the file has to stay in place until the
    // test ends.
    const std::string path = WrittenFolder() + "/" + name + ".icc";
    ASSERT_EQ(kro_->SaveObjectAs(&tag_, 3, path.c_str()), 0) << LastError();
    const Written w(path);
    // The first word of an ICC header is the profile's size, so a file cut short or with bytes
    // left over fails here, before other engines read it.
    ASSERT_EQ(w.Word(0), w.bytes.size());
    ColorTagData* d = ColorTagDataOf(&tag_);
    // When this is false the lut comparison still runs and prints its numbers, but no limit is
    // applied to them.
    const bool built =
        d->deviceClass != device_class::kSystem && d->deviceClass != device_class::kLink;
    cmsHPROFILE profile = cmsOpenProfileFromFile(path.c_str(), "r");
    ASSERT_NE(profile, nullptr) << name;
    // The fixed seed makes a run repeatable. The same generator serves the luts and then the .ti3
    // patches, so adding or removing a lut comparison changes the patches that follow.
    std::mt19937 random(27);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    // Every lut tag through its own pipeline.
    for (const char* lutName : {"A2B0", "A2B1", "B2A0", "B2A1", "pre0", "pre1", "gamt"}) {
        // Which of these tags a profile has depends on its class, so an absent one is passed over.
        if (w.tags.count(SignatureOf(lutName)) == 0) continue;
        const bool gamut = lutName[0] == 'g';
        // The helper reports trouble as text in failure instead of asserting, so that the
        // assertion below stands in the test body and ends the whole test.
        const LutAgreement agreement = CompareLutWithTag(&tag_, w, profile, lutName, 2000, &random);
        ASSERT_TRUE(agreement.failure.empty()) << name << " " << agreement.failure;
        std::printf("%s %s: %s at %lld nodes mean %.4f max %.4f; between nodes mean %.4f max "
                    "%.4f\n",
                    name.c_str(), lutName, gamut ? "gamut difference" : "dE00",
                    static_cast<long long>(agreement.atNodes.n), agreement.atNodes.Mean(),
                    agreement.atNodes.max, agreement.between.Mean(), agreement.between.max);
        // System and Link tags get no class set: their luts are the read profile's, kept.
        if (built) {
            // The gamut limit is a difference in the warning channel, not a dE00, hence its own
            // number. Only the nodes are held to a limit, because between them two engines may
            // interpolate differently.
            EXPECT_LT(agreement.atNodes.max, gamut ? 0.01 : 0.1) << name << " " << lutName;
        }
    }

    // Matrix/TRC profiles: every grid input and every curve entry on the grey axis.
    if (w.tags.count(Sig("A2B0")) == 0 && w.tags.count(Sig("rXYZ")) != 0) {
        // The output side is a Lab profile with a D50 white, the white of the ICC connection
        // space, so the transform's doubles are plain Lab values that need no decoding.
        cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
        // The relative colorimetric intent matches the code 0x2002 passed to our own evaluation
        // below. The double formats take RGB from 0 to 1 and keep 8- or 16-bit rounding out of the
        // comparison.
        cmsHTRANSFORM toLab = cmsCreateTransform(profile, TYPE_RGB_DBL, lab, TYPE_Lab_DBL,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        ASSERT_NE(toLab, nullptr) << name;
        std::vector<std::array<double, 3>> inputs;
        // 17 steps on each of three axes give 4913 inputs, with both ends, 0 and 1, included.
        for (int32_t r = 0; r <= 16; ++r)
            for (int32_t gg = 0; gg <= 16; ++gg)
                for (int32_t b = 0; b <= 16; ++b)
                    inputs.push_back({r / 16.0, gg / 16.0, b / 16.0});
        const uint32_t curveAt = w.tags.at(Sig("rTRC")).first;
        // In a 'curv' tag the entry count follows the 4-byte type and 4 reserved bytes.
        const uint32_t entries = w.Word(curveAt + 8);
        // A count of 0 or 1 means identity or a gamma. Such a curve has no entries to visit, and
        // the test on entries also keeps the division below from having a zero divisor.
        for (uint32_t i = 0; entries > 1 && i < entries; ++i) {
            const double v = double(i) / double(entries - 1);
            // Equal values in the three channels put the input on an entry of the red curve; with
            // 256 entries, i = 51 gives 51 / 255 = 0.2.
            inputs.push_back({v, v, v});
        }
        Stats matrix;
        for (const auto& rgb : inputs) {
            double theirs[3];
            cmsDoTransform(toLab, rgb.data(), theirs, 1);
            float ours[kColorTagResultFloats] = {};
            Ours(0x2002, E::Device, cs::kRGB, rgb.data(), 3, cs::kLab, ours);
            const cmsCIELab a{theirs[0], theirs[1], theirs[2]}, b = LabOf(ours);
            matrix.Add(cmsCIE2000DeltaE(&a, &b, 1, 1, 1));
        }
        std::printf("%s matrix/TRC: dE00 at %lld inputs mean %.4f max %.4f\n", name.c_str(),
                    static_cast<long long>(matrix.n), matrix.Mean(), matrix.max);
        EXPECT_LT(matrix.max, 0.1) << name;
        cmsDeleteTransform(toLab);
        cmsCloseProfile(lab);
    }

    // Named colours.
    if (w.tags.count(Sig("ncl2")) != 0) {
        auto* list = static_cast<cmsNAMEDCOLORLIST*>(cmsReadTag(profile, cmsSigNamedColor2Tag));
        ASSERT_NE(list, nullptr);
        // A named-colour tag keeps its colours in its first measurement object.
        const NamedColorsData* n = NamedColorsDataOf(&d->measurements[0]);
        const int32_t count = NamedColorsShapeOf(*n).count;
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(int32_t(cmsNamedColorCount(list)), count);
        Stats named;
        for (int32_t i = 0; i < count; ++i) {
            char text[256], prefix[33], suffix[33];
            cmsUInt16Number pcs[3], colorant[cmsMAXCHANNELS];
            ASSERT_TRUE(
                cmsNamedColorInfo(list, cmsUInt32Number(i), text, prefix, suffix, pcs, colorant));
            // Our names lie in slots of 64 bytes, so the colour with index 2 starts at byte 128.
            EXPECT_STREQ(text, n->names + 64 * i);
            // This is the generator's prefix, so this part as it stands fits the generated tag and
            // not an installed profile with a prefix of its own.
            EXPECT_STREQ(prefix, "GEN ");
            // The stride counts floats from one colour to the next; widening i first keeps the
            // product from overflowing 32 bits.
            const auto* values = static_cast<const float*>(n->values.channelPointers[0]) +
                                 int64_t(i) * n->values.stride;
            const auto* device = static_cast<const float*>(n->stimulus.channelPointers[0]) +
                                 int64_t(i) * n->stimulus.stride;
            // lcms hands the connection-space values over as 16-bit table words, so they are
            // decoded to Lab before the distance is taken.
            const cmsCIELab a{DecodeIccTableValue16(E::Lab, 0, pcs[0]),
                              DecodeIccTableValue16(E::Lab, 1, pcs[1]),
                              DecodeIccTableValue16(E::Lab, 2, pcs[2])};
            const cmsCIELab b = LabOf(values);
            named.Add(cmsCIE2000DeltaE(&a, &b, 1, 1, 1));
            // A full colorant word, 65535, is 100 percent. One step is about 0.0015 percent, so
            // the tolerance is a little more than one step.
            for (int32_t k = 0; k < 4; ++k)
                EXPECT_NEAR(colorant[k] / 655.35, device[k], 0.002) << i;
        }
        std::printf("%s named colours: dE00 over %lld mean %.4f max %.4f\n", name.c_str(),
                    static_cast<long long>(named.n), named.Mean(), named.max);
        EXPECT_LT(named.max, 0.1);
    }
    cmsCloseProfile(profile);

    // Read again, the profile gives the tag it carries.
    ASSERT_EQ(RunEntry(context(), [&] { ImportIccProfileFile(library_, &back_, path.c_str()); }), 0)
        << LastError();
    // Class and colour space are compared here, not the colours, which the comparisons above have
    // already covered from the same file.
    EXPECT_EQ(ColorTagDataOf(&back_)->deviceClass, d->deviceClass);
    EXPECT_EQ(ColorTagDataOf(&back_)->signalSpace, d->signalSpace);

    // Argyll reads every tag without a complaint, the private 'data' element's flag included.
    if (!HaveTool("iccdump")) {
        // Outside CI a missing iccdump skips only this check, and the test goes on to profcheck.
        if (InCi()) FAIL() << "iccdump is not installed";
    } else {
        std::string out;
        const int status = RunTool("iccdump -v3 '" + path + "'", &out);
        EXPECT_EQ(status, 0) << out;
        // iccdump prints signatures in quotes, so a tag it passed over shows up as a missing
        // quoted name.
        for (const auto& [signature, place] : w.tags)
            EXPECT_NE(out.find("'" + Name(signature) + "'"), std::string::npos)
                << name << " " << Name(signature) << "\n"
                << out.substr(0, 2000);
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            // The first letter is left off so that both the capitalised and the lower-case word
            // match.
            EXPECT_EQ(line.find("arning"), std::string::npos) << name << ": " << line;
            EXPECT_EQ(line.find("rror"), std::string::npos) << name << ": " << line;
            EXPECT_EQ(line.find("Unknown flag"), std::string::npos) << name << ": " << line;
        }
    }
    // The .ti3 written below has only an RGB and a CMYK form and three device classes, so tags
    // outside these end their test here.
    const bool device =
        (d->deviceClass == device_class::kScanner || d->deviceClass == device_class::kPrinter ||
         d->deviceClass == device_class::kMonitor) &&
        (d->signalSpace == cs::kRGB || d->signalSpace == cs::kCMYK);
    if (!device) return;
    if (!HaveTool("profcheck")) {
        if (InCi()) FAIL() << "profcheck is not installed";
        return;
    }
    const bool cmyk = d->signalSpace == cs::kCMYK;
    const bool display = d->deviceClass == device_class::kMonitor;
    const std::string ti3 = WrittenFolder() + "/" + name + ".ti3";
    {
        // The stream lives in a block of its own so that the file is flushed and closed before
        // profcheck opens it.
        std::ofstream t(ti3);
        t << "CTI3\n\nDESCRIPTOR \"Argyll Calibration Target chart information 3\"\n"
          << "ORIGINATOR \"kro311 tests\"\nDEVICE_CLASS \""
          << (d->deviceClass == device_class::kPrinter   ? "OUTPUT"
              : d->deviceClass == device_class::kMonitor ? "DISPLAY"
                                                         : "INPUT")
          << "\"\nCOLOR_REP \"" << (cmyk ? "CMYK_LAB" : "RGB_LAB") << "\"\n\n"
          << "NUMBER_OF_FIELDS " << (cmyk ? 8 : 7) << "\nBEGIN_DATA_FORMAT\nSAMPLE_ID "
          << (cmyk ? "CMYK_C CMYK_M CMYK_Y CMYK_K " : "RGB_R RGB_G RGB_B ")
          << "LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n\nNUMBER_OF_SETS " << (display ? 1001 : 1000)
          << "\nBEGIN_DATA\n";
        // Display values are taken relative to the brightest patch: the white comes first.
        for (int32_t i = display ? -1 : 0; i < 1000; ++i) {
            // Values in a braced list are evaluated from left to right, so the draws have a fixed
            // order. An RGB tag draws three numbers per patch and leaves the fourth at 0.
            double e[4] = {unit(random), unit(random), unit(random), cmyk ? unit(random) : 0};
            // Row -1 exists only for displays and is overwritten with full white, which is why
            // their set count is 1001.
            if (i < 0) e[0] = e[1] = e[2] = 1;
            float lab[kColorTagResultFloats] = {};
            Ours(0x2002, E::Device, d->signalSpace, e, cmyk ? 4 : 3, cs::kLab, lab);
            // The ids only have to differ: displays run from 1 to 1001, the others from 2 to 1001.
            t << (i + 2);
            for (int32_t k = 0; k < (cmyk ? 4 : 3); ++k)
                t << " " << e[k] * 100.0;
            t << " " << lab[0] << " " << lab[1] << " " << lab[2] << "\n";
        }
        t << "END_DATA\n";
    }
    std::string out;
    // -k makes profcheck report CIEDE2000 and -I r selects the relative colorimetric intent, so
    // its figures use the same measure and intent as the checks above.
    const int status = RunTool("profcheck -k -I r '" + ti3 + "' '" + path + "'", &out);
    EXPECT_EQ(status, 0) << out;
    const size_t at = out.find("avg. = ");
    ASSERT_NE(at, std::string::npos) << out;
    // The 7 skips the length of "avg. = ", so atof starts at the number; the assertion above makes
    // sure the text was found.
    const double average = std::atof(out.c_str() + at + 7);
    std::printf("%s profcheck: %s", name.c_str(), out.substr(out.rfind("Profile check")).c_str());
    // The patches are random and mostly fall between grid nodes, so the average is judged here,
    // with a wider limit than the one for single nodes.
    EXPECT_LT(average, 0.3) << name << "\n" << out;
}

// A case with a null source has to use one of the names the test body checks for, as no generator
// would run otherwise. The last argument shows the case's name in the test's name in place of an
// index.
INSTANTIATE_TEST_SUITE_P(
    Profiles, WrittenProfileOracle,
    ::testing::Values(
        WrittenCase{"scanner", nullptr}, WrittenCase{"printer", nullptr},
        WrittenCase{"modelled_printer", nullptr}, WrittenCase{"monitor", nullptr},
        WrittenCase{"abstract", nullptr}, WrittenCase{"colourbook", nullptr},
        WrittenCase{"sRGB", "/usr/share/color/icc/sRGB.icc"},
        WrittenCase{"AdobeRGB", "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"},
        WrittenCase{"default_cmyk", "/usr/share/color/icc/ghostscript/default_cmyk.icc"},
        WrittenCase{"gs_lab", "/usr/share/color/icc/ghostscript/lab.icc"},
        WrittenCase{"lab2lab", "/usr/share/color/argyll/ref/lab2lab.icm"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro

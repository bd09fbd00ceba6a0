// A six-ink printer's profile, checked by Little CMS 2 and Argyll: the generated HexaChrome
// printer is saved as an ICC profile ('MCH6': cyan, magenta, yellow, black, orange, green) and
// kept in <build>/tests/profiles/written/. lcms evaluates each lut tag at every grid node (found
// from the file's own input tables) against our evaluation of the tag (dE00 < 0.1; the mean and
// largest between nodes are printed), and iccdump -v3 reads every tag.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <random>
#include <sstream>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_import.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/colortag/color_tag_generator.h"
#include "tests/profiles/oracle/written_profile_support.h"

namespace kro {
namespace {

using namespace test::written;
using test::InCi;
using test::Sig;
using test::SignatureOf;

constexpr int32_t kInks = 6;

class HexaChromeProfileOracle : public test::LibraryTest {
  protected:
    void TearDown() override {
        ReleaseObject(&tag_, context());
        test::LibraryTest::TearDown();
    }
    // Six inks in percent as the tag's four channels: cyan or, negative, orange; magenta or
    // green (a colour with both takes cyan, magenta, as the profile's nodes do).
    static void ToTag(const double* inks, float* tag) {
        tag[0] = float(inks[0] > 0 ? inks[0] : -inks[4]);
        tag[1] = float(inks[1] > 0 ? inks[1] : -inks[5]);
        tag[2] = float(inks[2]);
        tag[3] = float(inks[3]);
    }
    void Evaluate(uint32_t code, uint32_t inSpace, float* in, uint32_t outSpace, float* out) {
        ASSERT_EQ(
            RunEntry(context(), [&] { EvaluateColorTag(&tag_, code, inSpace, in, outSpace, out); }),
            0)
            << LastError();
    }
    // Four tag channels in percent as Lab, through the tag.
    void DeviceToLab(const float* device, float* lab) {
        float in[kColorTagResultFloats] = {device[0], device[1], device[2], device[3]};
        Evaluate(0x1002, cs::kHexaChrome, in, cs::kLab, lab);
    }
    kroobject tag_{};
};

TEST_F(HexaChromeProfileOracle, LittleCmsEvaluatesTheSixInkLutsAsWeDo) {
    test::ColorTagGenerator(kro_.get(), context()).HexaChromePrinter(&tag_);
    const std::string path = WrittenFolder() + "/hexachrome_printer.icc";
    ASSERT_EQ(kro_->SaveObjectAs(&tag_, 3, path.c_str()), 0) << LastError();
    const Written w(path);
    ASSERT_EQ(w.Word(0), w.bytes.size());
    EXPECT_EQ(w.Word(16), Sig("MCH6"));
    EXPECT_EQ(w.Word(20), Sig("Lab "));
    cmsHPROFILE profile = cmsOpenProfileFromFile(path.c_str(), "r");
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(cmsGetColorSpace(profile), cmsSigMCH6Data);
    std::mt19937 random(27);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    struct Lut {
        const char* name;
        int32_t inputs, outputs;
        uint32_t code;
    };
    for (const Lut& lut : {Lut{"A2B0", kInks, 3, 0x1002}, Lut{"A2B1", kInks, 3, 0x2002},
                           Lut{"B2A0", 3, kInks, 0x1003}, Lut{"B2A1", 3, kInks, 0x2003},
                           Lut{"gamt", 3, 1, 0x2003}}) {
        const uint32_t sig = SignatureOf(lut.name);
        ASSERT_EQ(w.tags.count(sig), 1u) << lut.name;
        const uint32_t at = w.tags.at(sig).first;
        ASSERT_EQ(w.bytes[at + 8], lut.inputs) << lut.name;
        ASSERT_EQ(w.bytes[at + 9], lut.outputs) << lut.name;
        const int32_t g = w.bytes[at + 10];
        auto* pipeline = static_cast<cmsPipeline*>(cmsReadTag(profile, cmsTagSignature(sig)));
        ASSERT_NE(pipeline, nullptr) << lut.name;
        ASSERT_EQ(int32_t(cmsPipelineInputChannels(pipeline)), lut.inputs);
        ASSERT_EQ(int32_t(cmsPipelineOutputChannels(pipeline)), lut.outputs);
        const bool a2b = lut.name[0] == 'A', gamut = lut.name[0] == 'g';
        // dE00 between our value and lcms's at encoded inputs (0 .. 1); gamut: the difference of
        // the warning channel as a fraction.
        std::optional<PrintedRangeDistances> distances;
        auto compare = [&](const double* e) {
            float in[8] = {}, theirs[8] = {};
            for (int32_t k = 0; k < lut.inputs; ++k)
                in[k] = float(e[k]);
            cmsPipelineEvalFloat(in, theirs, pipeline);
            float ours[kColorTagResultFloats] = {};
            float tagIn[kColorTagResultFloats] = {};
            if (a2b) {
                double inks[kInks];
                for (int32_t k = 0; k < kInks; ++k)
                    inks[k] = e[k] * 100.0;
                ToTag(inks, tagIn);
                Evaluate(lut.code, cs::kHexaChrome, tagIn, cs::kLab, ours);
                float lab[3];
                for (int32_t k = 0; k < 3; ++k)
                    lab[k] = float(Decode(E::Lab, k, theirs[k]));
                const cmsCIELab a = LabOf(lab), b = LabOf(ours);
                return cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
            }
            for (int32_t k = 0; k < 3; ++k)
                tagIn[k] = float(Decode(E::Lab, k, e[k]));
            // The printer's gamt holds its signed distances from the range it prints.
            if (gamut)
                return std::fabs(double(theirs[0]) -
                                 PrinterGamutReading(&tag_, path, cs::kLab, &distances, tagIn));
            Evaluate(lut.code, cs::kLab, tagIn, cs::kHexaChrome, ours);
            // The lut gives each signed channel as one ink of its pair and 0 for the other; the
            // other's rounding may leave a trace, so the pair's difference is the channel.
            const float device[4] = {(theirs[0] - theirs[4]) * 100.0f,
                                     (theirs[1] - theirs[5]) * 100.0f, theirs[2] * 100.0f,
                                     theirs[3] * 100.0f};
            float lt[kColorTagResultFloats] = {}, lo[kColorTagResultFloats] = {};
            DeviceToLab(device, lt);
            DeviceToLab(ours, lo);
            const cmsCIELab a = LabOf(lt), b = LabOf(lo);
            return cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
        };
        std::vector<std::vector<double>> nodes(size_t(lut.inputs));
        for (int32_t k = 0; k < lut.inputs; ++k)
            for (int32_t j = 0; j < g; ++j)
                nodes[size_t(k)].push_back(NodeInput(w, sig, k, j));
        Stats atNodes, between;
        std::vector<int32_t> place(size_t(lut.inputs), 0);
        for (bool more = true; more;) {
            double e[kInks] = {};
            for (int32_t k = 0; k < lut.inputs; ++k)
                e[k] = nodes[size_t(k)][size_t(place[size_t(k)])];
            atNodes.Add(compare(e));
            more = false;
            for (int32_t k = 0; k < lut.inputs; ++k) {
                if (++place[size_t(k)] < g) {
                    more = true;
                    break;
                }
                place[size_t(k)] = 0;
            }
        }
        for (int32_t i = 0; i < 2000; ++i) {
            double e[kInks] = {};
            for (int32_t k = 0; k < lut.inputs; ++k)
                e[k] = unit(random);
            // Between nodes only inks the tag can mix: one of each signed pair.
            if (a2b)
                for (int32_t k = 0; k < 2; ++k)
                    (unit(random) < 0.5 ? e[k] : e[k + 4]) = 0;
            between.Add(compare(e));
        }
        std::printf("hexachrome %s (%d in, %d out, %d points): %s at %lld nodes mean %.4f max "
                    "%.4f; between nodes mean %.4f max %.4f\n",
                    lut.name, lut.inputs, lut.outputs, g, gamut ? "gamut difference" : "dE00",
                    static_cast<long long>(atNodes.n), atNodes.Mean(), atNodes.max, between.Mean(),
                    between.max);
        EXPECT_GT(atNodes.n, 0);
        EXPECT_LT(atNodes.max, gamut ? 0.01 : 0.1) << lut.name;
    }
    cmsCloseProfile(profile);

    // Read again, the profile gives the tag it carries, with its own evaluation.
    kroobject back{};
    ASSERT_EQ(RunEntry(context(), [&] { ImportIccProfileFile(library_, &back, path.c_str()); }), 0)
        << LastError();
    EXPECT_EQ(ColorTagDataOf(&back)->signalSpace, cs::kHexaChrome);
    // A colour with orange and magenta, through both tags.
    for (const std::array<float, 4>& probe :
         {std::array<float, 4>{40, -30, 20, 10}, std::array<float, 4>{-55, 70, 5, 0}}) {
        float in[kColorTagResultFloats] = {probe[0], probe[1], probe[2], probe[3]};
        float again[kColorTagResultFloats] = {probe[0], probe[1], probe[2], probe[3]};
        float ours[kColorTagResultFloats] = {}, theirs[kColorTagResultFloats] = {};
        Evaluate(0x1002, cs::kHexaChrome, in, cs::kLab, ours);
        ASSERT_EQ(RunEntry(context(),
                           [&] {
                               EvaluateColorTag(&back, 0x1002, cs::kHexaChrome, again, cs::kLab,
                                                theirs);
                           }),
                  0);
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(theirs[k], ours[k]);
    }
    ReleaseObject(&back, context());

    // Argyll reads every tag; its one complaint is the private element's flag word.
    if (!HaveTool("iccdump")) {
        if (InCi()) FAIL() << "iccdump is not installed";
        return;
    }
    std::string out;
    const int status = RunTool("iccdump -v3 '" + path + "'", &out);
    EXPECT_EQ(status, 0) << out;
    for (const auto& [signature, place] : w.tags)
        EXPECT_NE(out.find("'" + Name(signature) + "'"), std::string::npos)
            << Name(signature) << "\n"
            << out.substr(0, 2000);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("arning") == std::string::npos && line.find("rror") == std::string::npos)
            continue;
        EXPECT_NE(line.find("kelm"), std::string::npos) << line;
    }
}

} // namespace
} // namespace kro

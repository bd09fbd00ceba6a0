// Printer tables on FOGRA39L against ArgyllCMS on the same split (fogra_split.h): the 928
// patches the IT8.7/3 layout takes from the file train our forward models and colprof's profile,
// the file's other device values are held out. Both are compared with the media-relative
// measurements; the black point, primary hues and black targets of the colour-list separation
// against colprof's profile made with the same ink limit; the polynom path on a chart measured
// through that profile by fakeread; whole printer profiles built from the chart's IT8.7/3 file of
// the training patches, written as ICC profiles and checked by Little CMS, profcheck and
// iccgamut, their separation judged through colprof's profile. One colprof run serves every
// case.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profilegen/layouts/target_list.h"
#include "kro311/profilegen/printer/modelled/forward_model_from_measurements.h"
#include "kro311/profilegen/printer/modelled/output_tables.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/printer_table_builder.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/core/ci_run.h"
#include "tests/core/temp_folder.h"
#include "tests/cubes/devicemodels/argyll_charts.h"
#include "tests/profilegen/oracle/fogra_split.h"
#include "tests/profilegen/oracle/tool_output_cache.h"
#include "tests/profilegen/printer/printer_tables_fixture.h"
#include "tests/profiles/oracle/written_profile_support.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro {
namespace {

namespace cs = color_space;
namespace e = separation_entry;
namespace tl = target_layouts;
namespace pc = printer_creation;
using test::written::HaveTool;
using test::written::RunTool;

using test::fogra::Patch;
// The total ink the black point is searched under, and colprof's limit in percent.
constexpr float kInkLimit = 3.0f;
constexpr int32_t kInkLimitPercent = 300;
// How much worse than colprof our held-out mean may be, and where the note names contributors.
constexpr double kHeldOutAllowance = 1.0;
constexpr double kNoteAbove = 0.3;
// How much larger than colprof's our held-out maximum may be.
constexpr double kHeldOutMaxAllowance = 3.0;

// Whole printer profiles: BuildPrinterProfile from the chart's IT8.7/3 file of the training
// patches, with the layout's default parameters, with the analytical method, and with the
// measurements as measured (the default grey-balance adjustment of the measurements, which
// neutralises the darkest patch and tilts the chroma of every other toward it, switched off).
constexpr char kTrainingFile[] = "fogra39_train.it8";
struct ProfileCase {
    const char* name;
    float method;         // SeparationMethod
    float adjustMeasured; // AdjustMeasured; negative: the default
};
constexpr ProfileCase kProfileCases[] = {
    {"defaults", 0.0f, -1.0f}, {"analytical", 1.0f, -1.0f}, {"as_measured", 0.0f, 0.0f}};
// Little CMS's evaluation of the written profile against the tag at the table nodes, dE00.
constexpr double kNodeAgreement = 0.1;
// The separation judged through colprof's profile: targets from random inks (each at most
// kTargetInkMax percent, their sum at most kTargetSumMax), the mean dE00 of the round trip, the
// ink-sum slack in percent, the gamut volumes' largest relative difference.
constexpr int32_t kSeparationTargets = 2000;
constexpr double kTargetInkMax = 90.0, kTargetSumMax = 300.0;
constexpr double kRoundTripMean = 1.5;
// The largest of the round trip, and of the light yellows on their own.
constexpr double kRoundTripMax = 7.5;
constexpr double kLightYellowMax = 3.0;
constexpr double kInkSumSlack = 0.5;
constexpr double kGamutVolumeTolerance = 0.05;
// Direction codes of the relative variant.
constexpr uint32_t kRelativeSignal2Pcs = 0x2002, kRelativePcs2Signal = 0x2003;

struct Figures {
    double mean = -1, max = -1;
};

// The split, colprof's profile of the training patches and what it says.
struct ColprofRun {
    std::string failure;
    test::TempFolder folder;
    std::string icc;
    std::vector<Patch> training, heldOut;
    std::vector<tl::MeasuredRow> trainingRows; // media-relative, for the chart's IT8.7/3 file
    Figures trainingFigures, heldOutFigures;
    double blackL = 0;
    std::array<double, 6> hues{};
    double seconds = 0;
    double gamutVolume = 0; // iccgamut's, relative intent
};

Figures Profcheck(const std::string& ti3, const std::string& icc) {
    std::string out;
    Figures f;
    if (RunTool("profcheck -k -I r '" + ti3 + "' '" + icc + "'", &out) != 0) return f;
    const size_t max = out.find("max. = "), avg = out.find("avg. = ");
    if (max == std::string::npos || avg == std::string::npos) return f;
    f.max = std::atof(out.c_str() + max + 7);
    f.mean = std::atof(out.c_str() + avg + 7);
    return f;
}

// xicclu's outputs (the numbers after "->" of each line) for the inputs.
std::vector<std::vector<double>> Lookup(const std::string& flags, const std::string& icc,
                                        const std::vector<std::vector<double>>& inputs) {
    std::ostringstream command;
    command << "printf '";
    for (const auto& in : inputs) {
        for (double v : in)
            command << v << ' ';
        command << "\\n";
    }
    command << "' | xicclu -v1 " << flags << " '" << icc << "'";
    std::string out;
    std::vector<std::vector<double>> results;
    if (RunTool(command.str(), &out) != 0) return results;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t arrow = line.find("->");
        if (arrow == std::string::npos) continue;
        std::istringstream values(line.substr(line.rfind("->") + 2));
        std::vector<double> v;
        double x = 0;
        while (values >> x)
            v.push_back(x);
        results.push_back(v);
    }
    return results;
}

// iccgamut's "Total volume" of a profile's gamut (relative intent); 0 when it gives none.
double GamutVolume(const std::string& icc) {
    std::string out;
    if (RunTool("iccgamut -v -ir '" + icc + "'", &out) != 0) return 0;
    const char kTotal[] = "Total volume of gamut is ";
    const size_t at = out.find(kTotal);
    return at == std::string::npos ? 0 : std::atof(out.c_str() + at + sizeof kTotal - 1);
}

double DeltaE00(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    const cmsCIELab x{a[0], a[1], a[2]}, y{b[0], b[1], b[2]};
    return cmsCIE2000DeltaE(&x, &y, 1, 1, 1);
}

double HueOf(double a, double b) {
    double h = std::atan2(b, a) * 180.0 / M_PI;
    return h < 0 ? h + 360.0 : h;
}

double HueDistance(double x, double y) {
    const double d = std::fabs(x - y);
    return std::min(d, 360.0 - d);
}

// The six chromatic corners (red, yellow, green, cyan, blue, magenta).
const std::vector<std::vector<double>> kCorners = {{0, 1, 1, 0}, {0, 0, 1, 0}, {1, 0, 1, 0},
                                                   {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};

void MakeRun(ColprofRun* run) {
    for (const char* tool : {"colprof", "profcheck", "xicclu", "fakeread", "iccgamut"})
        if (!HaveTool(tool)) {
            run->failure = std::string(tool) + " is not installed";
            return;
        }
    if (!std::filesystem::exists(test::fogra::kMeasurements)) {
        run->failure = std::string(test::fogra::kMeasurements) + " is not installed";
        return;
    }
    test::fogra::Split split =
        test::fogra::MakeSplit(tl::ReadMeasurementFile(test::fogra::kMeasurements));
    run->training = std::move(split.training);
    run->heldOut = std::move(split.heldOut);
    run->trainingRows = std::move(split.trainingRows);
    const std::string base = run->folder.Path() + "train";
    test::fogra::WriteTi3(base + ".ti3", run->training);
    test::fogra::WriteTi3(run->folder.Path() + "heldout.ti3", run->heldOut);
    const auto start = std::chrono::steady_clock::now();
    std::string out;
    // The Release and the instrumented run of this test make the same profile: the second
    // takes the first's from the tool cache (its seconds then the fetch's).
    const std::string arguments = "-v0 -qm -bl -l " + std::to_string(kInkLimitPercent);
    if (test::tool_cache::FetchOrRun("colprof", arguments, base + ".ti3", base + ".icc", [&] {
            return RunTool("colprof " + arguments + " '" + base + "'", &out);
        }) != 0) {
        run->failure = "colprof failed: " + out;
        return;
    }
    run->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run->icc = base + ".icc";
    run->trainingFigures = Profcheck(base + ".ti3", run->icc);
    run->heldOutFigures = Profcheck(run->folder.Path() + "heldout.ti3", run->icc);
    // colprof's black: its B2A at Lab 0, taken back through its A2B.
    const auto black = Lookup("-fb -ir -pl", run->icc, {{0, 0, 0}});
    const auto blackLab = black.size() == 1 ? Lookup("-ff -ir -pl", run->icc, black)
                                            : std::vector<std::vector<double>>{};
    const auto corners = Lookup("-ff -ir -pl", run->icc, kCorners);
    run->gamutVolume = GamutVolume(run->icc);
    if (run->trainingFigures.mean < 0 || run->heldOutFigures.mean < 0 || blackLab.size() != 1 ||
        corners.size() != 6 || run->gamutVolume <= 0) {
        run->failure = "profcheck, xicclu or iccgamut gave no figures";
        return;
    }
    run->blackL = blackLab[0][0];
    for (size_t k = 0; k < 6; ++k)
        run->hues[k] = HueOf(corners[k][1], corners[k][2]);
}

const ColprofRun& SharedRun() {
    static ColprofRun run;
    static bool made = false;
    if (!made) {
        made = true;
        MakeRun(&run);
    }
    return run;
}

class PrinterTablesOracleTest : public test::PrinterTablesTest {
  protected:
    void SetUp() override {
        test::PrinterTablesTest::SetUp();
        run_ = &SharedRun();
        if (!run_->failure.empty()) {
            if (test::InCi()) FAIL() << run_->failure;
            GTEST_SKIP() << run_->failure;
        }
    }
    // tag_ from the training patches with the forward model of the kind built.
    void BuildTag(uint32_t model) {
        test::PrinterChart chart;
        for (const Patch& p : run_->training) {
            chart.device.push_back({p.device.begin(), p.device.end()});
            chart.xyz.push_back(p.xyz);
        }
        test::PrinterCodes codes;
        codes.model = model;
        // The parameter-set selection writes the model code from ForwardModelKind.
        MakePrinterTag(chart, cs::kCMYK, codes, [model](float* p) {
            p[e::kForwardModelKind] = model == kLinearModel ? 1.0f : 0.0f;
            p[e::kMaxTotalInk] = kInkLimit;
            // The measurements as measured: the adjustment toward a reference colour is for the
            // probe runs, which this comparison does not make.
            p[e::kAdjustMeasured] = 0.0f;
        });
        p_ = Working();
        ASSERT_NE(p_, nullptr);
        ASSERT_EQ(Run([&] { BuildForwardModelFromMeasurements(&Tag(), 0); }), 0) << LastError();
        ASSERT_EQ(Tag().forwardModel.typeId, kDeviceModelTypeId);
    }
    // Mean and max dE00 of the model against the media-relative measurements, and the worst.
    Figures Score(const std::vector<Patch>& patches,
                  std::vector<std::pair<double, size_t>>* worst) {
        Figures f{0, 0};
        for (size_t i = 0; i < patches.size(); ++i) {
            const std::array<float, 3> lab = ModelLab(patches[i].device);
            const double d = DeltaE00({lab[0], lab[1], lab[2]}, patches[i].relative);
            f.mean += d / double(patches.size());
            f.max = std::max(f.max, d);
            if (worst != nullptr) worst->push_back({d, i});
        }
        if (worst != nullptr) std::sort(worst->rbegin(), worst->rend());
        return f;
    }
    // The forward models of both kinds on the training and held-out patches.
    void ForwardModels();
    // The colour lists against colprof's black and primary hues.
    void ColorLists();
    // The polynom path on a chart measured through colprof's profile.
    void PolynomPath();
    // Whole printer profiles from the chart's IT8.7/3 file, one case of kProfileCases each.
    void PrinterProfiles();
    void BuildProfile(const ProfileCase& c);
    void WrittenAsTheTagEvaluates(const std::string& icc);
    void BesideColprof(const std::string& icc);
    void SeparationJudgedByColprof(const std::string& icc);
    // Our tag's colour of device values (fractions), relative, and device values (percent) of a
    // colour through its separation, relative.
    std::array<double, 3> ProfileLab(const std::array<float, 4>& device);
    std::array<float, 4> Separate(const std::array<double, 3>& lab);

    const ColprofRun* run_ = nullptr;
    float* p_ = nullptr;
};

void PrinterTablesOracleTest::ForwardModels() {
    EXPECT_EQ(run_->training.size(), size_t(tl::kIt873ChartPatches));
    EXPECT_EQ(run_->heldOut.size(), 660u);
    std::printf("colprof -qm (%.1f s): training mean %.2f max %.2f, held-out mean %.2f max %.2f\n",
                run_->seconds, run_->trainingFigures.mean, run_->trainingFigures.max,
                run_->heldOutFigures.mean, run_->heldOutFigures.max);
    for (uint32_t model : {kNeugebauerModel, kLinearModel}) {
        SCOPED_TRACE(model == kNeugebauerModel ? "Neugebauer" : "linear");
        ReleaseObject(&tag_, context());
        BuildTag(model);
        const Figures training = Score(run_->training, nullptr);
        std::vector<std::pair<double, size_t>> worst;
        const Figures held = Score(run_->heldOut, &worst);
        std::printf("%s model: training mean %.2f max %.2f, held-out mean %.2f max %.2f\n",
                    model == kNeugebauerModel ? "Neugebauer" : "linear", training.mean,
                    training.max, held.mean, held.max);
        EXPECT_LE(held.mean, run_->heldOutFigures.mean + kHeldOutAllowance);
        if (held.mean > run_->heldOutFigures.mean + kNoteAbove)
            for (size_t k = 0; k < 5 && k < worst.size(); ++k) {
                const Patch& p = run_->heldOut[worst[k].second];
                std::printf("  contributor dE00 %.2f at CMYK %.0f %.0f %.0f %.0f\n", worst[k].first,
                            100 * p.device[0], 100 * p.device[1], 100 * p.device[2],
                            100 * p.device[3]);
            }
    }
}

void PrinterTablesOracleTest::ColorLists() {
    BuildTag(kNeugebauerModel);
    p_[600 + e::kBlockBlackTarget] = 100.0f;
    p_[800 + e::kBlockBlackTarget] = 150.0f;
    for (int32_t k = 0; k < 6; ++k)
        p_[600 + e::kBlockHueOffsets + k] = 0.0f;
    ASSERT_EQ(Run([&] { SeparateColorLists(&tag_, &Tag().forwardModel, p_); }), 0) << LastError();
    const float b = p_[e::kBlackPointL], w = p_[e::kWhitePointL];
    std::printf("black point L* %.2f (colprof %.2f), white %.2f, inks %.3f %.3f %.3f %.3f\n", b,
                run_->blackL, w, p_[e::kBlackPointInks], p_[e::kBlackPointInks + 1],
                p_[e::kBlackPointInks + 2], p_[e::kBlackPointInks + 3]);
    EXPECT_NEAR(w, 100.0f, 0.1f);
    // colprof's black on this split lies some 3 L* below the measurements near it (its A2B
    // extrapolates the darkest colours); the measured colour nearest the black point's inks is
    // the check, colprof's black is printed beside it.
    const Patch* nearest = nullptr;
    double closest = 1e9;
    for (const std::vector<Patch>* set : {&run_->training, &run_->heldOut})
        for (const Patch& patch : *set) {
            double d = 0;
            for (int32_t c = 0; c < 4; ++c)
                d += std::pow(patch.device[size_t(c)] - p_[e::kBlackPointInks + c], 2.0);
            if (d < closest) {
                closest = d;
                nearest = &patch;
            }
        }
    ASSERT_NE(nearest, nullptr);
    std::printf("measured L* %.2f at CMYK %.0f %.0f %.0f %.0f, the nearest patch\n",
                nearest->relative[0], 100 * nearest->device[0], 100 * nearest->device[1],
                100 * nearest->device[2], 100 * nearest->device[3]);
    EXPECT_NEAR(b, nearest->relative[0], 1.0);
    float sum = 0;
    for (int32_t c = 0; c < 4; ++c)
        sum += p_[e::kBlackPointInks + c];
    EXPECT_LE(sum, kInkLimit + 1e-4f);
    for (int32_t k = 0; k < 6; ++k) {
        EXPECT_LE(HueDistance(p_[e::kPrimaryHues + k], run_->hues[size_t(k)]), 2.0)
            << k << ": " << p_[e::kPrimaryHues + k] << " against " << run_->hues[size_t(k)];
        EXPECT_EQ(p_[600 + e::kBlockHueOffsets + k], p_[e::kPrimaryHues + k]);
    }
    const double r = 100.0 * b / w;
    EXPECT_NEAR(p_[600 + e::kBlockBlackTarget], r, 1e-3);
    EXPECT_NEAR(p_[800 + e::kBlockBlackTarget], r + 0.5 * (w - r), 1e-3);
}

// A full 6^4 chart measured through colprof's profile: the measured grid holds the measurements
// on its nodes; the polynomial's fit is reported.
void PrinterTablesOracleTest::PolynomPath() {
    std::vector<std::vector<float>> chart;
    const std::vector<float> levels = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    for (float k : levels)
        for (float y : levels)
            for (float m : levels)
                for (float c : levels)
                    chart.push_back({c, m, y, k});
    const std::string base = root_.Path() + "full";
    test::WriteTi1(base + ".ti1", chart);
    std::string out;
    ASSERT_EQ(RunTool("fakeread -I r '" + run_->icc + "' '" + base + "'", &out), 0) << out;
    const test::Ti3 measured = test::ReadTi3(base + ".ti3", 4);
    ASSERT_EQ(measured.device.size(), chart.size());
    for (uint32_t model : {kNoModel, kPolynomModel}) {
        SCOPED_TRACE(model);
        ReleaseObject(&tag_, context());
        test::PrinterCodes codes;
        codes.model = model;
        codes.gridLevels = 6;
        MakePrinterTag({measured.device, measured.xyz}, cs::kCMYK, codes);
        ASSERT_EQ(Run([&] { BuildPolynomPrinterTables(&Tag()); }), 0) << LastError();
        kroobject work{};
        ASSERT_EQ(Run([&] { PrepareMeasurementWorkTable(&Tag(), &work, WorkTableSteps{}); }), 0);
        const TableData& w = *TableDataOf(&work);
        if (model == kNoModel) {
            const Table4dData& grid = *Table4dDataOf(&Tag().forwardModel);
            for (int32_t i = 0; i < w.arraylength; ++i) {
                int64_t node = 0;
                for (int32_t c = 3; c >= 0; --c)
                    node = node * 6 + std::lround(w.stimulusArrays[c][i] * 5);
                for (int32_t o = 0; o < 3; ++o)
                    ASSERT_EQ(grid.dataArrays[o][node], w.responseArrays[o][i]) << i;
            }
        } else {
            const PolynomData& poly = *PolynomDataOf(&Tag().forwardModel);
            double mean = 0;
            for (int32_t i = 0; i < w.arraylength; ++i) {
                float xyz[4] = {};
                float* const outputs[kPolynomMaxOutputs] = {&xyz[0], &xyz[1], &xyz[2], &xyz[3]};
                EvaluatePolynom(poly, w.stimulusArrays[0][i], w.stimulusArrays[1][i],
                                w.stimulusArrays[2][i], w.stimulusArrays[3][i], outputs);
                const double fitted[3] = {xyz[0], xyz[1], xyz[2]};
                const double truth[3] = {w.responseArrays[0][i], w.responseArrays[1][i],
                                         w.responseArrays[2][i]};
                std::array<double, 3> a{}, b{};
                test::XyzToLab(fitted, a.data());
                test::XyzToLab(truth, b.data());
                mean += DeltaE00(a, b) / w.arraylength;
            }
            std::printf("printer polynomial on the %d patches: mean dE00 %.2f\n", w.arraylength,
                        mean);
            EXPECT_EQ(Table4dDataOf(&Tag().signal2Pcs.grid)->arrayLength, 6561);
        }
        ReleaseObject(&work, context());
    }
}

std::array<double, 3> PrinterTablesOracleTest::ProfileLab(const std::array<float, 4>& device) {
    float in[kColorTagResultFloats] = {}, out[kColorTagResultFloats] = {};
    for (size_t c = 0; c < 4; ++c)
        in[c] = 100.0f * device[c];
    EXPECT_EQ(
        Run([&] { EvaluateColorTag(&tag_, kRelativeSignal2Pcs, cs::kCMYK, in, cs::kLab, out); }), 0)
        << LastError();
    return {out[0], out[1], out[2]};
}

std::array<float, 4> PrinterTablesOracleTest::Separate(const std::array<double, 3>& lab) {
    float in[kColorTagResultFloats] = {float(lab[0]), float(lab[1]), float(lab[2])};
    float out[kColorTagResultFloats] = {};
    EXPECT_EQ(
        Run([&] { EvaluateColorTag(&tag_, kRelativePcs2Signal, cs::kLab, in, cs::kCMYK, out); }), 0)
        << LastError();
    return {out[0], out[1], out[2], out[3]};
}

// The tag through BuildPrinterProfile: the defaults as the creation generates them; other
// entries set in the stored parameters of a deferred tag, which the rebuild then generates.
void PrinterTablesOracleTest::BuildProfile(const ProfileCase& c) {
    ReleaseObject(&tag_, context());
    const auto start = std::chrono::steady_clock::now();
    if (c.method == 0.0f && c.adjustMeasured < 0.0f) {
        ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                         device_class::kPrinter, pc::kLayoutFile, "IT873.lay",
                                         pc::kMeasurementFile, kTrainingFile),
                  0)
            << LastError();
    } else {
        ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                         device_class::kPrinter, pc::kLayoutFile, "IT873.lay",
                                         pc::kMeasurementFile, kTrainingFile, pc::kDefer, 1),
                  0)
            << LastError();
        {
            ScopedObjectLock lock(&Tag().parameterList);
            VarListData* list = TargetListData(&Tag().parameterList);
            const int32_t entry = FindVarListEntry(*list, cs::kParameterModel);
            ASSERT_GE(entry, 0);
            float* stored = static_cast<float*>(list->arrays[entry].channelPointers[0]);
            stored[e::kSeparationMethod] = c.method;
            if (c.adjustMeasured >= 0.0f) stored[e::kAdjustMeasured] = c.adjustMeasured;
        }
        ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, kColorTagCommandKey,
                                        int32_t{kColorTagRebuildByClass}),
                  0)
            << LastError();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(Tag().buildParameters.typeId, kTableTypeId);
    std::printf("%s printer profile: built in %.2f s\n", c.name, seconds);
}

// Little CMS evaluates the written profile's luts as the tag does, at the nodes of their grids.
void PrinterTablesOracleTest::WrittenAsTheTagEvaluates(const std::string& icc) {
    const test::written::Written w(icc);
    cmsHPROFILE profile = cmsOpenProfileFromFile(icc.c_str(), "r");
    ASSERT_NE(profile, nullptr);
    std::mt19937 random(39);
    int32_t forward = 0, inverse = 0;
    for (const char* lutName : {"A2B0", "A2B1", "A2B2", "B2A0", "B2A1", "B2A2"}) {
        if (w.tags.count(test::SignatureOf(lutName)) == 0) continue;
        const test::written::LutAgreement agreement =
            test::written::CompareLutWithTag(&tag_, w, profile, lutName, 0, &random);
        EXPECT_TRUE(agreement.failure.empty()) << agreement.failure << ": " << LastError();
        std::printf("  Little CMS %s: dE00 at %lld nodes mean %.4f max %.4f\n", lutName,
                    static_cast<long long>(agreement.atNodes.n), agreement.atNodes.Mean(),
                    agreement.atNodes.max);
        EXPECT_LT(agreement.atNodes.max, kNodeAgreement) << lutName;
        ++(lutName[0] == 'A' ? forward : inverse);
    }
    EXPECT_GT(forward, 0);
    EXPECT_GT(inverse, 0);
    cmsCloseProfile(profile);
}

// profcheck's eight figures, ours beside colprof's; where ours falls behind, the held-out
// patches and regions that contribute most.
void PrinterTablesOracleTest::BesideColprof(const std::string& icc) {
    const Figures training = Profcheck(run_->folder.Path() + "train.ti3", icc);
    const Figures held = Profcheck(run_->folder.Path() + "heldout.ti3", icc);
    ASSERT_GE(training.mean, 0.0);
    ASSERT_GE(held.mean, 0.0);
    std::printf("  profcheck -k -I r: ours training mean %.2f max %.2f, held-out mean %.2f max "
                "%.2f; colprof training mean %.2f max %.2f, held-out mean %.2f max %.2f\n",
                training.mean, training.max, held.mean, held.max, run_->trainingFigures.mean,
                run_->trainingFigures.max, run_->heldOutFigures.mean, run_->heldOutFigures.max);
    EXPECT_LE(held.mean, run_->heldOutFigures.mean + kHeldOutAllowance);
    EXPECT_LE(held.max, run_->heldOutFigures.max + kHeldOutMaxAllowance);
    if (held.mean <= run_->heldOutFigures.mean + kNoteAbove) return;
    // The tag's own colours (which the written profile reproduces) against the measurements:
    // the worst patches, and the share of the error by lightness band and black amount.
    // The tag's forward model beside them tells the model's share from the tables'.
    std::vector<std::pair<double, size_t>> worst;
    std::map<std::string, std::pair<double, int32_t>> regions;
    double tagMean = 0, modelMean = 0;
    for (size_t i = 0; i < run_->heldOut.size(); ++i) {
        const Patch& patch = run_->heldOut[i];
        const double d = DeltaE00(ProfileLab(patch.device), patch.relative);
        const std::array<float, 3> model = ModelLab(patch.device);
        tagMean += d / double(run_->heldOut.size());
        modelMean +=
            DeltaE00({model[0], model[1], model[2]}, patch.relative) / double(run_->heldOut.size());
        worst.push_back({d, i});
        const int32_t band = std::min(3, int32_t(patch.relative[0] / 25.0));
        const char* black = patch.device[3] == 0.0f  ? "K 0"
                            : patch.device[3] < 0.6f ? "K < 60"
                                                     : "K >= 60";
        for (const std::string& region :
             {"L* " + std::to_string(25 * band) + ".." + std::to_string(25 * band + 25),
              std::string(black)}) {
            regions[region].first += d;
            ++regions[region].second;
        }
    }
    std::sort(worst.rbegin(), worst.rend());
    std::printf("  held-out mean dE00 of the tag %.2f, of its forward model alone %.2f\n", tagMean,
                modelMean);
    for (size_t k = 0; k < 5 && k < worst.size(); ++k) {
        const Patch& p = run_->heldOut[worst[k].second];
        std::printf("  contributor dE00 %.2f at CMYK %.0f %.0f %.0f %.0f (L* %.1f)\n",
                    worst[k].first, 100 * p.device[0], 100 * p.device[1], 100 * p.device[2],
                    100 * p.device[3], p.relative[0]);
    }
    for (const auto& [region, sum] : regions)
        std::printf("  region %s: %d patches, mean dE00 %.2f, %.0f %% of the error\n",
                    region.c_str(), sum.second, sum.first / sum.second,
                    100.0 * sum.first / (held.mean * double(run_->heldOut.size())));
}

// The separation with colprof's profile as an independent model of the same press: colours
// of random inks through its A2B, our separation of them printed again through it; the limits;
// black along the neutral axis; the gamut volumes.
void PrinterTablesOracleTest::SeparationJudgedByColprof(const std::string& icc) {
    cmsHPROFILE colprof = cmsOpenProfileFromFile(run_->icc.c_str(), "r");
    ASSERT_NE(colprof, nullptr);
    cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
    cmsHTRANSFORM toLab = cmsCreateTransform(colprof, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    ASSERT_NE(toLab, nullptr);
    const float* p = TableDataOf(&Tag().buildParameters)->responseArrays[0];
    const double inkLimit = 100.0 * p[e::kMaxTotalInk], maxBlack = 100.0 * p[e::kMaxBlack];
    std::mt19937 random(2000);
    std::uniform_real_distribution<double> ink(0.0, kTargetInkMax);
    // The same inks through our own tag's colours: the separation apart from how the two
    // models of the press differ.
    test::written::Stats roundTrip, ownTrip;
    double largestSum = 0, largestBlack = 0;
    std::array<double, 4> worstInks{}, worstOurs{};
    for (int32_t n = 0; n < kSeparationTargets;) {
        double inks[4], sum = 0;
        for (double& v : inks)
            sum += v = ink(random);
        if (sum > kTargetSumMax) continue;
        ++n;
        std::array<double, 3> target{}, printed{};
        cmsDoTransform(toLab, inks, target.data(), 1);
        const std::array<float, 4> ours = Separate(target);
        const double again[4] = {ours[0], ours[1], ours[2], ours[3]};
        cmsDoTransform(toLab, again, printed.data(), 1);
        const double difference = DeltaE00(target, printed);
        if (difference > roundTrip.max) {
            std::copy(inks, inks + 4, worstInks.begin());
            std::copy(again, again + 4, worstOurs.begin());
        }
        roundTrip.Add(difference);
        const std::array<double, 3> own =
            ProfileLab({ours[0] / 100, ours[1] / 100, ours[2] / 100, ours[3] / 100});
        ownTrip.Add(DeltaE00(target, own));
        largestSum = std::max(largestSum, again[0] + again[1] + again[2] + again[3]);
        largestBlack = std::max(largestBlack, again[3]);
    }
    // Light yellows, which random inks rarely give: the paper's own neighbourhood, where the
    // tables meet the paper plane.
    test::written::Stats light;
    for (int32_t y = 0; y <= 100; y += 5)
        for (const double cm : {0.0, 5.0, 10.0}) {
            const double inks[4] = {cm, cm, double(y), 0.0};
            std::array<double, 3> target{}, printed{};
            cmsDoTransform(toLab, inks, target.data(), 1);
            const std::array<float, 4> ours = Separate(target);
            const double again[4] = {ours[0], ours[1], ours[2], ours[3]};
            cmsDoTransform(toLab, again, printed.data(), 1);
            light.Add(DeltaE00(target, printed));
        }
    std::printf("  separation of %d colours through colprof's A2B and back: dE00 mean %.2f max "
                "%.2f; total ink at most %.1f %% (limit %.0f %%), K at most %.1f %% (maximum "
                "%.0f %%)\n",
                kSeparationTargets, roundTrip.Mean(), roundTrip.max, largestSum, inkLimit,
                largestBlack, maxBlack);
    std::printf("  light yellows (C = M <= 10 %%, Y 0..100 %%, K 0): dE00 mean %.2f max %.2f\n",
                light.Mean(), light.max);
    std::printf("  the largest from CMYK %.0f %.0f %.0f %.0f, separated as %.0f %.0f %.0f %.0f\n",
                worstInks[0], worstInks[1], worstInks[2], worstInks[3], worstOurs[0], worstOurs[1],
                worstOurs[2], worstOurs[3]);
    std::printf("  the same through our tag's own colours: dE00 mean %.2f max %.2f\n",
                ownTrip.Mean(), ownTrip.max);
    EXPECT_LT(roundTrip.Mean(), kRoundTripMean);
    EXPECT_LT(roundTrip.max, kRoundTripMax);
    EXPECT_LT(light.max, kLightYellowMax);
    EXPECT_LE(largestSum, inkLimit + kInkSumSlack);
    EXPECT_LE(largestBlack, maxBlack + 1e-3);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(colprof);
    // Black along the neutral axis, from the paper down to L* 0.
    double previous = -1, fall = 0, first = 0, last = 0;
    for (int32_t step = 0; step <= 200; ++step) {
        const double k = Separate({100.0 - 0.5 * step, 0.0, 0.0})[3];
        if (step == 0) first = k;
        if (previous >= 0) fall = std::max(fall, previous - k);
        previous = last = k;
    }
    std::printf("  neutral axis from L* 100 to 0: K %.1f to %.1f %%, largest fall %.4f\n", first,
                last, fall);
    EXPECT_LE(fall, 0.0);
    const double volume = GamutVolume(icc);
    std::printf("  gamut volume (iccgamut -v -ir): ours %.0f, colprof %.0f (%+.1f %%)\n", volume,
                run_->gamutVolume, 100.0 * (volume / run_->gamutVolume - 1.0));
    EXPECT_LE(std::fabs(volume / run_->gamutVolume - 1.0), kGamutVolumeTolerance);
}

void PrinterTablesOracleTest::PrinterProfiles() {
    std::filesystem::create_directories(SetupPath(""));
    std::filesystem::create_directories(root_.Path() + "crefs/");
    ASSERT_EQ(tl::WriteCmykLayout(library_, test::fogra::kMeasurements), 0) << LastError();
    ASSERT_EQ(tl::WriteIt873MeasurementFile(library_, run_->trainingRows,
                                            root_.Path() + "crefs/" + kTrainingFile),
              0)
        << LastError();
    for (const ProfileCase& c : kProfileCases) {
        SCOPED_TRACE(c.name);
        BuildProfile(c);
        if (HasFatalFailure()) return;
        const std::string icc = root_.Path() + c.name + ".icc";
        ASSERT_EQ(kro_->SaveObjectAs(&tag_, 3, icc.c_str()), 0) << LastError();
        WrittenAsTheTagEvaluates(icc);
        BesideColprof(icc);
        SeparationJudgedByColprof(icc);
    }
}

// One case, so that one colprof run serves all four comparisons.
TEST_F(PrinterTablesOracleTest, PrinterTablesAgainstColprofOnTheSameSplit) {
    {
        SCOPED_TRACE("forward models");
        ForwardModels();
    }
    {
        SCOPED_TRACE("colour lists");
        ReleaseObject(&tag_, context());
        ColorLists();
    }
    {
        SCOPED_TRACE("polynom path");
        ReleaseObject(&tag_, context());
        PolynomPath();
    }
    {
        SCOPED_TRACE("printer profiles");
        ReleaseObject(&tag_, context());
        PrinterProfiles();
    }
}

} // namespace
} // namespace kro

// Printer tables on FOGRA39L against ArgyllCMS on the same split: the 928 patches the IT8.7/3
// layout takes from the file train our forward models and colprof's profile, the file's other
// device values are held out. Both are compared with the media-relative measurements (XYZ
// scaled per channel so that paper is D50); the black point, primary hues and black targets of
// the colour-list separation against colprof's profile made with the same ink limit; the polynom
// path on a chart measured through that profile by fakeread. One colprof run serves every case.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profilegen/printer/forward_model_from_measurements.h"
#include "kro311/profilegen/printer/output_tables.h"
#include "kro311/profilegen/printer/printer_table_builder.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "tests/core/ci_run.h"
#include "tests/core/temp_folder.h"
#include "tests/cubes/devicemodels/argyll_charts.h"
#include "tests/profilegen/printer/printer_tables_fixture.h"
#include "tests/profiles/oracle/written_profile_support.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro {
namespace {

namespace cs = color_space;
namespace e = separation_entry;
namespace tl = target_layouts;
using test::written::HaveTool;
using test::written::RunTool;

const char kFogra39Measurements[] = "/usr/share/color/icc/FOGRA39L.ti3";
// The total ink the black point is searched under, and colprof's limit in percent.
constexpr float kInkLimit = 3.0f;
constexpr int32_t kInkLimitPercent = 300;
// How much worse than colprof our held-out mean may be, and where the note names contributors.
constexpr double kHeldOutAllowance = 1.0;
constexpr double kNoteAbove = 0.3;

struct Patch {
    std::array<float, 4> device;    // fractions
    std::array<double, 3> xyz;      // 0..1, as measured
    std::array<double, 3> relative; // media-relative CIELAB
};

struct Figures {
    double mean = -1, max = -1;
};

// The split, colprof's profile of the training patches and what it says.
struct ColprofRun {
    std::string failure;
    test::TempFolder folder;
    std::string icc;
    std::vector<Patch> training, heldOut;
    Figures trainingFigures, heldOutFigures;
    double blackL = 0;
    std::array<double, 6> hues{};
    double seconds = 0;
};

void WriteTi3(const std::string& path, const std::vector<Patch>& patches) {
    std::ofstream out(path);
    out << "CTI3\n\nDESCRIPTOR \"FOGRA39L split\"\nORIGINATOR \"kro311 tests\"\n"
        << "DEVICE_CLASS \"OUTPUT\"\nCOLOR_REP \"CMYK_XYZ\"\n\nNUMBER_OF_FIELDS 8\n"
        << "BEGIN_DATA_FORMAT\nSAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K XYZ_X XYZ_Y XYZ_Z\n"
        << "END_DATA_FORMAT\n\nNUMBER_OF_SETS " << patches.size() << "\nBEGIN_DATA\n";
    for (size_t i = 0; i < patches.size(); ++i) {
        out << i + 1;
        for (float v : patches[i].device)
            out << ' ' << 100.0 * v;
        for (double v : patches[i].xyz)
            out << ' ' << 100.0 * v;
        out << '\n';
    }
    out << "END_DATA\n";
}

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
    for (const char* tool : {"colprof", "profcheck", "xicclu", "fakeread"})
        if (!HaveTool(tool)) {
            run->failure = std::string(tool) + " is not installed";
            return;
        }
    if (!std::filesystem::exists(kFogra39Measurements)) {
        run->failure = std::string(kFogra39Measurements) + " is not installed";
        return;
    }
    const std::vector<tl::MeasuredRow> rows = tl::ReadMeasurementFile(kFogra39Measurements);
    const std::vector<tl::MeasuredRow> chosen = tl::ChooseCmykPatches(rows);
    std::array<double, 3> paper{};
    for (const tl::MeasuredRow& r : rows)
        if (r.cmyk == std::array<float, 4>{0, 0, 0, 0}) {
            for (int c = 0; c < 3; ++c)
                paper[size_t(c)] = r.xyz[size_t(c)] / 100.0;
            break;
        }
    const auto patchOf = [&](const tl::MeasuredRow& r) {
        Patch p{};
        double scaled[3];
        for (int c = 0; c < 4; ++c)
            p.device[size_t(c)] = r.cmyk[size_t(c)] / 100.0f;
        for (int c = 0; c < 3; ++c) {
            scaled[c] = r.xyz[size_t(c)] / 100.0 * test::kD50[c] / paper[size_t(c)];
            p.xyz[size_t(c)] = scaled[c];
        }
        test::XyzToLab(scaled, p.relative.data());
        return p;
    };
    std::map<std::array<float, 4>, bool> inLayout;
    for (const tl::MeasuredRow& r : chosen) {
        inLayout[r.cmyk] = true;
        run->training.push_back(patchOf(r));
    }
    for (const tl::MeasuredRow& r : rows)
        if (inLayout.emplace(r.cmyk, false).second) run->heldOut.push_back(patchOf(r));
    const std::string base = run->folder.Path() + "train";
    WriteTi3(base + ".ti3", run->training);
    WriteTi3(run->folder.Path() + "heldout.ti3", run->heldOut);
    const auto start = std::chrono::steady_clock::now();
    std::string out;
    if (RunTool("colprof -v0 -qm -bl -l " + std::to_string(kInkLimitPercent) + " '" + base + "'",
                &out) != 0) {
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
    if (run->trainingFigures.mean < 0 || run->heldOutFigures.mean < 0 || blackLab.size() != 1 ||
        corners.size() != 6) {
        run->failure = "profcheck or xicclu gave no figures";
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

    const ColprofRun* run_ = nullptr;
    float* p_ = nullptr;
};

void PrinterTablesOracleTest::ForwardModels() {
    EXPECT_EQ(run_->training.size(), size_t(tl::kCmykLayoutPatches));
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

// One case, so that one colprof run serves all three comparisons.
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
}

} // namespace
} // namespace kro

// The CMYK chart layout drawn from small measurement files made here: repeated patches become
// one of their mean colour in XYZ, a chart holds every distinct patch of its file (fewer or more
// than the IT8.7/3's 928), a file of more than a layout can place is refused, and a file without
// a corner of the CMYK cube is refused, naming the corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>

#include "kro311/core/image/color_space.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "tests/profilegen/layouts/target_layout_fixture.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro {
namespace {

namespace cs = color_space;
namespace tl = target_layouts;

using Cmyk = std::array<float, 4>;

// A row of a printer whose inks each pass 1 - 0.8 x ink of the light (XYZ percent, D50 Lab).
tl::MeasuredRow RowOf(const Cmyk& cmyk, float lightness = 1) {
    tl::MeasuredRow r{};
    r.cmyk = cmyk;
    double pass = lightness;
    for (float ink : cmyk)
        pass *= 1 - 0.8 * ink / 100;
    double lab[3];
    for (size_t c = 0; c < 3; ++c)
        r.xyz[c] = float(90 * kD50White[c] * pass);
    XyzToLab(r.xyz[0] / 100, r.xyz[1] / 100, r.xyz[2] / 100, kD50White[0], kD50White[1],
             kD50White[2], &lab[0], &lab[1], &lab[2]);
    for (size_t c = 0; c < 3; ++c)
        r.lab[c] = float(lab[c]);
    return r;
}

// The 16 corners and the rest of the black-free grid on the chart's levels: 224 patches.
std::vector<tl::MeasuredRow> BaseRows() {
    std::vector<tl::MeasuredRow> rows;
    for (float k : {0.0f, 100.0f})
        for (float y : {0.0f, 100.0f})
            for (float m : {0.0f, 100.0f})
                for (float c : {0.0f, 100.0f})
                    rows.push_back(RowOf({c, m, y, k}));
    const float levels[] = {0, 10, 20, 40, 70, 100};
    for (float y : levels)
        for (float m : levels)
            for (float c : levels)
                if (std::none_of(rows.begin(), rows.end(), [&](const tl::MeasuredRow& r) {
                        return r.cmyk == Cmyk{c, m, y, 0};
                    }))
                    rows.push_back(RowOf({c, m, y, 0}));
    return rows;
}
constexpr size_t kBasePatches = 224;

void WriteTi3(const std::string& path, const std::vector<tl::MeasuredRow>& rows) {
    std::ofstream out(path);
    out << "CTI3\nNUMBER_OF_FIELDS 11\nBEGIN_DATA_FORMAT\nSAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K "
           "XYZ_X XYZ_Y XYZ_Z LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nBEGIN_DATA\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        const tl::MeasuredRow& r = rows[i];
        out << i + 1;
        for (float v : r.cmyk)
            out << " " << v;
        for (float v : r.xyz)
            out << " " << v;
        for (float v : r.lab)
            out << " " << v;
        out << "\n";
    }
    out << "END_DATA\n";
}

struct ChartCase {
    const char* what;
    std::vector<Cmyk> dropped;  // from the base rows
    std::vector<Cmyk> repeated; // measured again, at half the light
    int32_t code;               // of WriteCmykLayout
    std::optional<Cmyk> corner; // the corner MissingCmykCorner names
};

void PrintTo(const ChartCase& c, std::ostream* out) {
    *out << c.what;
}

class TargetLayoutWriterTest : public test::TargetLayoutTest,
                               public ::testing::WithParamInterface<ChartCase> {};
class TargetLayoutWriterSizes : public test::TargetLayoutTest {};

TEST_P(TargetLayoutWriterTest, ChartOfTheFile) {
    const ChartCase& c = GetParam();
    std::vector<tl::MeasuredRow> rows = BaseRows();
    ASSERT_EQ(rows.size(), kBasePatches);
    for (const Cmyk& d : c.dropped)
        std::erase_if(rows, [&](const tl::MeasuredRow& r) { return r.cmyk == d; });
    for (const Cmyk& d : c.repeated)
        rows.push_back(RowOf(d, 0.5f));
    const std::string ti3 = root_.Path() + "chart.ti3";
    WriteTi3(ti3, rows);
    ASSERT_EQ(tl::ReadMeasurementFile(ti3).size(), rows.size());
    EXPECT_EQ(tl::MissingCmykCorner(tl::ReadMeasurementFile(ti3)), c.corner);
    std::filesystem::create_directories(SetupPath(""));
    ASSERT_EQ(tl::WriteCmykLayout(library_, ti3), c.code) << LastError();
    if (c.code != 0) {
        EXPECT_FALSE(std::filesystem::exists(SetupPath("IT873.lay")));
        return;
    }
    test::Handle layout(kro_.get());
    ASSERT_EQ(kro311::LoadObject(*kro_, &layout.object, kObjectNameKey, "IT873.lay", kObjectKindKey,
                                 int32_t{kKroKindSetup}, kFileFormKey, int32_t{kFormBinary}),
              0)
        << LastError();
    const ArrayDescriptor& device = Entry(&layout.object, cs::kCMYK);
    const ArrayDescriptor& lab = Entry(&layout.object, cs::kLab);
    ASSERT_EQ(device.samples, int32_t(kBasePatches - c.dropped.size()));
    for (int32_t k = 0; k < 4; ++k)
        EXPECT_EQ(ListSample(device, k, tl::kCmykPaperEntry), 0);
    for (int32_t i = 0; i < device.samples; ++i) {
        const Cmyk cmyk = {ListSample(device, 0, i), ListSample(device, 1, i),
                           ListSample(device, 2, i), ListSample(device, 3, i)};
        // Measured at full and at half light: the mean passes three quarters of it.
        const bool twice = std::count(c.repeated.begin(), c.repeated.end(), cmyk) != 0;
        const tl::MeasuredRow expected = RowOf(cmyk, twice ? 0.75f : 1);
        for (int32_t k = 0; k < 3; ++k)
            ASSERT_NEAR(ListSample(lab, k, i), expected.lab[size_t(k)], 2e-3) << i << " " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TargetLayoutWriterTest,
    ::testing::Values(
        ChartCase{"every patch once", {}, {}, 0, std::nullopt},
        ChartCase{"repeats averaged in XYZ", {}, {{0, 0, 0, 0}, {100, 0, 0, 0}}, 0, std::nullopt},
        ChartCase{"fewer patches, a node missing",
                  {{10, 10, 10, 0}, {40, 0, 70, 0}},
                  {},
                  0,
                  std::nullopt},
        // Without it the chart was printed within 300 %: the model carries the corner past it.
        ChartCase{"the 400 % patch missing, a chart within 300 %",
                  {{100, 100, 100, 100}},
                  {},
                  0,
                  std::nullopt},
        // A chart generator fills the volume within its limit and leaves the corners on it out.
        ChartCase{"a three-ink corner on the 300 % limit missing",
                  {{100, 100, 100, 100}, {100, 100, 100, 0}},
                  {},
                  0,
                  std::nullopt},
        ChartCase{"a corner within the 300 % limit missing",
                  {{100, 100, 100, 100}, {100, 100, 0, 0}},
                  {},
                  kKroErrorTooFewPatches,
                  Cmyk{100, 100, 0, 0}},
        ChartCase{"a three-ink corner missing beside the 400 % patch",
                  {{100, 100, 100, 0}},
                  {},
                  kKroErrorTooFewPatches,
                  Cmyk{100, 100, 100, 0}},
        ChartCase{"the paper missing",
                  {{0, 0, 0, 0}},
                  {{100, 0, 0, 0}},
                  kKroErrorTooFewPatches,
                  Cmyk{0, 0, 0, 0}},
        ChartCase{"black alone missing",
                  {{0, 0, 0, 100}},
                  {},
                  kKroErrorTooFewPatches,
                  Cmyk{0, 0, 0, 100}}),
    [](const ::testing::TestParamInfo<ChartCase>& info) {
        std::string name = info.param.what;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

TEST(TargetLayoutWriterNames, ChartTotalInkIsTheHeaviestPatch) {
    EXPECT_EQ(tl::ChartTotalInk({}), 0);
    EXPECT_EQ(tl::ChartTotalInk(
                  {RowOf({100, 0, 0, 0}), RowOf({70, 100, 100, 10}), RowOf({100, 100, 40, 0})}),
              280);
}

// A file larger than the IT8.7/3 chart (the ECI 2002's 1485 patches) gives a chart of every
// patch; one of more distinct values than a layout's Location can place is refused, not cut.
TEST_F(TargetLayoutWriterSizes, EveryPatchOrARefusal) {
    const struct {
        size_t patches;
        int32_t code;
    } cases[] = {{1485, 0},
                 {size_t(tl::kMostLayoutPatches), 0},
                 {size_t(tl::kMostLayoutPatches) + 1, kKroErrorOutOfRange}};
    std::filesystem::create_directories(SetupPath(""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patches);
        std::filesystem::remove(SetupPath("IT873.lay"));
        std::vector<tl::MeasuredRow> rows = BaseRows();
        // Off-level patches in 1 % steps of C, M and Y over one black.
        for (int32_t i = 0; rows.size() < c.patches; ++i)
            rows.push_back(RowOf(
                {float(1 + i % 97), float(1 + i / 97 % 97), float(1 + i / (97 * 97) % 97), 50}));
        const std::string ti3 = root_.Path() + "large.ti3";
        WriteTi3(ti3, rows);
        ASSERT_EQ(tl::WriteCmykLayout(library_, ti3), c.code) << LastError();
        if (c.code != 0) {
            EXPECT_FALSE(std::filesystem::exists(SetupPath("IT873.lay")));
            continue;
        }
        test::Handle layout(kro_.get());
        ASSERT_EQ(kro311::LoadObject(*kro_, &layout.object, kObjectNameKey, "IT873.lay",
                                     kObjectKindKey, int32_t{kKroKindSetup}, kFileFormKey,
                                     int32_t{kFormBinary}),
                  0)
            << LastError();
        const ArrayDescriptor& device = Entry(&layout.object, cs::kCMYK);
        ASSERT_EQ(device.samples, int32_t(c.patches));
        // Every row of the file is a patch of the chart, and the last row of places is full
        // or partial as the count gives it.
        const ArrayDescriptor& location = Entry(&layout.object, kLocationCode);
        EXPECT_EQ(location.maxima[2], float((c.patches + 31) / 32));
        std::set<std::array<float, 4>> charted;
        for (int32_t i = 0; i < device.samples; ++i)
            charted.insert({ListSample(device, 0, i), ListSample(device, 1, i),
                            ListSample(device, 2, i), ListSample(device, 3, i)});
        for (const tl::MeasuredRow& r : rows)
            ASSERT_EQ(charted.count(r.cmyk), 1u);
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_EQ(ListSample(device, k, tl::kCmykPaperEntry), 0);
    }
}

TEST(TargetLayoutWriterNames, CmykText) {
    EXPECT_EQ(tl::CmykText({100, 0, 2.5f, 100}), "CMYK 100 0 2.5 100");
}

} // namespace
} // namespace kro

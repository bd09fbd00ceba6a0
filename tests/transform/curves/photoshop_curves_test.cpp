// Photoshop curve, map and levels files, written by the tests in Adobe's layouts, read as
// Tables and as LUT-set node lists; the node copies on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "kro311/objects/tables/table.h"
#include "kro311/transform/curves/photoshop_curves.h"
#include "kro311/transform/luts/lut_set.h"
#include "tests/transform/curves/photoshop_files.h"
#include "tests/transform/transform_run_fixture.h"

namespace kro {
namespace {

using test::AcvFile;
using test::Handle;
using test::Image;

class PhotoshopCurvesTest : public test::TransformRunTest {
  protected:
    std::string Write(const char* name, const std::vector<uint8_t>& bytes) {
        const std::string path = root_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    int32_t Import(Handle& out, const std::string& path, int32_t type, int32_t mode,
                   uint32_t space = color_space::kRGB) {
        return kro_->ImportPhotoshopCurves(path.c_str(), &out.object, type, mode, space);
    }
    const TableData& Table(Handle& out) {
        LockObject(&out.object);
        const TableData& data = *TableDataOf(&out.object);
        UnlockObject(&out.object);
        return data;
    }
};

TEST(PhotoshopNodes, AcvCopiesAndMirrors) {
    const int16_t points[3][2] = {{200, 50}, {128, 100}, {240, 255}};
    float x[5], y[5];
    CopyAcvCurve(points, x, y, 3, 5, false);
    EXPECT_EQ(x[0], 50);
    EXPECT_EQ(y[0], 200);
    EXPECT_EQ(x[2], 255);
    EXPECT_EQ(x[3], 0);
    EXPECT_EQ(y[4], 0);
    CopyAcvCurve(points, x, y, 3, 3, true);
    EXPECT_EQ(x[0], 0); // 255 - input of the last point
    EXPECT_EQ(y[0], 15);
    EXPECT_EQ(x[2], 205) << "(output 200, input 50) becomes (205, 55)";
    EXPECT_EQ(y[2], 55);
}

TEST(PhotoshopNodes, AmpMapsAndIdentity) {
    uint8_t map[256];
    for (int i = 0; i < 256; ++i)
        map[i] = uint8_t(i / 2);
    float x[256], y[256];
    CopyAmpMap(map, x, y, false);
    EXPECT_EQ(x[200], 200);
    EXPECT_EQ(y[200], 100);
    CopyAmpMap(map, x, y, true);
    EXPECT_EQ(y[0], 255 - 127);
    EXPECT_EQ(y[255], 255);
    SetIdentityCurve(x, y, 4);
    EXPECT_EQ(x[1], 255);
    EXPECT_EQ(y[1], 255);
    EXPECT_EQ(x[3], 0);
}

TEST(PhotoshopNodes, LevelsRecords) {
    float x[15], y[15];
    const int16_t identity[5] = {0, 255, 0, 255, 100};
    ASSERT_EQ(LevelsToCurve(identity, x, y, false), 15);
    for (int i = 0; i < 15; ++i) {
        EXPECT_FLOAT_EQ(x[i], float(255.0 * i / 14));
        EXPECT_FLOAT_EQ(y[i], x[i]);
    }
    // Gamma 2.22: p about 0.45 puts node 7 at 0.45^(1 / 0.55) of the input range.
    // The nodes below node 7 crowd near 0 in x, so the first two share x 0 and one goes.
    const int16_t gamma[5] = {0, 255, 0, 255, 222};
    const int32_t kept = LevelsToCurve(gamma, x, y, false);
    ASSERT_EQ(kept, 14);
    const double p = 1 / 2.22;
    const double t7 = std::pow(p, 1 / (1 - p));
    EXPECT_NEAR(t7, 0.234, 0.002);
    EXPECT_NEAR(x[6], 255 * t7, 1e-3);
    EXPECT_NEAR(y[6], 255 * std::pow(t7, p), 1e-3);
    for (int i = 0; i + 1 < kept; ++i)
        EXPECT_LT(x[i], x[i + 1]);
    EXPECT_EQ(x[13], 255);
    EXPECT_EQ(x[14], 0) << "the freed node";
    // Mirrored: node k is 255 minus node 14 - k, node 7 in its place.
    float mx[15], my[15];
    LevelsToCurve(gamma, mx, my, true);
    EXPECT_NEAR(mx[7], 255 - 255 * t7, 1e-3);
    // A flat input range would divide by zero: the nodes lie on the line instead.
    const int16_t flat[5] = {100, 100, 0, 255, 150};
    EXPECT_EQ(LevelsToCurve(flat, x, y, false), 1);
    EXPECT_FALSE(std::isnan(y[0]));
    // A narrow input range loses nodes that share an integer x; the white point stays last.
    const int16_t narrow[5] = {0, 10, 0, 255, 180};
    const int32_t n = LevelsToCurve(narrow, x, y, false);
    EXPECT_LT(n, 15);
    EXPECT_GT(n, 2);
    EXPECT_EQ(x[n - 1], 10);
    EXPECT_EQ(y[n - 1], 255);
    for (int i = 0; i + 1 < n; ++i)
        EXPECT_NE(std::trunc(x[i]), std::trunc(x[i + 1]));
    // Input white below input black: applied as it stands.
    const int16_t reversed[5] = {200, 50, 0, 255, 100};
    ASSERT_EQ(LevelsToCurve(reversed, x, y, false), 15);
    EXPECT_EQ(x[0], 200);
    EXPECT_EQ(x[14], 50);
}

TEST_F(PhotoshopCurvesTest, CurvesFileAsTable) {
    Handle out(kro_.get());
    const std::string five = Write("five.acv", AcvFile(test::FiveCurves()));
    ASSERT_EQ(Import(out, five, 1, 1), 0) << LastError();
    const TableData& t = Table(out);
    EXPECT_EQ(t.stimulusDimension, 4);
    EXPECT_EQ(t.arraylength, 3);
    // Channel 1 holds curve 1, channel 4 the composite; short curves repeat their last node.
    EXPECT_EQ(t.stimulusArrays[0][0], 50);
    EXPECT_EQ(t.responseArrays[0][0], 200);
    EXPECT_EQ(t.stimulusArrays[0][2], 255);
    EXPECT_EQ(t.responseArrays[0][2], 255);
    EXPECT_EQ(t.responseArrays[1][1], 128);
    EXPECT_EQ(t.stimulusArrays[3][2], 255);

    Handle three(kro_.get());
    const std::string file3 = Write(
        "three.acv", AcvFile({{{0, 0}, {255, 255}}, {{20, 0}, {255, 255}}, {{0, 0}, {200, 255}}}));
    ASSERT_EQ(Import(three, file3, 1, 1), 0) << LastError();
    const TableData& t3 = Table(three);
    EXPECT_EQ(t3.responseArrays[1][0], 20) << "curve 1 into channel 2";
    EXPECT_EQ(t3.stimulusArrays[3][0], 0) << "identity in channel 4";
    EXPECT_EQ(t3.stimulusArrays[3][1], 255);

    Handle gray(kro_.get());
    ASSERT_EQ(Import(gray, five, 1, 1, color_space::kGray), 0) << LastError();
    EXPECT_EQ(Table(gray).stimulusDimension, 1);
    EXPECT_EQ(Table(gray).responseArrays[0][0], 200) << "only the table's one channel";
}

// Imported as a LUT set, the composite curve becomes the master and curves 1..3 the colour
// channels; the set then maps each file's nodes to their outputs when a pixel is run.
TEST_F(PhotoshopCurvesTest, CurvesAndLevelsAsLutSets) {
    struct Case {
        const char* what;
        int32_t type;
        std::vector<uint8_t> bytes;
        uint8_t in[3];
        uint8_t out[3];
    };
    const Case cases[] = {
        // Points are (output, input): curve 1 takes 50 to 200, curve 2 0 to 10, curve 3 128 to 60.
        {"curves", 1, AcvFile(test::FiveCurves()), {50, 0, 128}, {200, 10, 60}},
        // Record 1's input range 10..240 spreads to 0..255; record 2 keeps 0 at its output black
        // 20; record 3 takes 250 to 250.
        {"levels", 3, test::AlvFile(test::FiveLevels()), {240, 0, 250}, {255, 20, 250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle set(kro_.get());
        ASSERT_EQ(Import(set, Write("set.bin", c.bytes), c.type, 0), 0) << LastError();
        LockObject(&set.object);
        const TransformData& d = *TransformDataOf(&set.object);
        EXPECT_EQ(d.flavor, kFlavorLut);
        EXPECT_EQ(d.lut.highest, 3);
        UnlockObject(&set.object);
        uint8_t out[3] = {};
        ASSERT_EQ(kro_->TransformPixels8(&set.object, c.in, out), 0) << LastError();
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(out[k], c.out[k], 1) << "channel " << k;
    }
}

// In CMYK the curves turn round (ink for light): each node (input, output) becomes
// (255 - input, 255 - output), and the set runs on four channels.
TEST_F(PhotoshopCurvesTest, CurvesFileInCmykImportsMirrored) {
    Handle set(kro_.get());
    const std::string path = Write("cmyk.acv", AcvFile(test::FiveCurves()));
    ASSERT_EQ(Import(set, path, 1, 0, color_space::kCMYK), 0) << LastError();
    LockObject(&set.object);
    const TransformData& d = *TransformDataOf(&set.object);
    EXPECT_EQ(d.flavor, kFlavorLut);
    EXPECT_EQ(d.lut.highest, 4);
    EXPECT_EQ(LutSetColorSpace(const_cast<LutSet&>(d.lut)), color_space::kCMYK);
    UnlockObject(&set.object);
    // Curve 1 (50 -> 200) puts a node at 205 -> 55; curve 2 (100 -> 128) at 155 -> 127; curve
    // 3 (128 -> 60) at 127 -> 195; curve 4 (0 -> 30, 255 -> 225) ends at 255 -> 225.
    const uint8_t in[4] = {205, 155, 127, 255};
    const uint8_t expected[4] = {55, 127, 195, 225};
    uint8_t out[4] = {};
    ASSERT_EQ(kro_->TransformPixels8(&set.object, in, out), 0) << LastError();
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(out[k], expected[k], 1) << "channel " << k;
    const uint8_t black[4] = {0, 0, 0, 0};
    ASSERT_EQ(kro_->TransformPixels8(&set.object, black, out), 0);
    EXPECT_NEAR(out[3], 30, 1) << "the last curve lifts paper white";
}

// A set of identity channels only leaves every sample as it is, at every depth.
TEST_F(PhotoshopCurvesTest, SetOfIdentitiesKeepsPixels) {
    for (const uint32_t space : {color_space::kRGB, color_space::kCMYK}) {
        SCOPED_TRACE(space);
        Handle set(kro_.get());
        const uint32_t kinds[5] = {1, 1, 1, 1, 1};
        const int32_t counts[5] = {};
        const int32_t highest = space == color_space::kCMYK ? 4 : 3;
        ASSERT_EQ(kro_->CreateLutSet(&set.object, space, highest, kinds, counts, nullptr, nullptr,
                                     nullptr, nullptr, "same", "same"),
                  0)
            << LastError();
        const uint8_t in[4] = {0, 77, 200, 255};
        uint8_t out[4] = {1, 1, 1, 1};
        ASSERT_EQ(kro_->TransformPixels8(&set.object, in, out), 0) << LastError();
        for (int k = 0; k < highest; ++k)
            EXPECT_EQ(out[k], in[k]) << k;
        const uint16_t wide[4] = {0, 4097, 40000, 65535};
        uint16_t wideOut[4] = {1, 1, 1, 1};
        ASSERT_EQ(kro_->TransformPixelsBits(&set.object, wide, wideOut, 16), 0) << LastError();
        for (int k = 0; k < highest; ++k)
            EXPECT_NEAR(wideOut[k], wide[k], 1) << k;
        Image image(64, 1, highest, space), result(64, 1, highest, space);
        for (size_t i = 0; i < image.bytes.size(); ++i)
            image.bytes[i] = uint8_t(i * 7);
        ASSERT_EQ(kro_->ExecuteTransform(&set.object, &image.d, &result.d), 0) << LastError();
        EXPECT_EQ(result.bytes, image.bytes);
    }
}

TEST_F(PhotoshopCurvesTest, CurvesFileFailures) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t mode;
        int32_t code;
    };
    std::vector<uint8_t> version4 = AcvFile(test::FiveCurves(), 4);
    version4.insert(version4.end(), 40, 0); // newer files carry more after the curves
    std::vector<uint8_t> early = AcvFile(test::FiveCurves());
    early.resize(early.size() - 3);
    test::AcvPoints twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push_back({i * 13, i * 13});
    const Case cases[] = {
        {"version 4", version4, 1, kKroErrorFormatVersion},
        {"twenty points", AcvFile({twenty, twenty}), 1, kKroErrorReadPastEnd},
        {"one curve", AcvFile({{{0, 0}, {255, 255}}}), 1, kKroErrorReadPastEnd},
        {"ends early", early, 1, kKroErrorReadPastEnd},
        {"two curves as a table", AcvFile({{{0, 0}}, {{0, 0}}}), 1, kKroErrorFormatVersion},
        {"six curves as a table", AcvFile(std::vector<test::AcvPoints>(6, {{0, 0}})), 1,
         kKroErrorFormatVersion},
        {"four curves as a LUT set", AcvFile(std::vector<test::AcvPoints>(4, {{0, 0}})), 0,
         kKroErrorFormatVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle out(kro_.get());
        EXPECT_EQ(Import(out, Write("bad.acv", c.bytes), 1, c.mode), 1);
        EXPECT_EQ(LastError(), c.code);
        EXPECT_EQ(out.object.typeId, 0u) << "the out handle is released";
    }
    Handle out(kro_.get());
    EXPECT_EQ(Import(out, root_ / "missing.acv", 1, 1), 1);
    EXPECT_EQ(LastError(), kKroErrorFileOpen);
    EXPECT_EQ(Import(out, Write("any.acv", AcvFile(test::FiveCurves())), 4, 1), 1);
    EXPECT_EQ(Import(out, Write("any.acv", AcvFile(test::FiveCurves())), 0, 1), 1);
}

TEST_F(PhotoshopCurvesTest, MapFiles) {
    struct Case {
        int32_t maps;
        int32_t extra;
        uint32_t space;
        int32_t channels; // 0: refused with 14
    };
    const Case cases[] = {
        {5, 0, color_space::kRGB, 4}, {5, 20, color_space::kRGB, 4}, {1, 0, color_space::kRGB, 1},
        {3, 0, color_space::kRGB, 3}, {4, 0, color_space::kGray, 1}, {2, 0, color_space::kRGB, 0},
        {6, 0, color_space::kRGB, 0}, {11, 0, color_space::kRGB, 0}, {0, 100, color_space::kRGB, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maps << " maps, " << c.extra << " more bytes");
        Handle out(kro_.get());
        const std::string path = Write("maps.amp", test::AmpFile(c.maps, c.extra));
        if (c.channels == 0) {
            EXPECT_EQ(Import(out, path, 2, 1, c.space), 1);
            EXPECT_EQ(LastError(), kKroErrorFormatVersion);
            continue;
        }
        ASSERT_EQ(Import(out, path, 2, 1, c.space), 0) << LastError();
        const TableData& t = Table(out);
        EXPECT_EQ(t.stimulusDimension, c.channels);
        EXPECT_EQ(t.arraylength, 256);
        // Channels 1..3 take maps 1..3 (maps 0..2 for three maps), channel 4 map 0.
        const int32_t first = c.maps >= 4 ? 1 : 0;
        EXPECT_EQ(t.responseArrays[0][5], float(uint8_t(5 + 10 * first)));
        if (c.channels == 4) {
            EXPECT_EQ(t.responseArrays[3][5], 5);
        }
    }
    Handle lut(kro_.get());
    EXPECT_EQ(Import(lut, Write("four.amp", test::AmpFile(4)), 2, 0), 1);
    EXPECT_EQ(LastError(), kKroErrorFormatVersion) << "a LUT set takes one or five maps";
}

TEST_F(PhotoshopCurvesTest, LevelsFiles) {
    Handle out(kro_.get());
    const std::string path = Write("levels.alv", test::AlvFile(test::FiveLevels()));
    ASSERT_EQ(Import(out, path, 3, 1), 0) << LastError();
    const TableData& t = Table(out);
    EXPECT_EQ(t.stimulusDimension, 4);
    EXPECT_EQ(t.arraylength, 15);
    EXPECT_EQ(t.stimulusArrays[0][0], 10) << "channel 1 from record 1";
    EXPECT_EQ(t.stimulusArrays[0][14], 240);
    EXPECT_FLOAT_EQ(t.stimulusArrays[3][7], 255.0f / 2) << "channel 4 from record 0";
    // Record 4 spans 0..128: no node is lost there, so the channel keeps 15.
    Handle gray(kro_.get());
    ASSERT_EQ(Import(gray, path, 3, 1, color_space::kGray), 0) << LastError();
    EXPECT_EQ(Table(gray).stimulusDimension, 1);
    EXPECT_FLOAT_EQ(Table(gray).stimulusArrays[0][1], 255.0f / 14) << "record 0 only";

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t code;
    };
    std::vector<uint8_t> early = test::AlvFile(test::FiveLevels());
    early.resize(40);
    const Case cases[] = {
        {"version 3", test::AlvFile(test::FiveLevels(), 3), kKroErrorFormatVersion},
        {"ends early", early, kKroErrorReadPastEnd}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle bad(kro_.get());
        EXPECT_EQ(Import(bad, Write("bad.alv", c.bytes), 3, 1), 1);
        EXPECT_EQ(LastError(), c.code);
    }
}

// Nodes a narrow record loses are made up in the shared-length Table by repeating its white
// point, never by (0, 0).
TEST_F(PhotoshopCurvesTest, LevelsTableRepeatsTheLastKeptNode) {
    std::vector<test::LevelsRecord> records = test::FiveLevels();
    records[1] = {0, 10, 0, 255, 180};
    Handle out(kro_.get());
    ASSERT_EQ(Import(out, Write("narrow.alv", test::AlvFile(records)), 3, 1), 0) << LastError();
    const TableData& t = Table(out);
    EXPECT_EQ(t.stimulusArrays[0][14], 10);
    EXPECT_EQ(t.responseArrays[0][14], 255);
    EXPECT_EQ(t.stimulusArrays[0][13], 10);
}

} // namespace
} // namespace kro

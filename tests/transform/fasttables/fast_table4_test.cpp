// Preparation, the 8-bit simplex kernels, one colour and table mapping of the four-input fast
// table, against the plain scalar reference of the fixture.
#include <gtest/gtest.h>

#include <thread>

#include "kro311/transform/fasttables/fast_table.h"
#include "kro311/transform/fasttables/fast_table4_vectors.h"
#include "tests/transform/fasttables/fast_table4_fixture.h"

namespace kro::test::fast4 {
namespace {

// ---- Preparation and kernel choice ----

struct ChoiceCase {
    const char* name;
    // kHexaChrome makes a table of kind 5, which reads six-channel pixels; the other stimulus used
    // here makes kind 4 with four channels.
    uint32_t stimulus;
    uint32_t response;
    // The colour space of the output image, which may differ from the response: Lab nodes can be
    // written as LabPercent, and grey nodes to a kBW output.
    uint32_t outputSpace;
    int outputChannels;
    bool planarOutput;
    int32_t expectedChoice; // or kFast4None when refused
    // 0 when a kernel is found. In these cases a refusal is 17 for kind 4 and 13 for kind 5.
    int32_t expectedCode;
};

// The choice depends on the kind, the width of the node planes, the output's channel count and
// space, and whether it is planar. Word planes (HexaChrome response) go with six-channel output
// only: six channels out of byte planes and four out of word planes are both refused. A grey
// response is accepted for a kBW output but not for kGray.
const ChoiceCase kChoiceCases[] = {
    {"rgb", kCMYK, kRGB, kRGB, 3, false, kSimplex4Rgb, 0},
    {"rgb planar", kCMYK, kRGB, kRGB, 3, true, kSimplex4RgbPlanar, 0},
    {"lab percent from lab", kCMYK, kLab, kLabPercent, 3, false, kSimplex4Rgb, 0},
    {"cmyk", kCMYK, kCMYK, kCMYK, 4, false, kSimplex4Cmyk, 0},
    {"cmyk planar", kCMYK, kCMYK, kCMYK, 4, true, kSimplex4CmykPlanar, 0},
    {"gray in own space", kCMYK, kGray, kGray, 1, false, kFast4None, 17},
    {"bw output of gray", kCMYK, kGray, kBW, 1, false, kSimplex4Gray, 0},
    {"bw planar", kCMYK, kGray, kBW, 1, true, kSimplex4GrayPlanar, 0},
    {"xyz by count", kCMYK, 0xc09003, 0xc09003, 4, false, kSimplex4Cmyk, 0},
    {"xyz two channels", kCMYK, 0xc09003, 0xc09003, 2, false, kFast4None, 17},
    {"unknown two channels", kCMYK, kRGB, 0, 2, false, kFast4None, 17},
    {"hexa out", kCMYK, kHexaChrome, kHexaChrome, 6, false, kSimplex4Hexa, 0},
    {"hexa out planar", kCMYK, kHexaChrome, kHexaChrome, 6, true, kSimplex4HexaPlanar, 0},
    {"hexa out of byte planes", kCMYK, kRGB, kHexaChrome, 6, false, kFast4None, 17},
    {"byte out of word planes", kCMYK, kHexaChrome, kCMYK, 4, false, kFast4None, 17},
    {"kind 5 cmyk five channels", kHexaChrome, kCMYK, kCMYK, 5, false, kSimplex4HexaCmyk, 0},
    {"kind 5 other five channels", kHexaChrome, kCMYK, 0xc09003, 5, false, kFast4None, 13},
    {"kind 5 rgb planar", kHexaChrome, kRGB, kRGB, 3, true, kSimplex4HexaRgbPlanar, 0},
    {"kind 5 hexa", kHexaChrome, kHexaChrome, kHexaChrome, 6, false, kSimplex4HexaHexa, 0},
    {"kind 5 hexa planar", kHexaChrome, kHexaChrome, 0, 6, true, kSimplex4HexaHexaPlanar, 0},
    {"kind 5 two channels", kHexaChrome, kRGB, kRGB, 2, false, kFast4None, 13},
};

// The two kinds have separate preparations with the same arguments; table.kind, set when the table
// was made from its source, picks the one to call.
void Prepare(FastTable4& table, LibraryContext* context, const ImageBufferDescriptor& in,
             const ImageBufferDescriptor& out) {
    if (table.kind == 5)
        PrepareFastTable5(table, context, in, out);
    else
        PrepareFastTable4(table, context, in, out);
}

TEST(FastTable4Prepare, ChoosesTheKernelByTheOutput) {
    for (const ChoiceCase& c : kChoiceCases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new table, because the preparation leaves its results in the table and
        // an earlier success would leave indexTablesBuilt set for a later refusal.
        TableUnderTest t(MakeSource(c.stimulus, c.response, 4, 1));
        auto in = MakeImage(2, 2, c.stimulus == kHexaChrome ? 6 : 4, c.stimulus);
        auto out = c.planarOutput ? MakePlanarImage(2, 2, c.outputChannels, c.outputSpace)
                                  : MakeImage(2, 2, c.outputChannels, c.outputSpace);
        const int32_t code = t.Raised([&] { Prepare(t.table, t.context.get(), in->d, out->d); });
        EXPECT_EQ(code, c.expectedCode);
        if (c.expectedCode == 0) {
            EXPECT_EQ(t.table.kernelChoice, c.expectedChoice);
            EXPECT_TRUE(t.table.indexTablesBuilt);
        } else {
            // A refusal must come before the index tables are built, so a refused table is not
            // left half prepared.
            EXPECT_FALSE(t.table.indexTablesBuilt);
        }
    }
}

// Output and response are four-channel CMYK throughout, which both kinds can write, so the code
// depends on the input image alone. 16-bit input passes here; it is served by the wide kernels.
TEST(FastTable4Prepare, RefusesInputsTheKernelsCannotRead) {
    struct InputCase {
        const char* name;
        uint32_t stimulus;
        int channels;
        int bits;
        bool planar;
        int32_t code;
    } cases[] = {
        {"planar", kCMYK, 4, 8, true, 17},
        {"three channels", kCMYK, 3, 8, false, 17},
        {"one bit", kCMYK, 4, 1, false, 17},
        {"32 bits", kCMYK, 4, 32, false, 17},
        {"16 bits", kCMYK, 4, 16, false, 0},
        {"kind 5 four channels", kHexaChrome, 4, 8, false, 13},
        {"kind 5 six", kHexaChrome, 6, 8, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableUnderTest t(MakeSource(c.stimulus, kCMYK, 4, 1));
        auto in = c.planar ? MakePlanarImage(2, 2, c.channels, c.stimulus)
                           : MakeImage(2, 2, c.channels, c.stimulus);
        // The depth is changed in the descriptor only; the buffer keeps the size MakeImage gave
        // it.
        in->d.channel[0].bits = c.bits;
        auto out = MakeImage(2, 2, 4, kCMYK);
        EXPECT_EQ(t.Raised([&] { Prepare(t.table, t.context.get(), in->d, out->d); }), c.code);
    }
}

TEST(FastTable4Prepare, LabPercentOutputOfALabSourceAndTheIndexTables) {
    TableUnderTest t(MakeSource(kCMYK, kLab, 4, 1));
    auto in = MakeImage(1, 1, 4, kCMYK);
    auto out = MakeImage(1, 1, 3, kLabPercent);
    ASSERT_EQ(t.Raised([&] { PrepareFastTable4(t.table, t.context.get(), in->d, out->d); }), 0);
    EXPECT_EQ(t.table.outputColorSpace, kLabPercent);
    // An index table turns an input byte into the node offset of its cell on one axis. Input 255
    // falls in the last cell, 15, and the fourth axis steps 17 x 17 x 17 = 4913 nodes; input 16 is
    // cell 1 of the third axis, 289 nodes on. Input 15 is still in cell 0.
    EXPECT_EQ(t.table.index[2][255], 15u * 4913);
    EXPECT_EQ(t.table.index[1][16], 289u);
    EXPECT_EQ(t.table.index[0][15], 0u);
    // The next image in the other encoding switches back.
    out->d.colorSpace = kLab;
    // The output space must be taken anew on each call even though the index tables are already
    // there; otherwise the second image would get the LabPercent flip of the first.
    ASSERT_EQ(t.Raised([&] { PrepareFastTable4(t.table, t.context.get(), in->d, out->d); }), 0);
    EXPECT_EQ(t.table.outputColorSpace, kLab);
}

// A position is a grid coordinate in sixteenths of a cell: the high bits name the cell, the low
// four bits the fraction. An axis step packs the cell's node offset above a fraction that can
// reach 16, which a byte position cannot express.
TEST(FastTable4Build, PositionTablesOfBothKinds) {
    TableUnderTest four(MakeSource(kCMYK, kCMYK, 4, 1));
    ASSERT_EQ(four.Raised([&] {
        EnsureFastTable4Index(four.table, four.context.get(), kCMYK);
        // Null for the source makes the build work from the copy the table holds.
        EXPECT_EQ(BuildFastTable4Tables(four.table, four.context.get(), nullptr), 0);
    }),
              0);
    // The last level 256 is forced to 255. A byte position of the top input lies one sixteenth
    // short of the node; the kernels' step of it is the last cell at full weight, the node.
    EXPECT_EQ(four.source->levels[0][16], 255);
    EXPECT_EQ(four.table.positions[0][255], 255);
    for (int axis = 0; axis < 4; ++axis)
        EXPECT_EQ(four.table.axisSteps[axis][255],
                  (15u * std::array<uint32_t, 4>{1, 17, 289, 4913}[axis])
                          << kFast4StepFractionBits |
                      16u);
    // Only the top input gets the full weight of 16; its neighbour 254 stays at 15 sixteenths of
    // the same cell.
    EXPECT_EQ(four.table.axisSteps[0][254], 15u << kFast4StepFractionBits | 15u);
    EXPECT_EQ(four.table.positions[3][16], 16);
    // weightRows[w][b] is the product w x b. The weights run from 0 to 16, hence a row 16: 16 x
    // 255 = 4080, which a shift by 4 turns back into 255.
    EXPECT_EQ(four.table.weightRows[16][255], 16 * 255);

    TableUnderTest five(MakeSource(kHexaChrome, kCMYK, 4, 1));
    ASSERT_EQ(five.Raised([&] {
        EnsureFastTable4Index(five.table, five.context.get(), kCMYK);
        EXPECT_EQ(BuildFastTable4Tables(five.table, five.context.get(), nullptr), 0);
    }),
              0);
    // The first two axes of kind 5 are indexed by an ink difference plus 255, from 0 for -255 to
    // 510 for +255, so each table has 511 entries. The two byte axes have 256, and the tables lie
    // one after the other in a single block.
    EXPECT_EQ(five.table.positions[1] - five.table.positions[0], 511);
    EXPECT_EQ(five.table.positions[0][255], 128); // difference 0: the middle of the axis
    EXPECT_EQ(five.table.positions[0][0], 0);
    EXPECT_EQ(five.table.positions[0][510], 255);
    EXPECT_EQ(five.table.positions[3] - five.table.positions[2], 256);
}

TEST(FastTable4Build, WithoutASourceCopyAndAfterFree) {
    TableUnderTest t(MakeSource(kCMYK, kCMYK, 4, 1));
    auto image = MakeImage(1, 1, 4, kCMYK);
    // The tables are built on demand by the first image. Input and output are the same buffer,
    // which is allowed here.
    ASSERT_EQ(
        t.Raised([&] { ApplyFastTable4ToImage8(t.table, t.context.get(), image->d, image->d); }),
        0);
    EXPECT_TRUE(t.table.nodeTablesBuilt);
    // Freeing clears the built flags and the source copy but keeps the kind. A build afterwards
    // has nothing to work from and returns -1 instead of raising.
    FreeFastTable4(t.table, t.context.get());
    EXPECT_FALSE(t.table.indexTablesBuilt);
    EXPECT_FALSE(t.table.nodeTablesBuilt);
    EXPECT_FALSE(t.table.holdsSourceCopy);
    EXPECT_EQ(t.table.kind, 4);
    FreeFastTable4(t.table, t.context.get()); // a second free finds nothing
    EXPECT_EQ(BuildFastTable4Tables(t.table, t.context.get(), nullptr), -1);
}

// Levels that do not start at the axis's first level, fall or pass 255 would shift the position
// tables: every path that builds them refuses, and nothing stays built.
TEST(FastTable4Build, RefusesLevelsThatDoNotServe) {
    struct Case {
        const char* name;
        uint32_t stimulus;
        int axis;
        // Changes the levels of the one axis under test before the table is made; the other three
        // stay valid, so a refusal can only come from this axis.
        std::function<void(std::vector<int32_t>&)> spoil;
    } cases[] = {
        {"starting at 16", kCMYK, 0,
         [](std::vector<int32_t>& l) {
             for (int k = 0; k < 16; ++k)
                 l[k] = 16 + 224 * k / 15; // 16, 30, ..., 240
             // Ending at 255 leaves the wrong start as the single defect of this case.
             l[16] = 255;
         }},
        {"falling", kCMYK, 2, [](std::vector<int32_t>& l) { l[9] = l[8] - 1; }},
        {"past 255", kCMYK, 3, [](std::vector<int32_t>& l) { l[15] = 256; }},
        {"difference axis starting at 0", kHexaChrome, 1,
         [](std::vector<int32_t>& l) { l[0] = 0; }},
        {"ink axis of kind 5 starting at -255", kHexaChrome, 2,
         [](std::vector<int32_t>& l) { l[0] = -255; }},
    };
    // The three ways that lead to a build are tried in turn on the same table: the 8-bit image,
    // the single colour and the 16-bit image. A failed build leaves nodeTablesBuilt false, so each
    // of them has to check the levels again and refuse by itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = MakeSource(c.stimulus, kCMYK, 4, 1);
        c.spoil(source->levels[c.axis]);
        TableUnderTest t(std::move(source));
        const int channels = c.stimulus == kHexaChrome ? 6 : 4;
        auto in = MakeImage(4, 1, channels, c.stimulus);
        auto out = MakeImage(4, 1, 4, kCMYK);
        EXPECT_EQ(
            t.Raised([&] { ApplyFastTable4ToImage8(t.table, t.context.get(), in->d, out->d); }),
            kKroErrorBadArgument);
        EXPECT_FALSE(t.table.nodeTablesBuilt);
        const std::array<uint8_t, 4> color{};
        uint8_t sink[4];
        EXPECT_EQ(t.Raised([&] {
            ConvertColorThroughFastTable4(t.table, t.context.get(), color,
                                          {&sink[0], &sink[1], &sink[2], &sink[3]});
        }),
                  kKroErrorBadArgument);
        // The 16-bit image is tried for kind 4 only.
        if (c.stimulus == kCMYK) {
            auto wideIn = MakeImage(4, 1, 4, kCMYK, 16);
            auto wideOut = MakeImage(4, 1, 4, kCMYK, 16);
            EXPECT_EQ(t.Raised([&] {
                ApplyFastTable4ToImage16(t.table, t.context.get(), wideIn->d, wideOut->d);
            }),
                      kKroErrorBadArgument);
        }
        // Checked again at the end, since a later path could have left tables behind after the
        // first one refused.
        EXPECT_FALSE(t.table.nodeTablesBuilt);
    }
}

TEST(FastTable4Init, RefusesSourcesItCannotServe) {
    struct Case {
        const char* name;
        // Changes a field of the view only, not the arrays behind it: the check works from the
        // counts, pointers and modes that the view declares.
        std::function<void(FastTableSource&)> spoil;
    } cases[] = {
        {"three inputs", [](FastTableSource& s) { s.stimulusDimension = 3; }},
        {"six responses", [](FastTableSource& s) { s.responseDimension = 6; }},
        {"33 nodes", [](FastTableSource& s) { s.stimuliNumbers[2] = 33; }},
        {"float nodes", [](FastTableSource& s) { s.storageMode = 0; }},
        {"short node planes", [](FastTableSource& s) { s.arrayLength -= 1; }},
        {"no levels", [](FastTableSource& s) { s.indexArrays[3] = nullptr; }},
        {"bytes for a hexa response",
         [](FastTableSource& s) { s.responseColorSpace = kHexaChrome; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = MakeSource(kCMYK, kCMYK, 4, 1);
        c.spoil(source->view);
        FastTable4 table;
        // The context is null, so a refusal comes back as the return value -1.
        EXPECT_EQ(InitFastTable4(table, nullptr, source->view), -1);
    }
    // A fifth response plane, the gamut warning, is accepted, and the HexaChrome stimulus makes it
    // kind 5. Together with the cases above this bounds the response dimension: 4 and 5 pass, 6
    // does not.
    auto hexa = MakeSource(kHexaChrome, kCMYK, 5, 1);
    FastTable4 table;
    EXPECT_EQ(InitFastTable4(table, nullptr, hexa->view), 0);
    EXPECT_EQ(table.kind, 5);
}

// ---- The kernels against the reference ----

struct KernelCase {
    const char* name;
    uint32_t stimulus;
    uint32_t response;
    uint32_t outputSpace;
    int outputChannels;
    bool planar;
    // Checked after the run, so a case cannot pass by way of another kernel that happens to give
    // the same bytes.
    int32_t choice;
};

// One row for each of 14 kernel choices, plus a second row for Simplex4Rgb with the LabPercent
// flip. The flip is on in the Lab rows only, where the output space is kLabPercent.
const KernelCase kKernelCases[] = {
    {"Simplex4Rgb", kCMYK, kRGB, kRGB, 3, false, kSimplex4Rgb},
    {"Simplex4Rgb lab percent", kCMYK, kLab, kLabPercent, 3, false, kSimplex4Rgb},
    {"Simplex4Cmyk", kCMYK, kCMYK, kCMYK, 4, false, kSimplex4Cmyk},
    {"Simplex4RgbPlanar", kCMYK, kLab, kLabPercent, 3, true, kSimplex4RgbPlanar},
    {"Simplex4CmykPlanar", kCMYK, kCMYK, kCMYK, 4, true, kSimplex4CmykPlanar},
    {"Simplex4Hexa", kCMYK, kHexaChrome, kHexaChrome, 6, false, kSimplex4Hexa},
    {"Simplex4HexaPlanar", kCMYK, kHexaChrome, kHexaChrome, 6, true, kSimplex4HexaPlanar},
    {"Simplex4HexaRgb", kHexaChrome, kLab, kLabPercent, 3, false, kSimplex4HexaRgb},
    {"Simplex4HexaRgbPlanar", kHexaChrome, kRGB, kRGB, 3, true, kSimplex4HexaRgbPlanar},
    {"Simplex4HexaCmyk", kHexaChrome, kCMYK, kCMYK, 4, false, kSimplex4HexaCmyk},
    {"Simplex4HexaCmykPlanar", kHexaChrome, kCMYK, kCMYK, 4, true, kSimplex4HexaCmykPlanar},
    {"Simplex4HexaHexa", kHexaChrome, kHexaChrome, kHexaChrome, 6, false, kSimplex4HexaHexa},
    {"Simplex4HexaHexaPlanar", kHexaChrome, kHexaChrome, kHexaChrome, 6, true,
     kSimplex4HexaHexaPlanar},
    {"Simplex4Gray", kCMYK, kGray, kBW, 1, false, kSimplex4Gray},
    {"Simplex4GrayPlanar", kCMYK, kGray, kBW, 1, true, kSimplex4GrayPlanar},
};

// The seed is fixed and the generator is defined by the standard, so every run sees the same
// bytes. Line padding is filled as well, since the loop covers the whole buffer.
void FillRandom(TestImage& image, uint32_t seed) {
    std::mt19937 random(seed);
    for (uint8_t& b : image.bytes)
        b = static_cast<uint8_t>(random());
}

// Compares every output sample of `out` with the reference of the pixel of `in`.
void ExpectMatchesReference(const ReferenceTable& reference, TestImage& in, TestImage& out,
                            int channels, bool labFlip) {
    // Both pixel loops stop once five mismatches are reported, so a broken kernel does not flood
    // the log; the channels of the pixel in hand are still finished.
    int mismatches = 0;
    for (int y = 0; y < in.d.regionHeight && mismatches < 5; ++y)
        for (int x = 0; x < in.d.regionWidth && mismatches < 5; ++x) {
            uint8_t expected[6];
            // Locate turns the input samples into four axis positions, and Pixel interpolates the
            // node planes there. This is the plain scalar way, independent of the kernels and
            // their tables.
            reference.Pixel(reference.Locate(in.Pixel(x, y), in.d.channelOffset), channels, labFlip,
                            expected);
            for (int c = 0; c < channels; ++c) {
                // Planes are read without line padding, at y x width + x, so a planar image passed
                // here must be packed; interleaved samples follow the descriptor's channel
                // offsets.
                const uint8_t got =
                    out.d.planar ? out.planes[c][static_cast<size_t>(y) * out.d.regionWidth + x]
                                 : out.Pixel(x, y)[out.d.channelOffset[c]];
                if (got != expected[c]) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": "
                                  << int(got) << " != " << int(expected[c]);
                    ++mismatches;
                }
            }
        }
}

TEST(FastTable4Kernels, EveryKernelMatchesTheReference) {
    for (const KernelCase& c : kKernelCases) {
        SCOPED_TRACE(c.name);
        // Five planes: the warning plane is present but must not show in the output, which has no
        // channel for it.
        TableUnderTest t(MakeSource(c.stimulus, c.response, 5, 7));
        const int inChannels = c.stimulus == kHexaChrome ? 6 : 4;
        // Padded lines, so the kernels run row by row; a second contiguous image in one call.
        for (bool padded : {true, false}) {
            // Padded, a line takes 61 x 4 + 5 = 249 bytes for four channels, so the rows cannot be
            // run as one long line. The output gets 3 bytes of padding, so the two strides differ
            // beyond their channel counts.
            auto in = MakeImage(61, 23, inChannels, c.stimulus, 8, inChannels,
                                padded ? 61 * inChannels + 5 : 0);
            FillRandom(*in, 11);
            auto out = c.planar ? MakePlanarImage(61, 23, c.outputChannels, c.outputSpace)
                                : MakeImage(61, 23, c.outputChannels, c.outputSpace, 8, 0,
                                            padded ? 61 * c.outputChannels + 3 : 0);
            ASSERT_EQ(t.Raised([&] {
                EXPECT_EQ(ApplyFastTable4ToImage8(t.table, t.context.get(), in->d, out->d), 0);
            }),
                      0);
            EXPECT_EQ(t.table.kernelChoice, c.choice);
            EXPECT_EQ(out->d.regionHeight, 23);
            // Made after the run, when the source's levels stand as the build left them, the last
            // one at 255.
            ReferenceTable reference(*t.source);
            // The flip is read from the table's outputColorSpace, which the preparation set, not
            // from the case.
            ExpectMatchesReference(reference, *in, *out, c.outputChannels,
                                   t.table.outputColorSpace == kLabPercent);
        }
    }
}

// Levels spaced unevenly (denser in the shadows, one repeated) on every axis, of both kinds.
TEST(FastTable4Kernels, NonUniformLevelsMatchTheReference) {
    for (uint32_t stimulus : {kCMYK, kHexaChrome})
        for (uint32_t response : {kRGB, kCMYK}) {
            SCOPED_TRACE(testing::Message() << stimulus << " -> " << response);
            auto source = MakeSource(stimulus, response, 4, 23);
            for (int axis = 0; axis < 4; ++axis) {
                auto& l = source->levels[axis];
                const bool signedAxis = stimulus == kHexaChrome && axis < 2;
                // Quadratic spacing in integer arithmetic: on a byte axis k = 4 gives 255 x 16 /
                // 256 = 15 and k = 15 gives 224, plus the axis number so that no two axes are
                // alike. On a difference axis k = 8 gives -255 + 127 = -128. Levels 0 and 16 are
                // left alone, because the first level of an axis must keep its value.
                for (int k = 1; k < 16; ++k)
                    l[k] = signedAxis ? -255 + 510 * k * k / 256 : 255 * k * k / 256 + axis;
                // A segment of width zero has no fraction to compute. On the first byte axis
                // levels 4 and 5 are both 15, so positions must step over the cell between them.
                l[5] = l[4]; // a repeated level: an empty segment
            }
            TableUnderTest t(std::move(source));
            const int inChannels = stimulus == kHexaChrome ? 6 : 4;
            const int outChannels = response == kRGB ? 3 : 4;
            auto in = MakeImage(97, 29, inChannels, stimulus);
            FillRandom(*in, 29);
            auto out = MakeImage(97, 29, outChannels, response);
            ASSERT_EQ(
                t.Raised([&] { ApplyFastTable4ToImage8(t.table, t.context.get(), in->d, out->d); }),
                0);
            ExpectMatchesReference(ReferenceTable(*t.source), *in, *out, outChannels, false);
        }
}

// Inputs below 240 sit at exact sixteenths, so a pixel picks its cell and its four fractions
// directly: all 16^4 fraction combinations, each in a random cell.
TEST(FastTable4Kernels, EveryFractionOrderingInRandomCells) {
    // The portable form against the reference, every vector level against the portable form, on
    // one table per response (the level is taken per call).
    for (uint32_t response : {kCMYK, kHexaChrome, kRGB}) {
        TableUnderTest t(MakeSource(kCMYK, response, 4, 3));
        auto in = MakeImage(256, 256, 4, kCMYK);
        std::mt19937 random(5);
        // Each hexadecimal digit of i is the fraction of one axis: i = 0x1234 gives 4, 3, 2, 1.
        // The cell is random from 0 to 14, so a sample is at most 16 x 14 + 15 = 239 and stays out
        // of the last cell, whose width is 15 instead of 16.
        for (int i = 0; i < 65536; ++i)
            for (int k = 0; k < 4; ++k)
                in->bytes[4 * i + k] =
                    static_cast<uint8_t>(16 * (random() % 15) + ((i >> (4 * k)) & 15));
        const int channels = response == kHexaChrome ? 6 : (response == kRGB ? 3 : 4);
        std::vector<uint8_t> portable;
        // The portable level comes first, as the others are compared with its bytes; the slow
        // reference is then needed just once per response.
        for (int level = kVectorPortable; level <= AvailableVectorLevel(); ++level) {
            SCOPED_TRACE(testing::Message() << response << " vector level " << level);
            FastTable4Vectors().UseLevel(level);
            auto out = MakeImage(256, 256, channels, response);
            ASSERT_EQ(
                t.Raised([&] { ApplyFastTable4ToImage8(t.table, t.context.get(), in->d, out->d); }),
                0);
            if (level == kVectorPortable) {
                ExpectMatchesReference(ReferenceTable(*t.source), *in, *out, channels, false);
                portable = out->bytes;
            } else {
                EXPECT_TRUE(out->bytes == portable);
            }
        }
    }
    // The level outlasts the test, so the highest available one is put back for the tests that
    // follow.
    FastTable4Vectors().UseLevel(AvailableVectorLevel());
}

// Ten million random pixels through the main kernels, out of place and in place.
TEST(FastTable4Kernels, TenMillionRandomPixelsInAndOutOfPlace) {
    struct Case {
        uint32_t response;
        int outChannels;
        bool inPlace;
    } cases[] = {{kRGB, 3, false}, {kCMYK, 4, true}, {kHexaChrome, 6, true}};
    const int width = 2048, height = 1628; // 3.33 million pixels a case
    for (const Case& c : cases) {
        TableUnderTest t(MakeSource(kCMYK, c.response, 4, 17));
        // In place, the output pixel has to fit in the slot of the input pixel: six channels need
        // a stride of 6, so the four input samples are followed by two spare bytes.
        const int stride = std::max(4, c.outChannels);
        auto in = MakeImage(width, height, 4, kCMYK, 8, stride);
        FillRandom(*in, 19);
        // The in-place cases overwrite their input, so the reference needs a copy of it.
        std::vector<uint8_t> original = in->bytes;
        std::unique_ptr<TestImage> separate;
        ImageBufferDescriptor outD;
        if (c.inPlace) {
            // Same data pointer and strides as the input; only channel count, colour space and
            // channel order change.
            outD = in->d;
            outD.channelCount = c.outChannels;
            outD.colorSpace = c.response;
            for (int k = 0; k < c.outChannels; ++k)
                outD.channelOffset[k] = k;
        } else {
            separate = MakeImage(width, height, c.outChannels, c.response);
            outD = separate->d;
        }
        ASSERT_EQ(t.Raised([&] { ApplyFastTable4ToImage8(t.table, t.context.get(), in->d, outD); }),
                  0);
        // The reference runs on a few threads: ten million plain evaluations are slow in
        // sanitizer builds.
        ReferenceTable reference(*t.source);
        const int64_t pixels = int64_t{width} * height;
        const int workers = 8;
        std::vector<int64_t> firstMismatch(workers, -1);
        std::vector<std::thread> threads;
        for (int worker = 0; worker < workers; ++worker)
            threads.emplace_back([&, worker] {
                // The pixels are dealt out in turn: worker 3 takes 3, 11, 19 and so on. The
                // reference, the original bytes and the output are only read by the threads.
                for (int64_t i = worker; i < pixels; i += workers) {
                    uint8_t expected[6];
                    reference.Pixel(
                        reference.Locate(original.data() + i * stride, in->d.channelOffset),
                        c.outChannels, false, expected);
                    // The output channels lie in natural order from the start of the pixel, in
                    // both the in-place and the separate case, so the samples can be compared as
                    // one run.
                    const uint8_t* got = outD.channel[0].data + i * outD.channel[0].pixelStride;
                    if (!std::equal(expected, expected + c.outChannels, got)) {
                        // Each worker writes its own element and stops at its first mismatch, so
                        // no lock is needed; -1 means none was found. The results are read after
                        // the joins.
                        firstMismatch[worker] = i;
                        return;
                    }
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        for (int64_t mismatch : firstMismatch)
            EXPECT_EQ(mismatch, -1);
    }
}

// A four-channel input converted in place into six channels per pixel on a wider stride: the
// direction follows the strides, so the result equals the one of separate buffers.
TEST(FastTable4Kernels, GrowingOutputInPlace) {
    TableUnderTest t(MakeSource(kCMYK, kHexaChrome, 4, 23));
    const int width = 97, height = 5;
    // The lines are 6 x 97 = 582 bytes long although the input uses 388 of them, so the
    // six-channel result fits the same lines.
    auto image = MakeImage(width, height, 4, kCMYK, 8, 4, 6 * width);
    std::vector<uint8_t> input(image->bytes.size() + 6 * width * height);
    auto separate = MakeImage(width, height, 4, kCMYK, 8, 4, 6 * width);
    FillRandom(*image, 29);
    separate->bytes = image->bytes;
    // Copying the bytes can move the vector's storage, so the descriptor is pointed at it again.
    separate->d.channel[0].data = separate->bytes.data();
    auto reference = MakeImage(width, height, 6, kHexaChrome);
    ImageBufferDescriptor inPlace = image->d;
    inPlace.channelCount = 6;
    inPlace.colorSpace = kHexaChrome;
    // Input pixels lie 4 bytes apart, output pixels 6. Running forwards, output pixel 0 would fill
    // bytes 0 to 5 and destroy the first two samples of input pixel 1, which start at byte 4; such
    // a row has to run from its end.
    inPlace.channel[0].pixelStride = 6;
    for (int k = 0; k < 6; ++k)
        inPlace.channelOffset[k] = k;
    // The separate conversion gives the expected result, the in-place one is compared with it.
    // Both run on the same table.
    ASSERT_EQ(t.Raised([&] {
        ApplyFastTable4ToImage8(t.table, t.context.get(), separate->d, reference->d);
        ApplyFastTable4ToImage8(t.table, t.context.get(), image->d, inPlace);
    }),
              0);
    // The in-place lines have no padding after the conversion, so all five rows compare as one run
    // of bytes.
    EXPECT_TRUE(std::equal(reference->bytes.begin(), reference->bytes.begin() + 6 * width * height,
                           image->bytes.begin()));
}

// ---- Exact nodes and affine data ----

TEST(FastTable4Kernels, GridNodesAreReproducedExactly) {
    TableUnderTest t(MakeSource(kCMYK, kCMYK, 4, 31));
    auto in = MakeImage(16 * 16, 16 * 16, 4, kCMYK);
    // Samples that are multiples of 16 sit on nodes 0 to 15 of each axis with fraction 0, so the
    // first corner of the simplex has all the weight. The 65536 pixels cover every such
    // combination; node 16 is left out.
    for (int i = 0; i < 65536; ++i)
        for (int k = 0; k < 4; ++k)
            in->bytes[4 * i + k] = static_cast<uint8_t>(16 * ((i >> (4 * k)) & 15));
    auto out = MakeImage(256, 256, 4, kCMYK);
    ASSERT_EQ(t.Raised([&] { ApplyFastTable4ToImage8(t.table, t.context.get(), in->d, out->d); }),
              0);
    for (int i = 0; i < 65536; ++i) {
        // Taken apart in the same order as the input was put together: the low four bits of i are
        // the first axis.
        const int node = NodeIndex(i & 15, (i >> 4) & 15, (i >> 8) & 15, (i >> 12) & 15);
        for (int r = 0; r < 4; ++r)
            ASSERT_EQ(out->bytes[4 * i + r], t.source->Node(r, node)) << i;
    }
}

TEST(FastTable4Kernels, AffineNodeDataWithinOneLevel) {
    auto source = MakeSource(kCMYK, kRGB, 4, 1);
    // Each output an affine function of the four inputs, sampled at the node levels.
    const double coefficients[4][5] = {{0.25, 0.25, 0.25, 0.25, 0},
                                       {-0.3, 0.1, 0.2, -0.2, 150},
                                       {0.5, -0.25, 0.0, 0.125, 70},
                                       {0, 0, 0, -0.5, 255}};
    // The coefficients keep each output within a byte, so no node is clipped and the data stay
    // affine. The second, for instance, runs from 150 - 0.5 x 255 = 22.5 to 150 + 0.3 x 255 =
    // 226.5.
    auto affine = [&](int r, const double x[4]) {
        const double* a = coefficients[r];
        return a[0] * x[0] + a[1] * x[1] + a[2] * x[2] + a[3] * x[3] + a[4];
    };
    for (int n = 0; n < kPlane; ++n) {
        const int idx[4] = {n % 17, n / 17 % 17, n / 289 % 17, n / 4913};
        double x[4];
        // The last node stands for 255, not 256, matching the level the build forces there;
        // sampling at 256 would tilt the last cell.
        for (int k = 0; k < 4; ++k)
            x[k] = std::min(255, 16 * idx[k]);
        for (int r = 0; r < 4; ++r)
            source->SetNode(r, n, static_cast<uint32_t>(std::lround(affine(r, x))));
    }
    TableUnderTest t(std::move(source));
    auto in = MakeImage(512, 64, 4, kCMYK);
    FillRandom(*in, 37);
    auto out = MakeImage(512, 64, 4, kCMYK);
    ASSERT_EQ(t.Raised([&] { ApplyFastTable4ToImage8(t.table, t.context.get(), in->d, out->d); }),
              0);
    // Node rounding and output rounding: one level, plus the distance between an input and
    // the level its grid position stands for (nothing below 240; in the last cell, 15 levels
    // over 16 sixteenths, up to 14/16 for the input 254; the top input 255 is the last node).
    const std::vector<uint32_t> positions = ReferencePositions(t.source->levels[0]);
    // Turns a position back into the input level it stands for. The top input's position is 256,
    // whose cell would be 16, so the cell is held at 15 and the fraction becomes 16: 240 + 16 / 16
    // x (255 - 240) = 255.
    auto levelOf = [&](int v) {
        const int cell = std::min(int(positions[v] >> 4), 15);
        const int fraction = int(positions[v]) - 16 * cell;
        const double from = 16 * cell, to = std::min(255, 16 * (cell + 1));
        return from + fraction / 16.0 * (to - from);
    };
    for (int i = 0; i < 512 * 64; ++i) {
        double x[4];
        for (int k = 0; k < 4; ++k)
            x[k] = in->bytes[4 * i + k];
        for (int r = 0; r < 4; ++r) {
            // Starts at one level for the two roundings and grows by each input's displacement
            // times the size of its coefficient, since that is how far an affine output can move
            // with it.
            double tolerance = 1.0;
            for (int k = 0; k < 4; ++k)
                tolerance += std::abs(coefficients[r][k]) * std::abs(levelOf(int(x[k])) - x[k]);
            ASSERT_NEAR(out->bytes[4 * i + r], affine(r, x), tolerance) << i << " plane " << r;
        }
    }
    // Confirms the premise of the tolerance: below 240 the positions are exact and add nothing to
    // it.
    for (int v = 0; v < 240; ++v)
        ASSERT_EQ(levelOf(v), v);
    ASSERT_EQ(levelOf(255), 255);
}

// ---- Edge cases of the step and the outputs ----

TEST(FastTable4Kernels, TopCornerAndTies) {
    auto source = MakeSource(kCMYK, kCMYK, 4, 1);
    // With every node 0 but the very last, the output is simply the weight that reaches the last
    // node, so any shortfall is visible at once.
    std::fill(source->nodes.begin(), source->nodes.end(), 0);
    for (int r = 0; r < 4; ++r)
        source->SetNode(r, NodeIndex(16, 16, 16, 16), 255);
    TableUnderTest t(std::move(source));
    std::array<uint8_t, 4> o{};
    std::array<uint8_t*, 4> out = {&o[0], &o[1], &o[2], &o[3]};
    ASSERT_EQ(t.Raised([&] {
        ConvertColorThroughFastTable4(t.table, t.context.get(), {255, 255, 255, 255}, out);
    }),
              0);
    // All four inputs at the top level: the last node itself, not (15 x 255 + 8) >> 4 = 239.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(o[r], 255);

    // Fractions 9, 9, 4, 4 in either tie order give the same bytes as the reference.
    TableUnderTest r(MakeSource(kCMYK, kCMYK, 4, 41));
    // Equal fractions can be walked in either order, because the corner between them gets their
    // difference as weight, which is 0. Sorted 9, 9, 4, 4, the five weights are 16 - 9 = 7, 0, 9 -
    // 4 = 5, 0 and 4, together 16.
    for (auto in : {std::array<uint8_t, 4>{16 + 9, 32 + 9, 48 + 4, 64 + 4},
                    std::array<uint8_t, 4>{16 + 4, 32 + 9, 48 + 9, 64 + 4}}) {
        ASSERT_EQ(
            r.Raised([&] { ConvertColorThroughFastTable4(r.table, r.context.get(), in, out); }), 0);
        ReferenceTable reference(*r.source);
        const int32_t offsets[6] = {0, 1, 2, 3}; // Locate reads six of a HexaChrome pixel
        uint8_t expected[4];
        reference.Pixel(reference.Locate(in.data(), offsets), 4, false, expected);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(o[c], expected[c]);
    }
}

TEST(FastTable4Kernels, LabPercentFlipAtANode) {
    auto source = MakeSource(kCMYK, kLab, 4, 1);
    const int node = NodeIndex(1, 2, 3, 4);
    // The input 16, 32, 48, 64 lands on this node exactly, so the output shows the flip without
    // interpolation. The first plane passes unchanged, the other two have their top bit inverted:
    // 0 becomes 128 and 255 becomes 127.
    source->SetNode(0, node, 128);
    source->SetNode(1, node, 0);
    source->SetNode(2, node, 255);
    TableUnderTest t(std::move(source));
    auto in = MakeImage(1, 1, 4, kCMYK);
    in->bytes = {16, 32, 48, 64};
    in->d.channel[0].data = in->bytes.data();
    auto out = MakeImage(1, 1, 3, kLabPercent);
    ASSERT_EQ(t.Raised([&] { ApplyFastTable4ToImage8(t.table, t.context.get(), in->d, out->d); }),
              0);
    EXPECT_EQ(out->bytes[0], 128);
    EXPECT_EQ(out->bytes[1], 128);
    EXPECT_EQ(out->bytes[2], 127);
}

TEST(FastTable4Kernels, InkPairs) {
    // Plane 0 at five nodes: v = 0, 255, 256, 510, 511; plane 2 (yellow) 511 gives 255.
    auto source = MakeSource(kCMYK, kHexaChrome, 4, 1);
    // One plane value carries two inks. Up to 255 it gives 255 - v to orange and nothing to cyan;
    // above, cyan gets v - 255, held at 255, so 256 gives 1 and both 510 and 511 give 255. Yellow
    // is half its plane value: 511 / 2 = 255.
    const uint32_t values[5] = {0, 255, 256, 510, 511};
    const uint8_t cyan[5] = {0, 0, 1, 255, 255};
    const uint8_t orange[5] = {255, 0, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        source->SetNode(0, NodeIndex(i, 0, 0, 0), values[i]);
        source->SetNode(2, NodeIndex(i, 0, 0, 0), 511);
    }
    TableUnderTest t(std::move(source));
    auto in = MakeImage(5, 1, 4, kCMYK);
    for (int i = 0; i < 5; ++i)
        in->bytes[4 * i] = static_cast<uint8_t>(16 * i);
    auto out = MakeImage(5, 1, 6, kHexaChrome);
    ASSERT_EQ(t.Raised([&] { ApplyFastTable4ToImage8(t.table, t.context.get(), in->d, out->d); }),
              0);
    for (int i = 0; i < 5; ++i) {
        // Cyan and its partner orange are channels 0 and 4 of the pixel, and at most one of them
        // is not 0.
        EXPECT_EQ(out->bytes[6 * i + 0], cyan[i]) << i;
        EXPECT_EQ(out->bytes[6 * i + 4], orange[i]) << i;
        EXPECT_EQ(out->bytes[6 * i + 2], 255) << i;
    }
}

TEST(FastTable4Kernels, HexaChromeInputReadsTheInkDifferences) {
    // Kind 5: C = 255, O = 0 reads P1[510] (the last cell); C = 0, O = 255 reads P1[0];
    // C = O reads P1[255], the middle node of the axis.
    auto source = MakeSource(kHexaChrome, kCMYK, 4, 43);
    TableUnderTest t(std::move(source));
    auto in = MakeImage(3, 1, 6, kHexaChrome);
    // The sample order is C, M, Y, K, O, G, so each ink's partner is four samples after it. In the
    // third pixel 77 - 77 = 0, the same as no ink of either kind.
    const uint8_t pixels[3][6] = {{255, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 255, 0}, {77, 0, 0, 0, 77, 0}};
    for (int i = 0; i < 3; ++i)
        std::copy(pixels[i], pixels[i] + 6, in->bytes.begin() + 6 * i);
    auto out = MakeImage(3, 1, 4, kCMYK);
    ASSERT_EQ(t.Raised([&] { ApplyFastTable4ToImage8(t.table, t.context.get(), in->d, out->d); }),
              0);
    // Y, K = 0 and the M - G difference 0 sit on the axis node 8 of the second axis.
    const int nodeFirst = NodeIndex(0, 8, 0, 0);
    const int nodeMiddle = NodeIndex(8, 8, 0, 0);
    // Bytes 4 and 8 are the first channel of the second and third pixel, which lie on nodes
    // exactly. The first pixel is left to the comparison with the reference below.
    EXPECT_EQ(out->bytes[4], t.source->Node(0, nodeFirst));
    EXPECT_EQ(out->bytes[8], t.source->Node(0, nodeMiddle));
    ExpectMatchesReference(ReferenceTable(*t.source), *in, *out, 4, false);
}

TEST(FastTable4Kernels, PlanarOutputWithAMissingPlaneAndAnEmptyImage) {
    TableUnderTest t(MakeSource(kCMYK, kRGB, 4, 47));
    auto in = MakeImage(9, 2, 4, kCMYK);
    FillRandom(*in, 53);
    auto out = MakePlanarImage(9, 2, 3, kRGB);
    // A plane without data is skipped, while the other planes must still get their own channels
    // and not move up.
    out->d.channel[1].data = nullptr;
    ASSERT_EQ(t.Raised([&] { ApplyFastTable4ToImage8(t.table, t.context.get(), in->d, out->d); }),
              0);
    ReferenceTable reference(*t.source);
    for (int i = 0; i < 18; ++i) {
        uint8_t expected[3];
        reference.Pixel(reference.Locate(in->bytes.data() + 4 * i, in->d.channelOffset), 3, false,
                        expected);
        EXPECT_EQ(out->planes[0][i], expected[0]);
        // Nothing was written to the buffer behind the missing plane; it still holds its initial
        // 0.
        EXPECT_EQ(out->planes[1][i], 0);
        EXPECT_EQ(out->planes[2][i], expected[2]);
    }

    auto empty = MakeImage(4, 4, 4, kCMYK);
    // Only the height in the descriptor is 0; the buffers stay full size, so any stray write would
    // land in the 0xAA filling and be found.
    empty->d.regionHeight = 0;
    auto target = MakeImage(4, 4, 3, kRGB);
    std::fill(target->bytes.begin(), target->bytes.end(), 0xAA);
    ASSERT_EQ(
        t.Raised([&] { ApplyFastTable4ToImage8(t.table, t.context.get(), empty->d, target->d); }),
        0);
    // The output takes over the input's height even when there is nothing to convert.
    EXPECT_EQ(target->d.regionHeight, 0);
    EXPECT_TRUE(std::all_of(target->bytes.begin(), target->bytes.end(),
                            [](uint8_t b) { return b == 0xAA; }));
}

// ---- One colour and table mapping ----

TEST(FastTable4Colors, KindFiveHalfDifferences) {
    TableUnderTest t(MakeSource(kHexaChrome, kRGB, 4, 59));
    std::array<uint8_t, 4> o{};
    std::array<uint8_t*, 4> out = {&o[0], &o[1], &o[2], &o[3]};
    // c read as a signed byte: 255 + 2c; -128 takes the first entry.
    const std::pair<uint8_t, int> cases[] = {{0, 255}, {127, 509}, {128, 0}, {129, 1}, {255, 253}};
    ReferenceTable reference(*t.source);
    // A single colour has one byte for an ink pair, so it carries half the difference. Byte 129 is
    // -127 and gives 255 - 254 = 1; byte 255 is -1 and gives 253. Byte 128 would give 255 - 256 =
    // -1 and is held at entry 0.
    for (const auto& [value, index] : cases) {
        const uint8_t c = value; // a plain variable: lambdas may not capture a binding before C++20
        SCOPED_TRACE(int(c));
        ASSERT_EQ(t.Raised([&] {
            ConvertColorThroughFastTable4(t.table, t.context.get(), {c, 0, 30, 40}, out);
        }),
                  0);
        // The second byte is 0, a difference of 0, and so reads entry 255, the middle of its axis;
        // 30 and 40 index the byte axes directly.
        const std::array<uint32_t, 4> p = {reference.positions[0][index],
                                           reference.positions[1][255], reference.positions[2][30],
                                           reference.positions[3][40]};
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(o[r], reference.Byte(r, p));
    }
}

// The single-colour call has four byte outputs and refuses the word planes of a HexaChrome
// response with code 17.
TEST(FastTable4Colors, RefusesAHexaChromeResponse) {
    TableUnderTest t(MakeSource(kCMYK, kHexaChrome, 4, 1));
    std::array<uint8_t, 4> o{};
    std::array<uint8_t*, 4> out = {&o[0], &o[1], &o[2], &o[3]};
    EXPECT_EQ(t.Raised([&] {
        ConvertColorThroughFastTable4(t.table, t.context.get(), {1, 2, 3, 4}, out);
    }),
              17);
}

TEST(FastTable4Colors, TableMappingChangesThreeOrFourPlanes) {
    for (uint32_t targetSpace : {kRGB, kCMYK}) {
        SCOPED_TRACE(targetSpace);
        TableUnderTest t(MakeSource(kCMYK, kCMYK, 4, 61));
        const int n = 1000;
        // Four planes of n bytes, one after the other: component k of node i is at k x n + i.
        std::vector<uint8_t> nodes(4 * n);
        std::mt19937 random(67);
        for (uint8_t& b : nodes)
            b = static_cast<uint8_t>(random());
        // The mapping reads its inputs from the very planes it writes, so the reference needs the
        // values from before.
        const std::vector<uint8_t> before = nodes;
        FastTableSource target{};
        target.responseDimension = 4;
        target.arrayLength = n;
        target.nodeData = nodes.data();
        target.storageMode = kStorageBytes;
        target.responseColorSpace = targetSpace;
        ASSERT_EQ(t.Raised([&] { ApplyFastTable4ToTable4d(t.table, t.context.get(), target); }), 0);
        ReferenceTable reference(*t.source);
        const int32_t offsets[6] = {0, n, 2 * n, 3 * n}; // Locate reads six of a HexaChrome pixel
        for (int i = 0; i < n; ++i) {
            uint8_t expected[4];
            reference.Pixel(reference.Locate(before.data() + i, offsets), 4, false, expected);
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(nodes[k * n + i], expected[k]);
            // All four planes serve as input, but for an RGB target the fourth is not written and
            // must keep its old value.
            ASSERT_EQ(nodes[3 * n + i], targetSpace == kCMYK ? expected[3] : before[3 * n + i]);
        }
        // Three planes cannot supply the four inputs, so the target is refused.
        FastTableSource shortTarget = target;
        shortTarget.responseDimension = 3;
        EXPECT_EQ(
            t.Raised([&] { ApplyFastTable4ToTable4d(t.table, t.context.get(), shortTarget); }), 17);
    }
    TableUnderTest five(MakeSource(kHexaChrome, kCMYK, 4, 1));
    // An empty target is enough here: kind 5 is refused as a source of the mapping.
    FastTableSource none{};
    EXPECT_EQ(five.Raised([&] { ApplyFastTable4ToTable4d(five.table, five.context.get(), none); }),
              17);
}

} // namespace
} // namespace kro::test::fast4

namespace kro::test::fast4 {
namespace {

// ---- Through the shared fast table record ----

TEST(FastTable4Dispatch, SharedRecordRunsTheFourInputKinds) {
    // Five planes, so that the warning value can be read through the shared record as well.
    auto source = MakeSource(kCMYK, kRGB, 5, 89);
    LibraryContext context{};
    FastTable table{};
    ASSERT_EQ(CreateFastTable(source->view, 0, &table), 0);
    EXPECT_EQ(table.kind, 4);
    auto in = MakeImage(16, 3, 4, kCMYK);
    std::mt19937 random(97);
    for (uint8_t& b : in->bytes)
        b = static_cast<uint8_t>(random());
    auto out = MakeImage(16, 3, 3, kRGB);
    // RunInFrame runs the call with error handling set up in the context, and its result tells
    // whether the call got through; the call's own return value is checked inside.
    ASSERT_TRUE(RunInFrame(
        &context, [&] { EXPECT_EQ(ApplyFastTableToImage(&table, &context, &in->d, &out->d), 0); }));
    ReferenceTable reference(*source);
    uint8_t expected[3];
    // Comparing the first pixel is enough to show that the shared record reached the four-input
    // kernels; their arithmetic is covered by the kernel tests.
    reference.Pixel(reference.Locate(in->bytes.data(), in->d.channelOffset), 3, false, expected);
    EXPECT_EQ(std::vector<uint8_t>(out->bytes.begin(), out->bytes.begin() + 3),
              std::vector<uint8_t>(expected, expected + 3));

    // One pixel of 12-bit samples: the wide kernels, 12-bit results.
    const uint16_t pixel[4] = {4095, 1000, 2000, 0};
    uint16_t result[4] = {};
    // The pixel call and the image call must agree on the same samples. 4095 is the top of the
    // 12-bit range, so the end of an axis is included.
    ASSERT_TRUE(RunInFrame(&context, [&] {
        EXPECT_EQ(TransformPixels16ThroughFastTable(&table, &context, 12, pixel, result), 0);
    }));
    auto wideIn = MakeImage(1, 1, 4, kCMYK, 12);
    std::memcpy(wideIn->bytes.data(), pixel, 8);
    auto wideOut = MakeImage(1, 1, 3, kRGB, 12);
    ASSERT_TRUE(RunInFrame(
        &context, [&] { ApplyFastTableToImage(&table, &context, &wideIn->d, &wideOut->d); }));
    // Six bytes are the three 16-bit samples of an RGB pixel; the fourth element of result is not
    // compared.
    EXPECT_EQ(std::memcmp(result, wideOut->bytes.data(), 6), 0);
    EXPECT_LE(result[0], 4095);

    uint8_t value = 0;
    const uint8_t cmy[3] = {0, 0, 0};
    ASSERT_TRUE(RunInFrame(
        &context, [&] { EXPECT_EQ(GetGamutValueOfColor(&table, &context, cmy, &value), 0); }));
    // All inks 0 is node 0, so the answer is the first entry of the warning plane, without
    // interpolation.
    EXPECT_EQ(value, source->Node(4, 0));

    EXPECT_EQ(FreeFastTable(&table, &context), 1);
    EXPECT_EQ(FreeFastTable(&table, &context), 1); // nothing left to free the second time

    // The same creation call makes a kind 5 table when the stimulus is HexaChrome, and the same
    // free call releases it.
    auto hexa = MakeSource(kHexaChrome, kCMYK, 4, 1);
    FastTable five{};
    ASSERT_EQ(CreateFastTable(hexa->view, 0, &five), 0);
    EXPECT_EQ(five.kind, 5);
    EXPECT_EQ(FreeFastTable(&five, &context), 1);
}

} // namespace
} // namespace kro::test::fast4

// Every form of the 8-bit image path (the plain loop, the portable three-input form and each
// vector level the processor runs) against the one-colour slot: all 2^24 RGB inputs on
// contiguous and strided lines, with and without input curves; then grids of every node count,
// uneven axes, planar nodes, other pixel layouts, short lines and in-place runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kro311/cubes/cube_image.h"
#include "tests/cubes/cube_fixture.h"
#include "tests/cubes/cube_image_fixture.h"
#include "tests/thread_count_setting.h"

namespace kro {
namespace {

using test::CubeTest;
using test::DataKey;

using test::kInputStep;

// Describes one cube to build. The tests fill it by position, as in {{17, 17, 17}, 4, true}, so a
// field inserted in the middle would shift the later values into the wrong members. Members left
// out take the defaults, here nodes that are not planar and seed 1.
struct Grid {
    std::array<int32_t, 3> sides;
    int32_t outputs = 3;
    bool curves = false;
    bool planar = false;
    // Fixes the node values in MakeCube. CubeImageGrids draws its pixels from seed + 100, so a
    // failing case repeats with the same bytes.
    uint32_t seed = 1;
};

// Owns the bytes behind a cube object. gridChannels and curveChannels hold addresses inside nodes
// and curves, so those two vectors must not be resized once MakeCube has filled the pointers.
struct Cube {
    std::vector<uint8_t> nodes;
    std::vector<uint8_t> curves;
    std::vector<void*> gridChannels;
    std::vector<void*> curveChannels;
    std::array<int32_t, 3> sides;
};

// Fills c with seeded random nodes and three power curves, then creates the cube through the
// interface from pointers into c. The pointers are taken after the vectors have their final size,
// because a resize may move the storage. Returns the code of Make, which the callers require to be
// 0.
int32_t MakeCube(CubeTest* t, kroobject* object, const Grid& g, Cube* c) {
    std::mt19937 random(g.seed);
    int64_t count = 1;
    for (int32_t s : g.sides)
        count *= s;
    c->sides = g.sides;
    // One byte per node and output: 33 x 33 x 33 nodes with 4 outputs take 35937 * 4 = 143748
    // bytes.
    c->nodes.resize(size_t(count * g.outputs));
    for (uint8_t& v : c->nodes)
        v = uint8_t(random());
    c->curves.resize(3 * 256);
    // The exponents are 0.4, 0.75 and 1.1, so the three inputs get different curves and a form
    // that mixes them up can be told apart. The conversion truncates: for k = 1 and i = 128 the
    // product is about 152.07 and the entry becomes 152. The ends stay at 0 and 255.
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t i = 0; i < 256; ++i)
            c->curves[size_t(k * 256 + i)] = uint8_t(255.0 * std::pow(i / 255.0, 0.4 + 0.35 * k));
    c->gridChannels.clear();
    // Planar nodes get one pointer per output, count bytes apart: in a 17-node cube output 1
    // starts at byte 4913. Otherwise a single pointer covers the whole block. The length of this
    // list is also the pointer count given to Make.
    if (g.planar) {
        for (int32_t o = 0; o < g.outputs; ++o)
            c->gridChannels.push_back(c->nodes.data() + count * o);
    } else {
        c->gridChannels.push_back(c->nodes.data());
    }
    c->curveChannels = {c->curves.data(), c->curves.data() + 256, c->curves.data() + 512};
    // The curve pointers are passed in both cases; a curve length of 0 is what makes the cube one
    // without curves.
    return t->Make(object, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, g.outputs,
                   kCubeDataTypeKey, 1, kCubeItrcLengthKey, g.curves ? 256 : 0, kCubeItrcTypeKey,
                   0x900, kCubeLutTypeKey, g.planar ? 0x910 : 0x810, kCubeLutLengthKey, -1,
                   kCubeSidesKey, 3, c->sides.data(), DataKey(kCubeInputCurves), 3,
                   c->curveChannels.data(), DataKey(kCubeGrid), int32_t(c->gridChannels.size()),
                   c->gridChannels.data());
}

// One form of the image path.
struct Form {
    std::string name;
    std::function<void(kroobject*, ImageBufferDescriptor*, ImageBufferDescriptor*)> apply;
};

// The plain loop, then the three-input forms at every vector level the processor runs whose
// kernel differs from the level below.
std::vector<Form> Forms() {
    std::vector<Form> forms;
    // Calls the loop directly instead of going through the cube's applyToImage slot, so this form
    // sets no vector level.
    forms.push_back(
        {"plain", [](kroobject* cube, ImageBufferDescriptor* from, ImageBufferDescriptor* to) {
             ApplyCubeToImagePlain(cube, 0, reinterpret_cast<intptr_t>(from),
                                   reinterpret_cast<intptr_t>(to));
         }});
    CubeImageRow previous = nullptr;
    for (int level = 0; level <= AvailableVectorLevel(); ++level) {
        // Selected() answers for the level in use, so the level has to be switched before its
        // kernel is read.
        CubeImageVectors().UseLevel(level);
        const CubeImageRow row = CubeImageVectors().Selected().threeInputs;
        // Level 0 is kept even if its kernel pointer is null and so equals the starting value of
        // previous. From level 1 on, a level with the kernel of the level below would repeat the
        // same run.
        if (level > 0 && row == previous) continue;
        previous = row;
        forms.push_back(
            {"level " + std::to_string(level),
             [level](kroobject* cube, ImageBufferDescriptor* from, ImageBufferDescriptor* to) {
                 // The level is set when the form runs, not when the list is built, because the
                 // loop has moved on by then; that is also why level is captured by value. The
                 // highest level is put back afterwards so that later code does not inherit a
                 // lower one.
                 CubeImageVectors().UseLevel(level);
                 cube->applyToImage(cube, 0, reinterpret_cast<intptr_t>(from),
                                    reinterpret_cast<intptr_t>(to));
                 CubeImageVectors().UseLevel(AvailableVectorLevel());
             }});
    }
    // Building the list switches levels as a side effect, so it ends with the highest one
    // selected.
    CubeImageVectors().UseLevel(AvailableVectorLevel());
    return forms;
}

// Channel offsets in order: Identity(4) is {0, 1, 2, 3}.
std::vector<int32_t> Identity(int32_t n) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        v[size_t(i)] = i;
    return v;
}

struct SweepCase {
    // Used for all three axes, so 33 means 33 x 33 x 33 nodes.
    int32_t sides;
    bool curves;
    int32_t outputs;
    uint32_t step; // every input when 1; a step coprime with 256 still gives every byte value
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.sides << " sides, curves " << c.curves << ", " << c.outputs << " outputs, step "
        << c.step;
}

class CubeImageSweep : public CubeTest, public ::testing::WithParamInterface<SweepCase> {};

// Evaluates the inputs once through evaluateColor, then lays the same inputs out as an image, runs
// the forms over it and compares the bytes. The inputs are multiples of the step read as 24-bit
// RGB with red in the high byte. The expected bytes do not depend on line strides, so one table
// serves both gaps.
TEST_P(CubeImageSweep, EveryFormEqualsTheOneColourSlotOnEveryInput) {
    const SweepCase& p = GetParam();
    test::Handle cube(kro_.get());
    Cube data;
    ASSERT_EQ(
        MakeCube(this, &cube.object, {{p.sides, p.sides, p.sides}, p.outputs, p.curves}, &data), 0);
    const int32_t outputs = p.outputs;
    // The factors in use are 1 or 3 and 1 or 61, all odd, so the product stays coprime with 256.
    const uint32_t step = p.step * kInputStep;
    // Rounds up so that the last input counts: step 3 gives (16777216 + 2) / 3 = 5592406 inputs.
    // At 4096 pixels a line that is 1365 full lines and 1366 pixels more, so the image is 1366
    // lines high.
    const int64_t inputs = ((int64_t{1} << 24) + step - 1) / step;
    constexpr int32_t kWidth = 4096;
    const auto height = int32_t((inputs + kWidth - 1) / kWidth);
    const int64_t pixels = int64_t{kWidth} * height;
    std::vector<uint8_t> expected(size_t(pixels * outputs));
    for (int64_t i = 0; i < pixels; ++i) {
        // Pixels past the last input fill up the final line, and the mask wraps them: with step 3,
        // pixel 5592406 gives 16777218, which becomes input 2. The source image below must use the
        // same formula, or its pixels would not match the expected table.
        const auto rgb = uint32_t((i * step) & 0xFFFFFF);
        const uint8_t in[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
        cube.object.evaluateColor(&cube.object, 0, 3, reinterpret_cast<intptr_t>(in), outputs,
                                  reinterpret_cast<intptr_t>(&expected[size_t(i * outputs)]));
    }
    // Contiguous lines, then lines with a gap after each (source and destination).
    for (const int32_t gap : {0, 7}) {
        // With gap 7 a source line is 3 * 4096 + 7 = 12295 bytes, so a form that advances by the
        // pixel bytes instead of the line stride goes wrong from the second line on.
        const int32_t sourceLine = 3 * kWidth + gap;
        const int32_t destinationLine = outputs * kWidth + gap;
        std::vector<uint8_t> source(size_t(sourceLine) * size_t(height));
        for (int64_t i = 0; i < pixels; ++i) {
            const auto rgb = uint32_t((i * step) & 0xFFFFFF);
            uint8_t* at = source.data() + (i / kWidth) * sourceLine + 3 * (i % kWidth);
            at[0] = uint8_t(rgb >> 16), at[1] = uint8_t(rgb >> 8), at[2] = uint8_t(rgb);
        }
        ImageBufferDescriptor from =
            test::ByteImage(source.data(), kWidth, height, 3, 3, sourceLine, Identity(3));
        for (const Form& form : Forms()) {
            // The plain loop's strides are the small cases' concern.
            if (form.name == "plain" && gap != 0) continue;
            // Made anew for each form, so that bytes left by one form cannot pass as the output of
            // the next. The fill 0xA5 marks what no form may write.
            std::vector<uint8_t> destination(size_t(destinationLine) * size_t(height), 0xA5);
            ImageBufferDescriptor to = test::ByteImage(destination.data(), kWidth, height, outputs,
                                                       outputs, destinationLine, Identity(outputs));
            form.apply(&cube.object, &from, &to);
            // Counting gives one failure per form instead of one per wrong byte.
            int64_t mismatches = 0, gapsTouched = 0;
            for (int64_t y = 0; y < height; ++y) {
                const uint8_t* line = destination.data() + y * destinationLine;
                for (int64_t k = 0; k < int64_t{kWidth} * outputs; ++k)
                    mismatches += line[k] != expected[size_t(y * kWidth * outputs + k)];
                // From the end of the pixels to the next line the fill must still be there. With
                // gap 0 the loop makes no passes.
                for (int64_t k = int64_t{kWidth} * outputs; k < destinationLine; ++k)
                    gapsTouched += line[k] != 0xA5;
            }
            EXPECT_EQ(mismatches, 0) << form.name << ", gap " << gap;
            EXPECT_EQ(gapsTouched, 0) << form.name << ", gap " << gap;
        }
    }
}

// The four cases pair curves on and off with three and four outputs. Those with step 3 check a
// third of the inputs.
INSTANTIATE_TEST_SUITE_P(Cases, CubeImageSweep,
                         ::testing::Values(SweepCase{33, false, 3, 1}, SweepCase{33, true, 4, 1},
                                           SweepCase{33, true, 3, 3}, SweepCase{17, false, 4, 3}));

// Source and destination layouts: pixel strides and channel orders.
struct Layout {
    int32_t sourcePixel;
    std::vector<int32_t> sourceOffsets;
    int32_t destinationExtra; // bytes of a destination pixel beyond the cube's outputs
    std::vector<int32_t> destinationOffsets; // empty: in order
};

// Set 0 leaves the destination offsets empty, so it fits any output count. In the last entry of
// set 1 a destination pixel is 3 + 1 = 4 bytes with its channels at 3, 1 and 0, so byte 2 must
// survive the run.
const std::vector<Layout> kLayoutSets[3] = {
    {{3, {0, 1, 2}, 0, {}},
     {3, {2, 1, 0}, 0, {}},
     {4, {1, 2, 3}, 1, {}},
     {4, {0, 1, 2}, 2, {}},
     {5, {4, 0, 2}, 0, {}}},
    {{3, {0, 1, 2}, 0, {2, 1, 0}}, {4, {3, 2, 1}, 1, {3, 1, 0}}},
    {{3, {0, 1, 2}, 0, {3, 2, 1, 0}}, {4, {3, 2, 1}, 0, {1, 0, 3, 2}}},
};

struct GridCase {
    Grid grid;
    // Index into kLayoutSets. Set 1 lists three destination offsets and set 2 lists four, so they
    // need grids with 3 and 4 outputs.
    int32_t layoutSet;
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const GridCase& c, std::ostream* os) {
    *os << c.grid.sides[0] << "x" << c.grid.sides[1] << "x" << c.grid.sides[2] << ", layouts "
        << c.layoutSet;
}

class CubeImageGrids : public CubeTest, public ::testing::WithParamInterface<GridCase> {};

// Short and long lines of random pixels, each compared with the one-colour slot, and the
// bytes between destination samples left as they were.
TEST_P(CubeImageGrids, EveryFormEqualsTheOneColourSlot) {
    const GridCase& p = GetParam();
    test::Handle cube(kro_.get());
    Cube data;
    ASSERT_EQ(MakeCube(this, &cube.object, p.grid, &data), 0);
    const int32_t outputs = p.grid.outputs;
    // One generator runs on through the layouts and widths, so their pixels differ, yet a rerun
    // draws the same bytes.
    std::mt19937 random(p.grid.seed + 100);
    for (const Layout& layout : kLayoutSets[p.layoutSet]) {
        const int32_t dp = outputs + layout.destinationExtra;
        const std::vector<int32_t> dOffsets =
            layout.destinationOffsets.empty() ? Identity(outputs) : layout.destinationOffsets;
        // A kernel that takes several pixels at a time has few or none to take on the short
        // widths, so the handling of leftover pixels is compared too.
        for (const int32_t width : {1, 7, 8, 11, 12, 19, 64, 1001}) {
            constexpr int32_t kHeight = 5;
            // The padding keeps line strides from being a multiple of the pixel size alone: width
            // 7 with 4-byte pixels on both sides gives 7 * 4 + 3 = 31 source bytes and 7 * 4 + 1 =
            // 29 destination bytes.
            const int32_t sourceLine = width * layout.sourcePixel + 3;
            const int32_t destinationLine = width * dp + 1;
            std::vector<uint8_t> source(size_t(sourceLine) * kHeight);
            for (uint8_t& v : source)
                v = uint8_t(random());
            ImageBufferDescriptor from =
                test::ByteImage(source.data(), width, kHeight, 3, layout.sourcePixel, sourceLine,
                                layout.sourceOffsets);
            // Starts from the same fill as the destination below and gets the samples written over
            // it. Comparing the whole buffers then also covers the bytes between samples and at
            // line ends.
            std::vector<uint8_t> expected(size_t(destinationLine) * kHeight, 0x5A);
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t* s = source.data() + y * sourceLine + x * layout.sourcePixel;
                    const uint8_t in[3] = {s[layout.sourceOffsets[0]], s[layout.sourceOffsets[1]],
                                           s[layout.sourceOffsets[2]]};
                    uint8_t out[8] = {};
                    cube.object.evaluateColor(&cube.object, 0, 3, reinterpret_cast<intptr_t>(in),
                                              outputs, reinterpret_cast<intptr_t>(out));
                    for (int32_t c = 0; c < outputs; ++c)
                        expected[size_t(y * destinationLine + x * dp + dOffsets[size_t(c)])] =
                            out[c];
                }
            for (const Form& form : Forms()) {
                std::vector<uint8_t> destination(expected.size(), 0x5A);
                ImageBufferDescriptor to = test::ByteImage(destination.data(), width, kHeight,
                                                           outputs, dp, destinationLine, dOffsets);
                form.apply(&cube.object, &from, &to);
                EXPECT_EQ(destination, expected)
                    << form.name << ", width " << width << ", source pixel " << layout.sourcePixel
                    << ", destination pixel " << dp;
            }
        }
    }
}

// Uneven axes such as 5 x 9 x 17 expose a form that uses one axis's side or node step for another,
// which equal sides would hide.
INSTANTIATE_TEST_SUITE_P(Cases, CubeImageGrids,
                         ::testing::Values(GridCase{{{2, 2, 2}, 3, false, false, 1}, 0},
                                           GridCase{{{3, 3, 3}, 4, true, false, 2}, 0},
                                           GridCase{{{5, 9, 17}, 3, true, false, 3}, 0},
                                           GridCase{{{2, 33, 129}, 4, false, false, 4}, 0},
                                           GridCase{{{65, 65, 65}, 3, true, false, 5}, 0},
                                           GridCase{{{33, 33, 33}, 1, false, false, 6}, 0},
                                           GridCase{{{33, 33, 33}, 2, true, false, 7}, 0},
                                           GridCase{{{17, 17, 17}, 3, true, true, 8}, 0},
                                           GridCase{{{33, 33, 33}, 4, true, true, 9}, 0},
                                           GridCase{{{33, 17, 9}, 5, true, false, 10}, 0},
                                           GridCase{{{33, 33, 33}, 3, false, false, 11}, 1},
                                           GridCase{{{33, 33, 33}, 4, true, false, 12}, 2}));

// In place: pixels that keep, narrow or widen their size equal a separate destination.
TEST_F(CubeTest, EveryImageFormRunsInPlace) {
    // Outputs 4 from 3-byte source pixels widen, outputs 3 from 4-byte pixels narrow, and equal
    // numbers keep the size.
    struct Case {
        int32_t outputs;
        int32_t sourcePixel;
    };
    for (const Case c : {Case{3, 3}, Case{4, 4}, Case{3, 4}, Case{4, 3}}) {
        test::Handle cube(kro_.get());
        Cube data;
        ASSERT_EQ(MakeCube(this, &cube.object, {{33, 33, 33}, c.outputs, true}, &data), 0);
        constexpr int32_t kWidth = 203, kHeight = 3;
        // A line is 203 * 4 = 812 bytes whatever the pixel size, so line y of source and
        // destination start at the same byte and widened pixels stay inside their line.
        const int32_t line = kWidth * 4;
        std::mt19937 random(uint32_t(c.outputs * 10 + c.sourcePixel));
        std::vector<uint8_t> original(size_t(line) * kHeight);
        for (uint8_t& v : original)
            v = uint8_t(random());
        ImageBufferDescriptor from =
            test::ByteImage(original.data(), kWidth, kHeight, 3, c.sourcePixel, line, Identity(3));
        std::vector<uint8_t> separate(original.size());
        ImageBufferDescriptor to = test::ByteImage(separate.data(), kWidth, kHeight, c.outputs,
                                                   c.outputs, line, Identity(c.outputs));
        // The reference comes from the plain loop with separate buffers, so no input is
        // overwritten while it is made.
        ApplyCubeToImagePlain(&cube.object, 0, reinterpret_cast<intptr_t>(&from),
                              reinterpret_cast<intptr_t>(&to));
        for (const Form& form : Forms()) {
            // A fresh copy per form, since an in-place run destroys its own input.
            std::vector<uint8_t> buffer = original;
            ImageBufferDescriptor inFrom = test::ByteImage(buffer.data(), kWidth, kHeight, 3,
                                                           c.sourcePixel, line, Identity(3));
            ImageBufferDescriptor inTo = test::ByteImage(buffer.data(), kWidth, kHeight, c.outputs,
                                                         c.outputs, line, Identity(c.outputs));
            form.apply(&cube.object, &inFrom, &inTo);
            // Compares the pixel bytes alone. With three outputs the last 203 bytes of a line are
            // padding, random in buffer and zero in separate.
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t k = 0; k < kWidth * c.outputs; ++k)
                    ASSERT_EQ(buffer[size_t(y * line + k)], separate[size_t(y * line + k)])
                        << form.name << ", outputs " << c.outputs << ", source pixel "
                        << c.sourcePixel << ", line " << y << ", byte " << k;
        }
    }
}

// A large image's rows on several threads give the plain loop's bytes, apart and in place with
// pixels widening inside padded lines (each band copies its lines aside), with the worker count
// the host set; lines widening in place stay on one thread.
TEST_F(CubeTest, ImageRowsOnSeveralThreadsGiveThePlainBytes) {
    struct Case {
        const char* name;
        int32_t outputs, sourcePixel, sourceLine, targetLine;
        // inPlace points the destination at the source buffer; splits says whether worker threads
        // are expected.
        bool inPlace, splits;
    };
    constexpr int32_t kWidth = 1021;
    const Case cases[] = {
        {"apart", 4, 3, 3 * kWidth, 4 * kWidth, false, true},
        {"in place, widening pixels in padded lines", 4, 3, 4 * kWidth, 4 * kWidth, true, true},
        {"in place, widening lines", 4, 3, 3 * kWidth, 4 * kWidth, true, false},
    };
    for (const Case& c : cases) {
        test::Handle cube(kro_.get());
        Cube data;
        ASSERT_EQ(MakeCube(this, &cube.object, {{17, 17, 17}, c.outputs, true}, &data), 0);
        // Both heights are prime, so none of the thread counts above 1 divides the lines evenly.
        for (int32_t height : {1031, 1033}) {
            // Sized for the longer line because in place both layouts share one buffer: 4084 *
            // 1031 = 4210604 bytes.
            const size_t bytes = size_t(std::max(c.sourceLine, c.targetLine)) * size_t(height);
            std::mt19937 random{uint32_t(height)};
            std::vector<uint8_t> original(bytes);
            for (uint8_t& v : original)
                v = uint8_t(random());
            std::vector<uint8_t> reference(bytes);
            ImageBufferDescriptor from = test::ByteImage(original.data(), kWidth, height, 3,
                                                         c.sourcePixel, c.sourceLine, Identity(3));
            ImageBufferDescriptor to =
                test::ByteImage(reference.data(), kWidth, height, c.outputs, c.outputs,
                                c.targetLine, Identity(c.outputs));
            ApplyCubeToImagePlain(&cube.object, 0, reinterpret_cast<intptr_t>(&from),
                                  reinterpret_cast<intptr_t>(&to));
            for (int threads : {1, 2, 3, 4, 7}) {
                // Copied again for each thread count, because the in-place cases write over input.
                std::vector<uint8_t> input = original, output(bytes);
                uint8_t* target = c.inPlace ? input.data() : output.data();
                ImageBufferDescriptor in = test::ByteImage(
                    input.data(), kWidth, height, 3, c.sourcePixel, c.sourceLine, Identity(3));
                ImageBufferDescriptor out =
                    test::ByteImage(target, kWidth, height, c.outputs, c.outputs, c.targetLine,
                                    Identity(c.outputs));
                const test::ThreadCountSetting setting(threads);
                const int64_t started = test::WorkersStartedBy([&] {
                    EXPECT_EQ(cube.object.applyToImage(&cube.object, 0,
                                                       reinterpret_cast<intptr_t>(&in),
                                                       reinterpret_cast<intptr_t>(&out)),
                              0);
                });
                // A setting of 4 must start 3 workers and a setting of 1 none. Lines that widen in
                // place start none at any setting.
                EXPECT_EQ(started, c.splits ? threads - 1 : 0) << c.name << ", " << threads;
                // No worker may outlive the call, or it could still be writing while the result is
                // compared.
                EXPECT_EQ(RunningWorkerThreads(), 0);
                const std::vector<uint8_t>& result = c.inPlace ? input : output;
                for (int32_t y = 0; y < height; ++y)
                    ASSERT_TRUE(
                        std::equal(result.begin() + int64_t{y} * c.targetLine,
                                   result.begin() + int64_t{y} * c.targetLine + kWidth * c.outputs,
                                   reference.begin() + int64_t{y} * c.targetLine))
                        << c.name << ", " << threads << " threads, height " << height << ", line "
                        << y;
            }
        }
    }
}

} // namespace
} // namespace kro

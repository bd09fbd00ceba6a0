// The 8-bit image path of a Cube: every RGB input (every 61st in instrumented builds) equals
// the one-colour slot, with and without input curves, on contiguous and strided lines; and the
// refusals.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/cubes/cube_fixture.h"
#include "tests/cubes/cube_image_fixture.h"

namespace kro {
namespace {

using test::CubeTest;
using test::DataKey;

// Passes channels as the pixel stride too, so pixels are packed without spare bytes, and leaves
// the offsets empty, which puts channel c at byte c. A lineStride above width * channels leaves a
// gap after the line.
ImageBufferDescriptor Interleaved(uint8_t* data, int32_t width, int32_t height, int32_t channels,
                                  int32_t lineStride) {
    return test::ByteImage(data, width, height, channels, channels, lineStride);
}

// A 17-node RGB cube to `outputs` channels with random nodes and optionally input curves.
int32_t MakeByteCube(CubeTest* t, kroobject* cube, int32_t outputs, bool curves,
                     std::vector<uint8_t>& nodes, std::vector<uint8_t>& tables) {
    // This array and the two pointer lists below are static, so their addresses stay valid after
    // the return. The lists are refilled by each call with addresses inside the caller's vectors,
    // so nodes and tables should keep their storage as long as the cube is in use.
    static int32_t sides[3] = {17, 17, 17};
    std::mt19937 random(11);
    // 17 * 17 * 17 = 4913 nodes, so three outputs take 14739 bytes. The resize comes before the
    // pointers are taken, since it may move the storage.
    nodes.resize(size_t(17 * 17 * 17 * outputs));
    for (uint8_t& v : nodes)
        v = uint8_t(random());
    tables.resize(3 * 256);
    // The exponents are 0.45, 0.75 and 1.05, one curve per input. Values are truncated: for c = 1
    // and i = 51, 255 * 0.2^0.75 is about 76.3 and the entry is 76.
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t i = 0; i < 256; ++i)
            tables[size_t(c * 256 + i)] = uint8_t(255.0 * std::pow(i / 255.0, 0.45 + 0.3 * c));
    static void* gridChannels[1];
    gridChannels[0] = nodes.data();
    static void* curveChannels[3];
    for (int32_t c = 0; c < 3; ++c)
        curveChannels[c] = tables.data() + 256 * c;
    return t->Make(cube, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, outputs,
                   kCubeDataTypeKey, 1, kCubeItrcLengthKey, curves ? 256 : 0, kCubeItrcTypeKey,
                   0x900, kCubeLutTypeKey, 0x810, kCubeLutLengthKey, -1, kCubeSidesKey, 3, sides,
                   DataKey(kCubeInputCurves), 3, curveChannels, DataKey(kCubeGrid), 1,
                   gridChannels);
}

struct ImageCase {
    bool curves;
    int32_t outputs;
    int32_t gap; // bytes after each source line
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << "curves " << c.curves << ", " << c.outputs << " outputs, gap " << c.gap;
}

class CubeImageTest : public CubeTest, public ::testing::WithParamInterface<ImageCase> {};

// Converts one image that holds the whole RGB range, then looks up pixels by their input value and
// compares them with evaluateColor.
TEST_P(CubeImageTest, EqualsTheOneColourSlotOnEveryInput) {
    const ImageCase& c = GetParam();
    test::Handle cube(kro_.get());
    std::vector<uint8_t> nodes, tables;
    ASSERT_EQ(MakeByteCube(this, &cube.object, c.outputs, c.curves, nodes, tables), 0);
    // 4096 * 4096 = 2^24, so the image has exactly one pixel for each RGB input.
    constexpr int32_t kSide = 4096;
    const int32_t sourceLine = 3 * kSide + c.gap;
    std::vector<uint8_t> source(size_t(sourceLine) * kSide);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            // The pixel's index is its colour: y = 1, x = 2 gives 4098 = 0x001002, stored as the
            // bytes 0x00, 0x10, 0x02.
            const uint32_t rgb = uint32_t(y) * kSide + uint32_t(x);
            uint8_t* p = source.data() + int64_t{y} * sourceLine + 3 * x;
            p[0] = uint8_t(rgb >> 16);
            p[1] = uint8_t(rgb >> 8);
            p[2] = uint8_t(rgb);
        }
    const int32_t destinationLine = c.outputs * kSide;
    std::vector<uint8_t> destination(size_t(destinationLine) * kSide);
    ImageBufferDescriptor from = Interleaved(source.data(), kSide, kSide, 3, sourceLine);
    ImageBufferDescriptor to =
        Interleaved(destination.data(), kSide, kSide, c.outputs, destinationLine);
    ASSERT_EQ(cube.object.applyToImage(&cube.object, 0, reinterpret_cast<intptr_t>(&from),
                                       reinterpret_cast<intptr_t>(&to)),
              0);
    int64_t mismatches = 0;
    // The image call has already converted all the pixels; the step thins out the comparison
    // alone. Division and remainder undo the index, so input 4098 is found at y = 1, x = 2.
    for (uint32_t rgb = 0; rgb < uint32_t{kSide} * kSide; rgb += test::kInputStep) {
        const int32_t y = int32_t(rgb / kSide), x = int32_t(rgb % kSide);
        const uint8_t* p = source.data() + int64_t{y} * sourceLine + 3 * x;
        uint8_t in[3] = {p[0], p[1], p[2]};
        // Four bytes are enough for the largest output count in the cases below.
        uint8_t out[4] = {};
        cube.object.evaluateColor(&cube.object, 0, 3, reinterpret_cast<intptr_t>(in), c.outputs,
                                  reinterpret_cast<intptr_t>(out));
        const uint8_t* q = destination.data() + int64_t{y} * destinationLine + c.outputs * x;
        for (int32_t k = 0; k < c.outputs; ++k)
            mismatches += q[k] != out[k];
    }
    EXPECT_EQ(mismatches, 0);
}

// The second case has source lines of 3 * 4096 + 5 = 12293 bytes while its destination lines stay
// packed, so the two strides must be followed separately.
INSTANTIATE_TEST_SUITE_P(Cases, CubeImageTest,
                         ::testing::Values(ImageCase{false, 3, 0}, ImageCase{true, 4, 5}));

TEST_F(CubeTest, ImagePathRefusesOtherCubesAndImages) {
    test::Handle floats(kro_.get());
    int32_t sides[3] = {2, 2, 2};
    ASSERT_EQ(Make(&floats.object, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 3,
                   kCubeLutLengthKey, -1, kCubeSidesKey, 3, sides),
              0);
    std::vector<uint8_t> pixels(64);
    ImageBufferDescriptor image = Interleaved(pixels.data(), 4, 1, 3, 12);
    // Turns a call into its error code through CodeOf, so a refusal can be compared with the
    // expected code and success reads as 0.
    auto apply = [&](kroobject* cube, ImageBufferDescriptor* from, ImageBufferDescriptor* to) {
        return CodeOf([&] {
            cube->applyToImage(cube, 0, reinterpret_cast<intptr_t>(from),
                               reinterpret_cast<intptr_t>(to));
        });
    };
    EXPECT_EQ(apply(&floats.object, &image, &image), kKroErrorBadArgument);
    test::Handle bytes(kro_.get());
    std::vector<uint8_t> nodes, tables;
    ASSERT_EQ(MakeByteCube(this, &bytes.object, 3, true, nodes, tables), 0);
    ImageBufferDescriptor wide = image;
    // Changes one channel and leaves the other two at 8 bits, so a check of the last channel alone
    // would miss it.
    wide.channel[0].bits = 16;
    EXPECT_EQ(apply(&bytes.object, &wide, &image), kKroErrorLayoutUnsupported);
    // Two destination channels against a cube with three outputs.
    ImageBufferDescriptor narrow = Interleaved(pixels.data(), 4, 1, 2, 8);
    EXPECT_EQ(apply(&bytes.object, &image, &narrow), kKroErrorLayoutUnsupported);
    // The unchanged image is accepted in place by the same cube, so the two refusals above come
    // from the altered descriptors.
    EXPECT_EQ(apply(&bytes.object, &image, &image), 0);
}

// Pixels widening from three to four bytes in place run backward and match a separate
// destination.
TEST_F(CubeTest, ImagePathInPlaceWidening) {
    test::Handle cube(kro_.get());
    std::vector<uint8_t> nodes, tables;
    ASSERT_EQ(MakeByteCube(this, &cube.object, 4, true, nodes, tables), 0);
    constexpr int32_t kWidth = 257;
    std::vector<uint8_t> buffer(4 * kWidth);
    std::mt19937 random(4);
    for (int32_t i = 0; i < 3 * kWidth; ++i)
        buffer[size_t(i)] = uint8_t(random());
    // Copied before any run, because the in-place call later overwrites these 771 bytes inside
    // buffer.
    std::vector<uint8_t> source(buffer.begin(), buffer.begin() + 3 * kWidth);
    std::vector<uint8_t> separate(4 * kWidth);
    ImageBufferDescriptor from = Interleaved(source.data(), kWidth, 1, 3, 3 * kWidth);
    ImageBufferDescriptor to = Interleaved(separate.data(), kWidth, 1, 4, 4 * kWidth);
    cube.object.applyToImage(&cube.object, 0, reinterpret_cast<intptr_t>(&from),
                             reinterpret_cast<intptr_t>(&to));
    // Both descriptors start at the same byte. Going forward, pixel 1 would be written to bytes 4
    // to 7 while pixel 2 still has to be read from bytes 6 to 8; going backward, the last pixel is
    // read from byte 768 and written at 1024, clear of the inputs still to come.
    ImageBufferDescriptor inFrom = Interleaved(buffer.data(), kWidth, 1, 3, 3 * kWidth);
    ImageBufferDescriptor inTo = Interleaved(buffer.data(), kWidth, 1, 4, 4 * kWidth);
    cube.object.applyToImage(&cube.object, 0, reinterpret_cast<intptr_t>(&inFrom),
                             reinterpret_cast<intptr_t>(&inTo));
    // The output fills all 4 * 257 = 1028 bytes, so the whole buffers can be compared.
    EXPECT_EQ(buffer, separate);
}

} // namespace
} // namespace kro

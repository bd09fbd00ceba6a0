// The Cube against Little CMS 2: ApplyCubeToImage with 33-node 8-bit cubes (RGB to RGB and RGB
// to CMYK) over one 24-megapixel image, noisy and smooth, against a device link with the same
// nodes; and EvaluateCubeColorFloat of an ICC-style float cube (matrix, curves, 33^3 grid,
// curves) over 10^6 colours against cmsPipelineEvalFloat over the same stages. One core; the
// figures are the best of a few alternating runs. The noisy image cases run again with the
// image path's portable form (`_portable`), for processors without AVX2.
#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/best_of_both.h"
#include "bench/icc_float_cube.h"
#include "bench/lcms2_device_link.h"
#include "bench/synthetic_device.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/cubes/cube.h"
#include "kro311/cubes/cube_image.h"

namespace {

using namespace kro;

// Nodes per axis. The 32.0 in LinkNodes is this number less one and the 33 given to
// cmsFLAGS_GRIDPOINTS repeats it, so the three change together. FloatCase also sizes its grid from
// it, while DoubleFloatCube walks that grid by bench::kIccCubeNodes, so the two constants must
// agree.
constexpr int kNodes = 33;
constexpr int kNodeCount = kNodes * kNodes * kNodes;
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kRuns = 3;

// Creates a Cube from keys and values, counting them.
template <class... A> int32_t MakeCube(KROInstance* kro, kroobject* cube, A... keys) {
    return kro311::Create(*kro, kCubeTypeId, cube, keys...);
}

uint8_t Clamp8(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Node values of a smooth link, last axis fastest, interleaved.
std::vector<uint8_t> LinkNodes(int outputs) {
    std::vector<uint8_t> nodes(size_t(kNodeCount) * outputs);
    for (int i0 = 0; i0 < kNodes; ++i0)
        for (int i1 = 0; i1 < kNodes; ++i1)
            for (int i2 = 0; i2 < kNodes; ++i2) {
                const double r = i0 / 32.0, g = i1 / 32.0, b = i2 / 32.0;
                // Room for CMYK. With three outputs the last entry stays unset, so only the first
                // `outputs` values may be read.
                double out[4];
                SyntheticDeviceColor(r, g, b, outputs, out);
                // Node (1, 2, 3) with three outputs starts at ((1 * 33 + 2) * 33 + 3) * 3 = 3474.
                const size_t at = ((size_t(i0) * kNodes + i1) * kNodes + i2) * outputs;
                for (int p = 0; p < outputs; ++p)
                    nodes[at + p] = Clamp8(out[p]);
            }
    return nodes;
}

// Builds the Little CMS side of an image case from the same bytes the Cube gets. The caller owns
// the transform and releases it with cmsDeleteTransform.
cmsHTRANSFORM DeviceLink(const std::vector<uint8_t>& nodes, int outputs) {
    std::vector<cmsUInt16Number> table(nodes.size());
    // 257 * v carries 0..255 onto 0..65535 without rounding (255 gives 65535, 128 gives 32896), so
    // both sides hold the same node values.
    for (size_t i = 0; i < nodes.size(); ++i)
        table[i] = cmsUInt16Number(257 * nodes[i]);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, outputs);
    // The stage takes a copy of the table and the pipeline takes over the stage, so freeing the
    // pipeline is enough.
    cmsPipelineInsertStage(pipeline, cmsAT_END,
                           cmsStageAllocCLut16bit(nullptr, kNodes, 3, outputs, table.data()));
    cmsHPROFILE profile = LcmsDeviceLinkProfile(pipeline, cmsSigRgbData,
                                                outputs == 3 ? cmsSigRgbData : cmsSigCmykData);
    // A device link describes both ends, hence no output profile. The grid-point flag makes any
    // resampling during optimisation use 33 nodes, which fall on the link's own nodes and add no
    // second interpolation error.
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, TYPE_RGB_8, nullptr, outputs == 3 ? TYPE_RGB_8 : TYPE_CMYK_8,
                           INTENT_PERCEPTUAL, cmsFLAGS_GRIDPOINTS(33));
    cmsCloseProfile(profile);
    cmsPipelineFree(pipeline);
    return transform;
}

// Describes a tightly packed image without owning it, so `data` must outlive the descriptor. Every
// channel has the same base pointer and channelOffset tells them apart; a line is 18000 bytes for
// RGB and 24000 for CMYK.
ImageBufferDescriptor Interleaved(uint8_t* data, int channels) {
    ImageBufferDescriptor image{};
    image.fullWidth = image.regionWidth = kWidth;
    image.fullHeight = image.regionHeight = kHeight;
    image.channelCount = channels;
    for (int c = 0; c < channels; ++c) {
        image.channel[c].data = data;
        image.channel[c].bits = 8;
        image.channel[c].pixelStride = channels;
        image.channel[c].lineStride = channels * kWidth;
        image.channelOffset[c] = c;
    }
    return image;
}

// Gives one source image to a Cube and a device link made from the same nodes, then prints both
// rates and the largest difference between the outputs. Creating the cube, the link and the image
// stays outside the timing.
void ImageCase(KROInstance* kro, int outputs, bool noisy, bool portable) {
    const std::vector<uint8_t> nodes = LinkNodes(outputs);
    int32_t sides[3] = {kNodes, kNodes, kNodes};
    // The cast only fits the key's void pointer. `nodes` lives until after the cube is destroyed,
    // so the pointer stays valid for the cube's whole life.
    void* grid[1] = {const_cast<uint8_t*>(nodes.data())};
    kroobject cube{};
    if (MakeCube(kro, &cube, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, outputs,
                 kCubeDataTypeKey, 1, kCubeLutTypeKey, 0x810, kCubeLutLengthKey, -1, kCubeSidesKey,
                 3, sides, kCubeIRotationDataKey + 0x2000, 1, grid) != 0) {
        std::printf("cube not created: %d\n", kro->GetLastError());
        return;
    }
    std::vector<uint8_t> source(size_t(kWidth) * kHeight * 3);
    // The fixed seed gives every noisy case the same pixels, so the portable run can be set beside
    // the default one.
    std::mt19937 random(1);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = source.data() + (size_t(y) * kWidth + x) * 3;
            if (noisy) {
                const uint32_t v = random();
                p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
            } else {
                // Integer division keeps the ramps below 255: the last column gives 5999 * 255 /
                // 6000 = 254. Red changes only about every 24 pixels, so neighbouring pixels
                // mostly share a grid cell.
                p[0] = uint8_t(x * 255 / kWidth), p[1] = uint8_t(y * 255 / kHeight);
                p[2] = uint8_t((x + y) * 255 / (kWidth + kHeight));
            }
        }
    std::vector<uint8_t> ours(size_t(kWidth) * kHeight * outputs);
    std::vector<uint8_t> theirs(ours.size());
    ImageBufferDescriptor from = Interleaved(source.data(), 3);
    ImageBufferDescriptor to = Interleaved(ours.data(), outputs);
    cmsHTRANSFORM link = DeviceLink(nodes, outputs);
    // Set in every case, not just the portable ones, so that no case depends on the level an
    // earlier one chose.
    CubeImageVectors().UseLevel(portable ? kVectorPortable : AvailableVectorLevel());
    const auto [a, b] = BestSecondsOfBoth(
        kRuns,
        [&] {
            cube.applyToImage(&cube, 0, reinterpret_cast<intptr_t>(&from),
                              reinterpret_cast<intptr_t>(&to));
        },
        [&] {
            // The size argument counts pixels, not bytes or samples.
            cmsDoTransform(link, source.data(), theirs.data(), cmsUInt32Number(kWidth) * kHeight);
        });
    CubeImageVectors().UseLevel(AvailableVectorLevel());
    int maxdiff = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        maxdiff = std::max(maxdiff, std::abs(int(ours[i]) - int(theirs[i])));
    // 24 megapixels, so a best run of 0.1 s prints as 240 Mpix/s. The ratio b / a is above 1 when
    // our side is faster.
    const double mpix = double(kWidth) * kHeight / 1e6;
    std::printf(
        "ApplyCubeToImage_%s_%s%s: ours %.1f Mpix/s, lcms2 %.1f Mpix/s, ratio %.2f, maxdiff %d\n",
        outputs == 3 ? "RGB_to_RGB" : "RGB_to_CMYK", noisy ? "noisy" : "smooth",
        portable ? "_portable" : "", mpix / a, mpix / b, b / a, maxdiff);
    cmsDeleteTransform(link);
    kro->DestroyObject(&cube);
}

// The float cube's stages evaluated in double: the plain form of what both sides compute in
// single precision (matrix, linear interpolation in the curves, the grid's simplex
// interpolation with the fractions in descending order, as both take it). With random nodes a
// cell's slope reaches 32 and the output curve's first segment 64, so single-precision rounding
// of the earlier stages shows as differences of about 1e-5 on either side.
struct DoubleFloatCube {
    // A reference, not a copy: the vector given to MakeDoubleFloatCube must outlive this object.
    const std::vector<float>& grid;
    std::vector<double> input, output; // 3 curves of 256, 3 of 4096 entries

    static double Curve(const double* table, int entries, double x) {
        const double position = std::clamp(x, 0.0, 1.0) * (entries - 1);
        // The cap keeps table[cell + 1] inside the table. With 256 entries x = 1 gives position
        // 255, cell 254 and fraction 1, which is exactly the last entry.
        const int cell = std::min(int(position), entries - 2);
        const double fraction = position - cell;
        return table[cell] + (table[cell + 1] - table[cell]) * fraction;
    }

    void Evaluate(const float* in, double* out) const {
        static const double matrix[9] = {0.7, 0.15, 0.1, 0.2, 0.8, 0.1, 0.1, 0.05, 0.8};
        constexpr int n = bench::kIccCubeNodes;
        double position[3];
        int cell[3];
        double fraction[3];
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            // Inputs run along the rows, so the first result is 0.7 r + 0.2 g + 0.1 b. Passing
            // each coefficient through float keeps its single-precision value, so the reference
            // differs from a float evaluation by arithmetic rounding and not by its constants.
            for (int i = 0; i < 3; ++i)
                v += double(float(matrix[i * 3 + j])) * in[i];
            position[j] = Curve(&input[size_t(j) * 256], 256, v) * (n - 1);
            // As in Curve, position 32 becomes cell 31 with fraction 1, so the walk below never
            // steps past the last node.
            cell[j] = std::min(int(position[j]), n - 2);
            fraction[j] = position[j] - cell[j];
        }
        int order[3] = {0, 1, 2};
        // Equal fractions may come in either order: the node between them gets weight zero.
        std::sort(order, order + 3, [&](int a, int b) { return fraction[a] > fraction[b]; });
        const int strides[3] = {n * n * 3, n * 3, 3};
        size_t at = size_t(cell[0] * strides[0] + cell[1] * strides[1] + cell[2] * strides[2]);
        double value[3], previous = 1;
        for (int c = 0; c < 3; ++c)
            value[c] = 0;
        // Walks from the cell's lowest corner to its highest, one axis per step, weighting each
        // node by the drop between successive fractions. Fractions 0.2, 0.7, 0.5 step along axes
        // 1, 2, 0 with weights 0.3, 0.2, 0.3, 0.2, which sum to 1.
        for (int step = 0; step <= 3; ++step) {
            const double next = step < 3 ? fraction[order[step]] : 0;
            for (int c = 0; c < 3; ++c)
                value[c] += (previous - next) * grid[at + size_t(c)];
            // The fourth node is the last, and `order` has no entry for a further step.
            if (step < 3) at += size_t(strides[order[step]]);
            previous = next;
        }
        for (int c = 0; c < 3; ++c)
            out[c] = Curve(&output[size_t(c) * 4096], 4096, value[c]);
    }
};

// Tabulates the curves: exponents 1.8, 2.0 and 2.2 on input, 1/2.0, 1/2.1 and 1/2.2 on output.
// Entries are rounded to float before being widened, so the reference starts from single-precision
// tables.
DoubleFloatCube MakeDoubleFloatCube(const std::vector<float>& grid) {
    DoubleFloatCube cube{grid, std::vector<double>(3 * 256), std::vector<double>(3 * 4096)};
    for (int c = 0; c < 3; ++c) {
        for (int j = 0; j < 256; ++j)
            cube.input[size_t(c * 256 + j)] = float(std::pow(j / 255.0, 1.8 + 0.2 * c));
        for (int j = 0; j < 4096; ++j)
            cube.output[size_t(c * 4096 + j)] = float(std::pow(j / 4095.0, 1 / (2.0 + 0.1 * c)));
    }
    return cube;
}

void FloatCase(KROInstance* kro) {
    std::vector<float> grid(3 * size_t(kNodeCount));
    // One generator fills the grid first and the colours after it, so an extra draw in between
    // would change every colour.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& v : grid)
        v = unit(random);
    bench::IccFloatCube made = bench::MakeIccFloatCube(kro, grid);
    kroobject& cube = made.cube;
    cmsPipeline* pipeline = made.pipeline;
    // A zero type id marks a cube that was not created; the pipeline still has to be freed here.
    if (cube.typeId == 0) {
        cmsPipelineFree(pipeline);
        return;
    }
    constexpr int kColours = 1000000;
    std::vector<float> colours(3 * size_t(kColours));
    for (float& v : colours)
        v = unit(random);
    std::vector<float> ours(colours.size()), theirs(colours.size());
    const auto [a, b] = BestSecondsOfBoth(
        kRuns,
        [&] {
            for (int i = 0; i < kColours; ++i)
                cube.evaluateColor(&cube, 0, 3, reinterpret_cast<intptr_t>(&colours[3 * size_t(i)]),
                                   3, reinterpret_cast<intptr_t>(&ours[3 * size_t(i)]));
        },
        [&] {
            for (int i = 0; i < kColours; ++i)
                cmsPipelineEvalFloat(&colours[3 * size_t(i)], &theirs[3 * size_t(i)], pipeline);
        });
    const DoubleFloatCube exact = MakeDoubleFloatCube(grid);
    // The two distances from the double result show which side a difference comes from; maxdiff
    // alone cannot tell.
    double maxdiff = 0, oursFromExact = 0, theirsFromExact = 0;
    for (int i = 0; i < kColours; ++i) {
        double reference[3];
        exact.Evaluate(&colours[3 * size_t(i)], reference);
        for (int c = 0; c < 3; ++c) {
            const size_t k = 3 * size_t(i) + size_t(c);
            maxdiff = std::max(maxdiff, double(std::abs(ours[k] - theirs[k])));
            oursFromExact = std::max(oursFromExact, std::abs(ours[k] - reference[c]));
            theirsFromExact = std::max(theirsFromExact, std::abs(theirs[k] - reference[c]));
        }
    }
    std::printf("EvaluateCubeColorFloat_icc_cube: ours %.2f Mcolours/s, lcms2 %.2f Mcolours/s, "
                "ratio %.2f, maxdiff %.2g; from double: ours %.2g, lcms2 %.2g\n",
                kColours / a / 1e6, kColours / b / 1e6, b / a, maxdiff, oursFromExact,
                theirsFromExact);
    cmsPipelineFree(pipeline);
    kro->DestroyObject(&cube);
}

} // namespace

int main() {
    std::string root = (std::filesystem::temp_directory_path() / "kro-cube-bench-XXXXXX").string();
    // mkdtemp writes the folder's final name over the six X's, so it needs the string's own
    // buffer, and `root` is the real path only after this call.
    if (mkdtemp(root.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr || kro311::Create(*kro) != 0) return 1;
    // Prints six image lines: for each output count noisy, noisy portable, then smooth.
    for (int outputs : {3, 4})
        for (bool noisy : {true, false}) {
            ImageCase(kro, outputs, noisy, false);
            if (noisy) ImageCase(kro, outputs, noisy, true);
        }
    FloatCase(kro);
    // The instance was given this folder as its root, so it is freed before the folder is removed.
    FreeKROInstance(kro);
    std::filesystem::remove_all(root);
    return 0;
}

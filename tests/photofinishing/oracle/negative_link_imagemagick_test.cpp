// Negative links against ImageMagick: at full strength every node of the link is the density
// formula that ImageMagick computes over a 33 x 33 x 33 image of the node colours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/photofinishing/negatives/negative_link.h"
#include "kro311/transform/identity_link.h"
#include "tests/core/ci_run.h"
#include "tests/core/file_contents.h"
#include "tests/photofinishing/negatives/negative_film.h"

namespace kro {
namespace {

constexpr int32_t kNodes = 33, kNodeCount = kNodes * kNodes * kNodes;

bool HaveConvert() {
    if (std::system("command -v convert > /dev/null 2>&1") == 0) return true;
    if (test::InCi()) ADD_FAILURE() << "ImageMagick missing";
    return false;
}

// The node colours as a 16-bit PPM of 1089 x 33 pixels: node (i0, i1, i2) at column
// i0 + 33 i1 and row i2, each channel i / 32 of full scale.
bool WriteNodeImage(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << kNodes * kNodes << " " << kNodes << "\n65535\n";
    for (int32_t i2 = 0; i2 < kNodes; ++i2)
        for (int32_t i1 = 0; i1 < kNodes; ++i1)
            for (int32_t i0 = 0; i0 < kNodes; ++i0)
                for (const int32_t i : {i0, i1, i2}) {
                    const auto v = uint16_t(std::lround(i * 65535.0 / 32.0));
                    out.put(char(v >> 8)).put(char(v & 0xff));
                }
    return bool(out);
}

// ImageMagick's operators for the density formula of every response r, 256 10^-D_r - 1 clamped
// to 0..255 with D_r = sum over k of M[r][k] log10(256 / (1 + v_k)) and v_k the node's 8-bit
// channel value. With L_k = log(1 + v_k) / log 256 (-evaluate Log 255), D_r = log10 256 times
// E_r = sum over k of M[r][k] (1 - L_k) (-negate, -color-matrix), and 256 10^-D_r =
// 256 exp(-ln 256 E_r) (-evaluate Exp); the matrix is halved so that E_r / 2 stays below full
// scale. (The same formula through -fx, interpreted per sample, takes seconds where this takes
// a tenth.)
std::string DensityOperators(const float (&matrix)[3][3]) {
    std::string halved;
    for (const auto& row : matrix)
        for (const float m : row)
            halved += (halved.empty() ? "" : " ") + std::to_string(double(m) / 2.0);
    char exp[64];
    std::snprintf(exp, sizeof exp, "%.15g", -2.0 * std::log(256.0));
    // out / 255 = (256 e - 1) / 255 = (e - 1 / 256) x 256 / 255.
    return " -evaluate Log 255 -negate -color-matrix '" + halved + "' -evaluate Exp " + exp +
           " -evaluate Subtract 0.390625% -evaluate Multiply 1.003921568627451";
}

class NegativeLinkImageMagickTest : public test::LibraryTest {};

TEST_F(NegativeLinkImageMagickTest, FullStrengthIsImageMagicksDensityFormula) {
    if (!HaveConvert()) GTEST_SKIP();
    {
        test::Handle flat(kro_.get());
        ASSERT_EQ(LoadOrCreateFlatLink(library_, &flat.object, color_space::kRGB), 0);
    }
    // A film whose layers absorb unequally in each other's channels.
    const float matrix[3][3] = {{1.2F, 0.15F, 0.05F}, {0.1F, 0.9F, 0.2F}, {0.08F, 0.12F, 1.1F}};
    test::NegativeFilm film = test::LinearFilm();
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            film.response[r][k + 1] = matrix[r][k];
    test::Handle table(kro_.get());
    test::MakeNegative(kro_.get(), &table.object, film);
    char name[kNegativeLinkNameSize] = {};
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           GetNegativeLink(&table.object, name, kNegativeLinkMaxStrength,
                                           context());
                       }),
              0)
        << LastError();
    const std::vector<uint8_t> planes = test::LoadNegativeLinkPlanes(kro_.get(), library_, name);
    ASSERT_EQ(planes.size(), size_t(3 * kNodeCount));

    const std::string nodes = root_.Path() + "nodes.ppm", out = root_.Path() + "linked.rgb";
    ASSERT_TRUE(WriteNodeImage(nodes));
    for (const auto& row : matrix)
        ASSERT_LE(row[0] + row[1] + row[2], 2.0F); // E_r / 2 within full scale
    const std::string command = "convert '" + nodes + "'" + DensityOperators(matrix) +
                                " -depth 16 -endian MSB 'rgb:" + out + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> linked = test::FileBytes(out);
    ASSERT_EQ(linked.size(), size_t(kNodeCount) * 6);
    for (int32_t node = 0; node < kNodeCount; ++node)
        for (int32_t r = 0; r < 3; ++r) {
            const size_t at = (size_t(node) * 3 + size_t(r)) * 2;
            const double magick = (linked[at] << 8 | linked[at + 1]) * 255.0 / 65535.0;
            // The link truncates (up to a level below); ImageMagick's steps of 16-bit samples
            // through its operators stay under 0.06 of a level.
            const double entry = double(planes[size_t(r * kNodeCount + node)]);
            ASSERT_TRUE(entry <= magick + 0.06 && entry >= magick - 1.06)
                << entry << " against " << magick << ", node " << node << " channel " << r;
        }
}

} // namespace
} // namespace kro

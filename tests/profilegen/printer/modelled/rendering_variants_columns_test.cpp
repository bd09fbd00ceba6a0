// The rendering mapper keeps the work of one grid column (one a*, b*, every L*) for the next
// colour of the same column. Mapped column by column, where the kept work serves every colour
// after a column's first, or row by row, where consecutive colours never share a column, each
// colour must come out the same to the bit, and as a lone colour mapped by a mapper of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kro311/profilegen/printer/modelled/rendering_directions.h"
#include "kro311/profilegen/printer/modelled/rendering_variants.h"

namespace kro::test {
namespace {

// A press with cusps that move with hue and a black above 0, so that the cusp shift, the rising
// power and the outline walk all have work at every hue.
class WavyPress final : public PressGamut {
  public:
    WavyPress() {
        black = 12.0f;
        white = 96.0f;
        const float hues[6] = {38, 95, 150, 205, 290, 335};
        std::copy(hues, hues + 6, primaryHues);
    }
    float MostChroma(float lightness, float hue) const override {
        if (!(lightness > black && lightness < white)) return 0.0f;
        const double u = (lightness - black) / (white - black);
        const double h = hue * M_PI / 180.0;
        return float(90.0 * std::pow(u, 0.8 + 0.3 * std::sin(h)) * (1.0 - u) *
                     (1.6 + 0.4 * std::cos(3.0 * h)));
    }
};

constexpr int32_t kColumns = 13; // a* and b* each
constexpr int32_t kLevels = 17;  // L* per column
constexpr int32_t kLoneColours = 12;

// Colour (column i, j; level l): L* 0..100, a*, b* -120..120 (the neutral column among them).
void ColourAt(int32_t i, int32_t j, int32_t l, float* lab) {
    lab[0] = 100.0f * float(l) / (kLevels - 1);
    lab[1] = -120.0f + 240.0f * float(i) / (kColumns - 1);
    lab[2] = -120.0f + 240.0f * float(j) / (kColumns - 1);
}

TEST(RenderingMapperColumnsTest, EveryOrderMapsEachColourTheSameToTheBit) {
    const WavyPress press;
    // The builder's own directions: a change of their defaults is mapped here too.
    for (const rendering_detail::VariantDirection& direction : rendering_detail::kDirections) {
        const RenderingMapping& mapping = direction.mapping;
        std::vector<float> byColumn, byRow;
        for (int32_t j = 0; j < kColumns; ++j)
            for (int32_t i = 0; i < kColumns; ++i)
                for (int32_t l = 0; l < kLevels; ++l) {
                    byColumn.resize(byColumn.size() + 3);
                    ColourAt(i, j, l, &byColumn[byColumn.size() - 3]);
                }
        for (int32_t l = 0; l < kLevels; ++l)
            for (int32_t j = 0; j < kColumns; ++j)
                for (int32_t i = 0; i < kColumns; ++i) {
                    byRow.resize(byRow.size() + 3);
                    ColourAt(i, j, l, &byRow[byRow.size() - 3]);
                }
        MapIntoPressGamut(press, mapping, byColumn);
        MapIntoPressGamut(press, mapping, byRow);
        int32_t moved = 0;
        for (int32_t j = 0; j < kColumns; ++j)
            for (int32_t i = 0; i < kColumns; ++i)
                for (int32_t l = 0; l < kLevels; ++l) {
                    const float* a = &byColumn[3 * size_t((j * kColumns + i) * kLevels + l)];
                    const float* b = &byRow[3 * size_t((l * kColumns + j) * kColumns + i)];
                    float given[3];
                    ColourAt(i, j, l, given);
                    EXPECT_EQ(std::memcmp(a, b, sizeof given), 0)
                        << "column " << i << "," << j << " level " << l << ": " << a[0] << " "
                        << a[1] << " " << a[2] << " against " << b[0] << " " << b[1] << " " << b[2];
                    moved += std::memcmp(a, given, sizeof given) != 0;
                }
        // The mapping did work: most colours moved.
        EXPECT_GT(moved, kColumns * kColumns * kLevels / 2);
        // Colours of many columns, each by a mapper that has kept nothing: the plain answer.
        for (int32_t k = 0; k < kLoneColours; ++k) {
            const int32_t i = (5 * k + 1) % kColumns, j = (3 * k + 2) % kColumns,
                          l = (7 * k + 3) % kLevels;
            float lone[3];
            ColourAt(i, j, l, lone);
            MapIntoPressGamut(press, mapping, lone);
            const float* a = &byColumn[3 * size_t((j * kColumns + i) * kLevels + l)];
            EXPECT_EQ(std::memcmp(a, lone, sizeof lone), 0)
                << "column " << i << "," << j << " level " << l;
        }
    }
}

// A column's colours between ones that are not finite (left as they are, no work kept for
// them) and a lone colour mapped by a mapper of its own all come out as in one run.
TEST(RenderingMapperColumnsTest, NonFiniteColoursBetweenAndLoneColoursChangeNothing) {
    const WavyPress press;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const rendering_detail::VariantDirection& direction : rendering_detail::kDirections) {
        const RenderingMapping& mapping = direction.mapping;
        std::vector<float> run, mixed;
        for (int32_t l = 0; l < kLevels; ++l) {
            float lab[3];
            ColourAt(10, 3, l, lab);
            run.insert(run.end(), lab, lab + 3);
            mixed.insert(mixed.end(), lab, lab + 3);
            const float odd[3] = {l % 2 == 0 ? nan : 50.0f, 20.0f, l % 2 == 0 ? 10.0f : inf};
            mixed.insert(mixed.end(), odd, odd + 3);
        }
        MapIntoPressGamut(press, mapping, run);
        MapIntoPressGamut(press, mapping, mixed);
        for (int32_t l = 0; l < kLevels; ++l) {
            EXPECT_EQ(std::memcmp(&run[3 * size_t(l)], &mixed[6 * size_t(l)], 3 * sizeof(float)), 0)
                << "level " << l;
            EXPECT_TRUE(std::isnan(mixed[6 * size_t(l) + 3]) ||
                        std::isinf(mixed[6 * size_t(l) + 5]));
        }
        for (int32_t l : {0, 5, kLevels - 1}) {
            float lone[3];
            ColourAt(10, 3, l, lone);
            MapIntoPressGamut(press, mapping, lone);
            EXPECT_EQ(std::memcmp(lone, &run[3 * size_t(l)], sizeof lone), 0) << "level " << l;
        }
    }
}

} // namespace
} // namespace kro::test

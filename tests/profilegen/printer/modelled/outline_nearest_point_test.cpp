// The nearest point of a hue's outline searched from the colour's own step (boxes passing the
// others over) against the walk over every step from the lowest: the same point to the bit,
// whichever step the search starts from (the ends, the middle, the colour's own, and for some
// colours every one), on outlines with flat runs and mirrored slopes (ties
// that only the walk's order settles), spikes and two points only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kro311/profilegen/printer/modelled/outline_nearest_point.h"

namespace kro {
namespace {

struct OutlineCase {
    const char* name;
    std::vector<double> chroma;
};

std::vector<OutlineCase> Outlines() {
    std::vector<OutlineCase> cases;
    std::vector<double> arch, mirrored, valley, flat, spikes;
    for (int32_t k = 0; k <= 80; ++k) {
        const double u = k / 80.0;
        arch.push_back(95.0 * std::pow(u, 0.7) * (1.0 - u));
        mirrored.push_back(40.0 - std::fabs(k - 40.0)); // a roof: equal slopes either side
        valley.push_back(10.0 + std::fabs(k - 40.0));   // two slopes facing each other
        flat.push_back(k < 20 || k > 60 ? 2.0 * std::min(k, 80 - k) : 40.0);
        spikes.push_back(k % 7 == 3 ? 60.0 : 20.0 + 0.1 * k);
    }
    cases.push_back({"Arch", arch});
    cases.push_back({"Roof", mirrored});
    cases.push_back({"Valley", valley});
    cases.push_back({"Plateau", flat});
    cases.push_back({"Spikes", spikes});
    cases.push_back({"TwoPoints", {0.0, 30.0}});
    return cases;
}

TEST(OutlineNearestPointTest, FromAnyStepIsTheWalksPoint) {
    std::mt19937 random(11);
    for (const OutlineCase& outline : Outlines()) {
        SCOPED_TRACE(outline.name);
        const size_t steps = outline.chroma.size();
        const double low = 12.5, step = 1.0, high = low + double(steps - 1) * step;
        std::uniform_real_distribution<double> lightness(low - 10.0, high + 10.0);
        std::uniform_real_distribution<double> chroma(0.0, 130.0);
        std::vector<std::pair<double, double>> colours;
        for (int32_t k = 0; k < 300; ++k)
            colours.push_back({lightness(random), chroma(random)});
        // On the mirror line of the roof, the valley and the plateau: equally near either side
        // (in the valley, two points apart).
        for (double c : {20.0, 30.0, 45.0, 60.0, 100.0})
            colours.push_back({low + 40.0 * step, c});
        for (size_t k = 0; k < steps; ++k)
            colours.push_back({low + double(k) * step, outline.chroma[k] + 5.0});
        int32_t moved = 0;
        for (const auto& [l, c] : colours) {
            const OutlinePoint none{-1.0, -1.0};
            const OutlinePoint walked =
                NearestOnOutlineWalk(outline.chroma.data(), steps, low, step, l, c, none);
            moved += walked.lightness != l || walked.chroma != c;
            // From the ends, the middle and the colour's own step (clamped as the mapping
            // clamps it), and from every step for one colour in ten.
            const auto own = size_t(std::clamp((l - low) / step, 0.0, double(steps - 2)));
            std::vector<size_t> firsts = {0, steps - 2, (steps - 1) / 2, own};
            if (moved % 10 == 0)
                for (size_t first = 0; first + 1 < steps; ++first)
                    firsts.push_back(first);
            for (const size_t first : firsts) {
                const OutlinePoint found = NearestOnOutlineFrom(outline.chroma.data(), steps, low,
                                                                step, l, c, first, none);
                ASSERT_EQ(std::memcmp(&found, &walked, sizeof found), 0)
                    << "colour " << l << " " << c << " from step " << first << ": "
                    << found.lightness << " " << found.chroma << " against " << walked.lightness
                    << " " << walked.chroma;
            }
        }
        EXPECT_GT(moved, int32_t(colours.size()) / 2);
    }
}

// A colour off the numbers gives no finite distance: both answer the fallback point.
TEST(OutlineNearestPointTest, NoFiniteDistanceAnswersTheFallback) {
    const std::vector<double> chroma = {0.0, 10.0, 20.0, 10.0};
    const OutlinePoint none{7.0, 8.0};
    for (double l : {std::nan(""), 50.0}) {
        const double c = std::isnan(l) ? 5.0 : std::nan("");
        const OutlinePoint walked = NearestOnOutlineWalk(chroma.data(), 4, 0.0, 1.0, l, c, none);
        EXPECT_EQ(walked.lightness, 7.0);
        EXPECT_EQ(walked.chroma, 8.0);
        const OutlinePoint found = NearestOnOutlineFrom(chroma.data(), 4, 0.0, 1.0, l, c, 1, none);
        EXPECT_EQ(std::memcmp(&found, &walked, sizeof found), 0);
    }
}

} // namespace
} // namespace kro

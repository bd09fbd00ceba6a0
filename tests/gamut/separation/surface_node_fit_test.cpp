// The refit of a separated grid's nodes about the gamut's surface, on a printer affine in CIELAB
// whose inside nodes are separated at one black (so the inks are affine in the colour and the
// table's interpolation is exact between them) and whose nodes beyond the device range hold
// another separation, full black with the colour inks clipped, as a surface's closed black range
// leaves them. Printable colours between the two came back far off; refitted, near. Nodes away
// from the surface, the ink ranges and the limit stay; unfit axes leave the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <vector>

#include "kro311/gamut/mappedtables/clip_hue_hold.h"
#include "kro311/gamut/separation/surface_node_fit.h"
#include "tests/gamut/separation/separation_fixture.h"

namespace kro {
namespace {

constexpr int32_t kFitSide = 11;        // nodes per axis
constexpr float kFitInsideBlack = 0.3f; // the black every inside node is separated at
constexpr float kFitInkLimit = 3.0f;    // 300 %
constexpr int32_t kFitSampleSteps = 12; // printable colours: C, M, Y on this many steps
constexpr double kFitFarOff = 2.0;      // CIELAB units

// The Lab grid, its inks and the device it prints through.
class SurfaceNodeFitTest : public test::SeparationTest {
  protected:
    void SetUp() override {
        test::SeparationTest::SetUp();
        ASSERT_EQ(
            BuildModel(&model_, kDeviceModelNeugebauer, 4, 3, test::MultilinearPrinter(4, true)), 0)
            << LastError();
        for (int32_t i = 0; i < kFitSide; ++i) {
            axes_[0].push_back(30.0f + 66.0f * float(i) / float(kFitSide - 1)); // up to the paper
            axes_[1].push_back(-45.0f + 90.0f * float(i) / float(kFitSide - 1));
            axes_[2].push_back(-45.0f + 90.0f * float(i) / float(kFitSide - 1));
        }
        const auto nodes = size_t(kFitSide) * kFitSide * kFitSide;
        for (std::vector<float>& v : values_)
            v.assign(nodes, 0.0f);
        for (int32_t v = 0; v < 5; ++v)
            table_.values[v] = values_[size_t(v)].data();
        table_.sides[0] = table_.sides[1] = table_.sides[2] = kFitSide;
        table_.nodes = int64_t(nodes);
        colours_.resize(nodes * 3);
        for (int32_t k = 0; k < kFitSide; ++k)
            for (int32_t j = 0; j < kFitSide; ++j)
                for (int32_t i = 0; i < kFitSide; ++i) {
                    const int64_t n = table_.Node(i, j, k);
                    const float lab[3] = {axes_[0][size_t(i)], axes_[1][size_t(j)],
                                          axes_[2][size_t(k)]};
                    std::copy(lab, lab + 3, colours_.begin() + n * 3);
                    Inks inks = Separated(lab);
                    for (int32_t c = 0; c < 4; ++c)
                        table_.At(c, n) = inks[size_t(c)];
                }
        for (int32_t c = 0; c < 4; ++c) {
            range_.lowest[c] = 0.0f;
            range_.highest[c] = 1.0f;
        }
        range_.highestSum = kFitInkLimit;
    }

    using Inks = std::array<float, 4>;
    void Colour(const Inks& percent, float* lab) {
        const float device[4] = {percent[0] / 100, percent[1] / 100, percent[2] / 100,
                                 percent[3] / 100};
        EvaluateDeviceModel(&model_.object, device, lab);
    }
    // Inside the device range the colour inks at the inside black (percent); beyond it full
    // black with the colour inks clipped. The printer is affine: the colour inks solve a 3 x 3
    // system of its ink columns.
    Inks Separated(const float* lab) {
        const float none[4] = {0, 0, 0, 0};
        float paper[3];
        EvaluateDeviceModel(&model_.object, none, paper);
        double column[4][3];
        for (int32_t c = 0; c < 4; ++c) {
            float device[4] = {0, 0, 0, 0}, at[3];
            device[c] = 1.0f;
            EvaluateDeviceModel(&model_.object, device, at);
            for (int32_t e = 0; e < 3; ++e)
                column[c][e] = double(at[e]) - paper[e];
        }
        double rhs[3];
        for (int32_t e = 0; e < 3; ++e)
            rhs[e] = double(lab[e]) - paper[e] - kFitInsideBlack * column[3][e];
        const auto det = [&](const double* x, const double* y, const double* z) {
            return x[0] * (y[1] * z[2] - y[2] * z[1]) - y[0] * (x[1] * z[2] - x[2] * z[1]) +
                   z[0] * (x[1] * y[2] - x[2] * y[1]);
        };
        const double d = det(column[0], column[1], column[2]);
        double cmy[3] = {det(rhs, column[1], column[2]) / d, det(column[0], rhs, column[2]) / d,
                         det(column[0], column[1], rhs) / d};
        const bool inside = std::all_of(cmy, cmy + 3, [](double v) { return v >= 0 && v <= 1; });
        Inks inks{};
        for (int32_t c = 0; c < 3; ++c)
            inks[size_t(c)] = float(100.0 * std::clamp(cmy[c], 0.0, 1.0));
        inks[3] = inside ? 100.0f * kFitInsideBlack : 100.0f;
        // Within the ink limit, as every separation keeps it: the colour inks give way.
        const float colourInks = inks[0] + inks[1] + inks[2];
        const float room = 100.0f * kFitInkLimit - inks[3];
        if (colourInks > room)
            for (int32_t c = 0; c < 3; ++c)
                inks[size_t(c)] *= room / colourInks;
        return inks;
    }

    // The table's trilinear lookup of a colour inside the grid's box.
    Inks Lookup(const float* lab) const {
        int32_t at[3];
        double f[3];
        for (int32_t a = 0; a < 3; ++a) {
            const std::vector<float>& axis = axes_[size_t(a)];
            const double step = (axis.back() - axis.front()) / (kFitSide - 1);
            const double x = (lab[a] - axis.front()) / step;
            at[a] = std::clamp(int32_t(std::floor(x)), 0, kFitSide - 2);
            f[a] = x - at[a];
        }
        Inks inks{};
        for (int32_t corner = 0; corner < 8; ++corner) {
            double w = 1.0;
            int32_t node[3];
            for (int32_t a = 0; a < 3; ++a) {
                const int32_t up = (corner >> a) & 1;
                node[a] = at[a] + up;
                w *= up ? f[a] : 1.0 - f[a];
            }
            for (int32_t c = 0; c < 4; ++c)
                inks[size_t(c)] += float(w * table_.At(c, table_.Node(node[0], node[1], node[2])));
        }
        return inks;
    }

    // How far the printable colours at the inside black come back through the table.
    struct Trips {
        double mean = 0, max = 0;
        int64_t count = 0, farOff = 0;
    };
    Trips PrintableTrips() {
        Trips t;
        for (int32_t c = 0; c <= kFitSampleSteps; ++c)
            for (int32_t m = 0; m <= kFitSampleSteps; ++m)
                for (int32_t y = 0; y <= kFitSampleSteps; ++y) {
                    const Inks inks = {100.0f * c / kFitSampleSteps, 100.0f * m / kFitSampleSteps,
                                       100.0f * y / kFitSampleSteps, 100.0f * kFitInsideBlack};
                    float lab[3], back[3];
                    Colour(inks, lab);
                    bool inBox = true;
                    for (int32_t a = 0; a < 3; ++a)
                        inBox = inBox && lab[a] >= axes_[size_t(a)].front() &&
                                lab[a] <= axes_[size_t(a)].back();
                    if (!inBox) continue;
                    Colour(Lookup(lab), back);
                    const double d = test::ColourDistance(lab, back);
                    t.mean += d;
                    t.max = std::max(t.max, d);
                    t.farOff += d > kFitFarOff ? 1 : 0;
                    ++t.count;
                }
        if (t.count > 0) t.mean /= double(t.count);
        return t;
    }

    void Fit(std::span<const float> primaryHues = {}) {
        ScopedObjectLock lock(&model_.object);
        FitInksAroundGamutSurface(table_, colours_, &model_.object, range_, primaryHues);
    }

    test::Handle model_{kro_.get()};
    std::array<std::vector<float>, 3> axes_;
    std::array<std::vector<float>, 5> values_;
    SeparationTable table_;
    std::vector<float> colours_;
    SeparationRange range_{};
};

TEST_F(SurfaceNodeFitTest, PrintableColoursBesideTheSurfaceComeBack) {
    const std::array<std::vector<float>, 5> separated = values_;
    const Trips before = PrintableTrips();
    Fit();
    const Trips after = PrintableTrips();
    std::printf("printable colours through the table, %lld: mean %.3f max %.3f, %lld over %.1f "
                "before the refit; %.3f %.3f, %lld after\n",
                static_cast<long long>(after.count), before.mean, before.max,
                static_cast<long long>(before.farOff), kFitFarOff, after.mean, after.max,
                static_cast<long long>(after.farOff));
    ASSERT_GT(after.count, 1000);
    // Where a node has two printing neighbours in a row to extrapolate from, the colours of
    // its cells come back; at the body's corners (a cell with one printing corner) nothing
    // extrapolates and the node keeps its inks.
    EXPECT_LT(after.mean, before.mean / 3.0);
    EXPECT_LT(after.farOff * 3, before.farOff);
    EXPECT_LE(after.max, before.max);
    int32_t kept = 0, moved = 0;
    for (int32_t k = 0; k < kFitSide; ++k)
        for (int32_t j = 0; j < kFitSide; ++j)
            for (int32_t i = 0; i < kFitSide; ++i) {
                const int64_t n = table_.Node(i, j, k);
                float sum = 0.0f;
                for (int32_t c = 0; c < 4; ++c) {
                    const float v = table_.At(c, n);
                    EXPECT_GE(v, 0.0f);
                    EXPECT_LE(v, 100.0f);
                    sum += v;
                }
                EXPECT_LE(sum, 100.0f * kFitInkLimit + 1e-3f);
                // A node whose 26 neighbours all print, as it does, is not touched.
                bool besideOther = false;
                for (int32_t dk = -1; dk <= 1; ++dk)
                    for (int32_t dj = -1; dj <= 1; ++dj)
                        for (int32_t di = -1; di <= 1; ++di) {
                            const int32_t a = i + di, b = j + dj, c = k + dk;
                            if (a < 0 || b < 0 || c < 0 || a >= kFitSide || b >= kFitSide ||
                                c >= kFitSide)
                                continue;
                            besideOther =
                                besideOther || separated[3][size_t(table_.Node(a, b, c))] == 100.0f;
                        }
                const bool changed = [&] {
                    for (int32_t v = 0; v < 4; ++v)
                        if (table_.At(v, n) != separated[size_t(v)][size_t(n)]) return true;
                    return false;
                }();
                if (!besideOther) {
                    EXPECT_FALSE(changed) << i << " " << j << " " << k;
                }
                (changed ? moved : kept) += 1;
            }
    EXPECT_GT(moved, 0);
    EXPECT_GT(kept, 0);
}

// The nodes beyond the refitted ring (no printing node beside them) hold the inks of a settled
// neighbour where those print nearer their own colour: none ends farther from its colour, some
// come nearer, and the printable colours stay as the first test holds them.
// Without the press's primary hues each node beyond the ring is judged by its own colour; with
// them, by its colour with the hue held as the clip holds a tint's (HoldHueBeyondClip, about the
// colour its own inks print), and the hold turns some of them.
TEST_F(SurfaceNodeFitTest, NodesBeyondTheRefittedRingComeNoFartherFromTheirColours) {
    // Hues on the held side of the tints of red, green and blue, and three others.
    constexpr float kPrimaryHues[6] = {10.0f, 90.0f, 150.0f, 210.0f, 270.0f, 330.0f};
    const struct {
        const char* name;
        std::span<const float> primaryHues;
    } cases[] = {{"own colours", {}}, {"colours held towards the primaries", kPrimaryHues}};
    const std::array<std::vector<float>, 5> separated = values_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        values_ = separated; // the same storage the table reads
        int32_t held = 0;
        const auto printedOf = [&](int64_t n, bool fitted, float* printed) {
            Inks inks{};
            for (int32_t v = 0; v < 4; ++v)
                inks[size_t(v)] = fitted ? table_.At(v, n) : separated[size_t(v)][size_t(n)];
            Colour(inks, printed);
        };
        // The colour a node is judged by, and whether the hold turned it.
        const auto aimOf = [&](int64_t n, float* aim) {
            float own[3];
            printedOf(n, false, own);
            std::copy_n(&colours_[size_t(n) * 3], 3, aim);
            const float given[3] = {aim[0], aim[1], aim[2]};
            HoldHueBeyondClip(aim, own, c.primaryHues);
            return given[1] != aim[1] || given[2] != aim[2];
        };
        const auto missOf = [&](int64_t n, bool fitted) {
            float printed[3], aim[3];
            printedOf(n, fitted, printed);
            aimOf(n, aim);
            return test::ColourDistance(printed, aim);
        };
        const auto prints = [&](int64_t n) {
            float printed[3];
            printedOf(n, false, printed);
            return test::ColourDistance(printed, &colours_[size_t(n) * 3]) <= 1.0;
        };
        Fit(c.primaryHues);
        int32_t beyond = 0, nearer = 0;
        for (int32_t k = 0; k < kFitSide; ++k)
            for (int32_t j = 0; j < kFitSide; ++j)
                for (int32_t i = 0; i < kFitSide; ++i) {
                    const int64_t n = table_.Node(i, j, k);
                    bool besidePrinting = prints(n);
                    for (int32_t dk = -1; dk <= 1; ++dk)
                        for (int32_t dj = -1; dj <= 1; ++dj)
                            for (int32_t di = -1; di <= 1; ++di) {
                                const int32_t a = i + di, b = j + dj, e = k + dk;
                                if (a >= 0 && b >= 0 && e >= 0 && a < kFitSide && b < kFitSide &&
                                    e < kFitSide)
                                    besidePrinting = besidePrinting || prints(table_.Node(a, b, e));
                            }
                    if (besidePrinting) continue;
                    ++beyond;
                    float aim[3];
                    held += aimOf(n, aim) ? 1 : 0;
                    const double before = missOf(n, false), after = missOf(n, true);
                    EXPECT_LE(after, before + 1e-4) << i << " " << j << " " << k;
                    nearer += after < before - 1e-3 ? 1 : 0;
                }
        std::printf("%s: %d nodes beyond the refitted ring, %d of them nearer their colours, %d "
                    "aims held\n",
                    c.name, beyond, nearer, held);
        EXPECT_GT(beyond, 0);
        EXPECT_GT(nearer, 0);
        if (c.primaryHues.empty())
            EXPECT_EQ(held, 0);
        else
            EXPECT_GT(held, 0);
    }
}

TEST_F(SurfaceNodeFitTest, UnfitAxesOrCountsLeaveTheTable) {
    const std::array<std::vector<float>, 5> separated = values_;
    const struct {
        const char* name;
        void (*spoil)(std::vector<float>* colours, int32_t side);
    } cases[] = {
        {"NaN on the L* axis",
         [](std::vector<float>* c, int32_t) { (*c)[3] = std::numeric_limits<float>::quiet_NaN(); }},
        {"a* axis out of order",
         [](std::vector<float>* c, int32_t side) {
             std::swap((*c)[1], (*c)[size_t(side) * 3 + 1]);
         }},
        {"too few colours", [](std::vector<float>* c, int32_t) { c->pop_back(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> colours = colours_;
        c.spoil(&colours, kFitSide);
        {
            ScopedObjectLock lock(&model_.object);
            FitInksAroundGamutSurface(table_, colours, &model_.object, range_);
        }
        EXPECT_EQ(values_, separated);
    }
    // Without a model nothing is refitted either.
    FitInksAroundGamutSurface(table_, colours_, nullptr, range_);
    EXPECT_EQ(values_, separated);
}

} // namespace
} // namespace kro

// The search index of a linear curve against LinearValueAt's bisection, bit for bit, over a
// table of curves (even and uneven nodes, plateaus, descending, out of order, NaN and infinite
// nodes, two nodes) at every node, between nodes, outside them and at NaN, infinities and -0.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kro311/objects/curves/linear_curve_index.h"

namespace kro {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct CurveCase {
    const char* name;
    std::vector<float> x;
    bool indexed;
};

std::vector<float> PowerNodes(int n, double exponent, bool descending) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = float(100 * std::pow(double(i) / (n - 1), exponent));
    if (descending) std::reverse(x.begin(), x.end());
    return x;
}

std::vector<float> LongPlateau() {
    std::vector<float> x = {0};
    x.insert(x.end(), 100, 1.0f);
    for (int i = 2; i <= 10; ++i)
        x.push_back(float(i));
    return x;
}

std::vector<CurveCase> Cases() {
    return {
        {"even", PowerNodes(256, 1.0, false), true},
        // A tone curve's inverse: nodes crowd at one end.
        {"uneven", PowerNodes(1024, 2.4, false), true},
        {"descending", PowerNodes(300, 0.45, true), true},
        {"plateaus", {0, 0, 0, 10, 10, 20, 20, 20, 30, 30}, true},
        // A hundred equal nodes in one bucket: the search over them must end on the last.
        {"long plateau", LongPlateau(), true},
        {"two nodes", {-5, 5}, true},
        {"equal nodes", {3, 3, 3, 3}, false}, // no width to put buckets on
        {"out of order", {0, 10, 5, 20, 15, 30}, false},
        {"descending out of order", {30, 10, 20, 0}, false},
        {"NaN node", {0, 1, kNaN, 3, 4}, false},
        {"infinite end", {0, 1, 2, kInf}, false},
        {"one node", {7}, false},
    };
}

// Probes of every kind: each node, beside it by one ulp, midpoints, outside, and the specials.
std::vector<float> Probes(const std::vector<float>& x) {
    std::vector<float> v = {kNaN, -kNaN, kInf, -kInf, 0.0f, -0.0f, 1e-40f, -1e-40f, 1e30f, -1e30f};
    for (size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i])) continue;
        v.push_back(x[i]);
        v.push_back(std::nextafter(x[i], kInf));
        v.push_back(std::nextafter(x[i], -kInf));
        if (i + 1 < x.size() && std::isfinite(x[i + 1])) v.push_back((x[i] + x[i + 1]) / 2);
    }
    std::mt19937 random(5);
    std::uniform_real_distribution<float> anywhere(-150.0f, 150.0f);
    for (int i = 0; i < 2000; ++i)
        v.push_back(anywhere(random));
    return v;
}

TEST(LinearCurveIndex, GivesTheBisectionsValueBitForBit) {
    for (const CurveCase& c : Cases()) {
        const int32_t n = int32_t(c.x.size());
        std::vector<float> y(c.x.size());
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = float(std::sin(double(i))) * 50;
        const LinearCurveIndex index(c.x.data(), y.data(), n);
        EXPECT_EQ(index.Indexed(), c.indexed) << c.name;
        for (float v : Probes(c.x)) {
            const float plain = LinearValueAt(c.x.data(), y.data(), n, v);
            EXPECT_EQ(std::bit_cast<uint32_t>(index.ValueAt(v)), std::bit_cast<uint32_t>(plain))
                << c.name << " at " << v;
        }
    }
}

} // namespace
} // namespace kro

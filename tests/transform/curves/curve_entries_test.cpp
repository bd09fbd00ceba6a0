// Tone curves given as bare parameters, drawn through the interface.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

class CurveEntries : public test::LibraryTest {};

TEST_F(CurveEntries, PointsOfTheKinds) {
    std::vector<int32_t> points(2 * 256, -1);
    int32_t count = 0;
    const float x[] = {0, 255};
    const float y[] = {0, 255};
    // Kind 2 through the diagonal: every level its own.
    ASSERT_EQ(kro_->BuildCurvePoints(2, 2, x, y, 255, points.data(), &count, 0), 0) << LastError();
    ASSERT_EQ(count, 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(points[size_t(2 * i)], i);
        EXPECT_EQ(points[size_t(2 * i + 1)], i);
    }
    // The identity, sparse: its two ends.
    ASSERT_EQ(kro_->BuildCurvePoints(1, 0, nullptr, nullptr, 255, points.data(), &count, 1), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(points[2], 255);
    EXPECT_EQ(points[3], 255);
    // Kind 6 with exponent 1 / 2.2 and no slope limit is the plain power curve.
    const float gx[] = {0, 2.2f};
    const float gy[] = {0, 0};
    ASSERT_EQ(kro_->BuildCurvePoints(6, 2, gx, gy, 255, points.data(), &count, 0), 0);
    ASSERT_EQ(count, 256);
    EXPECT_EQ(points[2 * 64 + 1], int32_t(255.0 * std::pow(64.0 / 255.0, 1 / 2.2)));
    // A maximum outside 1..65535 and a missing count refuse.
    EXPECT_EQ(kro_->BuildCurvePoints(2, 2, x, y, 0, points.data(), &count, 0), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro_->BuildCurvePoints(2, 2, x, y, 255, points.data(), nullptr, 0), 1);
}

TEST_F(CurveEntries, SamplesMapThroughTheCurve) {
    const uint16_t in[] = {0, 1, 128, 255};
    uint16_t out[4] = {};
    ASSERT_EQ(kro_->BuildCurveTable(1, 0, nullptr, nullptr, 4, in, out, 255, 65535), 0)
        << LastError();
    EXPECT_EQ(out[1], 257);
    EXPECT_EQ(out[3], 65535);
    // Kind 3 below its first node holds the first node's level.
    const float x[] = {64, 128, 192};
    const float y[] = {10, 128, 255};
    ASSERT_EQ(kro_->BuildCurveTable(3, 3, x, y, 4, in, out, 255, 4095), 0) << LastError();
    EXPECT_EQ(out[0], uint16_t(10 * 4095 / 255));
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[3], 4095);
    EXPECT_EQ(kro_->BuildCurveTable(3, 3, nullptr, y, 4, in, out, 255, 4095), 1);
}

// Kinds outside 1..8 name no curve, and a node of NaN or an infinity would draw levels of no
// curve: both entries refuse them, naming why, and write nothing.
TEST_F(CurveEntries, UnknownKindsAndNodesThatAreNotFiniteAreRefused) {
    const float x[] = {0, 128, 255};
    const float y[] = {0, 100, 255};
    const float nan = NAN, inf = INFINITY;
    const float badY[][3] = {{0, nan, 255}, {0, inf, 255}, {0, 100, -inf}};
    const struct {
        const char* name;
        uint32_t kind;
        const float* x;
        const float* y;
        int32_t nodes;
        Refusal cause;
    } cases[] = {
        {"kind 0", 0, x, y, 3, Refusal::kCurveKindUnknown},
        {"kind 9", 9, x, y, 3, Refusal::kCurveKindUnknown},
        {"kind 0 without nodes", 0, nullptr, nullptr, 0, Refusal::kCurveKindUnknown},
        {"NaN node", 3, x, badY[0], 3, Refusal::kNotFinite},
        {"inf node", 2, x, badY[1], 3, Refusal::kNotFinite},
        {"-inf node", 5, x, badY[2], 3, Refusal::kNotFinite},
        {"negative count", 3, x, y, -1, Refusal::kCurveNodesMissing},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> points(2 * 256, -7);
        int32_t count = -7;
        EXPECT_EQ(kro_->BuildCurvePoints(c.kind, c.nodes, c.x, c.y, 255, points.data(), &count, 0),
                  1)
            << c.name;
        EXPECT_EQ(LastError(), kKroErrorBadArgument) << c.name;
        EXPECT_EQ(LastCause(), c.cause) << c.name;
        EXPECT_EQ(count, -7) << c.name;
        EXPECT_EQ(points[1], -7) << c.name;
        const uint16_t in[2] = {0, 255};
        uint16_t out[2] = {7, 7};
        EXPECT_EQ(kro_->BuildCurveTable(c.kind, c.nodes, c.x, c.y, 2, in, out, 255, 255), 1)
            << c.name;
        EXPECT_EQ(LastCause(), c.cause) << c.name;
        EXPECT_EQ(out[1], 7) << c.name;
    }
}

} // namespace
} // namespace kro

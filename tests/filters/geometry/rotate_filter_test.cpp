// The rotation kind: both rotate types stream block by block at every angle and polarity;
// angle 0 is an exact crop; planes rotate onto the analytic position; nearest picks the pixel
// under the position; the pixel blends; the rectangle's trimming.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kro311/core/image/color_space.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/geometry/rotate_filter.h"
#include "tests/filters/geometry/geometry_streaming.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using RotateFilter = test::LibraryTest;

constexpr double kPi = 3.14159265358979323846;

int32_t MakeRotate(KROInstance& kro, kroobject* filter, int32_t type, double degrees,
                   const float (&rect)[4], const float (&res)[4]) {
    return kro311::Create(kro, kFilterTypeId, filter, kFilterTypeKey, kKroFilterRotate,
                          kFilterRotateTypeKey, type, kFilterRotateAngleKey,
                          double(float(2.0 * kPi * degrees / 360.0)), kFilterRotateSourceKey, 4,
                          rect, kFilterRotateResolutionsKey, 4, res);
}

constexpr float kSame[4] = {100, 100, 100, 100};

TEST_F(RotateFilter, BothTypesStreamAtEveryAngle) {
    const float rects[][4] = {{0, 0, 29, 21}, {6.5f, 4.25f, 15, 11}};
    const float scaled[4] = {100, 100, 130, 80};
    for (const int32_t type : {1, 2})
        for (const double degrees : {-45.0, -7.0, 0.0, 3.0, 45.0})
            for (const auto& rect : rects)
                for (const int32_t channels : {1, 3, 4})
                    for (const int32_t bits : {8, 16}) {
                        const auto input = test::RandomRaster(29, 21, channels, bits, 11u);
                        for (const auto* res : {&kSame, &scaled}) {
                            test::Handle filter(kro_.get());
                            ASSERT_EQ(MakeRotate(*kro_, &filter.object, type, degrees, rect, *res),
                                      0);
                            for (const int32_t subtractive : {0, 1})
                                test::ExpectGeometryStreaming(
                                    &filter.object, input, {subtractive, 0},
                                    "type " + std::to_string(type) + " angle " +
                                        std::to_string(degrees) + " rect " +
                                        std::to_string(rect[0]) + " channels " +
                                        std::to_string(channels) + " bits " + std::to_string(bits));
                        }
                    }
}

// Angle 0 at equal resolutions cuts the rectangle out unchanged.
TEST_F(RotateFilter, AngleZeroIsAnExactCrop) {
    const float rect[4] = {10, 10, 100, 50};
    for (const int32_t type : {1, 2}) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(MakeRotate(*kro_, &filter.object, type, 0.0, rect, kSame), 0);
        const auto input = test::RandomRaster(200, 200, 3, 8, 4u);
        const auto out = test::RunGeometryFilter(&filter.object, input, 7, false, 0, {}, "");
        ASSERT_EQ(out.width, 100);
        ASSERT_EQ(out.rows, 50);
        for (int32_t y = 0; y < 50; ++y)
            for (int32_t x = 0; x < 100; ++x)
                for (int32_t c = 0; c < 3; ++c)
                    ASSERT_EQ(out.Sample(x, y, c, 3, 8), input.At(x + 10, y + 10, c))
                        << "type " << type << " at " << x << "," << y;
    }
}

// A plane rotated bilinearly lies on the plane at the rotated position inside the image, and
// is the background outside it.
TEST_F(RotateFilter, BilinearPlanesFollowTheRotation) {
    for (const int32_t bits : {8, 16})
        for (const double degrees : {-7.0, 3.0, 30.0})
            for (const int32_t subtractive : {0, 1}) {
                const float rect[4] = {-6.0f, 5.0f, 44.0f, 30.0f};
                test::Handle filter(kro_.get());
                ASSERT_EQ(MakeRotate(*kro_, &filter.object, 2, degrees, rect, kSame), 0);
                const double a = 20, b = 2, c = 3;
                // A level of rounding down, and positions cut to 1/16 pixel.
                const double tolerance = 1.0 + (b + c) / 16.0;
                auto input = test::MakeRaster(40, 36, 1, bits);
                for (int32_t y = 0; y < 36; ++y)
                    for (int32_t x = 0; x < 40; ++x)
                        input.At(x, y, 0) = uint16_t(a + b * x + c * y);
                float trimmed[4] = {rect[0], rect[1], rect[2], rect[3]};
                ImageBufferDescriptor d = test::DescribeLines(input, 36, nullptr);
                const float angle = float(2.0 * kPi * degrees / 360.0);
                ClipRotatedSourceRect(&trimmed[0], &trimmed[1], &trimmed[2], &trimmed[3], angle, d);
                const auto out = test::RunGeometryFilter(&filter.object, input, 3, false, 0,
                                                         {subtractive, 0}, "");
                const double s = std::sin(double(angle)), co = std::cos(double(angle));
                const int32_t background = subtractive != 0 ? 0 : (bits > 8 ? 0xFFFF : 0xFF);
                for (int32_t v = 0; v < out.rows; ++v)
                    for (int32_t u = 0; u < out.width; ++u) {
                        const double x = trimmed[0] + u * co + v * s;
                        const double y = trimmed[1] - u * s + v * co;
                        const int32_t got = out.Sample(u, v, 0, 1, bits);
                        if (x >= 0.1 && y >= 0.1 && x <= 38.9 && y <= 34.9) {
                            EXPECT_NEAR(got, a + b * x + c * y, tolerance)
                                << degrees << " at " << u << "," << v;
                        } else if (x < -1.1 || y < -1.1 || x > 40.1 || y > 36.1) {
                            EXPECT_EQ(got, background) << degrees << " at " << u << "," << v;
                        }
                    }
            }
}

// Nearest on 16-bit channels that hold x and y takes a pixel within one of the position.
TEST_F(RotateFilter, NearestTakesThePixelUnderThePosition) {
    auto input = test::MakeRaster(50, 40, 2, 16);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 50; ++x)
            input.At(x, y, 0) = uint16_t(x), input.At(x, y, 1) = uint16_t(y);
    for (const double degrees : {-45.0, -7.0, 3.0, 45.0}) {
        const float rect[4] = {12.3f, 7.7f, 20.0f, 18.0f};
        test::Handle filter(kro_.get());
        ASSERT_EQ(MakeRotate(*kro_, &filter.object, 1, degrees, rect, kSame), 0);
        float trimmed[4] = {rect[0], rect[1], rect[2], rect[3]};
        ImageBufferDescriptor d = test::DescribeLines(input, 40, nullptr);
        const float angle = float(2.0 * kPi * degrees / 360.0);
        ClipRotatedSourceRect(&trimmed[0], &trimmed[1], &trimmed[2], &trimmed[3], angle, d);
        const auto out = test::RunGeometryFilter(&filter.object, input, 4, false, 0, {}, "");
        const double s = std::sin(double(angle)), c = std::cos(double(angle));
        for (int32_t v = 0; v < out.rows; ++v)
            for (int32_t u = 0; u < out.width; ++u) {
                const double x = trimmed[0] + u * c + v * s, y = trimmed[1] - u * s + v * c;
                if (x < 0 || y < 0 || x >= 50 || y >= 40) continue;
                // Within a pixel, and the steps' 1/16384 pixel over the row.
                EXPECT_LE(std::fabs(out.Sample(u, v, 0, 2, 16) - x), 1.01) << degrees;
                EXPECT_LE(std::fabs(out.Sample(u, v, 1, 2, 16) - y), 1.01) << degrees;
            }
    }
}

TEST(RotateBlend, PixelCodes) {
    uint8_t out[16] = {};
    // Lab: a = -1 and +1 blended half and half is 0.
    const uint8_t lab0[3] = {10, 0xFF, 0x01}, lab1[3] = {20, 0x01, 0xFF};
    BlendRotatePixel(lab0, lab1, lab0, lab1, 8, 0, kRotatePixelCodeLab, out);
    EXPECT_EQ(out[0], 15);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0x00);
    // 16-bit: 511.5 rounded half up.
    const uint8_t w0[2] = {0xFF, 0x01}, w1[2] = {0x00, 0x02};
    BlendRotatePixel(w0, w1, w0, w1, 8, 0, 9, out);
    EXPECT_EQ(out[0] | out[1] << 8, 0x0200);
    // Fractions 0 give p00; 8 and 8 the mean to nearest (25.25), and 8 and 0 a half up (15.5).
    const uint8_t p[4][1] = {{10}, {20}, {30}, {41}};
    BlendRotatePixel(p[0], p[1], p[2], p[3], 0, 0, 1, out);
    EXPECT_EQ(out[0], 10);
    BlendRotatePixel(p[0], p[1], p[2], p[3], 8, 8, 1, out);
    EXPECT_EQ(out[0], 25);
    BlendRotatePixel(p[0], p[1], p[0], p[1], 8, 0, 1, out);
    EXPECT_EQ(out[0], 15); // 10 and 20 blended: exactly 15
    const uint8_t odd[2][1] = {{10}, {21}};
    BlendRotatePixel(odd[0], odd[1], odd[0], odd[1], 8, 0, 1, out);
    EXPECT_EQ(out[0], 16); // 15.5 up
    // Eight 16-bit channels blend all 16 bytes.
    uint8_t q0[16], q1[16];
    for (int i = 0; i < 16; ++i)
        q0[i] = uint8_t(i), q1[i] = uint8_t(i + 2);
    BlendRotatePixel(q0, q1, q0, q1, 8, 0, 16, out);
    for (int i = 0; i < 16; i += 2)
        EXPECT_EQ(out[i] | out[i + 1] << 8,
                  ((q0[i] | q0[i + 1] << 8) + (q1[i] | q1[i + 1] << 8)) / 2);
}

ImageBufferDescriptor Image(int32_t w, int32_t h) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = w;
    d.fullHeight = d.regionHeight = h;
    return d;
}

// A top-left corner left of the image at 0.1 rad moves down the left edge until the top edge
// passes through the image's top-left corner; the top-right corner, above the image then, comes
// down the right edge onto the top. The corner stays on the image corner's line down the left
// edge.
TEST(ClipRotatedSourceRect, TopLeftCornerLeftOfTheImage) {
    float x = -2, y = 0.1f, w = 50, h = 60;
    const double angle = 0.1, s = std::sin(angle), c = std::cos(angle);
    ClipRotatedSourceRect(&x, &y, &w, &h, float(angle), Image(200, 200));
    EXPECT_GT(x, 0.0f);
    EXPECT_NEAR(x * c - y * s, 0.0, 1e-4);            // (x, y) = k (s, c)
    EXPECT_NEAR(y - w * s, 0.0, 1e-4);                // the top-right corner on the top edge
    const double m = c * (2 * std::tan(angle) - 0.1); // down the left edge
    EXPECT_NEAR(w, 50 - (2 - s * m) / c, 1e-4);       // then along the top edge
}

TEST(ClipRotatedSourceRect, TrimmedCornersLieInsideTheImage) {
    std::mt19937 random(17);
    std::uniform_real_distribution<float> pos(-40, 140), size(5, 160), turn(-0.785f, 0.785f);
    int32_t trimmed = 0;
    for (int32_t i = 0; i < 2000; ++i) {
        float x = pos(random), y = pos(random), w = size(random), h = size(random);
        const float angle = turn(random);
        ClipRotatedSourceRect(&x, &y, &w, &h, angle, Image(100, 80));
        if (x == 1 && y == 1 && w == 1 && h == 1) continue;
        ++trimmed;
        const double s = std::sin(double(angle)), c = std::cos(double(angle));
        const double corners[4][2] = {{x, y},
                                      {x + w * c, y - w * s},
                                      {x + h * s, y + h * c},
                                      {x + w * c + h * s, y - w * s + h * c}};
        for (const auto& p : corners) {
            EXPECT_GE(p[0], -0.01) << i;
            EXPECT_LE(p[0], 100.01) << i;
            EXPECT_GE(p[1], -0.01) << i;
            EXPECT_LE(p[1], 80.01) << i;
        }
    }
    EXPECT_GT(trimmed, 500);
}

TEST_F(RotateFilter, PrepareRefusesWhatWouldGiveNoPixels) {
    const float fine[4] = {0, 0, 10, 10}, empty[4] = {0, 0, -1, -1};
    struct Case {
        const char* name;
        int32_t type;
        double degrees;
        const float (&rect)[4];
        int32_t channels;
    };
    const Case cases[] = {{"default rectangle", 2, 0, empty, 3},
                          {"rotate type 3", 3, 0, fine, 3},
                          {"50 degrees", 1, 50, fine, 3},
                          {"nine channels", 1, 0, fine, 9}};
    for (const Case& c : cases) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(MakeRotate(*kro_, &filter.object, c.type, c.degrees, c.rect, kSame), 0) << c.name;
        const auto input = test::MakeRaster(16, 16, c.channels, 8);
        ImageBufferDescriptor d = test::DescribeLines(input, 16, nullptr);
        EXPECT_EQ(PrepareFilter(&filter.object, &d), -1) << c.name;
    }
}

} // namespace
} // namespace kro

// Gamut boundaries made through the interface for the gamut tests, read back through their
// record, and drawn shapes with a plain flood fill to compare traced outlines with.
#ifndef KRO311_TESTS_GAMUT_GAMUT_FIXTURE_H
#define KRO311_TESTS_GAMUT_GAMUT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kro311/gamut/boundary/gamut_boundary.h"
#include "tests/cubes/devicemodels/device_model_fixture.h"

namespace kro::test {

class GamutTest : public DeviceModelTest {
  public:
    // The table-driven cases reach the fixture from outside its members.
    using LibraryTest::context;
    using LibraryTest::kro_;
    using LibraryTest::LastError;

    int32_t MakeBoundary(kroobject* boundary, int32_t dimension, int32_t type, int32_t slices) {
        return kro311::Create(*kro_, kGamutBoundaryTypeId, boundary, kGamutKindKey, 0,
                              kGamutPointDimensionKey, dimension, kGamutPointSampleTypeKey, type,
                              kGamutSliceCountKey, slices);
    }
    // Appends a contour of integer a*, b* pairs (dimension 2), closed when asked.
    void AddContour(kroobject* boundary, const std::vector<std::pair<int32_t, int32_t>>& points,
                    bool closed, int32_t slice = 0) {
        ASSERT_EQ(Set(boundary, kGamutNewContourKey, slice), 0);
        const int32_t index = GamutBoundaryOf(boundary)->contourCount - 1;
        for (const auto& [a, b] : points) {
            const int32_t values[2] = {a, b};
            ASSERT_EQ(Set(boundary, kGamutCurrentContourKey, index, kGamutContourPointKey, values),
                      0);
        }
        if (closed) {
            ASSERT_EQ(Set(boundary, kGamutCurrentContourKey, index, kGamutContourClosureKey,
                          kContourClosedRing),
                      0);
        }
    }
    // The entries of a contour from its first point along the next links (count steps).
    static std::vector<int32_t> Forward(kroobject* boundary, int32_t contour) {
        GamutBoundaryRecord* record = GamutBoundaryOf(boundary);
        const int32_t count = ContourWordsOf(record, contour, nullptr)[kContourPoints];
        std::vector<int32_t> entries;
        int32_t entry = ContourEndsOf(record, contour, nullptr)[kContourFirst];
        for (int32_t k = 0; k < count && entry != kNoLink; ++k) {
            entries.push_back(entry);
            entry = LinkOf(record, entry)[kLinkNext];
        }
        return entries;
    }
    // The a*, b* pairs of a contour in link order.
    static std::vector<std::pair<int32_t, int32_t>> PlanePoints(kroobject* boundary,
                                                                int32_t contour) {
        std::vector<std::pair<int32_t, int32_t>> points;
        const GamutBoundaryRecord& record = *GamutBoundaryOf(boundary);
        for (int32_t entry : Forward(boundary, contour))
            points.emplace_back(int32_t(PointAOf(record, entry)), int32_t(PointBOf(record, entry)));
        return points;
    }
};

// A drawn figure on a small grid: true pixels are ink. Row y, column x.
struct Shape {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> ink;
    bool At(int32_t x, int32_t y) const {
        return x >= 0 && y >= 0 && x < width && y < height && ink[size_t(y * width + x)] != 0;
    }
};

// Every pixel outside the figures reached from the border through 4-neighbours: the figures'
// filled regions are the rest.
inline std::vector<uint8_t> OutsideOf(const Shape& shape) {
    const int32_t w = shape.width + 2, h = shape.height + 2;
    std::vector<uint8_t> outside(size_t(w * h), 0);
    std::vector<std::pair<int32_t, int32_t>> stack = {{0, 0}};
    outside[0] = 1;
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        const int32_t dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
        for (int32_t d = 0; d < 4; ++d) {
            const int32_t nx = x + dx[d], ny = y + dy[d];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            if (outside[size_t(ny * w + nx)] || shape.At(nx - 1, ny - 1)) continue;
            outside[size_t(ny * w + nx)] = 1;
            stack.emplace_back(nx, ny);
        }
    }
    return outside;
}

// Everything a writer puts on a memory stream.
template <class Write> std::string WrittenText(Write&& write) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    write(stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

} // namespace kro::test

#endif

// The ColorBook index over a few hundred named colours against a brute-force index built here:
// each node's bucket and nearest colour, the window bounds, a second setup, a failed setup.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profilegen/setup/color_book_setup.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;
using test::BookColor;

// The setup file's ColorBook grid: 17 index values per axis.
std::vector<int32_t> GridAxis() {
    std::vector<int32_t> axis;
    for (int32_t v = 0; v < 255; v += 16)
        axis.push_back(v);
    axis.push_back(255);
    return axis;
}

struct NodeColor {
    float l, u, v;
};

struct ReferenceIndex {
    std::vector<int32_t> nearest, start, count;
    std::vector<BookColor> list;
};

bool InWindow(const NodeColor& node, const BookColor& c) {
    const double wl = 8.0 / 2.55;
    return c.l >= node.l - wl && c.l < node.l + wl && c.u >= node.u - 8 && c.u < node.u + 8 &&
           c.v >= node.v - 8 && c.v < node.v + 8;
}

// The index as its description builds it, by plain loops.
ReferenceIndex BuildReference(const std::vector<BookColor>& book) {
    const std::vector<int32_t> axis = GridAxis();
    std::vector<NodeColor> nodes;
    for (int32_t k : axis)
        for (int32_t j : axis)
            for (int32_t i : axis)
                nodes.push_back({float(i) / 2.55f, float(j - 128), float(k - 128)});
    ReferenceIndex r;
    r.list = book;
    size_t written = 0;
    for (const NodeColor& node : nodes) {
        r.start.push_back(int32_t(written));
        int32_t count = 0;
        for (const BookColor& c : book)
            if (written < book.size() && InWindow(node, c)) {
                r.list[written++] = c;
                ++count;
            }
        r.count.push_back(count);
    }
    for (const NodeColor& node : nodes) {
        double best = 1e6;
        int32_t position = 0;
        for (size_t j = 0; j < r.list.size(); ++j) {
            const double dl = node.l - r.list[j].l, du = node.u - r.list[j].u,
                         dv = node.v - r.list[j].v;
            if (dl * dl + du * du + dv * dv < best) {
                best = dl * dl + du * du + dv * dv;
                position = int32_t(j);
            }
        }
        r.nearest.push_back(position);
    }
    return r;
}

// A few hundred colours: random ones on a quarter grid (so that some lie on window bounds and
// some tie), twins of equal values, and colours on the u bounds of the node at L, v index 128.
std::vector<BookColor> MakeColors() {
    std::mt19937 random(311);
    std::uniform_int_distribution<int32_t> quarter(-500, 500);
    std::vector<BookColor> colors;
    for (int32_t i = 0; i < 300; ++i) {
        const float l = float(std::abs(quarter(random))) / 5.0f;
        colors.push_back({"c" + std::to_string(i), l, float(quarter(random)) / 4.0f,
                          float(quarter(random)) / 4.0f});
    }
    colors.push_back({"twin-a", 40, 10, -10});
    colors.push_back({"twin-b", 40, 10, -10});
    const float l128 = 128.0f / 2.55f;
    colors.push_back({"on-lower", l128, -24, 0}); // the lower bound of node u = 112
    colors.push_back({"on-upper", l128, -8, 0});  // the upper bound of node u = 112
    return colors;
}

class ColorBookSetupTest : public test::ProfileGenTest {
  protected:
    int32_t BuildIndex(kroobject* tag) {
        return RunEntry(context(), [&] { BuildColorBookSetup(tag, &Data(tag)); });
    }
    static int32_t NodeOf(int32_t i, int32_t j, int32_t k) { return i + 17 * j + 289 * k; }
};

TEST_F(ColorBookSetupTest, IndexMatchesABruteForceIndex) {
    WriteSetupFile();
    const std::vector<BookColor> colors = MakeColors();
    test::Handle tag(kro_.get());
    MakeColorBookTag(&tag.object, colors);
    ASSERT_EQ(BuildIndex(&tag.object), 0) << LastError();
    const ReferenceIndex reference = BuildReference(colors);
    ColorTagData& d = Data(&tag.object);
    ASSERT_EQ(d.pcs2Signal.grid.typeId, kTable4dTypeId);
    const Table4dData& grid = *Table4dDataOf(&d.pcs2Signal.grid);
    ASSERT_EQ(grid.arrayLength, 17 * 17 * 17);
    EXPECT_EQ(grid.info.infoCode, 3u);
    EXPECT_EQ(grid.info.stimulusCodes[kColorInfoSpaceCode], cs::kLuv);
    EXPECT_EQ(grid.info.responseCodes[kColorInfoSpaceCode], cs::kRGB);
    for (int32_t n = 0; n < grid.arrayLength; ++n) {
        ASSERT_EQ(grid.dataArrays[0][n], float(reference.nearest[size_t(n)])) << "node " << n;
        ASSERT_EQ(grid.dataArrays[1][n], float(reference.start[size_t(n)])) << "node " << n;
        ASSERT_EQ(grid.dataArrays[2][n], float(reference.count[size_t(n)])) << "node " << n;
    }
    // The windows of the last two nodes of an axis overlap: colours there fall in two buckets,
    // the list fills before the last nodes, and the counts say what was written.
    double bucketed = 0;
    for (int32_t n = 0; n < grid.arrayLength; ++n)
        bucketed += grid.dataArrays[2][n];
    EXPECT_EQ(bucketed, double(colors.size()));
    EXPECT_EQ(reference.count.back(), 0);
    const NamedColorsData& list = *NamedColorsDataOf(&d.pcs2Signal.outputCurves);
    ASSERT_EQ(list.values.samples, int32_t(colors.size()));
    EXPECT_EQ(list.info.infoCode, 3u);
    for (size_t j = 0; j < colors.size(); ++j) {
        EXPECT_EQ(std::string(list.names + j * kNamedColorNameSize), reference.list[j].name);
        EXPECT_EQ(static_cast<float*>(list.values.channelPointers[1])[j * 3], reference.list[j].u);
    }
    // The twins tie: the first in the list is the nearest colour of the node that holds them.
    const auto twinA = std::find_if(reference.list.begin(), reference.list.end(),
                                    [](const BookColor& c) { return c.name == "twin-a"; });
    ASSERT_NE(twinA, reference.list.end());
    EXPECT_EQ(reference.list[size_t(twinA - reference.list.begin()) + 1].name, "twin-b");
    // The bounds: on the lower one in the node's bucket, on the upper one in the next node's.
    auto bucketOf = [&](const char* name) {
        for (int32_t n = 0; n < grid.arrayLength; ++n)
            for (int32_t e = 0; e < int32_t(grid.dataArrays[2][n]); ++e) {
                const int32_t at = int32_t(grid.dataArrays[1][n]) + e;
                if (std::string(list.names + at * kNamedColorNameSize) == name) return n;
            }
        return -1;
    };
    EXPECT_EQ(bucketOf("on-lower"), NodeOf(8, 7, 8));
    EXPECT_EQ(bucketOf("on-upper"), NodeOf(8, 8, 8));
    // The index is the PCS2Signal set, on the Luv side; a second setup changes nothing.
    EXPECT_EQ(d.pcs2Signal.space, cs::kLuv);
    const std::vector<float> nearest(grid.dataArrays[0], grid.dataArrays[0] + grid.arrayLength);
    const void* block = d.pcs2Signal.grid.data;
    ASSERT_EQ(BuildIndex(&tag.object), 0) << LastError();
    EXPECT_EQ(d.pcs2Signal.grid.data, block);
    EXPECT_TRUE(std::equal(nearest.begin(), nearest.end(),
                           Table4dDataOf(&d.pcs2Signal.grid)->dataArrays[0]));
}

TEST_F(ColorBookSetupTest, AFailedSetupLeavesNoHalfIndex) {
    test::Handle tag(kro_.get());
    MakeColorBookTag(&tag.object, {{"one", 50, 0, 0}});
    // Without the setup file the load fails, and nothing of the index stays.
    EXPECT_EQ(BuildIndex(&tag.object), 1);
    EXPECT_EQ(LastError(), kKroErrorFileOpen);
    EXPECT_EQ(Data(&tag.object).pcs2Signal.grid.typeId, 0u);
    EXPECT_EQ(Data(&tag.object).pcs2Signal.outputCurves.typeId, 0u);
    // A book that is no NamedColors fails after the grid was copied: both go again.
    WriteSetupFile();
    ReleaseObject(&Data(&tag.object).measurements[0], context());
    MakeTable(&Data(&tag.object).measurements[0], 3);
    EXPECT_EQ(BuildIndex(&tag.object), 1);
    EXPECT_EQ(LastError(), kKroErrorNotSuitable);
    EXPECT_EQ(Data(&tag.object).pcs2Signal.grid.typeId, 0u);
    EXPECT_EQ(Data(&tag.object).pcs2Signal.outputCurves.typeId, 0u);
}

} // namespace
} // namespace kro

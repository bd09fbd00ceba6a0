// The GamutBoundary class: its edge cases as one table, and random edits checked against a plain
// list-of-lists model, walked both ways across chunk borders after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kro311/gamut/boundary/gamut_boundary.h"
#include "tests/gamut/gamut_fixture.h"

namespace kro {
namespace {

using test::GamutTest;

// One row of the edge-case table. An ASSERT_* that fails inside check returns from that lambda
// only, so the test body that called it still goes on to release the boundary.
struct EdgeCase {
    const char* name;
    std::function<void(GamutTest&, kroobject*)> check;
};

// A closed ring 0..n-1 on the a* axis in a two-value integer boundary.
void AddRing(GamutTest& t, kroobject* b, int32_t n, bool closed = true) {
    // The a* values equal the positions 0..n-1, so reading them back shows which points are left
    // and in what order. With closed false the same points form an open run.
    std::vector<std::pair<int32_t, int32_t>> points;
    for (int32_t i = 0; i < n; ++i)
        points.emplace_back(i, 0);
    t.AddContour(b, points, closed);
}

// Reads a contour's points in order and keeps only their a* values, enough to compare orders
// because AddRing gives each of its points a different a*.
std::vector<int32_t> AsOf(GamutTest& t, kroobject* b, int32_t contour) {
    std::vector<int32_t> as;
    for (auto [a, bb] : t.PlanePoints(b, contour))
        as.push_back(a);
    return as;
}

const EdgeCase kEdgeCases[] = {
    {"NoSlicesNoContours",
     [](GamutTest& t, kroobject* b) {
         // Starting at -1 shows that the get wrote both zeros.
         int32_t count = -1, slices = -1;
         ASSERT_EQ(t.Get(b, kGamutContourCountKey, &count, kGamutSliceCountKey, &slices), 0);
         EXPECT_EQ(count, 0);
         EXPECT_EQ(slices, 0);
     }},
    {"SixtyFifthContourOpensSecondChunk",
     [](GamutTest& t, kroobject* b) {
         // Slice numbers 100 + i tell the contours apart: index 64 must read back 164. Being the
         // first contour of the second chunk, it is expected at chunk 1, position 0.
         for (int32_t i = 0; i < 65; ++i)
             ASSERT_EQ(t.Set(b, kGamutNewContourKey, 100 + i), 0);
         int32_t slice = 0;
         ASSERT_EQ(t.Get(b, kGamutCurrentContourKey, 64, kGamutContourSliceKey, &slice), 0);
         EXPECT_EQ(slice, 164);
         EXPECT_NE(GamutBoundaryOf(b)->contours.next, nullptr);
         EXPECT_EQ(GamutBoundaryOf(b)->lastContourChunk, 1);
         EXPECT_EQ(GamutBoundaryOf(b)->lastContourPosition, 0);
     }},
    {"JoinThenPackShiftsLaterContours",
     [](GamutTest& t, kroobject* b) {
         AddRing(t, b, 3, false);
         // This run starts at (2, 0), where contour 0 ends. The join drops the first point of the
         // second contour, so 0 1 2 and 2 3 4 5 become 0 1 2 3 4 5 with the 2 only once. Contour 1
         // is left empty, packing removes it, and the two-point contour moves from index 2 to 1.
         t.AddContour(b, {{2, 0}, {3, 1}, {4, 2}, {5, 3}}, false);
         AddRing(t, b, 2, false);
         ASSERT_EQ(t.Set(b, kGamutJoinContoursKey, 0, 1, kGamutPackContoursKey), 0);
         EXPECT_EQ(GamutBoundaryOf(b)->contourCount, 2);
         EXPECT_EQ(AsOf(t, b, 0), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
         EXPECT_EQ(AsOf(t, b, 1), (std::vector<int32_t>{0, 1}));
     }},
    {"DeleteFirstOfClosedRing",
     [](GamutTest& t, kroobject* b) {
         AddRing(t, b, 3);
         ASSERT_EQ(t.Set(b, kGamutCurrentContourKey, 0, kGamutDeleteContourPointKey, 0), 0);
         const auto entries = t.Forward(b, 0);
         ASSERT_EQ(entries.size(), 2u);
         // With the first point gone, the remaining two must close on each other: the last one's
         // next is the new first, and the new first's previous is the last.
         EXPECT_EQ(LinkOf(GamutBoundaryOf(b), entries[1])[kLinkNext], entries[0]);
         EXPECT_EQ(LinkOf(GamutBoundaryOf(b), entries[0])[kLinkPrevious], entries[1]);
         EXPECT_EQ(AsOf(t, b, 0), (std::vector<int32_t>{1, 2}));
     }},
    {"ReverseTwiceRestores",
     [](GamutTest& t, kroobject* b) {
         AddRing(t, b, 5);
         ASSERT_EQ(t.Set(b, kGamutReverseContourKey, 0), 0);
         EXPECT_EQ(AsOf(t, b, 0), (std::vector<int32_t>{4, 3, 2, 1, 0}));
         ASSERT_EQ(t.Set(b, kGamutReverseContourKey, 0), 0);
         EXPECT_EQ(AsOf(t, b, 0), (std::vector<int32_t>{0, 1, 2, 3, 4}));
     }},
    {"IndexAtCountRefused",
     [](GamutTest& t, kroobject* b) {
         AddRing(t, b, 2);
         int32_t count = 0, point[2];
         // An index equal to the count is the first one out of range: contour 1 of one contour
         // here, then point 2 of two points for reading and for deleting. A refused call returns 1
         // and sets the last error.
         EXPECT_EQ(t.Get(b, kGamutCurrentContourKey, 1, kGamutContourPointCountKey, &count), 1);
         EXPECT_EQ(t.LastError(), kKroErrorBadArgument);
         EXPECT_EQ(t.Get(b, kGamutCurrentContourKey, 0, kGamutPointIndexKey, 2,
                         kGamutContourPointKey, point),
                   1);
         EXPECT_EQ(t.Set(b, kGamutCurrentContourKey, 0, kGamutDeleteContourPointKey, 2), 1);
         EXPECT_EQ(t.Set(b, kGamutReverseContourKey, -1), 1);
         // a key that needs a contour before any is chosen
         EXPECT_EQ(t.Set(b, kGamutContourFlagsKey, 1), 1);
         EXPECT_EQ(t.LastError(), kKroErrorBadArgument);
         // None of the refused edits may have touched the points.
         EXPECT_EQ(AsOf(t, b, 0), (std::vector<int32_t>{0, 1}));
     }},
    {"DeleteOnEmptyChangesNothing",
     [](GamutTest& t, kroobject* b) {
         // The new contour is the current one for the rest of the same call, so the delete applies
         // to it. On an empty contour position 0 is accepted and does nothing, whereas a position
         // at the count of a contour with points is refused.
         ASSERT_EQ(t.Set(b, kGamutNewContourKey, 0, kGamutDeleteContourPointKey, 0), 0);
         int32_t count = -1;
         ASSERT_EQ(t.Get(b, kGamutCurrentContourKey, 0, kGamutContourPointCountKey, &count), 0);
         EXPECT_EQ(count, 0);
     }},
    {"JoinWithEmptyOrSinglePointOrItself",
     [](GamutTest& t, kroobject* b) {
         AddRing(t, b, 3, false);
         ASSERT_EQ(t.Set(b, kGamutNewContourKey, 0), 0);
         t.AddContour(b, {{9, 9}}, false);
         // Contour 1 is empty and contour 2 holds a single point. Since a join drops the second
         // contour's first point, neither adds anything to contour 0, but contour 2 is still
         // emptied. Contour 0 must stay open, with no link after its last point.
         ASSERT_EQ(t.Set(b, kGamutJoinContoursKey, 0, 1, kGamutJoinContoursKey, 0, 2), 0);
         EXPECT_EQ(AsOf(t, b, 0), (std::vector<int32_t>{0, 1, 2}));
         const auto entries = t.Forward(b, 0);
         EXPECT_EQ(LinkOf(GamutBoundaryOf(b), entries.back())[kLinkNext], kNoLink);
         EXPECT_TRUE(t.Forward(b, 2).empty());
         // Joining a contour to itself is refused, not treated as a join that adds nothing.
         EXPECT_EQ(t.Set(b, kGamutJoinContoursKey, 0, 0), 1);
         EXPECT_EQ(t.LastError(), kKroErrorBadArgument);
     }},
    {"ShapeMustBeGivenAndInRange",
     [](GamutTest& t, kroobject*) {
         kroobject other{};
         // Create is called directly because MakeBoundary passes a point format as well, and here
         // only the dimension and the slice count are given.
         EXPECT_EQ(kro311::Create(*t.kro_, kGamutBoundaryTypeId, &other, kGamutPointDimensionKey, 2,
                                  kGamutSliceCountKey, 3),
                   1);
         EXPECT_EQ(t.LastError(), kKroErrorBadArgument);
         EXPECT_EQ(t.MakeBoundary(&other, 9, kGamutIntegerPoints, 1), 1);
         EXPECT_EQ(t.MakeBoundary(&other, 0, kGamutIntegerPoints, 1), 1);
         EXPECT_EQ(t.MakeBoundary(&other, 2, 1, 1), 1);
         EXPECT_EQ(t.MakeBoundary(&other, 2, kGamutFloatPoints, -1), 1);
         // Every refused creation must leave the object without a type, so there is nothing to
         // release.
         EXPECT_EQ(other.typeId, 0u);
     }},
    {"NoCopyNoFile",
     [](GamutTest& t, kroobject* b) {
         kroobject copy{};
         // Copying must fail with the not-supported code, and both file handlers are null.
         EXPECT_EQ(t.CodeOf([&] { CopyObject(b, &copy); }), kKroErrorNotSupported);
         EXPECT_EQ(b->read, nullptr);
         EXPECT_EQ(b->write, nullptr);
     }},
    {"SliceLevelsAndAddresses",
     [](GamutTest& t, kroobject*) {
         kroobject b{};
         // This case needs float points with five values and three slices, so it builds and
         // releases its own boundary instead of using the one it is handed.
         ASSERT_EQ(t.MakeBoundary(&b, 5, kGamutFloatPoints, 3), 0);
         const float levels[3] = {10, 50, 90};
         ASSERT_EQ(t.Set(&b, kGamutSliceLevelsKey, levels), 0);
         ArrayDescriptor* table = nullptr;
         int32_t dimension = 0, alt = 0, capacity = 0;
         ASSERT_EQ(t.Get(&b, kGamutSliceLevelsKey, &table, kGamutPointDimensionKey, &dimension,
                         kGamutPointDimensionAltKey, &alt, kGamutPointChunkCapacityKey, &capacity),
                   0);
         // The get returns the descriptor of the level table. Its first channel holds one float
         // per slice, so index 2 is the level of the last slice.
         EXPECT_EQ(static_cast<float*>(table->channelPointers[0])[2], 90.0f);
         EXPECT_EQ(dimension, 5);
         EXPECT_EQ(alt, 5);
         EXPECT_EQ(capacity, kPointsPerChunk);
         const float point[5] = {0.25f, 0.5f, 0.75f, 12.5f, -3.0f};
         float back[5] = {};
         float* first = nullptr;
         ASSERT_EQ(t.Set(&b, kGamutNewContourKey, 1, kGamutContourPointKey, point), 0);
         ASSERT_EQ(t.Get(&b, kGamutCurrentContourKey, 0, kGamutContourPointKey, back,
                         kGamutFirstPointCoordsKey, &first),
                   0);
         EXPECT_TRUE(std::equal(point, point + 5, back));
         // The address leads to the first point's stored values, so index 3 is the fourth value,
         // 12.5. It is read before the boundary is released.
         EXPECT_EQ(first[3], 12.5f);
         ReleaseObject(&b, b.context);
     }},
};

class GamutBoundaryEdgeTest : public GamutTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(GamutBoundaryEdgeTest, Holds) {
    kroobject boundary{};
    // Created with no slices, which does not restrict the slice numbers given to contours: the
    // 65-contour case uses 100 to 164.
    ASSERT_EQ(MakeBoundary(&boundary, 2, kGamutIntegerPoints, 0), 0);
    GetParam().check(*this, &boundary);
    ReleaseObject(&boundary, boundary.context);
}

INSTANTIATE_TEST_SUITE_P(Cases, GamutBoundaryEdgeTest, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the model-based test ----

struct ModelContour {
    // Point ids in walk order. Each id comes from nextId_ and is used once, so a lost, repeated or
    // misplaced point shows up as a different list.
    std::vector<int32_t> ids;
    // Belongs to the contour, not to its points: it stays set when a join or deletes empty the
    // contour, and applies again once points are appended.
    bool closed = false;
};

class GamutBoundaryModelTest : public GamutTest {
  protected:
    void SetUp() override {
        GamutTest::SetUp();
        ASSERT_EQ(MakeBoundary(&boundary_, 3, kGamutIntegerPoints, 1), 0);
    }
    void TearDown() override { ReleaseObject(&boundary_, boundary_.context); }

    void NewContour() {
        ASSERT_EQ(Set(&boundary_, kGamutNewContourKey, int32_t(model_.size())), 0);
        model_.push_back({});
    }
    void AppendBySet(int32_t contour) {
        // The id goes in the first value, the one Verify reads back.
        const int32_t values[3] = {nextId_, contour, -contour};
        ASSERT_EQ(Set(&boundary_, kGamutCurrentContourKey, contour, kGamutContourPointKey, values),
                  0);
        model_[size_t(contour)].ids.push_back(nextId_++);
    }
    // The builders' way: addresses from get, values and links written in place.
    void AppendByFastPath() {
        int32_t *words = nullptr, *ends = nullptr, *point = nullptr, *link = nullptr;
        int32_t* used = nullptr;
        int32_t capacity = 0;
        ASSERT_EQ(Get(&boundary_, kGamutLastContourRecordsKey, &words, &ends,
                      kGamutNextPointEntryKey, &point, &link, kGamutPointsUsedAddressKey, &used,
                      kGamutPointChunkCapacityKey, &capacity),
                  0);
        // A full chunk has no next entry, so a new one is reserved and point and link are replaced
        // by its addresses. The used counter is still reached through the address fetched earlier,
        // which must now count for the new chunk.
        if (*used == capacity) {
            ASSERT_EQ(Get(&boundary_, kGamutReservePointChunkKey, &point, &link), 0);
        }
        ModelContour& last = model_.back();
        point[0] = nextId_;
        point[1] = point[2] = 7;
        // The link record already carries its own entry number, which neighbouring links and the
        // contour's ends use to refer to the point.
        const int32_t entry = link[kLinkPoint];
        if (last.ids.empty()) {
            ends[kContourFirst] = entry;
            link[kLinkPrevious] = link[kLinkNext] = kNoLink;
        } else {
            // The old last entry must be read before ends is overwritten below. Appending e2 to a
            // closed ring e0, e1 sets e2's previous to e1, e1's next to e2, e2's next to e0 and
            // e0's previous to e2. An open contour gets no link after e2 and e0 stays as it was.
            link[kLinkPrevious] = ends[kContourLast];
            LinkOf(GamutBoundaryOf(&boundary_), ends[kContourLast])[kLinkNext] = entry;
            link[kLinkNext] = last.closed ? ends[kContourFirst] : kNoLink;
            if (last.closed)
                LinkOf(GamutBoundaryOf(&boundary_), ends[kContourFirst])[kLinkPrevious] = entry;
        }
        ends[kContourLast] = entry;
        // Both counts are the caller's duty on this path: the first marks the entry as taken, the
        // second is the point count that Verify compares with the model.
        ++*used;
        ++words[kContourPoints];
        last.ids.push_back(nextId_++);
    }
    void Close(int32_t contour) {
        ASSERT_EQ(Set(&boundary_, kGamutCurrentContourKey, contour, kGamutContourClosureKey,
                      kContourClosedRing),
                  0);
        model_[size_t(contour)].closed = true;
    }
    void Join(int32_t a, int32_t b) {
        ASSERT_EQ(Set(&boundary_, kGamutJoinContoursKey, a, b), 0);
        auto& first = model_[size_t(a)].ids;
        auto& second = model_[size_t(b)].ids;
        // The second contour's first point is dropped whatever its values, as random contours need
        // not share an end point. An empty first contour joined with 4 5 6 becomes 5 6. Neither
        // contour's closed flag changes.
        if (second.size() >= 2) first.insert(first.end(), second.begin() + 1, second.end());
        second.clear();
    }
    void Reverse(int32_t contour) {
        ASSERT_EQ(Set(&boundary_, kGamutReverseContourKey, contour), 0);
        std::reverse(model_[size_t(contour)].ids.begin(), model_[size_t(contour)].ids.end());
    }
    void Delete(int32_t contour, int32_t position) {
        ASSERT_EQ(Set(&boundary_, kGamutCurrentContourKey, contour, kGamutDeleteContourPointKey,
                      position),
                  0);
        auto& ids = model_[size_t(contour)].ids;
        ids.erase(ids.begin() + position);
    }
    void Pack() {
        ASSERT_EQ(Set(&boundary_, kGamutPackContoursKey), 0);
        // Keeps the order of the contours that remain, so their indices shift down just as the
        // boundary's must.
        std::erase_if(model_, [](const ModelContour& c) { return c.ids.empty(); });
    }

    void Verify(const std::string& step) {
        SCOPED_TRACE(step);
        GamutBoundaryRecord* record = GamutBoundaryOf(&boundary_);
        int32_t count = -1;
        ASSERT_EQ(Get(&boundary_, kGamutContourCountKey, &count), 0);
        ASSERT_EQ(count, int32_t(model_.size()));
        for (int32_t c = 0; c < count; ++c) {
            const ModelContour& expected = model_[size_t(c)];
            int32_t points = -1, *words = nullptr, *ends = nullptr;
            ASSERT_EQ(Get(&boundary_, kGamutCurrentContourKey, c, kGamutContourPointCountKey,
                          &points, kGamutContourRecordsKey, &words, &ends),
                      0);
            ASSERT_EQ(points, int32_t(expected.ids.size())) << "contour " << c;
            if (points == 0) continue;
            std::vector<int32_t> forward, backward;
            int32_t entry = ends[kContourFirst];
            // The walks are bounded by the point count, not by a missing link, because a closed
            // ring has no end. Walking both ways catches a wrong previous link that the forward
            // walk would miss.
            for (int32_t k = 0; k < points; ++k) {
                forward.push_back(int32_t(PointValueOf(*record, entry, 0)));
                entry = LinkOf(record, entry)[kLinkNext];
            }
            entry = ends[kContourLast];
            for (int32_t k = 0; k < points; ++k) {
                backward.push_back(int32_t(PointValueOf(*record, entry, 0)));
                entry = LinkOf(record, entry)[kLinkPrevious];
            }
            std::reverse(backward.begin(), backward.end());
            ASSERT_EQ(forward, expected.ids) << "contour " << c;
            ASSERT_EQ(backward, expected.ids) << "contour " << c;
            const int32_t* first = LinkOf(record, ends[kContourFirst]);
            const int32_t* last = LinkOf(record, ends[kContourLast]);
            // A single point has no links even in a closed contour, so the ring is expected from
            // two points on.
            if (expected.closed && points >= 2) {
                ASSERT_EQ(last[kLinkNext], ends[kContourFirst]);
                ASSERT_EQ(first[kLinkPrevious], ends[kContourLast]);
            } else {
                ASSERT_EQ(last[kLinkNext], kNoLink);
                ASSERT_EQ(first[kLinkPrevious], kNoLink);
            }
        }
    }

    kroobject boundary_{};
    std::vector<ModelContour> model_;
    int32_t nextId_ = 1;
};

TEST_F(GamutBoundaryModelTest, RandomEditsMatchTheModel) {
    std::mt19937 random(58);
    // Plain modulo on a fixed-seed mt19937 gives the same edits with any standard library, which
    // uniform_int_distribution does not promise. n must be above 0.
    auto pick = [&](int32_t n) { return int32_t(random() % uint32_t(n)); };
    // Past both chunk borders first: 65 contours, then well over 1025 points.
    for (int32_t i = 0; i < 65; ++i)
        NewContour();
    // Every third point, 344 of the 1030, takes the fast path and lands on the last contour. The
    // other 686 are spread at random over all contours.
    for (int32_t i = 0; i < 1030; ++i) {
        if (i % 3 == 0)
            AppendByFastPath();
        else
            AppendBySet(pick(int32_t(model_.size())));
    }
    Verify("seeded");
    // A failed ASSERT_* in a helper leaves only that helper, so the loop checks for it and stops
    // before editing a boundary that no longer matches the model.
    for (int32_t step = 0; step < 400 && !HasFatalFailure(); ++step) {
        const int32_t n = int32_t(model_.size());
        const int32_t op = pick(9);
        const int32_t c = n > 0 ? pick(n) : 0;
        const int32_t size = n > 0 ? int32_t(model_[size_t(c)].ids.size()) : 0;
        std::string name;
        // With no contours left every operation becomes a new contour, since the others need one
        // to work on.
        if (n == 0 || op == 0) {
            NewContour();
            name = "new";
        } else if (op <= 2) {
            AppendBySet(c);
            name = "append";
        } else if (op == 3) {
            AppendByFastPath();
            name = "fast";
        } else if (op == 4 && n >= 2) {
            // Picks a contour other than c, because a self-join is refused: with n = 5 and c = 3
            // the offsets 1 to 4 give 4, 0, 1 and 2.
            const int32_t d = (c + 1 + pick(n - 1)) % n;
            Join(c, d);
            name = "join";
        } else if (op == 5) {
            Reverse(c);
            name = "reverse";
        } else if (op == 6 && size > 0) {
            Delete(c, pick(size));
            // Packing runs on about one step in 36, so emptied contours stay around long enough
            // for other edits to meet them.
            name = "delete";
        } else if (op == 7 && pick(4) == 0) {
            Pack();
            name = "pack";
        } else {
            // Also the fallback for a join with fewer than two contours, a delete on an empty
            // contour and the skipped packs, so closing hits empty and already closed contours
            // too.
            Close(c);
            name = "close";
        }
        Verify("step " + std::to_string(step) + " " + name);
    }
    // Confirms that the run really went past the first point chunk, without which the border would
    // not have been tested.
    EXPECT_GT(GamutBoundaryOf(&boundary_)->pointChunk, 0);
}

} // namespace
} // namespace kro

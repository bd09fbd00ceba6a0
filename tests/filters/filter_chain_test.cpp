// Filter chains: members run one after the other, block by block; a refusing member leaves
// nothing behind and gives the chain its own code and cause; destroying a prepared chain frees
// its state and its members.
#include <gtest/gtest.h>

#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "tests/filters/filter_streaming.h"
#include "tests/filters/window_filters.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using FilterChainTest = test::LibraryTest;

// A chain of the two filters; they are the chain's once it is made.
int32_t MakeChain(KROInstance& kro, kroobject* chain, kroobject* first, kroobject* second) {
    // The count goes in twice: once under its own key, and once as the length that precedes the
    // members array in the key list.
    kroobject* members[2] = {first, second};
    return kro311::Create(kro, kFilterTypeId, chain, kFilterTypeKey, kKroFilterChain,
                          kFilterChainCountKey, 2, kFilterChainFiltersKey, 2, members);
}

TEST_F(FilterChainTest, TwoBoxesEqualTheFiltersRunOneAfterTheOther) {
    for (const int32_t channels : {1, 3}) {
        // Four members are made because taking over empties a handle: c and d go into the first
        // chain, a runs alone as the reference for c and later joins b in the chain of two boxes.
        test::Handle a(kro_.get()), b(kro_.get()), c(kro_.get()), d(kro_.get()), chain(kro_.get());
        ASSERT_EQ(test::MakeBoxFilter(*kro_, &a.object, 5, 5), 0);
        ASSERT_EQ(test::MakeBoxFilter(*kro_, &b.object, 5, 5), 0);
        ASSERT_EQ(test::MakeBoxFilter(*kro_, &c.object, 5, 5), 0);
        // The weights 1, 4, 6, 4, 1 sum to 16 and lie in a kernel 5 wide and 1 high.
        ASSERT_EQ(test::MakeKernelFilter(*kro_, &d.object, 10, 5, 1, {1, 4, 6, 4, 1}, true), 0);
        ASSERT_EQ(MakeChain(*kro_, &chain.object, &c.object, &d.object), 0);
        // A type id of 0 marks the handle as empty, so the members now belong to the chain alone.
        EXPECT_EQ(c.object.typeId, 0u);
        EXPECT_EQ(d.object.typeId, 0u);
        // An equal of d, needed because d can no longer be run by itself.
        test::Handle separable(kro_.get());
        ASSERT_EQ(test::MakeKernelFilter(*kro_, &separable.object, 10, 5, 1, {1, 4, 6, 4, 1}, true),
                  0);
        const auto input = test::RandomRaster(31, 100, channels, 8, 17);
        const auto once = test::RunFilterInBlocks(*kro_, &a.object, input, {}, "first");
        // The second filter gets the complete output of the first, so this raster is the reference
        // the chained run must match sample for sample.
        const auto twice = test::RunFilterInBlocks(*kro_, &separable.object, once, {}, "second");
        // One block of the 100-line image gives 100 lines.
        const auto chained = test::RunFilterInBlocks(*kro_, &chain.object, input, {}, "chain");
        EXPECT_EQ(chained.height, 100);
        EXPECT_TRUE(chained == twice) << channels;
        test::ExpectStreamingEquivalent(*kro_, &chain.object, input, "chain");

        // Two 5 x 5 boxes, and a block larger than the prepared one.
        test::Handle boxes(kro_.get());
        // Filter a has already run by itself above, so this also holds that a filter which has
        // been used can still be taken into a chain.
        ASSERT_EQ(MakeChain(*kro_, &boxes.object, &a.object, &b.object), 0);
        test::Handle e(kro_.get()), f(kro_.get());
        ASSERT_EQ(test::MakeBoxFilter(*kro_, &e.object, 5, 5), 0);
        ASSERT_EQ(test::MakeBoxFilter(*kro_, &f.object, 5, 5), 0);
        const auto boxOnce = test::RunFilterInBlocks(*kro_, &e.object, input, {}, "box");
        const auto boxTwice = test::RunFilterInBlocks(*kro_, &f.object, boxOnce, {}, "box");
        EXPECT_TRUE(test::RunFilterInBlocks(*kro_, &boxes.object, input, {7}, "boxes") == boxTwice);
        test::ExpectStreamingEquivalent(*kro_, &boxes.object, input, "boxes");

        // The description covers a block of 10 lines while the image stays 100 lines high, so the
        // chain is prepared for blocks shorter than its image.
        ImageBufferDescriptor small = test::DescribeLines(input, 10, nullptr);
        small.fullHeight = 100;
        ASSERT_EQ(PrepareFilter(&boxes.object, &small), 0);
        // The source block has 11 lines, one more than the 10 prepared for. The target has room
        // for 20, so its size cannot be the reason for the refusal.
        test::GuardedLines lines(31, 11, channels, 8), out(31, 20, channels, 8);
        ImageBufferDescriptor source = test::DescribeLines(input, 11, &lines);
        ImageBufferDescriptor target = test::DescribeLines(input, 20, &out);
        EXPECT_EQ(ApplyFilter(&boxes.object, &source, &target), -1);
        EXPECT_TRUE(out.Intact(0));

        // Backward geometry lowers the lines by 2 for each member.
        ImageBufferDescriptor output = test::DescribeLines(input, 100, nullptr), derived{};
        // The pair holds input, output and the two margins. Direction 0 derives the input from the
        // output: two windows of 5 lines take 5 / 2 = 2 lines each, so 100 becomes 96. The margins
        // start at 3 and 4 to show that this direction leaves them as they were.
        FilterBufferPair pair{&derived, &output, 3, 4};
        ASSERT_EQ(MapFilterGeometry(&boxes.object, &pair, 0), 0);
        EXPECT_EQ(derived.regionHeight, 96);
        EXPECT_EQ(pair.horizontalMargin, 3);
        EXPECT_EQ(pair.verticalMargin, 4);
        // Destroyed while prepared: the leak checks see what would stay.
        EXPECT_EQ(kro_->DestroyObject(&boxes.object), 0);
    }
}

TEST_F(FilterChainTest, ARefusingMemberLeavesNothingPreparedOrAllocated) {
    test::Handle first(kro_.get()), second(kro_.get()), chain(kro_.get());
    // The acceptable member stands first and the refusing one second, so the refusal can come when
    // there is already something to undo.
    ASSERT_EQ(test::MakeBoxFilter(*kro_, &first.object, 5, 5), 0);
    // A window of 19 lines, which the engine refuses.
    ASSERT_EQ(test::MakeBoxFilter(*kro_, &second.object, 3, 19), 0);
    ASSERT_EQ(MakeChain(*kro_, &chain.object, &first.object, &second.object), 0);
    const auto input = test::RandomRaster(40, 40, 1, 8, 3);
    ImageBufferDescriptor whole = test::DescribeLines(input, 40, nullptr);
    // The free function answers -1 on refusal, where the method of the same name on the instance
    // answers 1.
    EXPECT_EQ(PrepareFilter(&chain.object, &whole), -1);
    // The handles first and second are empty by now, so the members have to be looked up through
    // the chain's own record.
    FilterRecord* record = FilterRecordOf(&chain.object);
    EXPECT_EQ(record->prepared, 0);
    EXPECT_EQ(record->intermediate[0].channel[0].block, nullptr);
    for (int32_t i = 0; i < 2; ++i) {
        const FilterRecord* member = FilterRecordOf(&record->members[i]);
        EXPECT_EQ(member->prepared, 0) << i;
        EXPECT_EQ(member->window.lineBlock, nullptr) << i;
    }
    // Nothing is prepared after the refusal, and the free release function answers that with 1.
    EXPECT_EQ(ReleaseFilter(&chain.object), 1);
}

// A chain whose member refuses the image answers what that member answers alone, code and
// cause: not out of memory, which would send a host freeing memory to try again.
TEST_F(FilterChainTest, ARefusingMemberGivesTheChainItsOwnCodeAndCause) {
    // The makers are plain function pointers, so the lambdas below cannot capture and get the
    // instance and the handle as arguments.
    struct Case {
        const char* name;
        int32_t (*make)(KROInstance&, kroobject*);
        int32_t bits;
    };
    const Case cases[] = {
        {"box of 19 lines",
         [](KROInstance& k, kroobject* f) { return test::MakeBoxFilter(k, f, 3, 19); }, 8},
        {"vertical mean of 4 lines",
         [](KROInstance& k, kroobject* f) {
             return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterVerticalMean,
                                   kFilterWidthKey, 1, kFilterHeightKey, 4);
         },
         8},
        {"deblocking of 16-bit samples",
         [](KROInstance& k, kroobject* f) {
             return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterDeblocking);
         },
         16},
    };
    // The expected code and cause are read from the same filter prepared alone, so the chain is
    // compared with its member's real answer and not with a cause written down here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = test::RandomRaster(40, 40, 1, c.bits, 3);
        test::GuardedLines lines(40, 40, 1, c.bits);
        lines.Put(input, 0, 40);
        ImageBufferDescriptor whole = test::DescribeLines(input, 40, &lines);
        test::Handle alone(kro_.get()), first(kro_.get()), member(kro_.get()), chain(kro_.get());
        ASSERT_EQ(c.make(*kro_, &alone.object), 0);
        ASSERT_EQ(kro_->PrepareFilter(&alone.object, &whole), 1);
        // Both are copied before the next calls on the instance, which may set them anew.
        const int32_t code = LastError();
        const Refusal cause = LastCause();
        EXPECT_EQ(code, kKroErrorLayoutUnsupported);
        // The refusing member comes second, so its answer has to pass out through the chain from
        // behind another member.
        ASSERT_EQ(test::MakeBoxFilter(*kro_, &first.object, 3, 3), 0);
        ASSERT_EQ(c.make(*kro_, &member.object), 0);
        ASSERT_EQ(MakeChain(*kro_, &chain.object, &first.object, &member.object), 0);
        EXPECT_EQ(kro_->PrepareFilter(&chain.object, &whole), 1);
        EXPECT_EQ(LastError(), code);
        EXPECT_EQ(LastCause(), cause) << RefusalName(LastCause());
        EXPECT_EQ(FilterRecordOf(&chain.object)->prepared, 0);
    }
}

} // namespace
} // namespace kro

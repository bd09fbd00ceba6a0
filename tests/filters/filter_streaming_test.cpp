// Block-by-block feeding of the window-engine kinds: any block size, relocking and flushing
// give the one-block image; constant images stay constant.
#include "tests/filters/filter_streaming.h"

#include <gtest/gtest.h>

#include "tests/filters/window_filters.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using FilterStreaming = test::LibraryTest;

struct WindowStreamCase {
    const char* name;
    int32_t (*make)(KROInstance&, kroobject*);
};

const WindowStreamCase kWindowStreamCases[] = {
    {"box 5x5", [](KROInstance& k, kroobject* f) { return test::MakeBoxFilter(k, f, 5, 5); }},
    {"box 4x3", [](KROInstance& k, kroobject* f) { return test::MakeBoxFilter(k, f, 4, 3); }},
    {"convolution 3x3",
     [](KROInstance& k, kroobject* f) {
         return test::MakeKernelFilter(k, f, 1, 3, 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, true);
     }},
    {"convolution 4x2",
     [](KROInstance& k, kroobject* f) {
         return test::MakeKernelFilter(k, f, 1, 4, 2, {1, 1, 2, 1, 1, 3, 1, 1}, true);
     }},
    {"separable 7",
     [](KROInstance& k, kroobject* f) {
         return test::MakeKernelFilter(k, f, 10, 7, 1, {1, 2, 3, 4, 3, 2, 1}, true);
     }},
    {"separable 4",
     [](KROInstance& k, kroobject* f) {
         return test::MakeKernelFilter(k, f, 10, 4, 1, {1, 3, 3, 1}, true);
     }},
};

TEST_F(FilterStreaming, AnyBlockSizeGivesTheOneBlockImage) {
    for (const WindowStreamCase& c : kWindowStreamCases) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(c.make(*kro_, &filter.object), 0) << c.name;
        for (const int32_t channels : {1, 3})
            for (const int32_t bits : {8, 12, 16}) {
                const auto input = test::RandomRaster(23, 17, channels, bits, 7u * uint32_t(bits));
                test::ExpectStreamingEquivalent(*kro_, &filter.object, input,
                                                std::string(c.name) + " channels " +
                                                    std::to_string(channels) + " bits " +
                                                    std::to_string(bits));
            }
    }
}

TEST_F(FilterStreaming, ConstantImagesStayConstant) {
    for (const WindowStreamCase& c : kWindowStreamCases) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(c.make(*kro_, &filter.object), 0) << c.name;
        for (const int32_t bits : {8, 16}) {
            const uint16_t value = bits == 8 ? 201 : 51234;
            const auto input = test::ConstantRaster(19, 11, 3, bits, value);
            const auto output =
                test::RunFilterInBlocks(*kro_, &filter.object, input, {3, true}, c.name);
            EXPECT_TRUE(output == input) << c.name << " bits " << bits;
        }
    }
}

} // namespace
} // namespace kro

// Filters whose stored geometry asks for more memory than their input and output can need: each
// is saved and loaded as a host gets it from a file, then prepared on a small image, and refused
// with kKroErrorBadArgument before any block larger than a few lines is asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "kro311/core/runtime/memory.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

// The largest library block asked for while a test watches; blocks above the refusal size fail
// as the heap's would, so that a filter that is not refused answers kKroErrorNoMemory at once
// instead of filling gigabytes.
constexpr size_t kRefusedBlockBytes = size_t{64} << 20;
std::atomic<size_t> gLargestBlock{0};

bool AllowBlock(size_t size) {
    size_t seen = gLargestBlock.load();
    while (size > seen && !gLargestBlock.compare_exchange_weak(seen, size)) {
    }
    return size <= kRefusedBlockBytes;
}

const AllocationWatch kLargestBlockWatch = {AllowBlock, nullptr, nullptr};

class LargestBlock {
  public:
    LargestBlock() {
        gLargestBlock.store(0);
        SetAllocationWatch(&kLargestBlockWatch);
    }
    ~LargestBlock() { SetAllocationWatch(nullptr); }
    LargestBlock(const LargestBlock&) = delete;
    LargestBlock& operator=(const LargestBlock&) = delete;
    size_t Bytes() const { return gLargestBlock.load(); }
};

// One 24 x 24 RGB image in a single block, as the filter object fuzz target runs it.
struct SmallImage {
    static constexpr int32_t kSide = 24;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kSide * kSide * 3, 0x80);
    ImageBufferDescriptor image{};
    SmallImage() {
        image.fullWidth = image.regionWidth = kSide;
        image.fullHeight = image.regionHeight = kSide;
        image.channelCount = 3;
        image.channel[0] = {nullptr, pixels.data(), 8, 3, kSide * 3};
        for (int32_t c = 0; c < 3; ++c)
            image.channelOffset[c] = c;
    }
};

class FilterBoundsTest : public test::LibraryTest {
  protected:
    // A chain of the two filters made by `first` and `second`, saved and loaded back.
    void LoadChain(const std::function<int32_t(kroobject*)>& first,
                   const std::function<int32_t(kroobject*)>& second, const char* name,
                   kroobject* loaded) {
        test::Handle a(kro_.get()), b(kro_.get()), chain(kro_.get());
        ASSERT_EQ(first(&a.object), 0) << LastError();
        ASSERT_EQ(second(&b.object), 0) << LastError();
        kroobject* members[2] = {&a.object, &b.object};
        ASSERT_EQ(kro_->CreateFilterChain(&chain.object, 2, members), 0) << LastError();
        ASSERT_EQ(kro311::SaveObject(*kro_, &chain.object, kKroKeyObjectName, name,
                                     kKroKeyObjectKind, kKroKindFilters, kKroKeyFileForm,
                                     kKroFormBinary),
                  0)
            << LastError();
        ASSERT_EQ(kro_->LoadFilter(name, loaded), 0) << LastError();
    }

  public:
    int32_t Box(kroobject* filter, int32_t width, int32_t height) {
        return kro311::Create(*kro_, kFilterTypeId, filter, kFilterTypeKey, kKroFilterBox,
                              kFilterWidthKey, width, kFilterHeightKey, height);
    }
    int32_t Resample(kroobject* filter, float from, float to) {
        return kro_->CreateResampleFilter(filter, 1, 100.0f, from, 100.0f, to);
    }
    // Past the entry's finiteness rule, as a file holds the resolutions.
    int32_t ResampleAsFiled(kroobject* filter, float from, float to) {
        const float resolutions[4] = {100.0f, from, 100.0f, to};
        return kro311::Create(*kro_, kFilterTypeId, filter, kFilterTypeKey, kKroFilterResample,
                              kFilterSampleTypeKey, 1, kFilterSampleResolutionsKey, 4, resolutions);
    }
    // Past the entry's check of the angle, as a file holds it.
    int32_t Rotate(kroobject* filter, double radians) {
        return kro311::Create(*kro_, kFilterTypeId, filter, kFilterTypeKey, kKroFilterRotate,
                              kFilterRotateAngleKey, radians);
    }
    int32_t Crop(kroobject* filter, int32_t x, int32_t width) {
        const int32_t rect[4] = {x, 0, width, SmallImage::kSide};
        return kro311::Create(*kro_, kFilterTypeId, filter, kFilterTypeKey, kKroFilterCrop,
                              kFilterCropKey, 4, rect);
    }
};

struct BoundCase {
    const char* name;
    std::function<int32_t(FilterBoundsTest&, kroobject*)> first, second;
    // Whether the chain's own geometry is refused too: an enlargement undone further on maps
    // to a small output, and only the buffers between the members are past the bound.
    bool mapRefused = true;
};

TEST_F(FilterBoundsTest, GeometriesPastWhatTheWorkNeedsAreRefusedBeforeTheyAreAllocated) {
    const BoundCase cases[] = {
        // What the filter object fuzz target found (crashes/filter_object): 22 GB of lines.
        {"box_window_of_50331648_lines",
         [](FilterBoundsTest& t, kroobject* f) { return t.Box(f, 5, 50331648); },
         [](FilterBoundsTest& t, kroobject* f) { return t.Box(f, 3, 3); }},
        // An enlargement of 1000 undone by the next member: the intermediate is 1000 times both
        // ends of the chain.
        {"enlargement_undone",
         [](FilterBoundsTest& t, kroobject* f) { return t.Resample(f, 100.0f, 100000.0f); },
         [](FilterBoundsTest& t, kroobject* f) { return t.Resample(f, 100000.0f, 100.0f); }, false},
        // Past the kinds' fixed-point step.
        {"scale_past_the_limit",
         [](FilterBoundsTest& t, kroobject* f) { return t.Resample(f, 0.01f, 1000.0f); },
         [](FilterBoundsTest& t, kroobject* f) { return t.Box(f, 3, 3); }},
        // A cosine near 0 divides the rotation's rows.
        {"rotation_of_90_degrees",
         [](FilterBoundsTest& t, kroobject* f) { return t.Rotate(f, 1.5707963); },
         [](FilterBoundsTest& t, kroobject* f) { return t.Box(f, 3, 3); }},
        {"crop_wider_than_the_image",
         [](FilterBoundsTest& t, kroobject* f) { return t.Crop(f, 0, 100000000); },
         [](FilterBoundsTest& t, kroobject* f) { return t.Box(f, 3, 3); }},
    };
    for (const BoundCase& c : cases) {
        test::Handle loaded(kro_.get());
        LoadChain([&](kroobject* f) { return c.first(*this, f); },
                  [&](kroobject* f) { return c.second(*this, f); }, c.name, &loaded.object);
        SmallImage small;
        LargestBlock largest;
        EXPECT_EQ(kro_->PrepareFilter(&loaded.object, &small.image), 1) << c.name;
        EXPECT_EQ(LastError(), kKroErrorBadArgument) << c.name;
        EXPECT_LE(largest.Bytes(), size_t{1} << 20) << c.name;
        const FilterRecord* record = FilterRecordOf(&loaded.object);
        EXPECT_EQ(record->prepared, 0) << c.name;
        EXPECT_EQ(record->intermediate[0].channel[0].block, nullptr) << c.name;
        // The host that sizes its output first is told the same.
        if (!c.mapRefused) continue;
        ImageBufferDescriptor output{};
        FilterBufferPair pair{&small.image, &output, 0, 0};
        EXPECT_EQ(kro_->DescribeFilterOutput(&loaded.object, &pair, 1), 1) << c.name;
        EXPECT_EQ(LastError(), kKroErrorBadArgument) << c.name;
    }
}

// Chains inside the bound: an enlargement of 4 undone, an enlargement kept, a reduction, and the
// largest window each way.
TEST_F(FilterBoundsTest, ChainsWithinTheBoundPrepare) {
    const BoundCase cases[] = {
        {"enlargement_of_4_undone",
         [](FilterBoundsTest& t, kroobject* f) { return t.Resample(f, 100.0f, 400.0f); },
         [](FilterBoundsTest& t, kroobject* f) { return t.Resample(f, 400.0f, 100.0f); }},
        {"enlargement_of_100_kept",
         [](FilterBoundsTest& t, kroobject* f) { return t.Resample(f, 100.0f, 10000.0f); },
         [](FilterBoundsTest& t, kroobject* f) { return t.Box(f, 3, 3); }},
        {"reduction_then_window",
         [](FilterBoundsTest& t, kroobject* f) { return t.Resample(f, 100.0f, 50.0f); },
         [](FilterBoundsTest& t, kroobject* f) { return t.Box(f, 17, 17); }},
        {"windows_of_17_lines", [](FilterBoundsTest& t, kroobject* f) { return t.Box(f, 17, 17); },
         [](FilterBoundsTest& t, kroobject* f) { return t.Box(f, 17, 17); }},
    };
    for (const BoundCase& c : cases) {
        test::Handle loaded(kro_.get());
        LoadChain([&](kroobject* f) { return c.first(*this, f); },
                  [&](kroobject* f) { return c.second(*this, f); }, c.name, &loaded.object);
        SmallImage small;
        EXPECT_EQ(kro_->PrepareFilter(&loaded.object, &small.image), 0)
            << c.name << ": error " << LastError();
        EXPECT_EQ(kro_->ReleaseFilter(&loaded.object), 0) << c.name;
    }
}

// Resolutions that would map to no size (NaN, negative, past a million) never reach a geometry:
// the key's row refuses them when the filter is made, naming why.
TEST_F(FilterBoundsTest, ResolutionsOfNoSizeAreRefusedByTheirKeyRow) {
    const struct {
        const char* name;
        float from, to;
        int32_t code;
        Refusal cause;
    } cases[] = {
        {"enlargement_of_nan", 1.0f, NAN, kKroErrorBadArgument, Refusal::kNotFinite},
        {"enlargement_of_inf", 1.0f, INFINITY, kKroErrorBadArgument, Refusal::kNotFinite},
        {"negative_resolution", -300.0f, -150.0f, kKroErrorOutOfRange,
         Refusal::kKeyValueOutOfRange},
        {"negative_target", 300.0f, -150.0f, kKroErrorOutOfRange, Refusal::kKeyValueOutOfRange},
        {"zero_resolution", 0.0f, 150.0f, kKroErrorOutOfRange, Refusal::kKeyValueOutOfRange},
        {"resolution_of_1e30", 1e30f, 150.0f, kKroErrorOutOfRange, Refusal::kKeyValueOutOfRange},
    };
    for (const auto& c : cases) {
        test::Handle filter(kro_.get());
        EXPECT_EQ(ResampleAsFiled(&filter.object, c.from, c.to), 1) << c.name;
        EXPECT_EQ(LastError(), c.code) << c.name;
        EXPECT_EQ(LastCause(), c.cause) << c.name;
        EXPECT_EQ(filter.object.typeId, 0u) << c.name;
    }
}

// Each kind's own geometry refuses what its prepare refuses, on its own as in a chain.
TEST_F(FilterBoundsTest, KindGeometriesRefuseWhatTheirPrepareCannotRun) {
    struct KindCase {
        const char* name;
        std::function<int32_t(FilterBoundsTest&, kroobject*)> make;
        int32_t direction;
    };
    const KindCase cases[] = {
        {"box_of_20_lines", [](FilterBoundsTest& t, kroobject* f) { return t.Box(f, 3, 20); }, 1},
        {"box_of_20_lines_backward",
         [](FilterBoundsTest& t, kroobject* f) { return t.Box(f, 3, 20); }, 0},
        {"enlargement_of_16385",
         [](FilterBoundsTest& t, kroobject* f) { return t.Resample(f, 1.0f, 16385.0f); }, 1},
        {"reduction_of_16385_backward",
         [](FilterBoundsTest& t, kroobject* f) { return t.Resample(f, 16385.0f, 1.0f); }, 0},
        {"rotation_of_46_degrees",
         [](FilterBoundsTest& t, kroobject* f) { return t.Rotate(f, 0.803); }, 1},
        {"crop_one_pixel_past_the_right_edge",
         [](FilterBoundsTest& t, kroobject* f) { return t.Crop(f, 20, 5); }, 1},
    };
    for (const KindCase& c : cases) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(c.make(*this, &filter.object), 0) << c.name << ": error " << LastError();
        SmallImage small;
        ImageBufferDescriptor other{};
        FilterBufferPair pair = c.direction == 1 ? FilterBufferPair{&small.image, &other, 0, 0}
                                                 : FilterBufferPair{&other, &small.image, 0, 0};
        EXPECT_EQ(kro_->DescribeFilterOutput(&filter.object, &pair, c.direction), 1) << c.name;
        EXPECT_EQ(LastError(), kKroErrorBadArgument) << c.name;
    }
    // At the limits they map.
    test::Handle box(kro_.get()), resample(kro_.get());
    ASSERT_EQ(Box(&box.object, 3, 19), 0);
    ASSERT_EQ(Resample(&resample.object, 1.0f, 16384.0f), 0);
    for (kroobject* filter : {&box.object, &resample.object}) {
        SmallImage small;
        ImageBufferDescriptor output{};
        FilterBufferPair pair{&small.image, &output, 0, 0};
        EXPECT_EQ(kro_->DescribeFilterOutput(filter, &pair, 1), 0) << LastError();
    }
}

} // namespace
} // namespace kro

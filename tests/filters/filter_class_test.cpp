// The Filter class: creation checks, both file forms, copy and take-over of owned handles.
#include <gtest/gtest.h>

#include <cstring>

#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using FilterClassTest = test::LibraryTest;

// Both objects must be locked, since lockedData is followed without a check. The parameters are
// compared byte by byte, so floats must agree bit for bit. Owned objects such as the kernel lie
// outside the compared block and are not covered.
bool SameParameters(const kroobject& a, const kroobject& b) {
    const FilterRecord* x = static_cast<const FilterRecord*>(a.lockedData);
    const FilterRecord* y = static_cast<const FilterRecord*>(b.lockedData);
    return x->filterType == y->filterType &&
           std::memcmp(&x->parameters, &y->parameters, sizeof x->parameters) == 0;
}

TEST_F(FilterClassTest, KindsWithoutObjectsRoundTripInBothForms) {
    // These arrays reach the makers as arguments because lambdas turned into function pointers
    // cannot capture them. Each maker uses the one it needs and leaves the other unnamed.
    float sigma[3] = {1.5f, 2.0f, 2.5f};
    int32_t crop[4] = {2, 3, 40, 50};
    struct Case {
        int32_t type;
        int32_t (*create)(KROInstance*, kroobject*, float*, int32_t*);
    } cases[] = {
        {2,
         [](KROInstance* k, kroobject* f, float*, int32_t*) {
             return kro311::Create(*k, kFilterTypeId, f, kFilterTypeKey, kKroFilterBox,
                                   kFilterWidthKey, 5, kFilterHeightKey, 3);
         }},
        {5,
         [](KROInstance* k, kroobject* f, float* s, int32_t*) {
             return kro311::Create(*k, kFilterTypeId, f, kFilterTypeKey, kKroFilterAdaptiveAverage,
                                   kFilterWidthKey, 7, kFilterHeightKey, 7, kFilterStrengthKey, 1.5,
                                   kFilterSigmaKey, 3, s);
         }},
        {21,
         [](KROInstance* k, kroobject* f, float*, int32_t* c) {
             return kro311::Create(*k, kFilterTypeId, f, kFilterTypeKey, kKroFilterCrop,
                                   kFilterCropKey, 4, c);
         }},
        {17,
         [](KROInstance* k, kroobject* f, float*, int32_t*) {
             // Key 0xf2d071, which the creator of this kind also saves, is left out here, so the
             // value it has without being given must survive the round trip too.
             return kro311::Create(*k, kFilterTypeId, f, kFilterTypeKey, kKroFilterCfaInterpolation,
                                   0xf2c071, 16384, 0xf2e071, 2);
         }},
        {18,
         [](KROInstance* k, kroobject* f, float*, int32_t*) {
             return kro311::Create(*k, kFilterTypeId, f, kFilterTypeKey, kKroFilterDeblocking);
         }},
    };
    for (const Case& c : cases) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(c.create(kro_.get(), &filter.object, sigma, crop), 0) << c.type;
        // Both files are written from the same original, and each is read into a fresh handle, so
        // a fault in one form cannot carry over into the other.
        for (int form : {kFormBinary, kFormText}) {
            std::vector<uint8_t> file;
            const int64_t block = Save(&filter.object, &file, form);
            test::Handle back(kro_.get());
            ASSERT_EQ(Load(kFilterTypeId, 0, file, block, &back.object, form), 0) << c.type;
            EXPECT_TRUE(SameParameters(filter.object, back.object)) << c.type << " " << form;
        }
    }
}

TEST_F(FilterClassTest, RefusedCreations) {
    // One handle serves all the refusals. A refused creation leaves it empty, which the type id
    // check after the last of them confirms.
    test::Handle filter(kro_.get());
    EXPECT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey, 4), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // a box without its size, an average without strength, a quantiser window of 4
    EXPECT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey, kKroFilterBox,
                             kFilterWidthKey, 5),
              1);
    EXPECT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                             kKroFilterAdaptiveAverage, kFilterWidthKey, 5, kFilterHeightKey, 5),
              1);
    EXPECT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                             kKroFilterQuantize, kFilterQuantTypeKey, 10, kFilterQuantWindowKey, 4),
              1);
    // a convolution kind without its kernel
    EXPECT_EQ(
        kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey, kKroFilterConvolution),
        1);
    EXPECT_EQ(filter.object.typeId, 0u);
    // The kind whose window of 4 was refused is accepted when the window is left out: it then
    // takes a window of 5 and a value of 33.
    ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                             kKroFilterQuantize, kFilterQuantTypeKey, 10),
              0);
    EXPECT_EQ(FilterRecordOf(&filter.object)->parameters.quantWindow, 5);
    EXPECT_EQ(FilterRecordOf(&filter.object)->parameters.quantValue, 33);
}

TEST_F(FilterClassTest, ConvolutionIsTakenOverSavedAndCopied) {
    test::Handle kernel(kro_.get()), other(kro_.get());
    // The kernel is 3 x 3, so the element key is followed by the length 9 and then the array.
    float ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(kro311::Create(*kro_, kConvolutionTypeId, &kernel.object, kConvWidthKey, 3,
                             kConvHeightKey, 3, kConvElementsKey, 9, ones, kConvNormalizeKey, 1),
              0);
    // An object of another class, made without keys, to be offered where a convolution is
    // expected.
    ASSERT_EQ(kro311::Create(*kro_, 0x400000u, &other.object), 0);
    test::Handle filter(kro_.get());
    // a handle of another class is refused and stays the caller's
    EXPECT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                             kKroFilterConvolution, kFilterConvolutionKey, &other.object),
              1);
    // Ownership passes on success alone: after the refusal the caller still holds the object and
    // has to destroy it.
    EXPECT_NE(other.object.typeId, 0u);
    ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                             kKroFilterConvolution, kFilterConvolutionKey, &kernel.object),
              0);
    EXPECT_EQ(kernel.object.typeId, 0u);
    for (int form : {kFormBinary, kFormText}) {
        std::vector<uint8_t> file;
        const int64_t block = Save(&filter.object, &file, form);
        test::Handle back(kro_.get());
        ASSERT_EQ(Load(kFilterTypeId, 0, file, block, &back.object, form), 0) << form;
        // The kernel is saved inside the filter's file, so loading the filter must rebuild it as
        // an object of its own. The table entry is computed from the loaded kernel, which shows
        // that more than its type id came back.
        const FilterRecord* read = FilterRecordOf(&back.object);
        ASSERT_EQ(read->convolution.typeId, kConvolutionTypeId);
        EXPECT_EQ(ConvolutionTable(*ConvolutionDataOf(&read->convolution), 4)[1], 32);
    }
    test::Handle copy(kro_.get());
    ASSERT_EQ(kro_->CopyObject(&filter.object, &copy.object), 0);
    // The copy must have its own kernel data. With a shared block, destroying one filter would
    // leave the other pointing at freed memory.
    EXPECT_NE(FilterRecordOf(&copy.object)->convolution.data,
              FilterRecordOf(&filter.object)->convolution.data);
}

TEST_F(FilterClassTest, KindFourAndKindsThatRefuseTheImage) {
    // The description is zeroed first, so the single channel has no sample data. The refusals
    // below have to come from the layout alone.
    ImageBufferDescriptor image{};
    image.fullWidth = image.regionWidth = 16;
    image.fullHeight = image.regionHeight = 16;
    image.channelCount = 1;
    image.channel[0].bits = 8;
    image.channel[0].pixelStride = 1;
    image.channel[0].lineStride = 16;
    // This flag is what the polarity check below looks for: prepare records it in the filter even
    // when it goes on to refuse the image.
    image.subtractive = 1;
    // The colour-filter-array interpolation and the hue-guided smoothing need three channels.
    struct Unbuilt {
        // One key and value are given per kind, so that creation succeeds and the refusal falls to
        // prepare.
        int32_t type;
        uint32_t key;
        int32_t value;
    } unbuilt[] = {{17, kFilterCfaValue1Key, 1}, {20, kFilterSmoothWidthKey, 5}};
    for (const Unbuilt& u : unbuilt) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey, u.type,
                                 u.key, u.value),
                  0)
            << u.type;
        EXPECT_EQ(PrepareFilter(&filter.object, &image), -1) << u.type;
        EXPECT_EQ(FilterRecordOf(&filter.object)->polarity, 1);
        EXPECT_EQ(FilterRecordOf(&filter.object)->prepared, 0);
        // A refused prepare leaves nothing to release, and the free function reports this with 1.
        EXPECT_EQ(ReleaseFilter(&filter.object), 1);
    }
    // Number 4 is a gap in the kinds. It has no routines, which fits with its creation being
    // refused above.
    EXPECT_EQ(FilterKindRoutinesOf(4), nullptr);
}

} // namespace
} // namespace kro

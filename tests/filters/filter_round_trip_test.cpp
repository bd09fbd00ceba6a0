// Every kind created by keys with values other than the defaults, saved and read back in both
// file forms with equal parameters and owned objects, and copied.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/objects/tables/table.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using FilterRoundTripTest = test::LibraryTest;

// The text form writes floats with six decimals: a float field read back from it is taken as
// equal within that rounding.
FilterParameters WithinTextRounding(int32_t type, const FilterParameters& written,
                                    FilterParameters read) {
    const FilterKindFields fields = FieldsOfFilterKind(type);
    for (int32_t i = 0; i < fields.count; ++i) {
        const FilterField& field = *fields.fields[i];
        if (field.form != FilterFieldForm::Float && field.form != FilterFieldForm::Floats) continue;
        for (int32_t k = 0; k < field.count; ++k) {
            float a, b;
            const size_t at = size_t(field.offset) + sizeof(float) * size_t(k);
            std::memcpy(&a, reinterpret_cast<const uint8_t*>(&written) + at, sizeof a);
            std::memcpy(&b, reinterpret_cast<const uint8_t*>(&read) + at, sizeof b);
            if (std::fabs(double(a) - double(b)) <= 5e-7)
                std::memcpy(reinterpret_cast<uint8_t*>(&read) + at, &a, sizeof a);
        }
    }
    return read;
}

// Parameters equal, the same owned objects present, chain members alike.
bool SameFilters(const kroobject& a, const kroobject& b, bool text, std::string* why) {
    const auto* x = static_cast<const FilterRecord*>(a.lockedData);
    const auto* y = static_cast<const FilterRecord*>(b.lockedData);
    if (x == nullptr || y == nullptr) return *why = "no record", false;
    if (x->filterType != y->filterType) return *why = "type", false;
    const FilterParameters read =
        text ? WithinTextRounding(x->filterType, x->parameters, y->parameters) : y->parameters;
    if (std::memcmp(&x->parameters, &read, sizeof read) != 0) return *why = "parameters", false;
    if (x->convolution.typeId != y->convolution.typeId || x->curve.typeId != y->curve.typeId)
        return *why = "owned objects", false;
    for (int32_t i = 0; i < kFilterChainLimit; ++i) {
        if (x->members[i].typeId != y->members[i].typeId) return *why = "members", false;
        if (x->members[i].typeId != 0 && !SameFilters(x->members[i], y->members[i], text, why))
            return *why = "member " + std::to_string(i) + ": " + *why, false;
    }
    return true;
}

struct KindCase {
    const char* name;
    // Makes the filter, with the kernel and curve made for it.
    std::function<int32_t(KROInstance&, kroobject*, kroobject*, kroobject*)> make;
};

float gSigma[3] = {1.5f, 2.0f, 2.5f};
float gThresholds[2] = {0.1f, 0.3f};
float gResolutions[4] = {300.0f, 300.0f, 150.0f, 100.0f};
float gSource[4] = {1.0f, 2.0f, 30.0f, 40.0f};
float gCutOff[2] = {0.25f, 0.75f};
float gQuantWeights[3] = {0.25f, 0.5f, 0.25f};
float gRisingTones[5] = {0.0f, 63.75f, 127.5f, 191.25f, 255.0f};
float gRowA[8] = {255, 200, 150, 100, 50, 25, 10, 0};
float gRowB[8] = {10, 20, 30, 40, 50, 60, 70, 80};
int32_t gListA[3] = {2, 1, 0};
int32_t gListB[3] = {0, 1, 2};
int32_t gWords[3] = {4, 5, 6};
int32_t gCrop[4] = {2, 3, 40, 50};

int32_t Kernel(KROInstance& kro, kroobject* kernel, int32_t width, int32_t height) {
    float weights[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    return kro311::Create(kro, kConvolutionTypeId, kernel, kConvWidthKey, width, kConvHeightKey,
                          height, kConvElementsKey, width * height, weights, kConvNormalizeKey, 1);
}

int32_t Curve(KROInstance& kro, kroobject* curve) {
    return kro311::Create(kro, kTableTypeId, curve);
}

const KindCase kKinds[] = {
    {"1 convolution",
     [](KROInstance& k, kroobject* f, kroobject* kernel, kroobject*) {
         return Kernel(k, kernel, 3, 3) || kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 1,
                                                          kFilterConvolutionKey, kernel);
     }},
    {"2 box",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 2, kFilterWidthKey, 5,
                               kFilterHeightKey, 3);
     }},
    {"3 unsharp mask",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject* curve) {
         return Curve(k, curve) ||
                kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 3, kFilterWidthKey, 5,
                               kFilterHeightKey, 7, kFilterUsmComponentKey, 2,
                               kFilterUsmThresholdKey, 2, gThresholds, kFilterCurveKey, curve);
     }},
    {"5 adaptive average",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 5, kFilterWidthKey, 7,
                               kFilterHeightKey, 5, kFilterStrengthKey, 1.5, kFilterSigmaKey, 3,
                               gSigma, kFilterAverageWidthKey, 3, kFilterAverageHeightKey, 3,
                               kFilterAdaptCutOffKey, 2, gCutOff);
     }},
    {"6 resample",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 6, kFilterSampleTypeKey, 3,
                               kFilterSampleResolutionsKey, 4, gResolutions,
                               kFilterQuantThresholdKey, 0.25);
     }},
    {"6 resample with a kernel",
     [](KROInstance& k, kroobject* f, kroobject* kernel, kroobject*) {
         return Kernel(k, kernel, 3, 3) ||
                kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 6, kFilterSampleTypeKey, 4,
                               kFilterSampleResolutionsKey, 4, gResolutions, kFilterConvolutionKey,
                               kernel);
     }},
    {"7 chain",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         kroobject members[2] = {};
         if (kro311::Create(k, kFilterTypeId, &members[0], kFilterTypeKey, 2, kFilterWidthKey, 3,
                            kFilterHeightKey, 5) != 0 ||
             kro311::Create(k, kFilterTypeId, &members[1], kFilterTypeKey, 13, kFilterWidthKey, 1,
                            kFilterHeightKey, 5) != 0)
             return 1;
         kroobject* list[2] = {&members[0], &members[1]};
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 7, kFilterChainCountKey, 2,
                               kFilterChainFiltersKey, 2, list);
     }},
    {"8 threshold",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 8, kFilterQuantTypeKey, 1,
                               kFilterQuantThresholdKey, 0.3);
     }},
    {"8 mix",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 8, kFilterQuantTypeKey, 2,
                               kFilterQuantWeightsKey, 3, gQuantWeights, kFilterQuantParameterKey,
                               2.5);
     }},
    {"8 dither kernel",
     [](KROInstance& k, kroobject* f, kroobject* kernel, kroobject*) {
         return Kernel(k, kernel, 3, 3) ||
                kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 8, kFilterQuantTypeKey, 4,
                               kFilterConvolutionKey, kernel);
     }},
    {"8 subtype",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 8, kFilterQuantTypeKey, 5,
                               kFilterQuantSubtypeKey, 1);
     }},
    {"8 lut16",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 8, kFilterQuantTypeKey, 6,
                               kFilterQuantByteKey, 12);
     }},
    {"8 channel select",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 8, kFilterQuantTypeKey, 7,
                               kFilterQuantListAKey, 3, gListA, kFilterQuantListBKey, 3, gListB);
     }},
    {"8 words",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 8, kFilterQuantTypeKey, 9,
                               kFilterQuantWordsKey, 3, gWords);
     }},
    {"8 window",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 8, kFilterQuantTypeKey, 10,
                               kFilterQuantValueKey, 40, kFilterQuantWindowKey, 7);
     }},
    {"9 curve and kernel",
     [](KROInstance& k, kroobject* f, kroobject* kernel, kroobject* curve) {
         return Kernel(k, kernel, 3, 3) || Curve(k, curve) ||
                kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 9, kFilterWidthKey, 3,
                               kFilterHeightKey, 3, kFilterUsmComponentKey, 3,
                               kFilterUsmThresholdKey, 2, gThresholds, kFilterCurveKey, curve,
                               kFilterConvolutionKey, kernel);
     }},
    {"10 separable",
     [](KROInstance& k, kroobject* f, kroobject* kernel, kroobject*) {
         return Kernel(k, kernel, 5, 1) || kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 10,
                                                          kFilterConvolutionKey, kernel);
     }},
    {"11 kernel unsharp mask",
     [](KROInstance& k, kroobject* f, kroobject* kernel, kroobject* curve) {
         return Kernel(k, kernel, 5, 1) || Curve(k, curve) ||
                kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 11, kFilterUsmComponentKey, 0,
                               kFilterUsmThresholdKey, 2, gThresholds, kFilterCurveKey, curve,
                               kFilterConvolutionKey, kernel);
     }},
    {"12 rotate",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 12, kFilterRotateTypeKey, 1,
                               kFilterRotateResolutionsKey, 4, gResolutions, kFilterRotateAngleKey,
                               0.3, kFilterRotateSourceKey, 4, gSource);
     }},
    {"13 vertical mean",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 13, kFilterWidthKey, 2,
                               kFilterHeightKey, 7);
     }},
    {"14 unsharp mask and descreen",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 14, kFilterWidthKey, 7,
                               kFilterStrengthKey, 1.75, kFilterUsmComponentKey, 5, 0xf1b0a1, 60,
                               0xf1c0a1, 30, 0xf1d0a1, 1, 0xf1e0a1, 133, kFilterUsmValue5Key, 600,
                               kFilterUsmTonesKey, gRisingTones, kFilterUsmRowAKey, gRowA,
                               kFilterUsmRowBKey, gRowB);
     }},
    {"15 interleave",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 15, kFilterPlanesKey, 3);
     }},
    {"16 orientation",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 16, 0xf220a1, 1, 0xf230a1, 1,
                               0xf240a1, 0, 0xf250a1, 64, 0xf260a1, 4096);
     }},
    {"17 colour filter array",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         float three[3] = {0.5f, 0.25f, 0.125f}, two[2] = {3.0f, 4.0f};
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 17, 0xf2c071, 2, 0xf2d071, 1,
                               0xf2e071, 2, kFilterCfaFloats3Key, 3, three, kFilterCfaFloats2Key, 2,
                               two);
     }},
    {"18 deblocking",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 18);
     }},
    {"19 noise reduction",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 19, kFilterEdgeWidthKey, 3,
                               0xf330b1, 1, 0xf340b1, 2, 0xf350b1, 3, 0xf360b1, 4);
     }},
    {"20 hue smoothing",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 20, kFilterSmoothWidthKey, 5,
                               0xf330b1, 9, 0xf360b1, 7);
     }},
    {"21 crop",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, 21, kFilterCropKey, 4, gCrop);
     }},
};

TEST_F(FilterRoundTripTest, EveryKindRoundTripsInBothFormsAndCopies) {
    bool seen[kFilterKindCount + 1] = {};
    for (const KindCase& c : kKinds) {
        test::Handle filter(kro_.get()), kernel(kro_.get()), curve(kro_.get());
        ASSERT_EQ(c.make(*kro_, &filter.object, &kernel.object, &curve.object), 0) << c.name;
        seen[FilterRecordOf(&filter.object)->filterType] = true;
        std::string why;
        for (int form : {kFormBinary, kFormText}) {
            std::vector<uint8_t> file;
            const int64_t block = Save(&filter.object, &file, form);
            test::Handle back(kro_.get());
            ASSERT_EQ(Load(kFilterTypeId, 0, file, block, &back.object, form), 0)
                << c.name << " form " << form << " error " << LastErrorOfContext();
            EXPECT_TRUE(SameFilters(filter.object, back.object, form == kFormText, &why))
                << c.name << " form " << form << ": " << why;
        }
        test::Handle copy(kro_.get());
        ASSERT_EQ(kro_->CopyObject(&filter.object, &copy.object), 0) << c.name;
        EXPECT_TRUE(SameFilters(filter.object, copy.object, false, &why)) << c.name << ": " << why;
    }
    for (int32_t type = 1; type <= kFilterKindCount; ++type)
        EXPECT_EQ(seen[type], IsFilterKind(type)) << type;
}

} // namespace
} // namespace kro

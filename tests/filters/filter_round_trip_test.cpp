// Every kind created by keys with values other than the defaults, saved and read back in both
// file forms with equal parameters and owned objects, and copied.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/storage/attribute_records.h"
#include "kro311/core/storage/sha256.h"
#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/objects/tables/table.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using FilterRoundTripTest = test::LibraryTest;

// The text form writes floats with six decimals: a float field read back from it is taken as
// equal within that rounding.
FilterParameters WithinTextRounding(const FilterRecord& written, FilterParameters read) {
    // ForEachFileField hands out pointers into written.parameters, so the distance from this base
    // is an offset that fits the copy in read as well.
    const auto* parameters = reinterpret_cast<const uint8_t*>(&written.parameters);
    // The const is cast away only to satisfy the walk. The lambda writes to read alone, so the
    // record of the original filter stays as it was.
    auto* record = const_cast<FilterRecord*>(&written);
    ForEachFileField(FilterKeys(), record, FileKinds::OfTheData, [&](const FileField& field) {
        // Other value types get no leeway: their bytes stay as read and must match exactly in the
        // memcmp of SameFilters.
        if (KeyValueTypeOf(field.key) != kValueFloat) return;
        // A counted array takes its length from the field itself, any other key from the count
        // held in the key, which is 1 or more floats to visit in a row.
        const int64_t floats =
            KeyIsCountedArray(field.key) ? int64_t{field.elements} : int64_t{KeyCount(field.key)};
        for (int64_t k = 0; k < floats; ++k) {
            float a, b;
            // For a field 24 bytes into the parameters, the float with k = 2 lies at 24 + 2 * 4 =
            // 32. The floats are moved with memcpy because both sides are addressed as plain
            // bytes.
            const size_t at = size_t(field.field - parameters) + sizeof(float) * size_t(k);
            std::memcpy(&a, parameters + at, sizeof a);
            std::memcpy(&b, reinterpret_cast<const uint8_t*>(&read) + at, sizeof b);
            // Six decimals are off by at most half a unit of the last one, 5e-7. One third is
            // written as 0.333333, about 3.3e-7 away, so the original bits replace the read ones
            // and a later byte compare succeeds. A value of 0.333332 is about 1.3e-6 away and
            // keeps its own bits, which makes that compare fail. A NaN on either side fails the
            // test too and is left alone.
            if (std::fabs(double(a) - double(b)) <= 5e-7)
                std::memcpy(reinterpret_cast<uint8_t*>(&read) + at, &a, sizeof a);
        }
    });
    return read;
}

// Parameters equal, the same owned objects present, chain members alike.
bool SameFilters(const kroobject& a, const kroobject& b, bool text, std::string* why) {
    // The records are read straight from lockedData, so both objects have to be locked while this
    // runs. One without a record is reported as such and not dereferenced.
    const auto* x = static_cast<const FilterRecord*>(a.lockedData);
    const auto* y = static_cast<const FilterRecord*>(b.lockedData);
    // The comma sets the reason and then yields false. On success *why is left untouched, so its
    // text means something only after a false result.
    if (x == nullptr || y == nullptr) return *why = "no record", false;
    if (x->filterType != y->filterType) return *why = "type", false;
    // Just the read side is adjusted, and just for the text form. Binary files and copies have to
    // agree to the last bit.
    const FilterParameters read = text ? WithinTextRounding(*x, y->parameters) : y->parameters;
    // A byte compare covers the whole structure, fields that the file walk does not visit and any
    // padding included, so two records with equal values but different stray bytes count as
    // different.
    if (std::memcmp(&x->parameters, &read, sizeof read) != 0) return *why = "parameters", false;
    // Kernel and curve are compared by type id alone: one lost or added on the way is noticed, a
    // change inside one is not. Their contents are covered by the digests further down, since they
    // are saved along with the filter.
    if (x->convolution.typeId != y->convolution.typeId || x->curve.typeId != y->curve.typeId)
        return *why = "owned objects", false;
    // All slots up to the limit are compared, not just as many as the chain count says, so an
    // object left in an unused slot is found.
    for (int32_t i = 0; i < kFilterChainLimit; ++i) {
        if (x->members[i].typeId != y->members[i].typeId) return *why = "members", false;
        // A type id of 0 marks an empty slot and ends the descent there. Members are filters
        // themselves and may be chains, so the index is put in front of the inner reason at each
        // level, as in "member 0: member 1: type".
        if (x->members[i].typeId != 0 && !SameFilters(x->members[i], y->members[i], text, why))
            return *why = "member " + std::to_string(i) + ": " + *why, false;
    }
    return true;
}

// One row of kKinds: a label and the function that builds the filter. The function returns 0 on
// success, and leaves the kernel or curve object empty when its kind has no use for it.
struct KindCase {
    // Shown in failure messages, and compared with the name in the digest row at the same index.
    const char* name;
    // Makes the filter, with the kernel and curve made for it.
    std::function<int32_t(KROInstance&, kroobject*, kroobject*, kroobject*)> make;
};

// These arrays sit at namespace scope so that the make functions, which capture nothing, can pass
// them by pointer. Their contents end up in the saved files: a new value in gThresholds, for
// instance, changes the digests of the three unsharp mask rows that use it.
float gSigma[3] = {1.5f, 2.0f, 2.5f};
// Neither value is exact in binary, unlike 1.5 or 0.25 above and below: 0.3f is about 0.300000012,
// which the text form writes as 0.300000.
float gThresholds[2] = {0.1f, 0.3f};
float gResolutions[4] = {300.0f, 300.0f, 150.0f, 100.0f};
// Four different numbers, so that elements stored or read in the wrong order do not compare equal.
float gSource[4] = {1.0f, 2.0f, 30.0f, 40.0f};
float gCutOff[2] = {0.25f, 0.75f};
// The weights add up to 1, and each is exact in binary, so six decimals lose nothing of them.
float gQuantWeights[3] = {0.25f, 0.5f, 0.25f};
// Five values rising evenly from 0 to 255 in steps of 63.75.
float gRisingTones[5] = {0.0f, 63.75f, 127.5f, 191.25f, 255.0f};
// This row falls while gRowB rises, so a save or load that exchanged the two would be caught by
// the compare.
float gRowA[8] = {255, 200, 150, 100, 50, 25, 10, 0};
float gRowB[8] = {10, 20, 30, 40, 50, 60, 70, 80};
// The reverse of gListB, again so that an exchange of the two lists shows.
int32_t gListA[3] = {2, 1, 0};
int32_t gListB[3] = {0, 1, 2};
int32_t gWords[3] = {4, 5, 6};
int32_t gCrop[4] = {2, 3, 40, 50};

// There are nine weights, so width * height must not exceed 9. A 3 by 3 kernel takes them all, a 5
// by 1 kernel the first five: 1, 2, 1, 2, 4.
int32_t Kernel(KROInstance& kro, kroobject* kernel, int32_t width, int32_t height) {
    float weights[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    return kro311::Create(kro, kConvolutionTypeId, kernel, kConvWidthKey, width, kConvHeightKey,
                          height, kConvElementsKey, width * height, weights, kConvNormalizeKey, 1);
}

// No keys are passed, so the table keeps its defaults. Cases that own a curve therefore check that
// it is carried along, not that particular values in it survive.
int32_t Curve(KROInstance& kro, kroobject* curve) {
    return kro311::Create(kro, kTableTypeId, curve);
}

// Rows are paired with kSavedDigests by index, so a row added, removed or moved here needs the
// same change there. A kind may have several rows, where its subtypes use different keys. Every
// kind that IsFilterKind accepts needs at least one, or the check at the end of the round trip
// test fails.
const KindCase kKinds[] = {
    {"1 convolution",
     [](KROInstance& k, kroobject* f, kroobject* kernel, kroobject*) {
         // The kernel has to exist before its object is passed to the filter. The || stops at the
         // first nonzero result, so a failed kernel means no filter is attempted, and the row
         // returns 1 for any failure and 0 when both steps gave 0. The actual error code is lost
         // on the way.
         return Kernel(k, kernel, 3, 3) ||
                kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterConvolution,
                               kFilterConvolutionKey, kernel);
     }},
    {"2 box",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         // Width and height differ here and in most rows below, so that exchanging them in the
         // record or the file cannot pass unnoticed.
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterBox, kFilterWidthKey,
                               5, kFilterHeightKey, 3);
     }},
    {"3 unsharp mask",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject* curve) {
         // A counted array is passed as three arguments: key, number of elements, pointer. Here
         // the threshold key is followed by 2 and gThresholds, and the count must not be larger
         // than the array.
         return Curve(k, curve) ||
                kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterUnsharpMask,
                               kFilterWidthKey, 5, kFilterHeightKey, 7, kFilterUsmComponentKey, 2,
                               kFilterUsmThresholdKey, 2, gThresholds, kFilterCurveKey, curve);
     }},
    {"5 adaptive average",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         // Sigma takes three elements and the cut-off two, so this row has counted arrays of
         // different lengths in one record.
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterAdaptiveAverage,
                               kFilterWidthKey, 7, kFilterHeightKey, 5, kFilterStrengthKey, 1.5,
                               kFilterSigmaKey, 3, gSigma, kFilterAverageWidthKey, 3,
                               kFilterAverageHeightKey, 3, kFilterAdaptCutOffKey, 2, gCutOff);
     }},
    {"6 resample",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         // The threshold key is the one the quantize kind uses as well. Here it holds 0.25, in the
         // threshold row further down 0.3.
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterResample,
                               kFilterSampleTypeKey, 3, kFilterSampleResolutionsKey, 4,
                               gResolutions, kFilterQuantThresholdKey, 0.25);
     }},
    {"6 resample with a kernel",
     [](KROInstance& k, kroobject* f, kroobject* kernel, kroobject*) {
         // The same filter type as the row above, with another sample type and a kernel of its
         // own. Both rows mark the same entry of seen, so that check alone would not miss one of
         // them.
         return Kernel(k, kernel, 3, 3) ||
                kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterResample,
                               kFilterSampleTypeKey, 4, kFilterSampleResolutionsKey, 4,
                               gResolutions, kFilterConvolutionKey, kernel);
     }},
    {"7 chain",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         // The members are built before the chain, since the chain receives their addresses. They
         // are of two different kinds, so a chain read back in the wrong order fails with "member
         // 0: type".
         kroobject members[2] = {};
         if (kro311::Create(k, kFilterTypeId, &members[0], kFilterTypeKey, kKroFilterBox,
                            kFilterWidthKey, 3, kFilterHeightKey, 5) != 0 ||
             kro311::Create(k, kFilterTypeId, &members[1], kFilterTypeKey, kKroFilterVerticalMean,
                            kFilterWidthKey, 1, kFilterHeightKey, 5) != 0)
             return 1;
         kroobject* list[2] = {&members[0], &members[1]};
         // The count key and the length of the list are given separately and have to agree, here
         // both 2.
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterChain,
                               kFilterChainCountKey, 2, kFilterChainFiltersKey, 2, list);
     }},
    {"8 threshold",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         // From here eight rows share one filter type and differ in the quantize type key, with
         // the values 1, 2, 4, 5, 6, 7, 9 and 10, each next to the keys that go with it. The seen
         // check takes them as a single kind, so a row dropped by mistake shows only in the size
         // and name checks against kSavedDigests.
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterQuantize,
                               kFilterQuantTypeKey, 1, kFilterQuantThresholdKey, 0.3);
     }},
    {"8 mix",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterQuantize,
                               kFilterQuantTypeKey, 2, kFilterQuantWeightsKey, 3, gQuantWeights,
                               kFilterQuantParameterKey, 2.5);
     }},
    {"8 dither kernel",
     [](KROInstance& k, kroobject* f, kroobject* kernel, kroobject*) {
         // The kernel is owned through the same convolution key as in the convolution and resample
         // rows, so SameFilters needs no special case for it.
         return Kernel(k, kernel, 3, 3) ||
                kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterQuantize,
                               kFilterQuantTypeKey, 4, kFilterConvolutionKey, kernel);
     }},
    {"8 subtype",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterQuantize,
                               kFilterQuantTypeKey, 5, kFilterQuantSubtypeKey, 1);
     }},
    {"8 lut16",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterQuantize,
                               kFilterQuantTypeKey, 6, kFilterQuantByteKey, 12);
     }},
    {"8 channel select",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterQuantize,
                               kFilterQuantTypeKey, 7, kFilterQuantListAKey, 3, gListA,
                               kFilterQuantListBKey, 3, gListB);
     }},
    {"8 words",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterQuantize,
                               kFilterQuantTypeKey, 9, kFilterQuantWordsKey, 3, gWords);
     }},
    {"8 window",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterQuantize,
                               kFilterQuantTypeKey, 10, kFilterQuantValueKey, 40,
                               kFilterQuantWindowKey, 7);
     }},
    {"9 curve and kernel",
     [](KROInstance& k, kroobject* f, kroobject* kernel, kroobject* curve) {
         // Kernel and curve are made from left to right, and the filter is tried only if both
         // succeed. This row and the one for kKroFilterUnsharpMaskBlur are the two whose filter
         // owns both objects.
         return Kernel(k, kernel, 3, 3) || Curve(k, curve) ||
                kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterUnsharpMaskKernel,
                               kFilterWidthKey, 3, kFilterHeightKey, 3, kFilterUsmComponentKey, 3,
                               kFilterUsmThresholdKey, 2, gThresholds, kFilterCurveKey, curve,
                               kFilterConvolutionKey, kernel);
     }},
    {"10 separable",
     [](KROInstance& k, kroobject* f, kroobject* kernel, kroobject*) {
         return Kernel(k, kernel, 5, 1) ||
                kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterSeparableConvolution,
                               kFilterConvolutionKey, kernel);
     }},
    {"11 kernel unsharp mask",
     [](KROInstance& k, kroobject* f, kroobject* kernel, kroobject* curve) {
         return Kernel(k, kernel, 5, 1) || Curve(k, curve) ||
                kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterUnsharpMaskBlur,
                               kFilterUsmComponentKey, 0, kFilterUsmThresholdKey, 2, gThresholds,
                               kFilterCurveKey, curve, kFilterConvolutionKey, kernel);
     }},
    {"12 rotate",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         // Both arrays hold four elements, so a mix-up of the two would not show in their length,
         // only in their values.
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterRotate,
                               kFilterRotateTypeKey, 1, kFilterRotateResolutionsKey, 4,
                               gResolutions, kFilterRotateAngleKey, 0.3, kFilterRotateSourceKey, 4,
                               gSource);
     }},
    {"13 vertical mean",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterVerticalMean,
                               kFilterWidthKey, 2, kFilterHeightKey, 7);
     }},
    {"14 unsharp mask and descreen",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         // The plain hexadecimal numbers are keys, each followed by its value: 0xf1b0a1 gets 60
         // and 0xf1e0a1 gets 133. Leaving one argument out would shift all pairs after it. The
         // tones and the two rows are passed without a count, so their length is fixed by the key
         // and the arrays must be long enough for it.
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterUsmDescreen,
                               kFilterWidthKey, 7, kFilterStrengthKey, 1.75, kFilterUsmComponentKey,
                               5, 0xf1b0a1, 60, 0xf1c0a1, 30, 0xf1d0a1, 1, 0xf1e0a1, 133,
                               kFilterUsmValue5Key, 600, kFilterUsmTonesKey, gRisingTones,
                               kFilterUsmRowAKey, gRowA, kFilterUsmRowBKey, gRowB);
     }},
    {"15 interleave",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterInterleave,
                               kFilterPlanesKey, 3);
     }},
    {"16 orientation",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterOrientation, 0xf220a1,
                               1, 0xf230a1, 1, 0xf240a1, 0, 0xf250a1, 64, 0xf260a1, 4096);
     }},
    {"17 colour filter array",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         // Powers of two and small whole numbers are exact both as floats and in six decimals, so
         // these come back bit for bit from either form.
         float three[3] = {0.5f, 0.25f, 0.125f}, two[2] = {3.0f, 4.0f};
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterCfaInterpolation,
                               0xf2c071, 2, 0xf2d071, 1, 0xf2e071, 2, kFilterCfaFloats3Key, 3,
                               three, kFilterCfaFloats2Key, 2, two);
     }},
    {"18 deblocking",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         // No key but the type is given, so this row shows that a record made of defaults alone
         // survives saving and copying.
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterDeblocking);
     }},
    {"19 noise reduction",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         // The keys 0xf330b1 and 0xf360b1 serve the hue smoothing kind too. The two rows give them
         // different values, 1 and 4 here, 9 and 7 there.
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterNoiseReduction,
                               kFilterEdgeWidthKey, 3, 0xf330b1, 1, 0xf340b1, 2, 0xf350b1, 3,
                               0xf360b1, 4);
     }},
    {"20 hue smoothing",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterHueSmoothing,
                               kFilterSmoothWidthKey, 5, 0xf330b1, 9, 0xf360b1, 7);
     }},
    {"21 crop",
     [](KROInstance& k, kroobject* f, kroobject*, kroobject*) {
         return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterCrop, kFilterCropKey,
                               4, gCrop);
     }},
};

TEST_F(FilterRoundTripTest, EveryKindRoundTripsInBothFormsAndCopies) {
    // Indexed by the filter type itself, which starts at 1. Entry 0 is never checked, hence the
    // one extra element.
    bool seen[kFilterKindCount + 1] = {};
    for (const KindCase& c : kKinds) {
        test::Handle filter(kro_.get()), kernel(kro_.get()), curve(kro_.get());
        // A failure here ends the whole test, so the later rows and the final check of the kinds
        // do not run.
        ASSERT_EQ(c.make(*kro_, &filter.object, &kernel.object, &curve.object), 0) << c.name;
        // The type comes from the finished record, not from the row's label, so a row that built
        // another kind than its name says would leave a gap in seen.
        seen[FilterRecordOf(&filter.object)->filterType] = true;
        std::string why;
        for (int form : {kFormBinary, kFormText}) {
            std::vector<uint8_t> file;
            // The value Save returns is what Load needs to find the object in the file again, so
            // the two calls belong together and must use the same form.
            const int64_t block = Save(&filter.object, &file, form);
            test::Handle back(kro_.get());
            ASSERT_EQ(Load(kFilterTypeId, 0, file, block, &back.object, form), 0)
                << c.name << " form " << form << " error " << LastErrorOfContext();
            // An expectation and not an assertion: if the binary form differs, the text form and
            // the copy are still tried and reported.
            EXPECT_TRUE(SameFilters(filter.object, back.object, form == kFormText, &why))
                << c.name << " form " << form << ": " << why;
        }
        // Copying involves no text, so the copy is compared without any rounding allowance.
        test::Handle copy(kro_.get());
        ASSERT_EQ(kro_->CopyObject(&filter.object, &copy.object), 0) << c.name;
        EXPECT_TRUE(SameFilters(filter.object, copy.object, false, &why)) << c.name << ": " << why;
    }
    // The check works both ways. It fails for a valid kind without a row, and for a row whose type
    // IsFilterKind denies. A number that is no kind passes, as both sides are then false.
    for (int32_t type = 1; type <= kFilterKindCount; ++type)
        EXPECT_EQ(seen[type], IsFilterKind(type)) << type;
}

// The SHA-256 of a saved file, as hex.
std::string DigestHex(const std::vector<uint8_t>& file) {
    Sha256 hasher;
    hasher.Update(file.data(), file.size());
    std::string hex;
    for (uint8_t byte : hasher.Finish()) {
        // The high half of the byte goes first: 0x3c gives kDigits[3] and kDigits[12], so "3c".
        // The digits are lower case, as the expected strings have to be, since they are compared
        // as text.
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// What every kind's saved file digests to in each form, owned objects included: the layout of
// filter files is fixed, so any change to how the records are written shows here.
struct SavedDigests {
    const char* name; // of the case in kKinds
    const char* binary;
    const char* text;
};

// In the order of kKinds. A digest depends on the row's keys and values, on the shared arrays, on
// the weights in Kernel and on the defaults of the table, as well as on the file layout. After a
// change to one of those inputs, the affected rows need new digests even though the layout is the
// same.
const SavedDigests kSavedDigests[] = {
    {"1 convolution", "93196e231ea23b9654b57fb0c731be8da02f689a8e9d127f4f080db626205803",
     "6b487bdc2a4bd1d3bfd295a6712c7c9b7f6d2774cd00acbf50a1dbea5694594b"},
    {"2 box", "d4984207b225ad677bab711b16de32b98b0be2c9e1cec1497764a9d77ebd4036",
     "c665db915d4dfcb87bedc6e9c92fa5a7ac3b3e781adfdc4fe8d1cf11e6fc53fc"},
    {"3 unsharp mask", "93c5a189460400fa6ec4c6e6edeb9b86ee593d39c282d61c4c79d629342dda4a",
     "0eeb4b5e568d284bdcb64d394c0bb2a6a943758aab76d130a2ebe0a17bec1728"},
    {"5 adaptive average", "d4bdc3639b47b8737def6afb152f07623e7fc891d5ce13fa6a4dfaa79f48034b",
     "de29d93412c80d4eec4a12d2a0b29c9242bc6be27c7223f6c9ad88bdad2f9fc8"},
    {"6 resample", "8a445bd7c49578a488e110437b7fec6826a50d72c126e3f57d70f00418e65da5",
     "205158636ebc9e4fe2e3495404586d44e8c5f50e7b7e7a105c0ded70c509b52f"},
    {"6 resample with a kernel", "71d1d637420d33fdcfc1dbfaa89777ef0dc6db139320cc4a38c72c3b5a62cbea",
     "ac7a5d7c47fc08bcce032151d813222db98abd11bfce26eeb7eab204f9013381"},
    {"7 chain", "36971cbb127f08a143357818c5de5b58983ded928094c1fb70c5345af4bd2655",
     "8ee1531e1d6aac3d011990912462e8be54febe85eae0a9eea9dfe794bb67944d"},
    {"8 threshold", "87dbaa4103c86a19afccecf2f4cfbb3642c3f1b79fbe1dbf688b4f5277e54459",
     "217750e0c8a3057ab7dcf30b5d32c9abb6371e44c51bfce4b96734ab6158a15e"},
    {"8 mix", "15c618d346aa65b439449f869d929d40f6595f077903c7c18b04e70666f8e75e",
     "c9068b2db3b914a8c7755384a5f428daf63cb0c73cfa1810b14908bad02d4a99"},
    {"8 dither kernel", "2e51f19d2bed758e3b9056c5bda6612a103c1db1bd31ad8bbda94bd8d043e034",
     "ba7906ec601243ce8de3a2d8093ff7a5ef6c9418a9462088f91c2a9f8483be87"},
    {"8 subtype", "aad7d4f82be131252e21352dac622f15fdcd241a95e8f08ccb06cf7550ef697e",
     "e627c787ceb26fa73d1762c2dcbf151db45484f5ee935a84fd93fb4032f8b580"},
    {"8 lut16", "4e68273c418b03cdac03db0fe98c4cdec4ddefe1daef45a0a4fccb6f334841b2",
     "1795e67b3edac67e9f1f04effcc9281459f7ad5db4fb51213b685c368e31d80a"},
    {"8 channel select", "88739cd5a33a1a74df0528dabeebf8f3f87d2deaf09f5a709409b8230c8e2335",
     "38d2ee9732dc405a04484e4f167c259d86e5ce755a189aa8e453fcf0a832fdc7"},
    {"8 words", "1cdfa17c3c8a53f40de3c1ae333ca65e56dc744bec484563798d6f1bf06a1ee4",
     "485ff9c572cc9cb7512923324c10d3ba96f1f02e30301cab8b9f91fff96d52f4"},
    {"8 window", "780d5fa6f5acf6464d214e3e97a091849d2f482f50e7b1144f4e3dae04c57ada",
     "17a68b673eebe6f64d07bf49b5a2453196ba3b5cda4a25539c39f4359d7e0913"},
    {"9 curve and kernel", "f2c84b91fcba28af862de7475d8bb51278adb407f569e604c2467f64c188aab6",
     "63d804480b9faf99bd0a0ab3db46423f2b06c948e1690b30432c2c72ce11abe1"},
    {"10 separable", "515fba701a5e96d1793c815fce9ef099eacc7c5b57db102acce9f6e53f9d3c6c",
     "eee4593300a5cca6d668e960e66d158445fd89dc9d095d5d7ca706c154dc3de3"},
    {"11 kernel unsharp mask", "ae106c5e100d8f056d602b72e3b7afa10234b090ab65aebf91bdc5474aaf8793",
     "4de4be9bfb80607f6f7e262320a4431768e23f9940f054fe5f511dc4d0782f8a"},
    {"12 rotate", "4976a6eb88c57944fafb5c7af950b3f3ab44651831f3f7bdf50c0fa0309c3e9b",
     "bc016cba072f61bd9b92fdf5ed685f7939e68e9a246732b983493e6a39505816"},
    {"13 vertical mean", "c3e3ce8e112576ed01288737cc1e45c44a6d66bdcd62381b474eae41593a43cd",
     "e8c23dd15add6e5b86180eb4ccf2f46bee17d4adf00bc726e8a4a6150e659e81"},
    {"14 unsharp mask and descreen",
     "47346a771dc9ad7e8e8506d792a6f0a3796194e8cb000613d970863d0ed00321",
     "bd5ee795f5234ea909a75e1688739d7c4e59cb3b81783447f8ff20f7fbeef904"},
    {"15 interleave", "11125f982e9aebdeef3d6dac0a0fa2b6f9cf51882e61e05d065d55c3ef7209b7",
     "b618e29721780b91df76718c8d13f6a8749bea83077c845d24154ddb4415b727"},
    {"16 orientation", "23a5446216c3662b013a15555cd3db102e2c513f6d1a79b7251ead052975bfb5",
     "3608d7f745d3c7089b41124940be584f72f57bd3f83680cb9a26ac690d5d2ff8"},
    {"17 colour filter array", "19e4a0e943b0756dba55bb1739e97a84eea62ad94935d7c01f1b658f86cbac20",
     "42f2ddac6a49dad868b30f99b9d02b3270e312b9324314bce4b4069810eca2fe"},
    {"18 deblocking", "9ee58c81d181bbd7bcf689c801213618216a494d35d1a381d7539c2952a0de83",
     "9b42f61a2440a7729c1e9d79b4b362165737c35127a768f2df3ea43e549f08ee"},
    {"19 noise reduction", "913172314b17a6d8ce0d58e9040387fcd037e96405241d5d018b869259927b0a",
     "b8b70ffd28b35d7d1446a3a11040301610598044ee7f429c9097ed5a4bce9105"},
    {"20 hue smoothing", "05cea4f7094bbd85b7390603786cc239ab06dadd893207123b8f7b9af5ac72a5",
     "6c55a8fc3dd480f32ff062e6f4a5994e627ba48ad175ec94d48d5b04ed8ee31f"},
    {"21 crop", "d676ca86ad5814c494fe9c2bc7d0c91433d52234792b5ff36fdd661bf06437b1",
     "53489f3804f22c02c3da6eaba2d6d1c5388bb3906dbe32e063a60cdcd13ce35c"},
};

TEST_F(FilterRoundTripTest, EveryKindSavesTheSameBytesInBothForms) {
    // The loop uses one index for both tables, so this has to come first: with fewer digests than
    // kinds it would read past the end.
    ASSERT_EQ(std::size(kSavedDigests), std::size(kKinds));
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        const KindCase& c = kKinds[i];
        const SavedDigests& expected = kSavedDigests[i];
        // Equal sizes do not prove equal order. Comparing the names stops the test at the first
        // row that is out of step, before a wrong digest can be mistaken for a changed file.
        ASSERT_STREQ(c.name, expected.name);
        test::Handle filter(kro_.get()), kernel(kro_.get()), curve(kro_.get());
        // The filter is built anew, so the digests hold only as long as the saved bytes depend on
        // nothing but the row: no time, address or uninitialised byte may reach the file.
        ASSERT_EQ(c.make(*kro_, &filter.object, &kernel.object, &curve.object), 0) << c.name;
        std::vector<uint8_t> binary, text;
        // The returned block is not needed, because nothing is loaded again here.
        Save(&filter.object, &binary, kFormBinary);
        Save(&filter.object, &text, kFormText);
        EXPECT_EQ(DigestHex(binary), expected.binary) << c.name << " binary";
        // The text form can be read, so a mismatch prints the whole file to show which field
        // changed. For the binary form only the two digests appear.
        EXPECT_EQ(DigestHex(text), expected.text) << c.name << " text:\n"
                                                  << std::string(text.begin(), text.end());
    }
}

} // namespace
} // namespace kro

// VarList: entries by index and by key code, values, sizes, both file forms, corrupt files and
// the layout queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/lists/var_list.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

// The fixture offers two routes to the same class. Make, Set and Get go through the variadic front
// and hand back its code. SetList and GetList start from an argument list built by hand and enter
// one layer lower, so a test can give each argument an explicit type. Zero means success on both
// routes.
class VarListTest : public test::LibraryTest {
  public:
    template <class... A> int32_t Make(kroobject* list, A... keys) {
        return kro311::Create(*kro_, kVarListClassId, list, keys...);
    }
    template <class... A> int32_t Set(kroobject* list, A... keys) {
        return kro311::SetAttributes(*kro_, list, keys...);
    }
    template <class... A> int32_t Get(kroobject* list, A... keys) {
        return kro311::GetAttributes(*kro_, list, keys...);
    }
    // Runs an internal key list through the class's set or get.
    int32_t SetList(kroobject* list, const AttributeArguments& keys) {
        // SetObjectAttributes returns nothing here, so RunEntry is what turns a refusal inside it
        // into a nonzero code. The list is a named local because the call takes its address.
        return RunEntry(context(), [&] {
            AttributeList l = keys.List();
            SetObjectAttributes(list, &l);
        });
    }
    // Expects keys built with ListKind::Queries, where a query ends in a pointer to the variable
    // that receives the answer.
    int32_t GetList(kroobject* list, const AttributeArguments& keys) {
        return RunEntry(context(), [&] {
            AttributeList l = keys.List();
            GetObjectAttributes(list, &l);
        });
    }
};

// The layout of a target: Location (3 8-bit channels: page, column, row) and PatchMark (one
// 32-bit channel), `patches` long.
int32_t MakeLayout(VarListTest* t, kroobject* list, int32_t patches) {
    // Per-entry keys are followed by the entry index and then the value, so kVarChannelsKey, 0, 3
    // gives entry 0 three channels. Type 1 with 8 bits holds one byte per sample. Type 3 reads
    // back as kArrayUInt32 and takes four bytes although its bits are 16.
    return t->Make(list, kVarCountKey, 2, kVarKeyKey, 0, kLocationCode, kVarChannelsKey, 0, 3,
                   kVarLengthKey, 0, patches, kVarTypeKey, 0, 1, kVarBitsKey, 0, 8, kVarKeyKey, 1,
                   kPatchMarkCode, kVarChannelsKey, 1, 1, kVarLengthKey, 1, patches, kVarTypeKey, 1,
                   3, kVarBitsKey, 1, 16);
}

TEST_F(VarListTest, LayoutListHasTheStoredSizeAndAnswersByIndexAndByCode) {
    test::Handle list(kro_.get());
    ASSERT_EQ(MakeLayout(this, &list.object, 100), 0) << LastError();
    // Each channel is stored with 12 bytes beside its samples. With 100 patches that is 3 * 112 =
    // 336 for the byte channels and 400 + 12 = 412 for the marks, so 2124 + 336 + 412 = 2872.
    EXPECT_EQ(StoredDataClassSize(&list.object), 2124 + 3 * (100 + 12) + (400 + 12));
    // The start values differ from the expected answers, so a query that writes nothing cannot
    // pass by chance. Only missing is meant to keep its 7.
    int32_t count = 0, channels = 0, length = 0, index = 5, missing = 7;
    uint32_t key = 0, type = 9;
    ArrayDescriptor* marks = nullptr;
    // One call mixes queries by index (kVarKeyKey, 1) with queries by code (the OfKey keys). The
    // last asks for a code that the list lacks, and the call must still return 0.
    ASSERT_EQ(Get(&list.object, kVarCountKey, &count, kVarKeyKey, 1, &key, kVarChannelsKey, 0,
                  &channels, kVarLengthOfKey, kPatchMarkCode, &length, kVarTypeOfKey,
                  kPatchMarkCode, &type, kVarArraysOfKey, kPatchMarkCode, &marks, kVarIndexOfKey,
                  kLocationCode, &index, kVarChannelsOfKey, 0xc0b003u, &missing),
              0)
        << LastError();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(key, kPatchMarkCode);
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(length, 100);
    EXPECT_EQ(type, uint32_t{kArrayUInt32});
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(marks->samples, 100);
    EXPECT_EQ(index, 0);
    // A channel query for an absent code succeeds without writing to its target.
    EXPECT_EQ(missing, 7);
    // The index query is the exception: for an absent code it does write, and answers -1.
    ASSERT_EQ(Get(&list.object, kVarIndexOfKey, 0xc0b003u, &index), 0);
    EXPECT_EQ(index, -1);
}

TEST_F(VarListTest, SamplesForAllThenOneEntry) {
    test::Handle list(kro_.get());
    // kVarSamplesKey takes no index and sets the length of all entries at once. kVarLengthKey
    // comes after it and changes entry 1 alone; in the opposite order the 10 would be overwritten
    // by 24.
    ASSERT_EQ(Make(&list.object, kVarCountKey, 3, kVarSamplesKey, 24, kVarLengthKey, 1, 10,
                   kVarChannelsKey, 0, 1, kVarChannelsKey, 1, 1, kVarChannelsKey, 2, 1),
              0)
        << LastError();
    // The loop below runs to kVarListEntries and not to the count of 3, because the common length
    // also reaches entries that are not in use yet.
    const VarListData& d = *VarListDataOf(&list.object);
    EXPECT_EQ(d.arrays[0].samples, 24);
    EXPECT_EQ(d.arrays[1].samples, 10);
    for (int32_t i = 2; i < kVarListEntries; ++i)
        EXPECT_EQ(d.arrays[i].samples, 24);
    // The query without an index gives the common 24 and is not disturbed by the 10 of entry 1.
    int32_t samples = 0;
    ASSERT_EQ(Get(&list.object, kVarSamplesKey, &samples), 0);
    EXPECT_EQ(samples, 24);
}

TEST_F(VarListTest, ValuesByCodeChannelAndSample) {
    test::Handle list(kro_.get());
    // Entry 0 is given no sample type, and its value is read back as a float below. Entry 1 is a
    // 16-bit integer entry with one channel and four samples, which sets the bounds tested at the
    // end.
    ASSERT_EQ(Make(&list.object, kVarCountKey, 2, kVarKeyKey, 0, 0xc0b003, kVarChannelsKey, 0, 3,
                   kVarLengthKey, 0, 4, kVarKeyKey, 1, kPatchMarkCode, kVarChannelsKey, 1, 1,
                   kVarLengthKey, 1, 4, kVarTypeKey, 1, 2, kVarBitsKey, 1, 16),
              0);
    AttributeArguments set;
    // A value key takes code, channel, sample and then the value as a double. -12.5 has an exact
    // float form, so the later comparison can be for equality.
    set.Word(kVarValueKey).Word(0xc0b003).Int(2).Int(3).Double(-12.5);
    // 0x12345 needs 17 bits. The 16-bit sample keeps the low ones, 0x2345, and the set still
    // succeeds.
    set.Word(kVarValueKey).Word(kPatchMarkCode).Int(0).Int(1).Double(0x12345);
    // No entry with the code: channel, sample and value are consumed, nothing changes.
    set.Word(kVarValueKey).Word(0xc09003).Int(0).Int(0).Double(1.0);
    // The rename comes last on purpose. Keys act in list order, so entry 0 was still 0xc0b003 when
    // the value for 0xc09003 went by; with the rename first, 1.0 would have landed in channel 0,
    // sample 0.
    set.Word(kVarKeyKey).Int(0).Int(0xc09003);
    ASSERT_EQ(SetList(&list.object, set), 0) << LastError();
    float lab = 0;
    uint16_t mark = 0;
    int32_t untouched = 77;
    AttributeArguments get(ListKind::Queries);
    // The value set under the old code is found under the new one: it belongs to the entry and
    // stays when the code changes. The old code now matches nothing, so its query leaves the 77.
    get.Word(kVarValueKey).Word(0xc09003).Int(2).Int(3).Pointer(&lab);
    get.Word(kVarValueKey).Word(kPatchMarkCode).Int(0).Int(1).Pointer(&mark);
    get.Word(kVarValueKey).Word(0xc0b003).Int(0).Int(0).Pointer(&untouched);
    ASSERT_EQ(GetList(&list.object, get), 0) << LastError();
    EXPECT_EQ(lab, -12.5f);
    EXPECT_EQ(mark, 0x2345);
    EXPECT_EQ(untouched, 77);
    // Coordinates outside the entry, an index outside 0..15, a count above 16.
    AttributeArguments outside;
    // Entry 1 has channel 0 and samples 0 to 3, so channel 1 here and sample 4 below are the first
    // positions past each end.
    outside.Word(kVarValueKey).Word(kPatchMarkCode).Int(1).Int(0).Double(1);
    EXPECT_NE(SetList(&list.object, outside), 0);
    EXPECT_EQ(LastErrorOfContext(), kKroErrorBadArgument);
    AttributeArguments past;
    past.Word(kVarValueKey).Word(kPatchMarkCode).Int(0).Int(4).Double(1);
    EXPECT_NE(SetList(&list.object, past), 0);
    int32_t value = 0;
    // Indices run from 0 to 15, so 16 is the first one refused, just as 17 is the first count
    // refused below.
    EXPECT_EQ(Get(&list.object, kVarKeyKey, 16, &value), 1);
    test::Handle big(kro_.get());
    EXPECT_EQ(Make(&big.object, kVarCountKey, 17), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

// The same values through the variadic front, as a host passes them: the key code, channel and
// sample as integers and the value as a double, whatever the entry's sample type (the list is
// read before the entry is known); a key after them is still read as a key.
TEST_F(VarListTest, ValuesThroughTheVariadicFront) {
    test::Handle list(kro_.get());
    // The type constants are converted to int32_t so that they travel through the parameter pack
    // as plain integers, like the indices beside them.
    ASSERT_EQ(Make(&list.object, kVarCountKey, 3, kVarKeyKey, 0, 0xc0b003, kVarChannelsKey, 0, 3,
                   kVarLengthKey, 0, 4, kVarKeyKey, 1, kPatchMarkCode, kVarChannelsKey, 1, 1,
                   kVarLengthKey, 1, 4, kVarTypeKey, 1, int32_t{kArrayUInt32}, kVarKeyKey, 2,
                   kLocationCode, kVarChannelsKey, 2, 2, kVarLengthKey, 2, 4, kVarTypeKey, 2,
                   int32_t{kArrayUInt16}),
              0)
        << LastError();
    // The mark is cast to double because the front reads a double in that place whatever the entry
    // holds. 513 is 0x0201 and needs both bytes of its sample. The value for the absent 0xc09003
    // must be consumed in full, or the kVarKeyKey after it would be read from the wrong place.
    ASSERT_EQ(Set(&list.object, kVarValueKey, 0xc0b003, 2, 3, -12.5, kVarValueKey, kPatchMarkCode,
                  0, 1, double(0xc00026), kVarValueKey, kLocationCode, 1, 2, 513.0, kVarValueKey,
                  0xc09003, 0, 0, 1.0, kVarKeyKey, 0, 0xc0b004),
              0)
        << LastError();
    // Each target has the type of its entry, since a value query writes the sample in its stored
    // form and not as a double.
    float lab = 0;
    uint32_t mark = 0;
    uint16_t location = 0;
    int32_t key = 0, untouched = 77;
    // Entry 0 is asked for by its new code 0xc0b004, which the preceding set gave it in its last
    // key.
    ASSERT_EQ(Get(&list.object, kVarValueKey, 0xc0b004, 2, 3, &lab, kVarValueKey, kPatchMarkCode, 0,
                  1, &mark, kVarValueKey, kLocationCode, 1, 2, &location, kVarValueKey, 0xc09003, 0,
                  0, &untouched, kVarKeyKey, 0, &key),
              0)
        << LastError();
    EXPECT_EQ(lab, -12.5f);
    EXPECT_EQ(mark, 0xc00026u);
    EXPECT_EQ(location, 513);
    EXPECT_EQ(untouched, 77);
    EXPECT_EQ(key, 0xc0b004);
    // A value that no entry word holds is refused.
    for (double bad : {double(NAN), 5e9, -3e9})
        EXPECT_EQ(Set(&list.object, kVarValueKey, kPatchMarkCode, 0, 1, bad), 1) << bad;
    // 5e9 lies above 2^32 - 1, -3e9 below -2^31, and NaN has no integer form. The error code is
    // read once, after the last of the three.
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

// Sixteen entries over every sample type, each given by a descriptor of the caller's.
struct FullList {
    // These vectors own the memory that the descriptors point into. Growing the outer vector moves
    // the inner ones without moving their data, so earlier descriptors stay valid. A copied
    // FullList would still point into the buffers of the first.
    std::vector<std::vector<uint64_t>> buffers;
    std::vector<ArrayDescriptor> descriptors;
    FullList() {
        // Types and bits are read with the same i % 5, so they must stay in step: entry 7 takes
        // position 2 of both and is a 16-bit type with 12 bits.
        const uint32_t types[] = {kArrayFloat, kArrayUInt8, kArrayUInt16, kArrayUInt32,
                                  kArrayRecord};
        const uint32_t bits[] = {0, 8, 12, 16, 5};
        for (int32_t i = 0; i < kVarListEntries; ++i) {
            ArrayDescriptor d{};
            // Channels cycle through 1, 2, 3 and lengths run from 2 to 17, so neighbouring entries
            // differ in shape.
            d.channels = 1 + i % 3;
            d.samples = 2 + i;
            // Every fourth entry takes its channel count as stride. Only for entries 7 and 11 does
            // that exceed 1, with strides 2 and 3.
            d.stride = i % 4 == 3 ? d.channels : 1;
            d.sampleType = types[i % 5];
            d.bits = bits[i % 5];
            // The size is rounded up to whole 64-bit words, which also aligns the buffer for the
            // sample types; 17 bytes become 3 words. The layout call must follow, since
            // ArraySampleAddress depends on what it puts in the descriptor.
            buffers.emplace_back(size_t(GetArrayBufferSize(d) + 7) / 8, 0);
            LayoutArrayBuffer(&d, buffers.back().data());
            for (int32_t c = 0; c < d.channels; ++c) {
                d.minima[c] = -float(c);
                d.maxima[c] = float(10 + i);
                for (int32_t s = 0; s < d.samples; ++s) {
                    uint8_t* at = detail::ArraySampleAddress(d, c, s);
                    // The pattern depends on entry, channel and sample, so data that end up in the
                    // wrong place show. Entry 7, channel 1, sample 3 gets 217 + 7 + 3 = 227. The
                    // largest value is 481, so the 12-bit mask below cuts nothing off.
                    const uint32_t v = uint32_t(i * 31 + c * 7 + s);
                    if (d.sampleType == kArrayFloat) {
                        const float f = float(v) * 0.5f;
                        std::memcpy(at, &f, 4);
                    } else if (d.sampleType == kArrayUInt16) {
                        const uint16_t w = uint16_t(v & 0xfff);
                        std::memcpy(at, &w, 2);
                    } else if (d.sampleType == kArrayUInt32) {
                        std::memcpy(at, &v, 4);
                    } else {
                        // Letters keep record bytes printable, with no zero byte among them. Entry
                        // 4, channel 0, sample 0 has v = 124, and 124 % 26 = 20 makes its first
                        // byte 'u'.
                        for (uint32_t b = 0; b < ArrayElementSize(d.sampleType, d.bits); ++b)
                            at[b] = uint8_t('a' + (v + b) % 26); // records are texts
                    }
                }
            }
            descriptors.push_back(d);
        }
    }
};

// Compares sample by sample through addresses, because equal lists need not share a stride or a
// memory layout. The asserted fields bound the loops below. A failed ASSERT leaves only this
// function, and the calling test goes on.
void ExpectEqualLists(const VarListData& a, const VarListData& b) {
    ASSERT_EQ(a.count, b.count);
    for (int32_t i = 0; i < a.count; ++i) {
        SCOPED_TRACE(i);
        const ArrayDescriptor& x = a.arrays[i];
        const ArrayDescriptor& y = b.arrays[i];
        EXPECT_EQ(a.keys[i], b.keys[i]);
        ASSERT_EQ(x.channels, y.channels);
        ASSERT_EQ(x.samples, y.samples);
        ASSERT_EQ(x.sampleType, y.sampleType);
        EXPECT_EQ(x.bits, y.bits);
        const int64_t element = ArrayElementSize(x.sampleType, x.bits);
        for (int32_t c = 0; c < x.channels; ++c) {
            EXPECT_EQ(x.minima[c], y.minima[c]);
            EXPECT_EQ(x.maxima[c], y.maxima[c]);
            for (int32_t s = 0; s < x.samples; ++s)
                EXPECT_EQ(std::memcmp(detail::ArraySampleAddress(x, c, s),
                                      detail::ArraySampleAddress(y, c, s), size_t(element)),
                          0);
        }
    }
}

// The parameter is the file form, so the one test body runs separately for binary and for text.
class VarListFileTest : public VarListTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(VarListFileTest, SixteenEntriesOfEveryTypeComeBack) {
    FullList full;
    AttributeArguments keys;
    keys.Word(kVarCountKey).Int(kVarListEntries);
    for (int32_t i = 0; i < kVarListEntries; ++i) {
        keys.Word(kVarArraysKey).Int(i).Pointer(&full.descriptors[size_t(i)]);
        // Codes are made distinct per entry, such as 0xc00107 for entry 7, with one known code
        // placed at entry 3.
        keys.Word(kVarKeyKey).Int(i).Int(int32_t(i == 3 ? kLocationCode : 0xc00100 + i));
    }
    // A fixed date gives the check after loading a known value to compare with.
    keys.Word(0x30b0a1).Int(926467200); // DateCode
    test::Handle list(kro_.get());
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           AttributeList l = keys.List();
                           CreateObject(library_, kVarListClassId, &list.object, &l);
                       }),
              0);
    // The given descriptors' data were copied in.
    const VarListData& d = *VarListDataOf(&list.object);
    // Entry 7 holds two-byte samples with stride 2, so this also finds a copy that mixes up its
    // channels.
    EXPECT_EQ(std::memcmp(detail::ArraySampleAddress(d.arrays[7], 1, 3),
                          detail::ArraySampleAddress(full.descriptors[7], 1, 3), 2),
              0);
    EXPECT_EQ(d.arrays[5].next, nullptr);
    const int32_t form = GetParam();
    std::vector<uint8_t> file;
    // Save returns the block position that Load needs to find the object in the same bytes.
    const int64_t block = Save(&list.object, &file, form);
    test::Handle loaded(kro_.get());
    ASSERT_EQ(Load(kVarListClassId, 0, file, block, &loaded.object, form), 0);
    ExpectEqualLists(d, *VarListDataOf(&loaded.object));
    EXPECT_EQ(VarListDataOf(&loaded.object)->info.dateCode, 926467200);
    EXPECT_EQ(StoredDataClassSize(&loaded.object), StoredDataClassSize(&list.object));
    // A copy is a list of its own.
    test::Handle copy(kro_.get());
    // The copy is taken from the loaded list, so it also shows that a list read from a file can be
    // copied like a created one.
    ASSERT_EQ(kro_->CopyObject(&loaded.object, &copy.object), 0);
    ExpectEqualLists(d, *VarListDataOf(&copy.object));
}

INSTANTIATE_TEST_SUITE_P(Forms, VarListFileTest, ::testing::Values(kFormBinary, kFormText));

// Damages one byte at a time, at each position, in both forms. No particular code is demanded,
// since some changes still give a readable list; what is tested is that each load returns.
TEST_F(VarListTest, CorruptFilesGiveCodes) {
    test::Handle list(kro_.get());
    ASSERT_EQ(MakeLayout(this, &list.object, 3), 0);
    for (int32_t form : {kFormBinary, kFormText}) {
        std::vector<uint8_t> file;
        const int64_t block = Save(&list.object, &file, form);
        for (size_t at = 0; at < file.size(); ++at) {
            std::vector<uint8_t> broken = file;
            // Both masks are nonzero, so the byte does change. 0x11 leaves the top bit alone,
            // which keeps text within 7-bit characters: '0' becomes '!'.
            broken[at] ^= (form == kFormText ? 0x11 : 0x5a);
            test::Handle loaded(kro_.get());
            if (Load(kVarListClassId, 0, broken, block, &loaded.object, form) != 0)
                DiscardFailedObject(&loaded.object);
        }
    }
}

TEST_F(VarListTest, LayoutQueries) {
    test::Handle list(kro_.get());
    ASSERT_EQ(MakeLayout(this, &list.object, 5), 0);
    // The reference is not const because the test writes samples, maxima and codes straight into
    // the list, past the key interface.
    VarListData& d = *VarListDataOf(&list.object);
    ArrayDescriptor& location = d.arrays[0];
    ArrayDescriptor& marks = d.arrays[1];
    const float counts[3] = {2, 3, 2};
    std::copy_n(counts, 3, location.maxima);
    // page, column, row; two patches share page 1, column 2, row 0; one lies outside.
    const uint8_t places[5][3] = {{1, 2, 0}, {0, 0, 0}, {1, 2, 0}, {1, 0, 1}, {1, 7, 1}};
    // Mark 100 + s names the patch it came from, so the grid shows which of two patches on one
    // place was taken.
    for (int32_t s = 0; s < 5; ++s) {
        for (int32_t c = 0; c < 3; ++c)
            *detail::ArraySampleAddress(location, c, s) = places[s][c];
        const uint32_t mark = 100 + uint32_t(s);
        std::memcpy(detail::ArraySampleAddress(marks, 0, s), &mark, 4);
    }
    int32_t pages = 0, columns = 0, rows = 0;
    ASSERT_EQ(
        RunEntry(context(), [&] { GetColorTagIntTriple(&list.object, &pages, &columns, &rows); }),
        0);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(columns, 3);
    EXPECT_EQ(rows, 2);
    const int32_t e = int32_t(kEmptyMarkCode);
    for (int32_t page : {1, 2}) {
        // A page has 3 columns and 2 rows, and the cell is row * 3 + column. Patch 0 falls in cell
        // 2 and patch 3 in cell 3. Patch 2 shares cell 2, but the earlier 100 stays. Patch 1 has
        // page 0, while pages count from 1, and column 7 of patch 4 is off the page.
        std::vector<int32_t> grid(6, 0);
        ASSERT_EQ(
            RunEntry(context(), [&] { GetColorTagCodeGrid(&list.object, page, grid.data()); }), 0);
        if (page == 2)
            EXPECT_EQ(grid, std::vector<int32_t>(6, e));
        else
            EXPECT_EQ(grid, (std::vector<int32_t>{e, e, 100, 103, e, e}));
    }
    // Missing entries and negative counts are refused.
    location.maxima[2] = -1;
    std::vector<int32_t> grid(6, 0);
    EXPECT_NE(RunEntry(context(), [&] { GetColorTagCodeGrid(&list.object, 1, grid.data()); }), 0);
    // A zero code makes the PatchMark entry impossible to find, though its data are still there.
    d.keys[1] = 0;
    // The row count is made valid again, so the missing entry is the only reason left for the
    // refusal.
    location.maxima[2] = 2;
    EXPECT_NE(RunEntry(context(), [&] { GetColorTagCodeGrid(&list.object, 1, grid.data()); }), 0);
    EXPECT_EQ(LastErrorOfContext(), kKroErrorBadArgument);
}

} // namespace
} // namespace kro

/*
 * Drives the table class through the library's key interface: creation, reading and changing
 * attributes, storage modes, use on an image, copying, and saving and loading in binary and text
 * form. The tests pass keys and values to Create, SetAttributes and GetAttributes, then look
 * straight into the block through TableDataOf. Create answers 0 or 1 and leaves the detailed code
 * in LastError, whereas Load returns the code itself. Tests fetch the data pointer again after a
 * change of length or storage mode.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/data_classes.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using TableClassTest = test::LibraryTest;

// A table of 2 stimulus and 3 response channels of 4 entries, made through the interface.
struct SampleTable {
    float stimulusMinima[2] = {0, -1};
    float stimulusMaxima[2] = {255, 1};
    float responseMaxima[3] = {1, 2, 3};
    float s1[4] = {0, 1, 2, 3}, s2[4] = {-1, -0.5f, 0.5f, 1};
    float r1[4] = {0.1f, 0.2f, 0.3f, 0.4f}, r2[4] = {1, 1, 1, 1}, r3[4] = {3, 2, 1, 0};
};

// Passes one flat list of keys and values. A range or an array goes in as a count followed by a
// pointer; 0x50a0f2 takes two such pairs for the stimulus arrays and 0x50f0f3 three for the
// response arrays.
int32_t CreateSample(KROInstance* kro, kroobject* table, const SampleTable& t, int32_t mode) {
    return kro311::Create(*kro, kTableTypeId, table, kTableStimulusDimensionKey, 2,
                          kTableResponseDimensionKey, 3, kTableArraylengthKey, 4, kByteEntriesKey,
                          mode, kTableStimulusMinimaKey, 2, t.stimulusMinima,
                          kTableStimulusMaximaKey, 2, t.stimulusMaxima, kTableResponseMaximaKey, 3,
                          t.responseMaxima, 0x50a0f2, 4, t.s1, 4, t.s2, 0x50f0f3, 4, t.r1, 4, t.r2,
                          4, t.r3, kInfoKey, "sample");
}

TEST_F(TableClassTest, CreateWithKeysAndGetEveryKeyBack) {
    SampleTable t;
    test::Handle table(kro_.get());
    ASSERT_EQ(CreateSample(kro_.get(), &table.object, t, 0), 0) << LastError();
    EXPECT_EQ(table.object.dataSize, TableBlockSize({2, 3, 4}, 0));
    // Five channels, each with 8 bytes and four entries of 4 bytes: 1352 + 5 * 24 = 1472.
    EXPECT_EQ(StoredDataClassSize(&table.object), 1352 + 5 * (8 + 16));
    int32_t s = 0, r = 0, length = 0;
    float minima[2] = {}, maxima[3] = {};
    float* stimulus[2] = {};
    float* response[3] = {};
    const char* info = nullptr;
    // A count with an array copies values out, as for the minima. A count of 0 with the address of
    // a pointer answers where the array is instead.
    ASSERT_EQ(kro311::GetAttributes(
                  *kro_, &table.object, kTableStimulusDimensionKey, &s, kTableResponseDimensionKey,
                  &r, kTableArraylengthKey, &length, kTableStimulusMinimaKey, 2, minima,
                  kTableResponseMaximaKey, 3, maxima, 0x50a0f2, 0, &stimulus[0], 0, &stimulus[1],
                  0x50f0f3, 0, &response[0], 0, &response[1], 0, &response[2], kInfoKey, &info),
              0);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(minima[1], -1.0f);
    EXPECT_EQ(maxima[2], 3.0f);
    EXPECT_STREQ(info, "sample");
    EXPECT_EQ(std::vector<float>(stimulus[1], stimulus[1] + 4), std::vector<float>(t.s2, t.s2 + 4));
    EXPECT_EQ(std::vector<float>(response[2], response[2] + 4), std::vector<float>(t.r3, t.r3 + 4));
    // Entry access at an index, advancing.
    float a = 0, b = 0, c = 0, d = 0;
    // kAt1Key sets the index to 2. The pair read takes s1[2] and s2[2] and moves on to 3, so the
    // single read gives s1[3] = 3.
    ASSERT_EQ(
        kro311::GetAttributes(*kro_, &table.object, kAt1Key, 2, 0x5120e2, &a, &b, 0x5110e1, &c), 0);
    EXPECT_EQ(a, 2.0f);
    EXPECT_EQ(b, 0.5f);
    EXPECT_EQ(c, 3.0f);
    // An index outside the arrays is not answered: the out value stays.
    d = 42;
    // Index 4 is one past the last of the 4 entries. The call still returns 0, so a caller can
    // notice the miss only by a value put there beforehand.
    ASSERT_EQ(kro311::GetAttributes(*kro_, &table.object, kAt1Key, 4, 0x5110e1, &d), 0);
    EXPECT_EQ(d, 42.0f);
}

TEST_F(TableClassTest, DefaultsAndBadCreationLists) {
    test::Handle table(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table.object), 0);
    TableData* data = TableDataOf(&table.object);
    EXPECT_EQ(data->stimulusDimension, 4);
    EXPECT_EQ(data->responseDimension, 4);
    EXPECT_EQ(data->arraylength, 1);
    EXPECT_EQ(data->responseMaxima[3], 100.0f);
    // A range shorter than the channels fills what it has and keeps the defaults after it.
    float one[1] = {7};
    test::Handle partial(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &partial.object, kTableStimulusMaximaKey, 1, one),
              0);
    EXPECT_EQ(TableDataOf(&partial.object)->stimulusMaxima[0], 7.0f);
    EXPECT_EQ(TableDataOf(&partial.object)->stimulusMaxima[1], 100.0f);
    struct Bad {
        uint32_t key;
        int32_t value;
    };
    // Among the refused values are 5 channels where 4 is the limit, negative counts, a length of
    // 0x7fffffff whose block size passes 32 bits, and a storage mode of 3.
    for (Bad bad : {Bad{kTableStimulusDimensionKey, 5}, Bad{kTableResponseDimensionKey, -1},
                    Bad{kTableArraylengthKey, -3}, Bad{kTableArraylengthKey, 0x7fffffff},
                    Bad{kByteEntriesKey, 3}, Bad{0x4020e9 & 0xfffff0, 0}}) {
        kroobject h{};
        EXPECT_EQ(kro311::Create(*kro_, kTableTypeId, &h, bad.key, bad.value), 1) << bad.key;
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        // A failed Create leaves the handle empty, so there is nothing to release.
        EXPECT_EQ(h.typeId, 0u);
    }
}

TEST_F(TableClassTest, SetLowersDimensionsAndLengthOnly) {
    std::vector<float> ramp(10);
    for (int i = 0; i < 10; ++i)
        ramp[i] = float(i);
    test::Handle table(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table.object, kTableArraylengthKey, 10, 0x50b0f3,
                             10, ramp.data(), 10, ramp.data(), 10, ramp.data()),
              0);
    // The first value lowers the dimension from 4 to 2; 5 would raise it and is passed over
    // without an error.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, kTableStimulusDimensionKey, 2,
                                    kTableStimulusDimensionKey, 5),
              0);
    TableData* data = TableDataOf(&table.object);
    EXPECT_EQ(data->stimulusDimension, 2);
    EXPECT_EQ(data->stimulusArrays[2], nullptr);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, kTableArraylengthKey, 5,
                                    kTableArraylengthKey, 20),
              0);
    data = TableDataOf(&table.object);
    EXPECT_EQ(data->arraylength, 5);
    EXPECT_EQ(data->stimulusArrays[1][4], 4.0f);
    // Response 4 was not among the arrays given, so it holds zeros, and shortening must not slide
    // other entries into it.
    EXPECT_EQ(data->responseArrays[3][4], 0.0f);
    // At1 3, then two Stimulus2 values fill entries 3 and 4; Row writes entry 3 twice.
    float row1[6] = {1, 2, 3, 4, 5, 6}, row2[6] = {9, 8, 7, 6, 5, 4};
    // A row is 2 stimulus values followed by 4 response values. Unlike the pair key it does not
    // advance the index, so row2 replaces row1 in entry 3: the first stimulus ends as 9 and the
    // last response as 4.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, kAt1Key, 3, 0x5120e2, 10.0, 20.0,
                                    0x5120e2, 30.0, 40.0, kAt1Key, 3, kTableRowKey, 6, row1,
                                    kTableRowKey, 6, row2),
              0);
    EXPECT_EQ(data->stimulusArrays[0][3], 9.0f);
    EXPECT_EQ(data->stimulusArrays[0][4], 30.0f);
    EXPECT_EQ(data->stimulusArrays[1][4], 40.0f);
    EXPECT_EQ(data->responseArrays[3][3], 4.0f);
    // Indices past the arrays and short rows store nothing and never write outside.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, kAt1Key, 5, 0x5110e1, 1.0, kAt1Key, -1,
                                    kTableRowKey, 2, row1),
              0);
    EXPECT_EQ(data->stimulusArrays[0][4], 30.0f);
}

TEST_F(TableClassTest, StorageModesThroughTheKeyAndTheImageSlot) {
    std::vector<float> ramp(256);
    for (int i = 0; i < 256; ++i)
        ramp[i] = float(255 - i);
    float maxima[3] = {255, 255, 255};
    test::Handle table(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table.object, kTableStimulusDimensionKey, 0,
                             kTableResponseDimensionKey, 3, kTableArraylengthKey, 256,
                             kTableResponseMaximaKey, 3, maxima, 0x50f0f3, 256, ramp.data(), 256,
                             ramp.data(), 256, ramp.data()),
              0);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, kByteEntriesKey, 1), 0);
    EXPECT_EQ(table.object.flags, 1);
    EXPECT_EQ(table.object.dataSize, TableBlockSize({0, 3, 256}, 1));
    uint8_t pixels[6] = {0, 10, 255, 1, 2, 3};
    uint8_t out[6] = {};
    ImageBufferDescriptor source{}, target{};
    // Both descriptors show two pixels of three interleaved bytes: channels 1 and 2 begin 1 and 2
    // bytes after channel 0, a pixel takes 3 bytes and the row 6.
    for (auto [d, bytes] : {std::pair{&source, pixels}, std::pair{&target, out}}) {
        d->regionWidth = 2;
        d->regionHeight = 1;
        d->channelCount = 3;
        d->channel[0] = {nullptr, bytes, 8, 3, 6};
        d->channelOffset[1] = 1;
        d->channelOffset[2] = 2;
    }
    // Each source byte is an index into its channel's response array, so 10 becomes 255 - 10 =
    // 245.
    EXPECT_EQ(ApplyObjectToImage(&table.object, intptr_t(&source), intptr_t(&target), 0), 0);
    EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{255, 245, 0, 254, 253, 252}));
    // Packed samples set as a whole.
    std::vector<uint8_t> bytes(3 * 256, 9);
    ASSERT_EQ(
        kro311::SetAttributes(*kro_, &table.object, kTablePackedSamplesKey, 3 * 256, bytes.data()),
        0);
    // The packed entries of the three responses form one run of 768 bytes, and 767 is the last
    // entry of the third.
    EXPECT_EQ(TableDataOf(&table.object)->packedEntries[767], 9);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, kByteEntriesKey, 0), 0);
    EXPECT_NEAR(TableDataOf(&table.object)->responseArrays[2][0], 9 * 255 / 255.3f, 1e-4);
}

TEST_F(TableClassTest, CopySaveAndLoadKeepEverything) {
    for (int32_t mode : {0, 2}) {
        for (int32_t form : {kFormBinary, kFormText}) {
            SampleTable t;
            test::Handle table(kro_.get());
            ASSERT_EQ(CreateSample(kro_.get(), &table.object, t, mode), 0);
            test::Handle copy(kro_.get());
            ASSERT_EQ(kro_->CopyObject(&table.object, &copy.object), 0);
            std::vector<uint8_t> file;
            const int64_t block = Save(&table.object, &file, form);
            test::Handle loaded(kro_.get());
            ASSERT_EQ(Load(kTableTypeId, mode, file, block, &loaded.object, form), 0);
            for (kroobject* other : {&copy.object, &loaded.object}) {
                TableData* a = TableDataOf(&table.object);
                TableData* b = TableDataOf(other);
                // With shared memory the comparisons below would compare a block with itself.
                ASSERT_NE(a, b);
                EXPECT_EQ(other->flags, mode);
                EXPECT_EQ(std::memcmp(&a->info, &b->info, sizeof a->info), 0);
                EXPECT_EQ(b->stimulusDimension, 2);
                EXPECT_EQ(b->responseDimension, 3);
                EXPECT_EQ(b->arraylength, 4);
                // The whole array region: ranges and entries.
                EXPECT_EQ(std::memcmp(a + 1, b + 1, TableDataSize(&table.object) - sizeof *a), 0);
                // The array pointers must be set for the new block, since a copied one would still
                // lead into the source table. They differ from block to block, so the record is
                // not compared as a whole.
                EXPECT_EQ(b->stimulusMinima, reinterpret_cast<float*>(b + 1));
            }
        }
    }
}

TEST_F(TableClassTest, CorruptedFilesGiveCodesAndNoCrash) {
    SampleTable t;
    test::Handle table(kro_.get());
    ASSERT_EQ(CreateSample(kro_.get(), &table.object, t, 0), 0);
    std::vector<uint8_t> file;
    const int64_t block = Save(&table.object, &file);
    // Every single-byte change of the object's bytes either loads or fails with a code.
    for (size_t at = 20; at < file.size(); ++at) {
        // 0xff tends to give huge or negative numbers, 0x05 small and plausible ones.
        for (uint8_t value : {uint8_t(0xff), uint8_t(0x05)}) {
            std::vector<uint8_t> broken = file;
            broken[at] = value;
            kroobject loaded{};
            const int32_t code = Load(kTableTypeId, 0, broken, block, &loaded);
            if (code != 0)
                // A byte that makes a stored real NaN or infinite is a fault of the file: 15.
                EXPECT_TRUE(code == 6 || code == 9 || code == 13 ||
                            (code == 15 && LastCause() == Refusal::kRecordRealNotFinite))
                    << at << ": " << code;
            else
                EXPECT_EQ(loaded.dataSize, TableDataSize(&loaded));
            // The release depends on typeId and not on the code, so a handle that was set up
            // before the load failed is released too.
            if (loaded.typeId != 0) ReleaseObject(&loaded, context());
        }
    }
    // A stimulus dimension of 7 is refused with 13.
    std::vector<uint8_t> seven = file;
    // The attributes are stepped through as 12-byte records. Bytes 1 to 3 pick out the stimulus
    // dimension, and its value ends in byte 11 with the lowest byte last, so writing 7 there turns
    // 2 into 7.
    for (size_t at = size_t(block) + 2; at + 12 <= seven.size(); at += 12) {
        if (seven[at + 1] == 0x50 && seven[at + 2] == 0x20 && seven[at + 3] == 0x81) {
            seven[at + 11] = 7;
            kroobject loaded{};
            EXPECT_EQ(Load(kTableTypeId, 0, seven, block, &loaded), kKroErrorBadArgument);
            if (loaded.typeId != 0) ReleaseObject(&loaded, context());
        }
    }
    // Text files with damaged lines.
    std::vector<uint8_t> text;
    Save(&table.object, &text, kFormText);
    const std::string good(text.begin(), text.end());
    struct Damage {
        std::string from, to;
        int32_t code;
    };
    // Four kinds of damage: a number out of range, a word in place of a number, an expected line
    // replaced by another, and a missing end mark.
    const Damage damages[] = {
        {"*StimulusDimension:\t2", "*StimulusDimension:\t9", kKroErrorBadArgument},
        {"*Arraylength:\t4", "*Arraylength:\tfour", kKroErrorSyntax},
        {"*ResponseMaxima:", "*Comment:", kKroErrorSyntax},
        {"*End", "", kKroErrorReadPastEnd},
    };
    for (const Damage& damage : damages) {
        std::string changed = good;
        const size_t at = changed.find(damage.from);
        // Without this stop, replace would throw out_of_range for npos.
        ASSERT_NE(at, std::string::npos) << damage.from;
        changed.replace(at, damage.from.size(), damage.to);
        std::vector<uint8_t> bytes(changed.begin(), changed.end());
        kroobject loaded{};
        EXPECT_EQ(Load(kTableTypeId, 0, bytes, 0, &loaded, kFormText), damage.code) << damage.to;
        if (loaded.typeId != 0) ReleaseObject(&loaded, context());
    }
    kroobject wrongMode{};
    EXPECT_EQ(Load(kTableTypeId, 9, file, block, &wrongMode), kKroErrorBadArgument);
}

TEST_F(TableClassTest, CreateTableOperationAnswersTheArrays) {
    test::Handle table(kro_.get());
    float* stimulus[4] = {};
    float* response[4] = {};
    // The 3 sets both dimensions because the argument after it is 1; with 0, as further down, the
    // table has responses only. The array addresses come back through the two pointer arrays.
    ASSERT_EQ(kro_->CreateTable(&table.object, 16, 3, 1, stimulus, response), 0);
    TableData* data = TableDataOf(&table.object);
    EXPECT_EQ(data->stimulusDimension, 3);
    EXPECT_EQ(data->responseDimension, 3);
    EXPECT_EQ(data->arraylength, 16);
    EXPECT_EQ(stimulus[2], data->stimulusArrays[2]);
    EXPECT_EQ(stimulus[3], nullptr);
    EXPECT_EQ(response[0], data->responseArrays[0]);
    test::Handle responses(kro_.get());
    ASSERT_EQ(kro_->CreateTable(&responses.object, 4, 2, 0, stimulus, response), 0);
    // The first call had filled this slot, so null shows that it is cleared for a table without
    // stimulus channels.
    EXPECT_EQ(stimulus[0], nullptr);
    EXPECT_EQ(TableDataOf(&responses.object)->stimulusDimension, 0);
    kroobject bad{};
    EXPECT_EQ(kro_->CreateTable(&bad, 4, 5, 0, stimulus, response), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

} // namespace
} // namespace kro

// Table utilities: merging measurement tables, dropping invalid samples, and a curve table run
// over one side of another table.
#include <gtest/gtest.h>

#include <vector>

#include "kro311/objects/arrays/array_appliers.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/objects/tables/table_utilities.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using TableUtilitiesTest = test::LibraryTest;

// A float table of s stimulus and r response channels of `length` entries: stimulus c, entry i
// holds base + 10c + i, response c, entry i holds -(base + 10c + i).
int32_t MakeTable(KROInstance* kro, kroobject* table, int32_t s, int32_t r, int32_t length,
                  float base) {
    const int32_t made =
        kro311::Create(*kro, kTableTypeId, table, kTableStimulusDimensionKey, s,
                       kTableResponseDimensionKey, r, kTableArraylengthKey, length);
    // The caller gets the creation error back, and the record is not touched, since there may be
    // none.
    if (made != 0) return made;
    TableData* d = TableDataOf(table);
    // One loop over four channels serves both sides, and the two guards skip channels that a side
    // lacks. With base 100, response channel 2, entry 2 becomes -(100 + 10 + 2) = -112.
    for (int32_t c = 0; c < 4; ++c)
        for (int32_t i = 0; i < length; ++i) {
            if (c < s) d->stimulusArrays[c][i] = base + float(10 * c + i);
            if (c < r) d->responseArrays[c][i] = -(base + float(10 * c + i));
        }
    // Ranges and names carry the base as well, so a merged table shows which source each side came
    // from. With base 1, the stimulus maxima are 1, 2 and 3.
    for (int32_t c = 0; c < s; ++c)
        d->stimulusMaxima[c] = base + float(c);
    for (int32_t c = 0; c < r; ++c)
        d->responseMinima[c] = -base - float(c);
    std::snprintf(d->info.stimulusName, sizeof d->info.stimulusName, "stimulus %g", double(base));
    std::snprintf(d->info.responseName, sizeof d->info.responseName, "response %g", double(base));
    d->info.stimulusCodes[4] = 0xc03003;
    d->info.responseCodes[4] = 0xc0b003;
    return 0;
}

TEST_F(TableUtilitiesTest, DropInvalidSamplesKeepsTheValidOnesInOrder) {
    test::Handle t(kro_.get());
    ASSERT_EQ(MakeTable(kro_.get(), &t.object, 2, 1, 4, 0), 0);
    // Only -1 marks a sample for removal here. The slightly negative -0.005 has to stay, so the
    // test for validity is not simply a sign check.
    const float first[4] = {0.5f, -1, 0.2f, -0.005f};
    for (int32_t i = 0; i < 4; ++i)
        TableDataOf(&t.object)->stimulusArrays[0][i] = first[i];
    EXPECT_EQ(DropInvalidSamples(&t.object), 0);
    // The record is looked up after the call, because dropping samples changes the length and with
    // it the place of the arrays.
    const TableData& d = *TableDataOf(&t.object);
    ASSERT_EQ(d.arraylength, 3);
    EXPECT_EQ(std::vector<float>(d.stimulusArrays[0], d.stimulusArrays[0] + 3),
              (std::vector<float>{0.5f, 0.2f, -0.005f}));
    // Entry 1 disappears from all the arrays, not just from the one that held the invalid value.
    // Otherwise the stimuli and responses of the later samples would no longer belong together.
    EXPECT_EQ(std::vector<float>(d.stimulusArrays[1], d.stimulusArrays[1] + 3),
              (std::vector<float>{10, 12, 13}));
    EXPECT_EQ(std::vector<float>(d.responseArrays[0], d.responseArrays[0] + 3),
              (std::vector<float>{0, -2, -3}));
    // The error of a table in 8-bit storage is answered, not raised.
    test::Handle packed(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &packed.object, kByteEntriesKey, 1), 0);
    // The code comes straight from the return value, so this call needs no RunEntry around it.
    EXPECT_EQ(DropInvalidSamples(&packed.object), kKroErrorBadArgument);
}

void ExpectMerged(const TableData& d, int32_t s, int32_t r, int32_t length) {
    // The shape is asserted first, because the loops below index by the expected dimensions and
    // would read past a smaller table. A failed ASSERT ends this helper only.
    ASSERT_EQ(d.stimulusDimension, s);
    ASSERT_EQ(d.responseDimension, r);
    ASSERT_EQ(d.arraylength, length);
    EXPECT_STREQ(d.info.stimulusName, "stimulus 1");
    EXPECT_STREQ(d.info.responseName, "response 100");
    EXPECT_NE(d.info.dateCode, 0);
    // The stimulus side must come from the table with base 1 and the response side from the one
    // with base 100, ranges included.
    for (int32_t c = 0; c < s; ++c) {
        EXPECT_EQ(d.stimulusMaxima[c], 1.0f + float(c));
        for (int32_t i = 0; i < length; ++i)
            EXPECT_EQ(d.stimulusArrays[c][i], 1.0f + float(10 * c + i));
    }
    for (int32_t c = 0; c < r; ++c) {
        EXPECT_EQ(d.responseMinima[c], -100.0f - float(c));
        for (int32_t i = 0; i < length; ++i)
            EXPECT_EQ(d.responseArrays[c][i], -(100.0f + float(10 * c + i)));
    }
}

TEST_F(TableUtilitiesTest, MergeMeasurementTablesIntoEmptySameAndOtherShapes) {
    test::Handle a(kro_.get()), b(kro_.get());
    // The sources differ on both sides, 3 and 1 against 1 and 4, so the expected shape of 3 and 4
    // can only arise from the stimuli of the first and the responses of the second.
    ASSERT_EQ(MakeTable(kro_.get(), &a.object, 3, 1, 5, 1), 0);
    ASSERT_EQ(MakeTable(kro_.get(), &b.object, 1, 4, 5, 100), 0);
    // The merge raises its errors, so it must run inside RunEntry, which turns them into a
    // non-zero result.
    auto merge = [&](kroobject* into) {
        return RunEntry(context(), [&] { MergeMeasurementTables(&a.object, &b.object, into); });
    };
    test::Handle empty(kro_.get());
    ASSERT_EQ(merge(&empty.object), 0);
    ExpectMerged(*TableDataOf(&empty.object), 3, 4, 5);

    test::Handle same(kro_.get());
    ASSERT_EQ(MakeTable(kro_.get(), &same.object, 3, 4, 5, 7), 0);
    // When the destination already has the right shape, its block is reused: the address stays the
    // same and only the contents change, so the old values from base 7 must all be replaced.
    void* block = same.object.data;
    ASSERT_EQ(merge(&same.object), 0);
    EXPECT_EQ(same.object.data, block);
    ExpectMerged(*TableDataOf(&same.object), 3, 4, 5);

    test::Handle other(kro_.get());
    // Here the channel counts and the length all differ from the result, so the destination has to
    // be reshaped before it is filled.
    ASSERT_EQ(MakeTable(kro_.get(), &other.object, 1, 1, 9, 7), 0);
    ASSERT_EQ(merge(&other.object), 0);
    ExpectMerged(*TableDataOf(&other.object), 3, 4, 5);

    // Unequal lengths and a destination of another class are refused.
    test::Handle shorter(kro_.get());
    ASSERT_EQ(MakeTable(kro_.get(), &shorter.object, 1, 1, 4, 7), 0);
    // Five entries cannot be paired with four.
    EXPECT_NE(RunEntry(context(),
                       [&] { MergeMeasurementTables(&a.object, &shorter.object, &empty.object); }),
              0);
    test::Handle matrix(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, 0x400000u, &matrix.object), 0);
    EXPECT_NE(merge(&matrix.object), 0);
    EXPECT_EQ(LastErrorOfContext(), kKroErrorBadArgument);
}

TEST_F(TableUtilitiesTest, ApplyTableToTableEqualsTheApplierCalledByHand) {
    test::Handle curve(kro_.get());
    // A rising curve on each of three channels.
    ASSERT_EQ(MakeTable(kro_.get(), &curve.object, 3, 3, 4, 0), 0);
    TableData* cd = TableDataOf(&curve.object);
    for (int32_t c = 0; c < 3; ++c) {
        cd->stimulusMinima[c] = -50, cd->stimulusMaxima[c] = 50;
        cd->responseMinima[c] = 0, cd->responseMaxima[c] = 1;
        for (int32_t i = 0; i < 4; ++i) {
            // The nodes sit at -30, -10, 10 and 30. The responses 0.1 * (i * i + c) rise strictly,
            // so the curve can also be run backwards.
            cd->stimulusArrays[c][i] = -30.0f + 20.0f * float(i);
            cd->responseArrays[c][i] = 0.1f * float(i * i + c);
        }
    }
    // Bit 1 of sides chooses the input and bit 2 the output; a clear bit means the stimulus side.
    // With 0 and 3 the input and output are the same arrays, so the curve is applied in place.
    for (int32_t sides = 0; sides < 4; ++sides) {
        for (int32_t inverse = 0; inverse < 2; ++inverse) {
            // The trace number combines both loop variables: 31 means sides 3 with inverse 1.
            SCOPED_TRACE(sides * 10 + inverse);
            test::Handle ours(kro_.get()), theirs(kro_.get());
            // The two tables start out identical, so a difference afterwards can only come from
            // the way the curve was applied.
            ASSERT_EQ(MakeTable(kro_.get(), &ours.object, 3, 3, 6, -25), 0);
            ASSERT_EQ(MakeTable(kro_.get(), &theirs.object, 3, 3, 6, -25), 0);
            ASSERT_EQ(RunEntry(context(),
                               [&] {
                                   ApplyTableToTable(&curve.object, &ours.object, sides,
                                                     kTableLinear, inverse);
                                   ObjectArrays in, out;
                                   // The steps by hand: view the input side, view the output side,
                                   // then run the applier over both views. The views point into
                                   // the table, so the results land there without copying back.
                                   GetTableArrays(&theirs.object, &in, (sides & 1) == 0);
                                   GetTableArrays(&theirs.object, &out, (sides & 2) == 0);
                                   ApplyTableToArrays(&curve.object, inverse << 4, &in.descriptor,
                                                      &out.descriptor);
                               }),
                      0);
            const TableData& x = *TableDataOf(&ours.object);
            const TableData& y = *TableDataOf(&theirs.object);
            for (int32_t c = 0; c < 3; ++c)
                for (int32_t i = 0; i < 6; ++i) {
                    // Both sides are compared exactly, which also covers the side that should not
                    // have been written.
                    EXPECT_EQ(x.stimulusArrays[c][i], y.stimulusArrays[c][i]);
                    EXPECT_EQ(x.responseArrays[c][i], y.responseArrays[c][i]);
                }
            // The side written changed: its first entry was -25 (stimuli) or 25 (responses).
            if ((sides & 2) == 0)
                EXPECT_NE(x.stimulusArrays[0][0], -25.0f);
            else
                EXPECT_NE(x.responseArrays[0][0], 25.0f);
        }
    }
}

} // namespace
} // namespace kro

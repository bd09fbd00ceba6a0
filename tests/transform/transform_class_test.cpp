// The Transform class through the interface: creating each flavour with its parts, the keys it
// answers and accepts, and saving and loading the stored flavours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/objects/lists/object_list.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/transform/evaluator.h"
#include "kro311/transform/transform.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

class TransformTest : public test::LibraryTest {
  protected:
    // The base SetUp has to run first, since kro_ is used right after it. The null object
    // addresses the library itself: the root path is set there, so objects saved by name land in
    // the test's own directory.
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }
    // A one-channel table carrying a LUT channel code and curve kind in its general codes.
    int32_t MakeChannel(test::Handle& table, uint32_t code, uint32_t kind, int32_t length = 4,
                        uint32_t infoCode = kFlavorLut) {
        // The first general code names the channel and the second the curve kind. The info code
        // says which flavour the table belongs to, so the same helper can also make a selective
        // colour object or a table of no flavour.
        return kro311::Create(*kro_, kTableTypeId, &table.object, kTableStimulusDimensionKey, 1,
                              kTableResponseDimensionKey, 1, kTableArraylengthKey, length,
                              kGeneralCodesKey, code, kind, 0u, 0u, 0u, kInfoCodeKey, infoCode);
    }
    int32_t MakeGrid(test::Handle& table) {
        static const int32_t levels[2] = {0, 255};
        // Three inputs with two nodes each, at 0 and 255; the fourth node count is 1 because there
        // is no fourth input. The index array key is followed by one pair of count and levels for
        // each input.
        return kro311::Create(*kro_, kKroClassTable4d, &table.object, kTable4dStimulusDimensionKey,
                              3, kTable4dResponseDimensionKey, 3, kTable4dStimuliNumbersKey, 2, 2,
                              2, 1, kTable4dIndexArrays1Key + 2 * 0x1001, 2, levels, 2, levels, 2,
                              levels, kCommentKey, "grid", kByteEntriesKey, 1);
    }
    // n is the highest channel index and not a count, so `tables` must hold n + 1 pointers. A null
    // pointer leaves its channel empty.
    int32_t MakeLut(test::Handle& transform, int32_t n, kroobject** tables, int32_t strength = 0) {
        return kro311::Create(*kro_, kTransformTypeId, &transform.object, kTransformFlavorKey,
                              int32_t{kFlavorLut}, n, tables, kLutDitherStrengthKey, strength);
    }
    TransformData& Data(test::Handle& transform) { return *TransformDataOf(&transform.object); }
    // Save and Load pass the same name, kind and form, so a form other than the default must be
    // given to both. These names hide the base class versions, which tests reach as
    // LibraryTest::Save and LibraryTest::Load.
    int32_t Save(test::Handle& object, const std::string& name, int32_t form = kFormBinary) {
        return kro311::SaveObject(*kro_, &object.object, kObjectNameKey, name.c_str(),
                                  kObjectKindKey, kKindLinks, kFileFormKey, form);
    }
    int32_t Load(test::Handle& object, const std::string& name, int32_t form = kFormBinary) {
        return kro311::LoadObject(*kro_, &object.object, kObjectNameKey, name.c_str(),
                                  kObjectKindKey, kKindLinks, kFileFormKey, form);
    }
};

TEST_F(TransformTest, LutTablesArePlacedByTheirChannelCodeAndTakenOver) {
    struct Case {
        uint32_t codes[3];
        int32_t channels[3];
    };
    // Code 5 stands for channel 0, while 1 and 2 stand for themselves. In the second case the
    // table at position 0 therefore goes to channel 2 and the one at position 1 to channel 0.
    const Case cases[] = {
        {{5, 1, 2}, {0, 1, 2}},
        {{2, 5, 1}, {2, 0, 1}},
        {{5, 1, 7}, {0, 1, 2}}, // 7 is past n = 2: the table's own position
    };
    for (const Case& c : cases) {
        test::Handle t[3] = {test::Handle(kro_.get()), test::Handle(kro_.get()),
                             test::Handle(kro_.get())};
        void* blocks[3];
        kroobject* tables[3];
        for (int i = 0; i < 3; ++i) {
            // Each table gets its own kind and length, so that a mix-up of channels shows in the
            // checks.
            ASSERT_EQ(MakeChannel(t[i], c.codes[i], uint32_t(i + 2), 4 + i), 0) << LastError();
            // Noted before the create, which empties the handles. Finding the same address in the
            // transform afterwards proves that the data block was moved and not copied.
            blocks[i] = t[i].object.data;
            tables[i] = &t[i].object;
        }
        test::Handle transform(kro_.get());
        ASSERT_EQ(MakeLut(transform, 2, tables, 25), 0) << LastError();
        const LutSet& lut = Data(transform).lut;
        EXPECT_EQ(Data(transform).flavor, kFlavorLut);
        EXPECT_EQ(lut.highest, 2);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(t[i].object.typeId, 0u) << "the caller's handle is emptied";
            EXPECT_EQ(lut.channels[c.channels[i]].data, blocks[i]);
            EXPECT_EQ(lut.kinds[c.channels[i]], uint32_t(i + 2));
        }
        // A channel without a table gets kind 1 and an empty object.
        EXPECT_EQ(lut.kinds[3], 1u);
        EXPECT_EQ(lut.channels[3].typeId, 0u);
        int32_t flavor = 0, strength = 0;
        kroobject* main = nullptr;
        float saturation = 0;
        // Starts at 9 so that the 0 expected below must have been written by the call.
        uint32_t inBits = 9;
        // The flavour key fills two outputs, the flavour and a pointer to the main part. That
        // pointer leads into the transform itself, to channel 0 for a LUT set, so it is valid only
        // as long as the transform lives.
        ASSERT_EQ(kro311::GetAttributes(*kro_, &transform.object, kTransformFlavorKey, &flavor,
                                        &main, kLutDitherStrengthKey, &strength,
                                        kAdjustSaturationKey, &saturation, kTransformInputBitsKey,
                                        &inBits),
                  0);
        EXPECT_EQ(flavor, kFlavorLut);
        EXPECT_EQ(main, &Data(transform).lut.channels[0]);
        EXPECT_EQ(strength, 25);
        // A LUT set has no saturation and answers -1 instead of failing.
        EXPECT_EQ(saturation, -1.0f);
        EXPECT_EQ(inBits, 0u); // not rendered
    }
}

TEST_F(TransformTest, LutCreateRefusesWhatItCannotHold) {
    test::Handle a(kro_.get()), b(kro_.get());
    ASSERT_EQ(MakeChannel(a, 1, 2), 0);
    ASSERT_EQ(MakeChannel(b, 1, 2), 0);
    // Both tables carry channel code 1 and would land in the same channel.
    kroobject* both[2] = {&a.object, &b.object};
    kroobject* twice[2] = {&a.object, &a.object};
    kroobject* many[6] = {&a.object, nullptr, nullptr, nullptr, nullptr, nullptr};
    struct Case {
        int32_t n;
        kroobject** tables;
    };
    // In turn: two tables for one channel, one object given twice, and n too large, negative and
    // far too large. `many` holds six pointers, so n = 5 still fits the array, but n = 8 has to be
    // refused before the pointers are read.
    const Case cases[] = {{1, both}, {1, twice}, {5, many}, {-1, many}, {8, many}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        test::Handle transform(kro_.get());
        EXPECT_EQ(MakeLut(transform, c.n, c.tables), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        EXPECT_EQ(transform.object.typeId, 0u);
        EXPECT_NE(a.object.typeId, 0u) << "a refused create leaves the parts with the caller";
        EXPECT_NE(b.object.typeId, 0u);
    }
}

TEST_F(TransformTest, FlavorKeysAndColorInfoOrder) {
    // An unknown flavour takes no further words: the key after it is read as a key.
    test::Handle undefined(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTransformTypeId, &undefined.object, kTransformFlavorKey, 40,
                             kTransformPassedKey, kLutDitherStrengthKey, 3),
              0)
        << LastError();
    // The unknown number 40 is not kept; the object is created all the same, with the undefined
    // flavour.
    EXPECT_EQ(Data(undefined).flavor, kFlavorUndefined);

    // A ColorInfo key before the part is stepped over with its value; one after it reaches the
    // part's header, whose InfoCode becomes the flavour.
    test::Handle grid(kro_.get());
    ASSERT_EQ(MakeGrid(grid), 0) << LastError();
    kroobject* part = &grid.object;
    test::Handle transform(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTransformTypeId, &transform.object, kCommentKey, "before",
                             kTransformFlavorKey, int32_t{kFlavorTable4d}, part, kInfoKey, "after"),
              0)
        << LastError();
    // The create took the grid over, so the caller's handle no longer owns anything.
    EXPECT_EQ(grid.object.typeId, 0u);
    // A reference into the transform, so the later SetAttributes call shows through it without
    // fetching the header again.
    ColorInfo& info = Info(&Data(transform).table4d.table);
    EXPECT_STREQ(info.comment, "grid");
    EXPECT_STREQ(info.info, "after");
    EXPECT_EQ(info.infoCode, uint32_t{kFlavorTable4d});
    const char* comment = nullptr;
    // Asking the transform for a comment is answered from the header of its part.
    ASSERT_EQ(kro311::GetAttributes(*kro_, &transform.object, kCommentKey, &comment), 0);
    EXPECT_STREQ(comment, "grid");
    // Set passes foreign keys over with their values and reaches the header.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &transform.object, kTableArraylengthKey, 5, kCommentKey,
                                    "set"),
              0);
    EXPECT_STREQ(info.comment, "set");
}

TEST_F(TransformTest, AdjustmentParametersInvalidateOnlyWhenTheyChange) {
    const float saturation = 100, points[3] = {0, 128, 255};
    test::Handle transform(kro_.get());
    // Float parameters and the curve points are passed by address, the point count by value. Gamma
    // and contrast are not given and take their default of 50.
    ASSERT_EQ(kro311::Create(*kro_, kTransformTypeId, &transform.object, kTransformFlavorKey,
                             int32_t{kFlavorAdjustment}, kAdjustSaturationKey, &saturation,
                             kAdjustCurveCountKey, 3, kAdjustCurvePointsKey, points),
              0)
        << LastError();
    AdjustmentPart& a = Data(transform).adjust;
    EXPECT_EQ(a.saturation, 100);
    EXPECT_EQ(a.gamma, 50);
    EXPECT_EQ(a.contrast, 50);
    EXPECT_EQ(a.pointCount, 3);
    EXPECT_EQ(a.points[1], 128);
    struct Case {
        uint32_t key;
        float value;
        bool invalidates;
    };
    // The cases run in order on one object. Contrast 50 equals the default and -1 is not accepted,
    // so neither clears the table; contrast 0 is a real value and does. Saturation 0 is not
    // accepted, so the table stays valid although the stored value is 100.
    const Case cases[] = {{kAdjustContrastKey, 50, false}, {kAdjustContrastKey, -1, false},
                          {kAdjustContrastKey, 0, true},   {kAdjustSaturationKey, 0, false},
                          {kAdjustGammaKey, 70, true},     {kAdjustSaturationKey, 200, true}};
    for (const Case& c : cases) {
        // Set by hand before each case, so that a cleared flag can only come from the call that
        // follows.
        a.tableValid = 1;
        ASSERT_EQ(kro311::SetAttributes(*kro_, &transform.object, c.key, &c.value), 0);
        EXPECT_EQ(a.tableValid == 0, c.invalidates) << std::hex << c.key << " " << c.value;
    }
    EXPECT_EQ(a.contrast, 0);
    EXPECT_EQ(a.saturation, 200);
    // Count and points replace the curve only together.
    const float two[2] = {255, 0};
    // A count without points returns 0 but changes nothing; the curve keeps its three points.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &transform.object, kAdjustCurveCountKey, 2), 0);
    EXPECT_EQ(a.pointCount, 3);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &transform.object, kAdjustCurveCountKey, 2,
                                    kAdjustCurvePointsKey, two),
              0);
    EXPECT_EQ(a.pointCount, 2);
    EXPECT_EQ(a.points[0], 255);
    float gamma = 0;
    int32_t count = 0;
    int32_t strength = 0;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &transform.object, kAdjustGammaKey, &gamma,
                                    kAdjustCurveCountKey, &count, kLutDitherStrengthKey, &strength),
              0);
    EXPECT_EQ(gamma, 70);
    EXPECT_EQ(count, 2);
    // The dither strength belongs to LUT sets, so an adjustment answers -1.
    EXPECT_EQ(strength, -1);
}

TEST_F(TransformTest, StoredFlavoursSurviveSaveAndReload) {
    // LUT set: places, kinds and the dither strength come back. The text form is not written
    // yet.
    for (const int32_t form : {int32_t{kFormBinary}}) {
        SCOPED_TRACE(form);
        test::Handle m(kro_.get()), g(kro_.get());
        ASSERT_EQ(MakeChannel(m, 5, 6, 3), 0);
        ASSERT_EQ(MakeChannel(g, 2, 3, 7), 0);
        // The gap in the middle checks that an empty channel comes back empty and that the table
        // after it keeps its place in channel 2.
        kroobject* tables[3] = {&m.object, nullptr, &g.object};
        test::Handle transform(kro_.get());
        ASSERT_EQ(MakeLut(transform, 2, tables, 40), 0) << LastError();
        Data(transform).lut.kinds[2] = 8; // a kind changed after create is what is stored
        const std::string name = "lut" + std::to_string(form);
        ASSERT_EQ(Save(transform, name, form), 0) << LastError();
        test::Handle loaded(kro_.get());
        ASSERT_EQ(Load(loaded, name, form), 0) << LastError();
        ASSERT_EQ(loaded.object.typeId, kTransformTypeId);
        const LutSet& lut = Data(loaded).lut;
        EXPECT_EQ(Data(loaded).flavor, kFlavorLut);
        EXPECT_EQ(lut.highest, 2);
        EXPECT_EQ(lut.kinds[0], 6u);
        EXPECT_EQ(lut.kinds[1], 1u);
        EXPECT_EQ(lut.kinds[2], 8u);
        EXPECT_EQ(lut.channels[1].typeId, 0u);
        // Length 7 identifies the table that was made with channel code 2; the other one has
        // length 3.
        EXPECT_EQ(TableDataOf(const_cast<kroobject*>(&lut.channels[2]))->arraylength, 7);
        EXPECT_EQ(lut.ditherStrength, 40);
    }
    // Table4d: the table and its storage mode.
    {
        test::Handle grid(kro_.get());
        ASSERT_EQ(MakeGrid(grid), 0);
        // Read before the create, because the handle is emptied when the transform takes the grid.
        const int32_t mode = grid.object.flags;
        kroobject* part = &grid.object;
        test::Handle transform(kro_.get());
        ASSERT_EQ(kro311::Create(*kro_, kTransformTypeId, &transform.object, kTransformFlavorKey,
                                 int32_t{kFlavorTable4d}, part),
                  0);
        ASSERT_EQ(Save(transform, "t4d.bin"), 0) << LastError();
        test::Handle loaded(kro_.get());
        ASSERT_EQ(Load(loaded, "t4d.bin"), 0) << LastError();
        EXPECT_EQ(Data(loaded).flavor, kFlavorTable4d);
        EXPECT_EQ(Data(loaded).table4d.tablePresent, 1u);
        EXPECT_EQ(Data(loaded).table4d.table.typeId, kTable4dTypeId);
        EXPECT_EQ(Data(loaded).table4d.table.flags, mode);
        EXPECT_STREQ(Info(&Data(loaded).table4d.table).comment, "grid");
    }
    // Selective colour: the object, with every node marked changed.
    {
        test::Handle object(kro_.get());
        // Nine entries are a single node, and the info code marks the table as a selective colour
        // object.
        ASSERT_EQ(MakeChannel(object, 0, 0, 9, kFlavorSelectiveColor), 0);
        kroobject* part = &object.object;
        test::Handle transform(kro_.get());
        ASSERT_EQ(kro311::Create(*kro_, kTransformTypeId, &transform.object, kTransformFlavorKey,
                                 int32_t{kFlavorSelectiveColor}, part),
                  0);
        // The create gives the object its general name; the table was made without one.
        EXPECT_STREQ(Info(&Data(transform).scc.object).generalName, "Selective Color Object");
        ASSERT_EQ(Save(transform, "scc.bin"), 0) << LastError();
        test::Handle loaded(kro_.get());
        ASSERT_EQ(Load(loaded, "scc.bin"), 0) << LastError();
        // Only the binary form is available for this flavour: saving as text fails with its own
        // error code and does not fall back to binary.
        EXPECT_EQ(Save(loaded, "scc.txt", kFormText), 1);
        EXPECT_EQ(LastError(), kKroErrorNotSupported);
        EXPECT_EQ(Data(loaded).flavor, kFlavorSelectiveColor);
        // Slot 9 lies past the one node stored, so the marks are set for slots without a node too.
        EXPECT_EQ(Data(loaded).scc.changed[9], 1);
        EXPECT_STREQ(Info(&Data(loaded).scc.object).creator, "KRO");
    }
}

TEST_F(TransformTest, UnstoredFlavoursAndBadChannelCodesFailToLoad) {
    for (int32_t flavor : {int32_t{kFlavorUndefined}, int32_t{kFlavorAdjustment}}) {
        test::Handle transform(kro_.get());
        ASSERT_EQ(
            kro311::Create(*kro_, kTransformTypeId, &transform.object, kTransformFlavorKey, flavor),
            0);
        const std::string name = 'f' + std::to_string(flavor) + ".bin";
        // Saving succeeds for these flavours although nothing of them can be loaded; the failure
        // appears only when the file is read.
        ASSERT_EQ(Save(transform, name), 0) << LastError();
        test::Handle loaded(kro_.get());
        EXPECT_EQ(Load(loaded, name), 1);
        EXPECT_EQ(LastError(), kKroErrorNotEvaluable);
    }
    // A record whose channel table names no channel 1..5 fails with 10; one without any part
    // of a transform with 12.
    struct Case {
        uint32_t infoCode, channelCode;
        int32_t error;
    };
    // The first two cases have the right info code but a channel code outside the range; the third
    // has a usable channel code but an info code that belongs to no flavour.
    const Case cases[] = {{kFlavorLut, 7, kKroErrorWrongClass},
                          {kFlavorLut, 0, kKroErrorWrongClass},
                          {0, 1, kKroErrorNotEvaluable}};
    for (const Case& c : cases) {
        test::Handle channel(kro_.get()), list(kro_.get());
        ASSERT_EQ(MakeChannel(channel, c.channelCode, 2, 4, c.infoCode), 0);
        // A list with one table is saved in place of a transform and then loaded under the
        // transform's type id. This gives records that saving a transform would not produce.
        ASSERT_EQ(kro311::Create(*kro_, kObjectListClassId, &list.object, kListSizeKey, 1,
                                 kListObjectKey, &channel.object),
                  0)
            << LastError();
        std::vector<uint8_t> file;
        const int64_t block = LibraryTest::Save(&list.object, &file);
        // Zeroed, so that the release after a failed load starts from an empty object and not from
        // random bytes.
        kroobject loaded{};
        EXPECT_EQ(LibraryTest::Load(kTransformTypeId, 0, file, block, &loaded), c.error);
        ReleaseObject(&loaded, context());
    }
    // A channel placed by its position is stored under its channel and loads again.
    test::Handle channel(kro_.get());
    // Code 7 is past n = 0, so the table falls back to its position, channel 0. A stored code of 7
    // is refused on loading, as shown above, so the save has to write the code of the actual
    // channel for this reload to work.
    ASSERT_EQ(MakeChannel(channel, 7, 2), 0);
    kroobject* tables[1] = {&channel.object};
    test::Handle transform(kro_.get());
    ASSERT_EQ(MakeLut(transform, 0, tables), 0) << LastError();
    ASSERT_EQ(Save(transform, "placed.bin"), 0) << LastError();
    test::Handle loaded(kro_.get());
    ASSERT_EQ(Load(loaded, "placed.bin"), 0) << LastError();
    EXPECT_EQ(Data(loaded).lut.highest, 0);
    EXPECT_EQ(Data(loaded).lut.kinds[0], 2u);
}

} // namespace
} // namespace kro

// ObjectList: members by key, lowering the count, positions, copies and releases, locking, both
// file forms and whole-file loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/objects/lists/object_list.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

// Exercises lists that own copies of the objects put into them. Tests build small tables, put them
// into a list through the interface, then look straight into the list's block to see slots, counts
// and locks. A table's length serves as its mark, so a test can tell which member landed where.
// Storage is tested on two paths: the fixture's memory stream for a single list in either form,
// and named files for whole-file loads, where the library builds the list itself. The last test
// feeds damaged files to the reader.
class ObjectListTest : public test::LibraryTest {
  protected:
    template <class... A> int32_t Make(kroobject* list, A... keys) {
        return kro311::Create(*kro_, kObjectListClassId, list, keys...);
    }
    template <class... A> int32_t Set(kroobject* list, A... keys) {
        return kro311::SetAttributes(*kro_, list, keys...);
    }
    template <class... A> int32_t Get(kroobject* list, A... keys) {
        return kro311::GetAttributes(*kro_, list, keys...);
    }
    // A one-channel table whose length tells it apart.
    int32_t MakeTable(kroobject* table, int32_t length) {
        return kro311::Create(*kro_, kTableTypeId, table, kTableStimulusDimensionKey, 1,
                              kTableResponseDimensionKey, 1, kTableArraylengthKey, length);
    }
    int32_t LengthOf(kroobject* table) { return TableDataOf(table)->arraylength; }
    // The reference points into the list's own block. It is of no use once the list is destroyed,
    // and the lock test fetches it anew after each change.
    ObjectListData& Data(kroobject* list) { return *ObjectListDataOf(list); }
};

TEST_F(ObjectListTest, CreateWithThreeSlotsAndTwoMembers) {
    test::Handle a(kro_.get()), b(kro_.get()), list(kro_.get());
    ASSERT_EQ(MakeTable(&a.object, 2), 0);
    ASSERT_EQ(MakeTable(&b.object, 3), 0);
    ASSERT_EQ(
        Make(&list.object, kListSizeKey, 3, kListObjectKey, &a.object, kListObjectKey, &b.object),
        0)
        << LastError();
    // The size follows the slots, not the members: 8 bytes and 80 for each of three slots make
    // 248, though two are filled.
    EXPECT_EQ(StoredDataClassSize(&list.object), 8 + 80 * 3);
    ObjectListData& d = Data(&list.object);
    EXPECT_EQ(d.capacity, 3);
    EXPECT_EQ(d.count, 2);
    // A typeId of 0 marks a slot without a member.
    EXPECT_EQ(d.members[2].typeId, 0u);
    // The members are copies with blocks of their own.
    EXPECT_NE(d.members[0].data, a.object.data);
    EXPECT_EQ(LengthOf(&d.members[1]), 3);
    // Size and count are read into 16-bit variables, while the list index further down takes a
    // 32-bit one; the getter writes through these pointers, so keep the widths.
    int16_t capacity = 0, count = 0;
    ASSERT_EQ(Get(&list.object, kListSizeKey, &capacity, kListCountKey, &count), 0);
    EXPECT_EQ(capacity, 3);
    EXPECT_EQ(count, 2);
    // More members than slots are refused.
    test::Handle full(kro_.get());
    // One slot and two members: the second has no place, and the whole creation answers 1.
    EXPECT_EQ(
        Make(&full.object, kListSizeKey, 1, kListObjectKey, &a.object, kListObjectKey, &b.object),
        1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

TEST_F(ObjectListTest, CountPositionAndMemberKeys) {
    // Handle destroys its object, so a copied handle would release it twice. C++17 builds these
    // elements in place, without copies.
    test::Handle t[3] = {test::Handle(kro_.get()), test::Handle(kro_.get()),
                         test::Handle(kro_.get())};
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_EQ(MakeTable(&t[i].object, 10 + i), 0);
    test::Handle list(kro_.get());
    ASSERT_EQ(Make(&list.object, kListSizeKey, 4), 0);
    // Set appends from the count on.
    ASSERT_EQ(Set(&list.object, kListObjectKey, &t[0].object, kListObjectKey, &t[1].object), 0);
    // The call must still answer 0 with kByteEntriesKey behind the member, and the member must be
    // appended as the third.
    ASSERT_EQ(Set(&list.object, kListObjectKey, &t[2].object, kByteEntriesKey, 1), 0);
    EXPECT_EQ(Data(&list.object).count, 3);
    EXPECT_EQ(LengthOf(&Data(&list.object).members[2]), 12);
    // ListIndex 0 and one member: the first is replaced, the count kept.
    ASSERT_EQ(Set(&list.object, kListIndexKey, 0, kListObjectKey, &t[2].object), 0);
    // The lengths now run 12, 11, 12, which is what the Get below reads back.
    EXPECT_EQ(Data(&list.object).count, 3);
    EXPECT_EQ(LengthOf(&Data(&list.object).members[0]), 12);
    // Get starts at the first member and moves on with each ListObject.
    test::Handle first(kro_.get()), second(kro_.get());
    // Starts at -1 so that an index never written shows. Keys are handled in order: two members
    // read move the position from 0 to 2.
    int32_t position = -1;
    ASSERT_EQ(Get(&list.object, kListObjectKey, &first.object, kListObjectKey, &second.object,
                  kListIndexKey, &position),
              0);
    EXPECT_EQ(LengthOf(&first.object), 12);
    EXPECT_EQ(LengthOf(&second.object), 11);
    EXPECT_EQ(position, 2);
    // ListCount 1 releases the third and second members.
    ASSERT_EQ(Set(&list.object, kListCountKey, 1), 0);
    // ListCount lowers the count and cannot raise it: the same key with 2 is refused below, even
    // though four slots exist.
    EXPECT_EQ(Data(&list.object).count, 1);
    EXPECT_EQ(Data(&list.object).members[1].typeId, 0u);
    EXPECT_EQ(Data(&list.object).members[2].typeId, 0u);
    struct Refused {
        const char* what;
        int32_t result;
    };
    test::Handle out(kro_.get()), out2(kro_.get());
    // All five calls run here, in order, while the array is filled; the loop merely checks their
    // results. The list has four slots and one member by now. Index 5 lies beyond the slots, index
    // 4 has no slot to put a member in, and the second ListObject of the Get asks for a member
    // past the count of 1.
    const Refused refused[] = {
        {"count above", Set(&list.object, kListCountKey, 2)},
        {"count negative", Set(&list.object, kListCountKey, -1)},
        {"index past", Set(&list.object, kListIndexKey, 5)},
        {"member past", Set(&list.object, kListIndexKey, 4, kListObjectKey, &t[0].object)},
        {"past the count",
         Get(&list.object, kListObjectKey, &out.object, kListObjectKey, &out2.object)},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(r.result, 1) << r.what;
    }
    // Tells the code of the last call alone, the Get past the count, because the others were made
    // before it.
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

TEST_F(ObjectListTest, LockingTheListLocksAndPreparesEachMember) {
    test::Handle a(kro_.get()), list(kro_.get());
    ASSERT_EQ(MakeTable(&a.object, 4), 0);
    // The same table may be given twice; the list makes a separate member of it each time.
    ASSERT_EQ(
        Make(&list.object, kListSizeKey, 2, kListObjectKey, &a.object, kListObjectKey, &a.object),
        0);
    kroobject* members = Data(&list.object).members;
    // Creation leaves the list locked once, and its members with it.
    ASSERT_EQ(members[0].lockCount, 1);
    // RunEntry turns a raised error into a result other than 0. The leading 3 matches the number
    // of arguments that follow it.
    auto lock = [&](int32_t on) {
        return RunEntry(context(),
                        [&] { SetObjectAttributes(3, &list.object, kObjectLockKey, on); });
    };
    ASSERT_EQ(lock(0), 0); // the creation's lock
    EXPECT_EQ(list.object.lockCount, 0);
    // Fetched again after each lock change, as the pointer taken before it may no longer be the
    // place of the members.
    members = Data(&list.object).members;
    EXPECT_EQ(members[0].lockCount, 0);
    EXPECT_EQ(members[1].lockCount, 0);
    ASSERT_EQ(lock(1), 0);
    members = Data(&list.object).members;
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(members[i].lockCount, 1);
        ASSERT_NE(members[i].lockedData, nullptr);
        // Prepared: the table's pointers lie in its block again.
        EXPECT_EQ(
            static_cast<void*>(TableDataOf(&members[i])->stimulusMinima),
            static_cast<void*>(static_cast<uint8_t*>(members[i].lockedData) + kTableRecordSize));
    }
}

TEST_F(ObjectListTest, CopyThenDestroyBothReleasesEveryMemberOnce) {
    test::Handle a(kro_.get()), list(kro_.get()), copy(kro_.get());
    ASSERT_EQ(MakeTable(&a.object, 5), 0);
    ASSERT_EQ(Make(&list.object, kListSizeKey, 3, kListObjectKey, &a.object), 0);
    test::Handle inner(kro_.get());
    ASSERT_EQ(Make(&inner.object, kListSizeKey, 1, kListObjectKey, &a.object), 0);
    // Puts a list inside the list, so that copying and destroying have to go down a second level.
    ASSERT_EQ(Set(&list.object, kListObjectKey, &inner.object), 0);
    ASSERT_EQ(kro_->CopyObject(&list.object, &copy.object), 0) << LastError();
    ObjectListData& from = Data(&list.object);
    ObjectListData& to = Data(&copy.object);
    ASSERT_EQ(to.count, 2);
    // Different data pointers show a deep copy, here for the table and below for the table within
    // the inner list.
    EXPECT_NE(to.members[0].data, from.members[0].data);
    EXPECT_NE(Data(&to.members[1]).members[0].data, Data(&from.members[1]).members[0].data);
    EXPECT_EQ(kro_->DestroyObject(&list.object), 0);
    // The copy's table must still be readable with the original gone. From here on the reference
    // named from is dead, while to stays valid until the copy is destroyed.
    EXPECT_EQ(LengthOf(&to.members[0]), 5);
    EXPECT_EQ(kro_->DestroyObject(&copy.object), 0);
}

TEST_F(ObjectListTest, TakingAMemberOverEmptiesItsSlot) {
    test::Handle a(kro_.get()), list(kro_.get()), taken(kro_.get());
    ASSERT_EQ(MakeTable(&a.object, 6), 0);
    ASSERT_EQ(Make(&list.object, kListSizeKey, 1, kListObjectKey, &a.object), 0);
    ASSERT_EQ(RunEntry(context(), [&] { TakeObjectListMember(&list.object, 0, &taken.object); }),
              0);
    EXPECT_EQ(LengthOf(&taken.object), 6);
    EXPECT_EQ(Data(&list.object).members[0].typeId, 0u);
    // The list has one slot, so index 1 is past its end and raises. The member taken before stays
    // with its handle.
    EXPECT_NE(RunEntry(context(), [&] { TakeObjectListMember(&list.object, 1, &taken.object); }),
              0);
}

class ObjectListFileTest : public ObjectListTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ObjectListFileTest, TablesAndGridsAndListsComeBack) {
    const int32_t form = GetParam();
    test::Handle table(kro_.get()), packed(kro_.get()), grid(kro_.get()), inner(kro_.get());
    ASSERT_EQ(MakeTable(&table.object, 7), 0);
    // Set before the list is made, because the list copies the table as it is then. 0.625 is exact
    // in binary, so the text form can be compared for equality too.
    TableDataOf(&table.object)->responseArrays[0][3] = 0.625f;
    // A table with byte entries, one for each of the 256 byte values; its kind must come back as a
    // flags value of 1.
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &packed.object, kTableStimulusDimensionKey, 1,
                             kTableResponseDimensionKey, 1, kTableArraylengthKey, 256,
                             kByteEntriesKey, 1),
              0);
    ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &grid.object, kTable4dStimulusDimensionKey, 3,
                             kTable4dResponseDimensionKey, 3, kTable4dStimuliNumbersKey, 2, 2, 2,
                             1),
              0)
        << LastError();
    ASSERT_EQ(Make(&inner.object, kListSizeKey, 2, kListObjectKey, &table.object), 0);
    test::Handle list(kro_.get());
    // Six slots for four members, so that a reader mixing up capacity and count is caught.
    ASSERT_EQ(Make(&list.object, kListSizeKey, 6, kListObjectKey, &table.object, kListObjectKey,
                   &packed.object, kListObjectKey, &grid.object, kListObjectKey, &inner.object),
              0)
        << LastError();
    std::vector<uint8_t> file;
    // The answer is the block's position in the binary form and 0 in the text form, where Load
    // starts at the header and does not use it.
    const int64_t block = Save(&list.object, &file, form);
    test::Handle loaded(kro_.get());
    ASSERT_EQ(Load(kObjectListClassId, 0, file, block, &loaded.object, form), 0);
    ObjectListData& d = Data(&loaded.object);
    EXPECT_EQ(d.capacity, 6);
    ASSERT_EQ(d.count, 4);
    EXPECT_EQ(d.members[0].typeId, kTableTypeId);
    EXPECT_EQ(TableDataOf(&d.members[0])->responseArrays[0][3], 0.625f);
    EXPECT_EQ(d.members[1].flags, 1);
    EXPECT_EQ(TableDataOf(&d.members[1])->arraylength, 256);
    EXPECT_EQ(d.members[2].typeId, kTable4dTypeId);
    ASSERT_EQ(d.members[3].typeId, kObjectListClassId);
    EXPECT_EQ(Data(&d.members[3]).count, 1);
    EXPECT_EQ(LengthOf(&Data(&d.members[3]).members[0]), 7);
}

INSTANTIATE_TEST_SUITE_P(Forms, ObjectListFileTest, ::testing::Values(kFormBinary, kFormText));

TEST_F(ObjectListTest, WholeFileLoadsMakeEveryTopLevelObjectAMember) {
    // Needed here because the fixture's creation opened the library anew, and SaveObject writes
    // below the root path. The tests on memory streams do without it.
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    // One number on each side of ten: 3 objects give a list of 10 slots, 12 objects give one of
    // 12.
    for (int32_t objects : {3, 12}) {
        SCOPED_TRACE(objects);
        const std::string name = "many" + std::to_string(objects) + ".bin";
        for (int32_t i = 0; i < objects; ++i) {
            test::Handle t(kro_.get());
            ASSERT_EQ(MakeTable(&t.object, i + 1), 0);
            // The first save starts the file and the later ones append to it, so the file holds
            // separate tables and no list.
            ASSERT_EQ(kro311::SaveObject(*kro_, &t.object, kObjectNameKey, name.c_str(),
                                         kObjectKindKey, kKindLinks, kFileFormKey, kFormBinary,
                                         kAppendToFileKey, i > 0 ? 1 : 0),
                      0)
                << LastError();
        }
        test::Handle list(kro_.get());
        ASSERT_EQ(kro311::LoadObject(*kro_, &list.object, kObjectNameKey, name.c_str(),
                                     kObjectKindKey, kKindLinks, kFileFormKey, kFormBinary,
                                     kWholeFileKey, 1),
                  0)
            << LastError();
        ASSERT_EQ(list.object.typeId, kObjectListClassId);
        ObjectListData& d = Data(&list.object);
        EXPECT_EQ(d.capacity, std::max(objects, 10));
        ASSERT_EQ(d.count, objects);
        for (int32_t i = 0; i < objects; ++i)
            EXPECT_EQ(LengthOf(&d.members[i]), i + 1);
        // Saved as a whole file and loaded again, the same members.
        const std::string again = "again" + std::to_string(objects) + ".bin";
        ASSERT_EQ(kro311::SaveObject(*kro_, &list.object, kObjectNameKey, again.c_str(),
                                     kObjectKindKey, kKindLinks, kFileFormKey, kFormBinary,
                                     kWholeFileKey, 1),
                  0)
            << LastError();
        test::Handle reloaded(kro_.get());
        ASSERT_EQ(kro311::LoadObject(*kro_, &reloaded.object, kObjectNameKey, again.c_str(),
                                     kObjectKindKey, kKindLinks, kFileFormKey, kFormBinary,
                                     kWholeFileKey, 1),
                  0)
            << LastError();
        // The count equals the number of tables and is not 1: the whole-file save put the members
        // at the top level, not the list as a single object.
        ASSERT_EQ(Data(&reloaded.object).count, objects);
        EXPECT_EQ(LengthOf(&Data(&reloaded.object).members[objects - 1]), objects);
    }
}

TEST_F(ObjectListTest, CorruptFilesGiveCodes) {
    test::Handle a(kro_.get()), list(kro_.get());
    ASSERT_EQ(MakeTable(&a.object, 3), 0);
    ASSERT_EQ(
        Make(&list.object, kListSizeKey, 2, kListObjectKey, &a.object, kListObjectKey, &a.object),
        0);
    for (int32_t form : {kFormBinary, kFormText}) {
        std::vector<uint8_t> file;
        const int64_t block = Save(&list.object, &file, form);
        // Damages one byte per load, every byte of the binary file and every third of the text
        // file.
        for (size_t at = 0; at < file.size(); at += (form == kFormText ? 3 : 1)) {
            std::vector<uint8_t> broken = file;
            // XOR with a value other than zero changes the byte whatever it was, so no pass loads
            // an intact file.
            broken[at] ^= 0x5a;
            test::Handle loaded(kro_.get());
            // No code is asserted, since a damaged number may still load as another number. What
            // counts is that Load returns instead of crashing. A failed load can leave a
            // half-built object, which is discarded here; a loaded one is destroyed by its handle.
            if (Load(kObjectListClassId, 0, broken, block, &loaded.object, form) != 0)
                DiscardFailedObject(&loaded.object);
        }
    }
}

} // namespace
} // namespace kro

// An object whose file record nests an object of another class loads through the library: the
// nested record's empty handle becomes the file's class through the class registry.
#include <gtest/gtest.h>

#include <cstring>

#include "kro311/core/storage/object_file_binary.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

// Holder: a header and one nested object of any class.
constexpr uint32_t kHolderTypeId = 0x1f00000;

// The block behind a holder's lockedData. inner is a handle kept by value, so the nested object's
// data lies outside this block and has to be released separately.
struct HolderData {
    ColorInfo info;
    kroobject inner;
};

// lockedData is untyped, so the cast holds only for a handle whose block came from AllocateHolder.
HolderData* HolderOf(kroobject* holder) {
    return static_cast<HolderData*>(holder->lockedData);
}

// Gives the holder its block and moves both parts in. The plain assignment copies the inner handle
// itself, so the holder owns the nested object from here on and the caller must not release its
// own copy.
void AllocateHolder(kroobject* holder, const ColorInfo& info, const kroobject& inner) {
    // The size has to be set first: AllocObjectData gets no size argument, only the handle that
    // carries it.
    holder->dataSize = sizeof(HolderData);
    AllocObjectData(holder, holder->context);
    HolderData* data = HolderOf(holder);
    data->info = info;
    data->inner = inner;
}

// Takes no attributes of its own: each key word is read and its value skipped until the list is
// used up. The holder starts with a zeroed header and an empty inner handle, which the tests fill
// in afterwards.
int32_t CreateHolderObject(kroobject* holder, AttributeList* list) {
    while (list->HasMore())
        SkipKeyValue(list->TakeWord(), list);
    AllocateHolder(holder, ColorInfo{}, kroobject{});
    return 0;
}

// Releases the nested object only; the holder's own block is not freed here.
void DestroyHolderObject(kroobject* holder) {
    ReleaseObject(&HolderOf(holder)->inner, holder->context);
}

void WriteHolderFile(kroobject* holder, ObjectIo* io) {
    HolderData* data = HolderOf(holder);
    // The order of these records is the file layout, header first and nested object second, and
    // ReadHolderFile must list its rooms in the same order.
    const RecordValue records[] = {
        RecordValue::Info(&data->info),
        RecordValue::Object(&data->inner, static_cast<int32_t>(StoredDataClassSize(&data->inner)))};
    if (IsBinaryForm(io)) WriteObjectRecords(io, records, holder->context);
}

// Reads into locals and allocates the holder's block only after both records are in, so a read
// that raises leaves the holder without a half-filled block.
void ReadHolderFile(kroobject* holder, ObjectIo* io) {
    if (!IsBinaryForm(io)) return;
    ColorInfo info{};
    kroobject inner{};
    RecordRoom rooms[] = {RecordRoom::Info(&info), RecordRoom::Object(0, &inner)};
    // If the nested record fails part way, the cleanup discards what was built in inner. After a
    // good read, inner is handed on to AllocateHolder.
    RunWithCleanup(
        holder->context, [&] { ReadObjectRecords(io, rooms, holder->context); },
        [&] { DiscardFailedObject(&inner); });
    AllocateHolder(holder, info, inner);
}

void InitHolderClass(kroobject* holder) {
    holder->create = CreateHolderObject;
    holder->destroy = DestroyHolderObject;
    holder->read = ReadHolderFile;
    holder->write = WriteHolderFile;
}

class NestedObjectTest : public test::LibraryTest {
  protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        // Both steps act on the library that the base SetUp opens, so they have to follow it.
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
        RegisterObjectClass(library_, kHolderTypeId, InitHolderClass);
    }
};

TEST_F(NestedObjectTest, ObjectOfAnotherClassInsideLoadsThroughTheRegistry) {
    test::Handle holder(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kHolderTypeId, &holder.object), 0) << LastError();
    HolderData* data = HolderOf(&holder.object);
    std::strcpy(data->info.info, "holder");
    // The matrix is created straight into the holder's inner handle. Its diagonal 2, 3, 4 lands at
    // elements 0, 4 and 8, which are the ones compared after the load.
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &data->inner, kMatrixElementsKey, 2.0, 0.0,
                             0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 4.0),
              0)
        << LastError();
    ASSERT_EQ(kro311::SaveObject(*kro_, &holder.object, kKroKeyObjectName, "h.obj", kKroKeyFileForm,
                                 kKroFormBinary, kKroKeyObjectKind, kKroKindLinks),
              0)
        << LastError();

    test::Handle loaded(kro_.get());
    ASSERT_EQ(kro311::LoadObject(*kro_, &loaded.object, kKroKeyObjectName, "h.obj", kKroKeyFileForm,
                                 kKroFormBinary, kKroKeyObjectKind, kKroKindLinks),
              0)
        << LastError();
    ASSERT_EQ(loaded.object.typeId, kHolderTypeId);
    HolderData* back = HolderOf(&loaded.object);
    EXPECT_STREQ(back->info.info, "holder");
    ASSERT_EQ(back->inner.typeId, kMatrix3x3TypeId);
    const float* elements = Matrix3x3DataOf(&back->inner)->elements;
    EXPECT_EQ(elements[0], 2.0f);
    EXPECT_EQ(elements[4], 3.0f);
    EXPECT_EQ(elements[8], 4.0f);
}

// The save runs while the matrix class is still registered, so the file is a good one and only the
// load meets the missing class.
TEST_F(NestedObjectTest, UnregisteredNestedClassIsRefused) {
    test::Handle holder(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kHolderTypeId, &holder.object), 0) << LastError();
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &HolderOf(&holder.object)->inner,
                             kMatrixElementsKey, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0),
              0);
    ASSERT_EQ(kro311::SaveObject(*kro_, &holder.object, kKroKeyObjectName, "h.obj", kKroKeyFileForm,
                                 kKroFormBinary, kKroKeyObjectKind, kKroKindLinks),
              0);
    // A library without the nested class cannot make it.
    LibraryContext* c = context();
    // Overwriting the id in place keeps the table and its count intact while a lookup of the
    // matrix id finds nothing.
    for (int i = 0; i < c->classCount; ++i)
        if (c->classes[i].typeId == kMatrix3x3TypeId) c->classes[i].typeId = 0x7ff00000;
    test::Handle loaded(kro_.get());
    EXPECT_EQ(kro311::LoadObject(*kro_, &loaded.object, kKroKeyObjectName, "h.obj", kKroKeyFileForm,
                                 kKroFormBinary, kKroKeyObjectKind, kKroKindLinks),
              1);
    EXPECT_EQ(LastError(), kKroErrorWrongClass);
    // The holder's class is still registered, yet its handle stays empty too: a nested object that
    // cannot be made fails the whole load.
    EXPECT_EQ(loaded.object.typeId, 0u);
}

} // namespace
} // namespace kro

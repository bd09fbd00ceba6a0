// An ObjectList of every kind of data member: Table, Table4d, Cube and VarList, saved and
// loaded back in binary form (and in text form without the Cube, which has no text form).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/lists/object_list.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/cubes/cube_fixture.h"

namespace kro {
namespace {

using test::CubeTest;
using test::DataKey;
using test::RangeKey;

using test::kOnes;
using test::kZeros;

// The parameter is the storage form, passed to both Save and Load, so one test body covers the
// binary and the text round trip.
class ObjectListMembersTest : public CubeTest, public ::testing::WithParamInterface<int32_t> {};

// Before saving, each member is given something recognisable: a sample value, a grid size or a set
// of nodes. The same place is read again after loading, so a member that returns with the right
// type but the wrong contents fails too.
TEST_P(ObjectListMembersTest, EveryDataClassComesBack) {
    const int32_t form = GetParam();
    test::Handle table(kro_.get()), grid(kro_.get()), cube(kro_.get()), vars(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table.object, kTableStimulusDimensionKey, 1,
                             kTableResponseDimensionKey, 2, kTableArraylengthKey, 5),
              0);
    // With 2 response channels of 5 samples, [1][4] is the last sample of the last channel, so
    // data cut short on the way would show here.
    TableDataOf(&table.object)->responseArrays[1][4] = 3.5f;
    // The stimuli numbers 2, 2, 2 and 1 multiply to 8 grid points, the arrayLength expected after
    // loading.
    ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &grid.object, kTable4dStimulusDimensionKey, 3,
                             kTable4dResponseDimensionKey, 1, kTable4dStimuliNumbersKey, 2, 2, 2,
                             1),
              0);
    static int32_t sides[3] = {2, 2, 2};
    // Each node holds the sum of its three 0-or-1 coordinates: index 6, binary 110, holds 2 and
    // index 7 holds 3. The sum is the same whichever axis runs fastest, so the value 2 expected at
    // {1, 1, 0} does not depend on the node order.
    static std::vector<float> nodes = {0, 1, 1, 2, 1, 2, 2, 3};
    static void* channels[1] = {nodes.data()};
    ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 1,
                   kCubeLutLengthKey, -1, kCubeLutTypeKey, 0x900, kCubeSidesKey, 3, sides,
                   RangeKey(0), 3, kZeros, RangeKey(1), 3, kOnes, RangeKey(2), 1, kZeros,
                   RangeKey(3), 1, kOnes, DataKey(kCubeGrid), 1, channels),
              0)
        << LastError();
    ASSERT_EQ(kro311::Create(*kro_, kVarListClassId, &vars.object, kVarCountKey, 1, kVarKeyKey, 0,
                             kPatchMarkCode, kVarChannelsKey, 0, 1, kVarLengthKey, 0, 6,
                             kVarTypeKey, 0, 3),
              0)
        << LastError();
    // The mark is copied in and out as four raw bytes, which is right only while the samples are
    // 32 bits wide.
    ASSERT_EQ(VarListDataOf(&vars.object)->arrays[0].sampleType, uint32_t{kArrayUInt32});
    const uint32_t mark = 0xc00123;
    std::memcpy(detail::ArraySampleAddress(VarListDataOf(&vars.object)->arrays[0], 0, 5), &mark, 4);
    std::vector<kroobject*> members = {&table.object, &grid.object, &vars.object};
    // The cube goes in at index 2, between the grid and the variables, so the variables stay last
    // in either form. The checks below rely on this: they take members 0 and 1 by number and the
    // variables as the last.
    if (form == kFormBinary) members.insert(members.begin() + 2, &cube.object);
    test::Handle list(kro_.get());
    // The size of 5 is larger than the 4 binary or 3 text members, so the count checked after
    // loading must be that of the members added, not this size.
    ASSERT_EQ(kro311::Create(*kro_, kObjectListClassId, &list.object, kListSizeKey, 5), 0);
    for (kroobject* member : members)
        ASSERT_EQ(kro311::SetAttributes(*kro_, &list.object, kListObjectKey, member), 0)
            << LastError();

    std::vector<uint8_t> file;
    const int64_t block = Save(&list.object, &file, form);
    test::Handle loaded(kro_.get());
    ASSERT_EQ(Load(kObjectListClassId, 0, file, block, &loaded.object, form), 0);
    ObjectListData& d = *ObjectListDataOf(&loaded.object);
    ASSERT_EQ(d.count, int16_t(members.size()));
    for (size_t i = 0; i < members.size(); ++i)
        EXPECT_EQ(d.members[i].typeId, members[i]->typeId);
    EXPECT_EQ(TableDataOf(&d.members[0])->responseArrays[1][4], 3.5f);
    EXPECT_EQ(Table4dDataOf(&d.members[1])->arrayLength, 8);
    kroobject& loadedVars = d.members[members.size() - 1];
    uint32_t got = 0;
    std::memcpy(&got, detail::ArraySampleAddress(VarListDataOf(&loadedVars)->arrays[0], 0, 5), 4);
    EXPECT_EQ(got, mark);
    if (form == kFormBinary) {
        // The loaded cube evaluates as the first one.
        EXPECT_NEAR(test::EvaluateFloat(&d.members[2], {1, 1, 0}, 1)[0], 2.0f, 1e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ObjectListMembersTest, ::testing::Values(kFormBinary, kFormText));

} // namespace
} // namespace kro

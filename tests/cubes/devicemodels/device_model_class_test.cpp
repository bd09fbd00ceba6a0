// The DeviceModel class: the block and its tables, get answering addresses into it, set
// changing nothing, refused creations, copies that own their Cubes, and saves that must fail.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/stream.h"
#include "kro311/objects/lists/object_list.h"
#include "tests/cubes/devicemodels/device_model_fixture.h"

namespace kro {
namespace {

using test::DeviceModelTest;

// One grid shape for the table test: the cells along each axis, and the size that the model's
// rectangular tables must take from it.
struct ModelShapeCase {
    std::vector<uint32_t> cells;
    // The largest entry of cells, written out by hand so that the test does not work it out the
    // way the model does. The tables have this width for each axis, so {5, 2, 5, 3} gives level
    // tables of 6 entries on 4 axes, and the shorter axes leave entries over.
    uint32_t widest;
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const ModelShapeCase& c, std::ostream* os) {
    *os << c.cells.size() << " cells, widest " << c.widest;
}

// Carries no state of its own; it joins the model fixture to the shape parameter.
class DeviceModelShapeTest : public DeviceModelTest,
                             public ::testing::WithParamInterface<ModelShapeCase> {};

// Checks the block first through the record, then through get, and last that set leaves its bytes
// alone. The later steps lean on the earlier ones: the addresses get answers are compared with
// those of the record already checked.
TEST_P(DeviceModelShapeTest, TablesLieInTheBlockAndGetAnswersTheirAddresses) {
    std::vector<uint32_t> cells = GetParam().cells;
    const auto axes = int32_t(cells.size());
    const auto widest = int32_t(GetParam().widest);
    test::Handle model(kro_.get());
    ASSERT_EQ(MakeModel(&model.object, kDeviceModelGridKey, axes, cells.data()), 0) << LastError();
    DeviceModelRecord* record = DeviceModelOf(&model.object);
    EXPECT_EQ(record->kind, 0u); // no kind given: the zeroed block
    EXPECT_EQ(record->channels, uint32_t(axes));
    // The model must hold its own counts, or they would dangle once the caller's array is gone.
    EXPECT_NE(record->gridCounts, cells.data());
    for (int32_t a = 0; a < axes; ++a)
        EXPECT_EQ(record->gridCounts[a], cells[a]);
    // n cells are bounded by n + 1 levels, so the two level tables are one entry wider than the
    // line tables below, which hold one line per cell.
    for (const ArrayDescriptor* levels : {&record->levels, &record->responseLevels}) {
        EXPECT_EQ(levels->channels, widest + 1);
        EXPECT_EQ(levels->samples, axes);
        EXPECT_EQ(levels->stride, widest + 1);
    }
    // A slope and an offset belong to a cell, not to a level, hence the width without the extra
    // one.
    for (const ArrayDescriptor* line :
         {&record->offsets, &record->slopes, &record->inverseOffsets, &record->inverseSlopes})
        EXPECT_EQ(line->channels, widest);
    // Every table entry lies inside the block (the sanitizer build checks each write).
    const auto* begin = static_cast<const uint8_t*>(model.object.lockedData);
    // One past the last byte of the block, so an entry may end exactly here.
    const uint8_t* end = begin + model.object.dataSize;
    for (const ArrayDescriptor* t :
         {&record->pairTable, &record->levels, &record->responseLevels, &record->offsets,
          &record->slopes, &record->inverseOffsets, &record->inverseSlopes})
        for (int32_t c = 0; c < t->channels; ++c)
            for (int32_t a = 0; a < t->samples; ++a) {
                // The first index runs along an axis and the second picks the axis. Writing c + a
                // also fills the tables with values other than 0, which gives the comparison after
                // set something to lose.
                float& entry = DeviceTableAt(*t, c, a);
                entry = float(c + a);
                const auto* at = reinterpret_cast<const uint8_t*>(&entry);
                // Both ends count: a float that starts inside the block could still run over its
                // end, hence the 4 bytes added before the second comparison.
                EXPECT_TRUE(at >= begin && at + 4 <= end);
            }

    // Kind and linearised start at 9 because 0 is the expected answer; starting at 0 they would
    // pass even if get left them untouched.
    uint32_t kind = 9, channels = 0, linearised = 9;
    uint32_t* grid = nullptr;
    void* addresses[8] = {};
    // The grid key takes two places in the list, here a null and the address of the pointer, while
    // the other keys take one. A missing place would shift each pair after it.
    ASSERT_EQ(Get(&model.object, kDeviceModelKindKey, &kind, kDeviceModelGridKey, nullptr, &grid,
                  kDeviceModelChannelsKey, &channels, kDeviceModelLinearisedKey, &linearised,
                  kDeviceModelLevelsKey, &addresses[0], kDeviceModelResponseLevelsKey,
                  &addresses[1], kDeviceModelOffsetsKey, &addresses[2], kDeviceModelSlopesKey,
                  &addresses[3], kDeviceModelInverseOffsetsKey, &addresses[4],
                  kDeviceModelInverseSlopesKey, &addresses[5], kDeviceModelCubeKey, &addresses[6],
                  kDeviceModelCubeAliasKey, &addresses[7]),
              0);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(channels, uint32_t(axes));
    EXPECT_EQ(linearised, 0u);
    EXPECT_EQ(grid, record->gridCounts);
    // In the order of the addresses asked for above. The Cube key and its alias must both lead to
    // the same handle, so that one stands here twice.
    const void* expected[8] = {
        &record->levels,         &record->responseLevels, &record->offsets, &record->slopes,
        &record->inverseOffsets, &record->inverseSlopes,  &record->cube,    &record->cube};
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(addresses[i], expected[i]) << i;

    // Set steps over its whole list and changes nothing.
    std::vector<uint8_t> before(begin, end);
    // 7 cells occur in none of the shapes, so counts that were taken over would show in the
    // comparison of the bytes.
    uint32_t other[4] = {7, 7, 7, 7};
    // Kind 1 differs from the stored 0 as well. The call must answer 0 although nothing is taken
    // over.
    EXPECT_EQ(Set(&model.object, kDeviceModelKindKey, 1u, kDeviceModelGridKey, 4, other,
                  kDeviceModelChannelsKey, 4u, 0x1b0f0a1u, 3u),
              0);
    EXPECT_EQ(std::memcmp(before.data(), begin, before.size()), 0);
}

// Uneven counts with the widest axis in the middle, the smallest grid with one cell per axis, and
// a widest count that occurs twice.
INSTANTIATE_TEST_SUITE_P(Shapes, DeviceModelShapeTest,
                         ::testing::Values(ModelShapeCase{{3, 5, 4}, 5},
                                           ModelShapeCase{{1, 1, 1, 1}, 1},
                                           ModelShapeCase{{5, 2, 5, 3}, 5}));

// Each refusal must report a bad argument and leave the handle empty, so that a caller has nothing
// to destroy.
TEST_F(DeviceModelTest, RefusesGridsItCannotHold) {
    uint32_t three[3] = {2, 2, 2};
    uint32_t zero[3] = {2, 0, 2};
    // Each count is valid alone, but the product is 2^33. In 32 bits 65536 * 65536 already wraps
    // to 0, so the size has to be checked before or during the multiplication.
    uint32_t huge[4] = {65536, 65536, 2, 1};
    uint32_t five[5] = {1, 1, 1, 1, 1};
    struct Case {
        const char* what;
        int32_t count;
        uint32_t* cells;
    } cases[] = {{"two channels", 2, three},
                 {"five channels", 5, five},
                 {"no counts", 3, nullptr},
                 {"a count of 0", 3, zero},
                 {"too many cells", 4, huge}};
    // The kind stays the same throughout, which leaves the grid as the one thing that can be
    // refused.
    for (const Case& c : cases) {
        kroobject model{};
        EXPECT_EQ(MakeModel(&model, kDeviceModelKindKey, 1u, kDeviceModelGridKey, c.count, c.cells),
                  1)
            << c.what;
        EXPECT_EQ(LastError(), kKroErrorBadArgument) << c.what;
        EXPECT_EQ(model.typeId, 0u) << c.what;
    }
    // Here the grid key is left out altogether, unlike the case above that gives a count with a
    // null pointer.
    kroobject model{};
    EXPECT_EQ(MakeModel(&model, kDeviceModelKindKey, 1u), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

// A small Cube of its own in a model's handle: a 2 x 2 x 2 grid of one value.
class DeviceModelCopyTest : public DeviceModelTest,
                            public ::testing::WithParamInterface<std::tuple<int32_t, bool>> {
  protected:
    // The assertion leaves this helper alone; the caller goes on after a failure. Entry 0 of the 8
    // nodes is the one that receives the value.
    void MakeOwnedCube(kroobject* handle, float value) {
        ASSERT_EQ(MakeNodeGrid(handle, {2, 2, 2}), 0) << LastError();
        for (int32_t n = 0; n < 8; ++n)
            test::CubeEntry(handle, 0, n) = value;
    }
};

// Fills the model's handles by hand, copies the model, and destroys both. The present flags have
// to be set along with the handles, as nothing here does it for the test.
TEST_P(DeviceModelCopyTest, CopiesOwnTheirCubesAndDestroyReleasesThem) {
    const int32_t axes = std::get<0>(GetParam());
    const bool withCubes = std::get<1>(GetParam());
    std::vector<uint32_t> cells(size_t(axes), 2);
    test::Handle model(kro_.get()), copy(kro_.get());
    ASSERT_EQ(MakeModelOf(&model.object, cells, kDeviceModelLinear), 0);
    DeviceModelRecord* record = DeviceModelOf(&model.object);
    // Two faces per axis.
    const int32_t faces = axes == 3 ? 6 : 8;
    if (withCubes) {
        // The values tell the handles apart: 1 for the Cube, 10 to 17 for the faces, 100 and up
        // for the square faces. A copy that mixed them up would fail on the value.
        MakeOwnedCube(&record->cube, 1.0f);
        record->cubePresent = 1;
        for (int32_t i = 0; i < faces; ++i)
            MakeOwnedCube(&record->faces[i], 10.0f + i);
        record->facesPresent = 1;
        if (axes == 4) {
            for (int32_t i = 0; i < kDeviceModelSquareFaces; ++i)
                MakeOwnedCube(&record->squareFaces[i], 100.0f + i);
            record->squareFacesPresent = 1;
        }
    }
    ASSERT_EQ(kro_->CopyObject(&model.object, &copy.object), 0) << LastError();
    DeviceModelRecord* copied = DeviceModelOf(&copy.object);
    EXPECT_EQ(copied->kind, kDeviceModelLinear);
    EXPECT_EQ(copied->cubePresent, withCubes ? 1u : 0u);
    EXPECT_EQ(copied->facesPresent, withCubes ? 1u : 0u);
    // The counts lie directly behind the record, so the copy's pointer must lead into its own
    // block. A pointer copied as it stands would still lead into the source.
    EXPECT_EQ(copied->gridCounts, reinterpret_cast<uint32_t*>(copied + 1));
    EXPECT_EQ(DeviceTableAt(copied->levels, 1, 0), DeviceTableAt(record->levels, 1, 0));
    // For a model without Cubes the copied handle must stay empty. Otherwise the data must lie at
    // another address with the same value, read at node 7, the last of the grid.
    auto same = [&](kroobject* a, kroobject* b, float value) {
        if (!withCubes) {
            EXPECT_EQ(b->typeId, 0u);
            return;
        }
        ASSERT_NE(b->lockedData, nullptr);
        EXPECT_NE(a->lockedData, b->lockedData);
        EXPECT_EQ(test::CubeEntry(b, 0, 7), value);
    };
    same(&record->cube, &copied->cube, 1.0f);
    for (int32_t i = 0; i < faces; ++i)
        same(&record->faces[i], &copied->faces[i], 10.0f + i);
    if (axes == 4)
        for (int32_t i = 0; i < kDeviceModelSquareFaces; ++i)
            same(&record->squareFaces[i], &copied->squareFaces[i], 100.0f + i);
    // Both models release their own Cubes (the sanitizer build sees a double free or a leak).
    EXPECT_EQ(kro_->DestroyObject(&model.object), 0);
    EXPECT_EQ(kro_->DestroyObject(&copy.object), 0);
}

// Four runs: three and four channels, each without and with Cubes.
INSTANTIATE_TEST_SUITE_P(ChannelsAndCubes, DeviceModelCopyTest,
                         ::testing::Combine(::testing::Values(3, 4), ::testing::Bool()));

// A model has no file form: in a list it fails the save in both forms, never reporting success.
TEST_F(DeviceModelTest, ListHoldingAModelFailsToSaveInBothForms) {
    std::vector<uint32_t> cells = {1, 1, 1};
    test::Handle model(kro_.get()), list(kro_.get());
    ASSERT_EQ(MakeModelOf(&model.object, cells, kDeviceModelNeugebauer), 0);
    // The list has room for two objects and receives one, so the model is its sole member.
    ASSERT_EQ(kro311::Create(*kro_, kObjectListClassId, &list.object, kListSizeKey, 2), 0);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &list.object, kListObjectKey, &model.object), 0);
    for (int32_t form : {kFormBinary, kFormText}) {
        std::vector<uint8_t> file(1 << 16);
        // The error is caught at this entry, which turns it into the answer 1 and leaves the code
        // in the context for the check below.
        const int32_t failed = RunEntry(context(), [&] {
            StreamPtr stream(NewBufferStream(file.data(), int64_t(file.size()), context()),
                             StreamCloser(context()));
            // Each form needs its own header ahead of the objects; with it written, the failure
            // can be put down to the list and its member.
            if (form == kFormText) {
                TextObjectWriter writer(stream.get(), context(), LibraryKeywords());
                writer.WriteHeader();
            } else {
                BinaryObjectWriter(stream.get(), context()).WriteHeader(kBinaryFormWord);
            }
            ObjectIo io{stream.get(), nullptr, form, 0, 0, 0, 0, 0, 0};
            // Calls the list's own write directly, so the code seen below is the one the list
            // reports for its member.
            list.object.write(&list.object, &io);
        });
        EXPECT_EQ(failed, 1) << form;
        // A member without a file form: 31 in both forms (saved alone, a model answers 10).
        EXPECT_EQ(LastErrorOfContext(), kKroErrorNotSupported) << form;
    }
}

} // namespace
} // namespace kro

// Keys a class does not define, through the interface, as docs/profilegen.md states them: a
// create or set steps over such a key by its value type and reads on (answer 0); a key whose
// value width only its class knows (the separation codes) cannot be stepped over and is refused
// with 13 on set, while a get ends at it (answer 0, nothing written); the device class stands
// first in a creation list, another first word answers 17.
#include <gtest/gtest.h>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
namespace {

// A key of class 0xb (colour tags) that no class defines, with one 32-bit value.
constexpr uint32_t kUndefinedTagKey = 0xb7770a1;
// A text key of class 0x77 that no class defines.
constexpr uint32_t kUndefinedTextKey = 0x7777041;
// Separation codes that the colour tag has no row for.
constexpr uint32_t kMinTotalInkCode = 0xc0100c;
constexpr uint32_t kMinBlackCode = 0xc0300c;

class UnknownKeysTest : public test::ProfileGenTest {
  protected:
    void SetUp() override {
        ProfileGenTest::SetUp();
        WriteSetupFile();
        test::Handle list(kro_.get());
        MakeParameterList(&list.object);
        ASSERT_EQ(kro311::SaveObject(*kro_, &list.object, kObjectNameKey, "layout", kObjectKindKey,
                                     int32_t{kKindSetup}, kFileFormKey, int32_t{kFormBinary}),
                  0)
            << LastError();
    }
};

TEST_F(UnknownKeysTest, CreationListsStepOverKeysTheClassDoesNotDefine) {
    // Before and after a key the tag reads, in both orders: the keys after it are still read.
    for (uint32_t undefined : {kUndefinedTagKey, uint32_t{kKroKeyFilterType}}) {
        test::Handle tag(kro_.get());
        ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag.object, kDeviceClassKey,
                                         device_class::kScanner, undefined, int32_t{5},
                                         kColorTagCommandKey, int32_t{2}, kTagUseNameKey, "layout"),
                  0)
            << std::hex << undefined << " " << LastError();
        EXPECT_EQ(ColorTagDataOf(&tag.object)->parameterList.typeId, kVarListClassId);
    }
    // The device class (or its key) comes first: another first word is taken for a class.
    test::Handle late(kro_.get());
    EXPECT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &late.object, kColorTagCommandKey,
                                     int32_t{2}, kDeviceClassKey, device_class::kScanner),
              1);
    EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);
    // A matrix steps over a Table key and keeps the elements that follow it.
    test::Handle matrix(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kKroClassMatrix3x3, &matrix.object, kKroKeyTableArraylength,
                             int32_t{5}, kMatrixElementsKey, 2.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0,
                             2.0),
              0)
        << LastError();
    float out[3] = {};
    MultiplyMatrix3x3(&matrix.object, 1.0f, 2.0f, 3.0f, &out[0], &out[1], &out[2]);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[2], 6.0f);
    // So does set, for a text key no class defines.
    EXPECT_EQ(kro311::SetAttributes(*kro_, &matrix.object, kUndefinedTextKey, "x"), 0)
        << LastError();
}

TEST_F(UnknownKeysTest, SeparationCodesWithoutARowAreRefusedOnSetAndEndAGet) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag.object, kDeviceClassKey,
                                     device_class::kScanner, kColorTagCommandKey, int32_t{2},
                                     kTagUseNameKey, "layout"),
              0)
        << LastError();
    for (uint32_t code : {kMinTotalInkCode, kMinBlackCode}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(kro311::SetAttributes(*kro_, &tag.object, code, 0.5), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        float answer = -7.0f;
        EXPECT_EQ(kro311::GetAttributes(*kro_, &tag.object, code, &answer), 0) << LastError();
        EXPECT_EQ(answer, -7.0f);
    }
}

} // namespace
} // namespace kro

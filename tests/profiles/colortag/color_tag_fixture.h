// The ColorTag tests' fixture: a library, tags made through the interface, and small members
// (tables, colour books, parameter lists) made by the tests.
#ifndef KRO311_TESTS_PROFILES_COLORTAG_COLOR_TAG_FIXTURE_H
#define KRO311_TESTS_PROFILES_COLORTAG_COLOR_TAG_FIXTURE_H

#include <gtest/gtest.h>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/objects/library_fixture.h"

namespace kro {

class ColorTagTest : public test::LibraryTest {
  protected:
    int32_t MakeTag(kroobject* tag) { return kro311::CreateColorTag(*kro_, kColorTagClassId, tag); }
    ColorTagData& Data(kroobject* tag) { return *ColorTagDataOf(tag); }

    // A float Table of n entries, two stimulus and three response channels; stimulus channel c
    // of entry i holds (c + 1) * 0.01 * (i + 1).
    void MakeTable(kroobject* into, int32_t n) {
        kroobject t{};
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &t, kTableArraylengthKey, n,
                                 kTableStimulusDimensionKey, 2, kTableResponseDimensionKey, 3),
                  0)
            << LastError();
        auto* d = static_cast<TableData*>(t.lockedData);
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < n; ++i)
                d->stimulusArrays[c][i] = float(c + 1) * 0.01f * float(i + 1);
        Adopt(&t, into);
    }
    // The same, known again by n and carrying an InfoCode.
    void MakeMember(kroobject* into, int32_t n, uint32_t infoCode) {
        MakeTable(into, n);
        Info(into).infoCode = infoCode;
    }
    // The entry count of a Table, -1 for an object of another class.
    int32_t Length(kroobject* table) {
        if (table->typeId != kTableTypeId) return -1;
        int32_t n = -1;
        EXPECT_EQ(kro311::GetAttributes(*kro_, table, kTableArraylengthKey, &n), 0);
        return n;
    }
    void MakeNamedColors(kroobject* into, int32_t count) {
        kroobject n{};
        ASSERT_EQ(kro311::Create(*kro_, kNamedColorsClassId, &n, kNamedColorCountKey, count), 0)
            << LastError();
        Adopt(&n, into);
    }
    // A VarList with a float ParameterModel entry of 300 rows.
    void MakeParameterList(kroobject* into, uint32_t model = 0, uint32_t method = 0) {
        kroobject v{};
        ASSERT_EQ(kro311::Create(*kro_, kVarListClassId, &v, kVarCountKey, 1, kVarKeyKey, 0,
                                 color_space::kParameterModel, kVarChannelsKey, 0, 1, kVarLengthKey,
                                 0, 300, kVarTypeKey, 0, int32_t{kArrayFloat}),
                  0)
            << LastError();
        VarListDataOf(&v)->info.useCodes[2] = model;
        VarListDataOf(&v)->info.useCodes[3] = method;
        Adopt(&v, into);
    }
    static void Adopt(kroobject* from, kroobject* into) {
        *into = *from;
        *from = kroobject{};
    }
    int32_t SetList(kroobject* object, const AttributeArguments& keys) {
        return RunEntry(context(), [&] {
            AttributeList l = keys.List();
            SetObjectAttributes(object, &l);
        });
    }
    int32_t GetList(kroobject* object, const AttributeArguments& keys) {
        return RunEntry(context(), [&] {
            AttributeList l = keys.List();
            GetObjectAttributes(object, &l);
        });
    }
    int32_t SetUpModel(kroobject* tag) {
        return RunEntry(context(), [&] { SetUpColorTagModel(tag); });
    }
};

} // namespace kro

#endif

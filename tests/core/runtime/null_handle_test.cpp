// Every interface operation that takes a caller's handle, given a null or an empty one: an
// answer of failure carries its own code, never the one an earlier call left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/kro311.h"
#include "tests/core/owned_instance.h"
#include "tests/core/temp_folder.h"

namespace kro {
namespace {

// A code no operation raises: left in the context by a pretended earlier call.
constexpr int32_t kEarlierCode = 7777;

// The operation called with the handle and every other argument zero or null.
template <class Result, class... Rest>
bool CallFails(KROInstance& kro, Result (KROInstance::*operation)(kroobject*, Rest...),
               kroobject* handle) {
    if constexpr (std::is_pointer_v<Result>)
        return (kro.*operation)(handle, Rest{}...) == nullptr;
    else
        return (kro.*operation)(handle, Rest{}...) != 0;
}
// The attribute-list forms: a count of one word, the handle.
template <class Result>
bool CallFails(KROInstance& kro, Result (KROInstance::*operation)(int32_t, kroobject*, ...),
               kroobject* handle) {
    return (kro.*operation)(1, handle) != 0;
}

struct HandleRow {
    const char* name;
    bool (*fails)(KROInstance&, kroobject*);
};

#define KRO_ROW_Object(name)                                                                       \
    rows.push_back({#name, [](KROInstance& kro, kroobject* handle) {                               \
                        return CallFails(kro, &KROInstance::name, handle);                         \
                    }});
#define KRO_ROW_VarObject KRO_ROW_Object
#define KRO_ROW_None(name)
#define KRO_ROW_Library(name)
#define KRO_ROW_VarLibrary(name)
// A null handle there means the library handle.
#define KRO_ROW_VarObjectOrLibrary(name)

std::vector<HandleRow> HandleRows() {
    std::vector<HandleRow> rows;
#define KRO_DESTRUCTOR(position, name)
#define KRO_OPERATION(position, name, handle, status, home, ret, params, args)                     \
    KRO_ROW_##handle(name)
#include "kro311/kro311_operations.h"
#undef KRO_OPERATION
#undef KRO_DESTRUCTOR
    return rows;
}

TEST(NullHandles, EveryFailureSetsItsOwnCode) {
    test::TempFolder root;
    test::OwnedInstance kro(GetKROInstance(root.Path().c_str()));
    ASSERT_TRUE(kro);
    ASSERT_EQ(kro311::Create(*kro, kKroKeyRootPath, root.Path().c_str()), 0);
    LibraryContext* context = InstanceLibraryHandle(kro.get())->context;
    const std::vector<HandleRow> rows = HandleRows();
    ASSERT_GE(rows.size(), 30u);
    for (const HandleRow& row : rows)
        for (const bool empty : {false, true}) {
            kroobject emptyHandle{};
            SetContextErrorCode(context, kEarlierCode);
            const bool failed = row.fails(*kro, empty ? &emptyHandle : nullptr);
            const std::string name = std::string(row.name) + (empty ? ", empty" : ", null");
            const int32_t code = kro->GetLastError();
            EXPECT_NE(code, kEarlierCode) << name;
            if (failed) {
                EXPECT_EQ(code, kKroErrorBadArgument) << name;
                EXPECT_EQ(LastRefusal(context), Refusal::kNoObjectHandle)
                    << name << ": " << RefusalName(LastRefusal(context));
            } else {
                EXPECT_EQ(code, 0) << name;
            }
        }
}

} // namespace
} // namespace kro

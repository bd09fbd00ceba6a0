// The interface's operations sit in the virtual table in the order of the one operation list.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kro311/kro311.h"

namespace {

struct SlotRow {
    int position;
    const char* name;
    std::ptrdiff_t vtableOffset; // from the pointer to member, Itanium C++ ABI
};

template <class MemberPointer> std::ptrdiff_t VirtualOffset(MemberPointer member) {
    static_assert(sizeof(MemberPointer) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof words);
    // A virtual member pointer holds 1 + its byte offset in the table.
    return words[0] - 1;
}

std::vector<SlotRow> SlotRows() {
    std::vector<SlotRow> rows;
#define KRO_DESTRUCTOR(position, name) rows.push_back({position, #name, -1});
#define KRO_OPERATION(position, name, handle, status, home, ret, params, args)                     \
    rows.push_back({position, #name, VirtualOffset(&KROInstance::name)});
#include "kro311/kro311_operations.h"
#undef KRO_OPERATION
#undef KRO_DESTRUCTOR
    return rows;
}

TEST(OperationTable, HasAllOperationsInOrder) {
    std::vector<SlotRow> rows = SlotRows();
    ASSERT_EQ(rows.size(), 163u);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].position, int(i)) << rows[i].name;
}

TEST(OperationTable, VirtualTableSlotsFollowThePositions) {
    // The destructor takes two slots in this ABI (complete and deleting), so position p >= 1
    // lives in slot p + 1.
    for (const SlotRow& row : SlotRows()) {
        if (row.position == 0) continue;
        EXPECT_EQ(row.vtableOffset,
                  std::ptrdiff_t(row.position + 1) * std::ptrdiff_t(sizeof(void*)))
            << row.position << " " << row.name;
    }
}

TEST(OperationTable, WellKnownPositions) {
    std::vector<SlotRow> rows = SlotRows();
    EXPECT_STREQ(rows[1].name, "GetVersion");
    EXPECT_STREQ(rows[19].name, "GetLastError");
    EXPECT_STREQ(rows[57].name, "ApplyKernelToImage");
    EXPECT_STREQ(rows[134].name, "CopyObject");
    EXPECT_STREQ(rows[161].name, "IsOpen");
    EXPECT_STREQ(rows[162].name, "HasOpenFailed");
}

} // namespace

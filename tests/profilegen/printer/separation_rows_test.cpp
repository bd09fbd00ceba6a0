// The one table of separation-parameter rows against the documents: every row at its documented
// place and span, and every default it gives equal to the documented one and to what a
// ParameterDefault run writes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kro311/core/runtime/separation_rows.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "tests/profilegen/printer/separation_defaults_table.h"

namespace kro {
namespace {

const SeparationRowInfo* RowNamed(const std::string& name) {
    for (const SeparationRowInfo& row : kSeparationRows)
        if (name == row.name) return &row;
    return nullptr;
}

TEST(SeparationRowsTest, EveryRowStandsWhereTheDocumentsPutIt) {
    for (const test::DocumentedRow& documented : test::kDocumentedRows) {
        const SeparationRowInfo* row = RowNamed(documented.name);
        ASSERT_NE(row, nullptr) << documented.name << " has no row in the table";
        EXPECT_EQ(row->first, documented.first) << documented.name;
        EXPECT_EQ(row->count, documented.count) << documented.name;
        EXPECT_EQ(row->kind == SeparationRowKind::Block, documented.inBlock) << documented.name;
    }
    // Nothing the documents do not name, and no row named twice.
    EXPECT_EQ(std::size(kSeparationRows), test::kDocumentedRows.size());
    std::set<std::string> names;
    std::set<std::pair<bool, int32_t>> firsts;
    for (const SeparationRowInfo& row : kSeparationRows) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " is named twice";
        EXPECT_TRUE(firsts.insert({row.kind == SeparationRowKind::Block, row.first}).second)
            << row.name << " starts where another row starts";
        EXPECT_NE(std::string(row.meaning), "") << row.name;
    }
    const std::vector<int32_t> blocks(std::begin(separation_entry::kTableBlocks),
                                      std::end(separation_entry::kTableBlocks));
    EXPECT_EQ(blocks, test::kDocumentedBlocks);
    // The names the readers take are the table's rows.
    EXPECT_EQ(separation_entry::kInkMinima, RowNamed("InkMinima")->first);
    EXPECT_EQ(separation_entry::kBlackPointL, 310);
    EXPECT_EQ(separation_entry::kWhitePointL, 311);
    EXPECT_EQ(separation_entry::kMaxBlack, 223);
}

// Every absolute row a table row spans, with the default it gives (NaN where it gives none).
std::multimap<int32_t, std::pair<const char*, float>> ExpandedDefaults() {
    std::multimap<int32_t, std::pair<const char*, float>> rows;
    for (const SeparationRowInfo& row : kSeparationRows) {
        const bool block = row.kind == SeparationRowKind::Block;
        const int32_t blockCount = block ? 3 : 1;
        const int32_t perBlock = row.given / blockCount;
        for (int32_t b = 0; b < blockCount; ++b) {
            const int32_t base = block ? separation_entry::kTableBlocks[b] : 0;
            for (int32_t k = 0; k < row.count; ++k) {
                float value = kNoDefault;
                if (perBlock == 1)
                    value = row.defaults[b];
                else if (k < perBlock)
                    value = row.defaults[b * perBlock + k];
                rows.insert({base + row.first + k, {row.name, value}});
            }
        }
    }
    return rows;
}

TEST(SeparationRowsTest, DefaultsAreTheDocumentedOnesAndTheWrittenOnes) {
    const std::map<int32_t, float> documented = test::ExpectedDefaults();
    std::vector<float> written(kSeparationParameterRows, -7.5f);
    SetDefaultSeparationParameters(nullptr, written.data());
    const auto rows = ExpandedDefaults();
    std::set<int32_t> given;
    for (const auto& [index, row] : rows) {
        const auto& [name, value] = row;
        if (std::isnan(value)) continue;
        given.insert(index);
        const auto found = documented.find(index);
        ASSERT_NE(found, documented.end()) << name << " gives row " << index << " a default";
        EXPECT_EQ(value, found->second) << name << ", row " << index;
        EXPECT_EQ(value, written[size_t(index)]) << name << ", row " << index;
    }
    // A documented default of a named row is in the table.
    for (const auto& [index, row] : rows) {
        if (documented.count(index) == 0) continue;
        EXPECT_EQ(given.count(index), 1u)
            << row.first << " leaves row " << index << " without its default";
    }
}

} // namespace
} // namespace kro

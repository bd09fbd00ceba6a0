// docs/reference.md keeps one entry per row of the operation list, in its order: a heading
// "### <position> <Name>(<argument names>)" and, on the first line after it, the row's
// signature, handle kind and home, "`<return> <Name>(<parameters>)` · <Handle> · `<home>`". The
// attribute-list forms end both lists with "...". A row added, removed, renamed or given other
// parameters fails here until the page follows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/core/operation_rows.h"
#include "tests/test_paths.h"

namespace {

namespace fs = std::filesystem;

using Row = kro::test::OperationRow;
using kro::test::OperationRows;

// What the page must show for a row: the attribute-list forms take "..." after the fixed part.
std::string WithList(const Row& row, const std::string& fixed) {
    if (!row.handle.starts_with("Var")) return fixed;
    return fixed.empty() ? "..." : fixed + ", ...";
}

struct Entry {
    int position = 0;
    std::string name;
    std::string arguments;
    std::string signature; // the first non-empty line after the heading
    size_t line = 0;
};

const fs::path kPage = fs::path(KRO_TEST_SOURCE_DIR) / "docs" / "reference.md";

// Every "### " heading of the page outside fenced blocks; one that is not an operation's form
// has no name.
std::vector<Entry> PageEntries(const fs::path& page) {
    std::ifstream in(page);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const std::regex heading(R"(^### (\d+) (\w+)\((.*)\)$)");
    std::vector<Entry> entries;
    bool fenced = false; // an example inside a fenced block is no entry
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with("```")) fenced = !fenced;
        if (fenced || !lines[i].starts_with("### ")) continue;
        Entry entry;
        entry.line = i + 1;
        std::smatch match;
        if (std::regex_match(lines[i], match, heading)) {
            entry.position = std::stoi(match[1]);
            entry.name = match[2];
            entry.arguments = match[3];
        }
        for (size_t j = i + 1; j < lines.size() && !lines[j].starts_with("#"); ++j)
            if (!lines[j].empty()) {
                entry.signature = lines[j];
                break;
            }
        entries.push_back(entry);
    }
    return entries;
}

std::string ExpectedSignature(const Row& row) {
    return "`" + row.returns + " " + row.name + "(" + WithList(row, row.parameters) + ")` · " +
           row.handle + " · `" + row.home + "`";
}

// Checks the page against the rows and answers one message per disagreement.
std::vector<std::string> Disagreements(const std::vector<Row>& rows,
                                       const std::vector<Entry>& entries) {
    std::vector<std::string> found;
    std::map<std::string, const Row*> byName;
    for (const Row& row : rows)
        byName[row.name] = &row;
    std::map<std::string, int> seen;
    int previous = -1;
    for (const Entry& entry : entries) {
        const std::string where = "line " + std::to_string(entry.line) + ": ";
        if (entry.name.empty()) {
            found.push_back(where + "a heading not of the form ### N Name(arguments)");
            continue;
        }
        ++seen[entry.name];
        const auto row = byName.find(entry.name);
        if (row == byName.end()) {
            found.push_back(where + entry.name + " is no operation of the list");
            continue;
        }
        const Row& r = *row->second;
        if (entry.position != r.position)
            found.push_back(where + entry.name + " at " + std::to_string(entry.position) +
                            ", the list has " + std::to_string(r.position));
        if (entry.arguments != WithList(r, r.arguments))
            found.push_back(where + entry.name + "(" + entry.arguments + "), the list has (" +
                            WithList(r, r.arguments) + ")");
        if (entry.signature != ExpectedSignature(r))
            found.push_back(where + entry.signature + ", the list has " + ExpectedSignature(r));
        if (entry.position <= previous)
            found.push_back(where + entry.name + " out of the list's order");
        previous = entry.position;
    }
    for (const Row& row : rows) {
        const int count = seen.contains(row.name) ? seen[row.name] : 0;
        if (count != 1)
            found.push_back(std::to_string(row.position) + " " + row.name + " has " +
                            std::to_string(count) + " entries on the page");
    }
    return found;
}

TEST(OperationReference, EveryOperationHasOneEntryThatAgreesWithItsRow) {
    ASSERT_TRUE(fs::exists(kPage)) << kPage;
    const std::vector<Row> rows = OperationRows();
    ASSERT_FALSE(rows.empty());
    for (const std::string& message : Disagreements(rows, PageEntries(kPage)))
        ADD_FAILURE() << message;
}

// The check itself: a page one row ahead of the list, or behind it, or with a parameter more,
// fails it. The cases change a copy of the rows, not the page.
TEST(OperationReference, ARowAddedRemovedOrChangedIsCaught) {
    const std::vector<Row> rows = OperationRows();
    const std::vector<Entry> entries = PageEntries(kPage);
    ASSERT_TRUE(Disagreements(rows, entries).empty());

    std::vector<Row> added = rows;
    added.push_back({163, "NewOperation", "Library", "core/runtime/library_entries.cpp", "int32_t",
                     "int32_t value", "value", "Built"});
    EXPECT_EQ(Disagreements(added, entries).size(), 1u);

    std::vector<Row> removed = rows;
    removed.erase(removed.begin() + 40);
    EXPECT_FALSE(Disagreements(removed, entries).empty());

    std::vector<Row> widened = rows;
    widened[28].parameters += ", int32_t extra";
    widened[28].arguments += ", extra";
    EXPECT_EQ(Disagreements(widened, entries).size(), 2u);

    std::vector<Row> moved = rows;
    moved[10].home = "core/runtime/library_entries.cpp";
    EXPECT_EQ(Disagreements(moved, entries).size(), 1u);
}

} // namespace

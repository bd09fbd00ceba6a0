// The fixture of the oracle tests over one installed characterisation set each: the set's path
// from the test's parameter (a row with a `name`, "FOGRA39L"), the set and colprof and iccgamut
// required in CI and skipped for elsewhere, the setup folder made.
#ifndef KRO311_TESTS_PROFILEGEN_ORACLE_INSTALLED_SET_TEST_H
#define KRO311_TESTS_PROFILEGEN_ORACLE_INSTALLED_SET_TEST_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/core/ci_run.h"
#include "tests/profilegen/oracle/printer_sets.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro::test {

// The installed set a row stands for: its name, unless its own file says otherwise (an
// overload beside the row's type, found by argument-dependent lookup).
template <class Row> const char* InstalledSetOf(const Row& row) {
    return row.name;
}

template <class Row>
class InstalledSetTest : public ProfileGenTest, public ::testing::WithParamInterface<Row> {
  protected:
    void SetUp() override {
        ProfileGenTest::SetUp();
        path_ = printer_sets::InstalledSets({InstalledSetOf(this->GetParam())})[0];
        std::string missing;
        if (!written::HaveTool("colprof")) missing = "colprof";
        if (!written::HaveTool("iccgamut")) missing = "iccgamut";
        if (!std::filesystem::exists(path_)) missing = path_;
        if (!missing.empty()) {
            if (InCi()) FAIL() << missing << " is not installed";
            GTEST_SKIP() << missing << " is not installed";
        }
        std::filesystem::create_directories(SetupPath(""));
    }
    std::string path_;
};

} // namespace kro::test

#endif

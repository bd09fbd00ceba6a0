// Running an outside tool for the analysis oracle tests: its standard output, and whether it is
// installed (in CI a missing tool fails the test).
#ifndef KRO311_TESTS_ANALYSIS_ORACLE_OUTSIDE_TOOLS_H
#define KRO311_TESTS_ANALYSIS_ORACLE_OUTSIDE_TOOLS_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/core/ci_run.h"

namespace kro::test {

inline std::string RunTool(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

inline bool HaveTool(const char* name) {
    if (RunTool(std::string("command -v ") + name).empty()) {
        if (InCi()) ADD_FAILURE() << name << " is missing";
        return false;
    }
    return true;
}

} // namespace kro::test

#endif

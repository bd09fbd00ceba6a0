// Whether the tests run in CI (CI=true): there every outside tool and installed file an oracle
// test needs is present, so a missing one fails the test instead of skipping it.
#ifndef KRO311_TESTS_CORE_CI_RUN_H
#define KRO311_TESTS_CORE_CI_RUN_H

#include <cstdlib>
#include <string>

namespace kro::test {

inline bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

} // namespace kro::test

#endif

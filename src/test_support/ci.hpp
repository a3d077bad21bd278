// Whether the tests run under CI, whose test command starts every engine they need and runs as
// root: a test that needs one skips elsewhere but fails there, so that a missing engine or right
// cannot pass as a skip.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace quoravin::test_support {

// True when `CI` is set to anything but "", "0", "false" or "no".
inline bool in_ci() {
    const char* ci = std::getenv("CI");
    if (ci == nullptr) return false;
    const std::string_view value(ci);
    return !value.empty() && value != "0" && value != "false" && value != "no";
}

}  // namespace quoravin::test_support

// Skips the test (fails it under CI) unless the process runs as root, as binding a directory needs.
#define QUORAVIN_REQUIRE_ROOT(why)                                              \
    do {                                                                        \
        if (::geteuid() != 0) {                                                 \
            if (::quoravin::test_support::in_ci()) FAIL() << (why) << " (CI)";  \
            GTEST_SKIP() << (why);                                              \
        }                                                                       \
    } while (false)

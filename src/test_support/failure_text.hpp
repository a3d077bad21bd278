// failure_text: runs an action that should throw `Error` and gives its what(), or `none` when it
// did not throw. Other exceptions pass through to the test. For unit tests only.
#pragma once

#include <functional>
#include <string>

namespace quoravin::test_support {

template <typename Error>
std::string failure_text(const std::function<void()>& action, std::string none = "") {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return none;
}

}  // namespace quoravin::test_support

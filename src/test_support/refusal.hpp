// Test helper: the code, message and status of the AwsError a call throws, compared whole, so
// that a table of refusals reads as one value per row; a table of calls with the code and message
// each must throw; or, for calls that may pass, what the call came to as one line of text.
// Included only by tests; stateless.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support/error_of.hpp"

namespace quoravin::test_support {

struct Refusal {
    std::string code;
    std::string message;
    int status = 0;

    bool operator==(const Refusal&) const = default;
};

inline void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.code << " (" << refusal.status << ") \"" << refusal.message << '"';
}

// The refusal of the call; a test failure when it throws no AwsError.
template <typename F>
Refusal refusal_of(F&& call) {
    const auto error = error_of(std::forward<F>(call));
    return {error.code, error.message, error.status};
}

template <typename F>
void expect_refusal(F&& call, const Refusal& expected) {
    EXPECT_EQ(refusal_of(std::forward<F>(call)), expected);
}

// A call and the code and message of the AwsError it must throw.
struct RefusalRow {
    std::function<void()> call;
    std::string code;
    std::string message;
};

// Expects each row's call to throw its code and message, each traced by its message.
inline void expect_refusals(const std::vector<RefusalRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        const auto error = error_of(row.call);
        EXPECT_EQ(error.code, row.code);
        EXPECT_EQ(error.message, row.message);
    }
}

// How `outcome_line` writes a refusal: `form` names the fields as "{code}", "{status}" and
// "{message}"; `code` and `status`, when set, are what every refusal must have (a test failure
// otherwise, the line is still written).
struct Written {
    std::string_view form = "{code}: {message}";
    std::string passed = "";  // the line of a call that returns nothing and throws nothing
    std::optional<std::string_view> code = std::nullopt;
    std::optional<int> status = std::nullopt;
};

// What a call that may pass came to: what it returned (a call that returns nothing:
// `written.passed`), else its AwsError written in `written.form`. Other exceptions pass through.
template <typename F>
std::string outcome_line(F&& call, const Written& written = {}) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            call();
            return written.passed;
        } else {
            return std::string(call());
        }
    } catch (const AwsError& error) {
        if (written.code) {
            EXPECT_EQ(error.code, *written.code) << error.message;
        }
        if (written.status) {
            EXPECT_EQ(error.status, *written.status) << error.message;
        }
        return fmt::format(fmt::runtime(written.form), fmt::arg("code", error.code),
                           fmt::arg("status", error.status), fmt::arg("message", error.message));
    }
}

}  // namespace quoravin::test_support

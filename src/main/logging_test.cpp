/*
 * Checks the directive parser alone, through a table of directive strings and the level each
 * should give the logger "quoravin"; no logger is installed.
 */
#include "main/logging.hpp"

#include <gtest/gtest.h>

namespace quoravin {
namespace {

using spdlog::level::level_enum;

TEST(LoggingFilter, DirectivesGiveTheLoggersLevelAndInvalidOnesAreIgnored) {
    struct Case {
        std::string directives;
        std::optional<level_enum> expected;
    };
    // The cases cover precedence in both orders, fallback to the bare level when the specific one
    // is invalid, spaces around names, and a target that merely starts with the logger's name.
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"quoravin=info", level_enum::info},
        {"debug", level_enum::debug},
        {"quoravin=trace,warn", level_enum::trace},
        {"warn,quoravin=error", level_enum::err},
        {"other=debug", std::nullopt},
        {"quoravin=loud", std::nullopt},
        {"quoravin=loud,info", level_enum::info},
        {" quoravin = warning , ", level_enum::warn},
        {"quoravinx=debug", std::nullopt},
        {"=,,=", std::nullopt},
    };
    for (const auto& test : cases) {
        // Names the failing directive string in the test output, as all cases share one
        // expectation.
        SCOPED_TRACE(test.directives);
        EXPECT_EQ(level_for(test.directives, "quoravin"), test.expected);
    }
}

}  // namespace
}  // namespace quoravin

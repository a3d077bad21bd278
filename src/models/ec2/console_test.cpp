/*
 * Runs TerminalSize::parse over a table of queries and compares one line of text per query, either
 * the size or the refusal. The table covers the accepted spellings, the order in which cols and
 * rows are checked, and which of the two refusal texts a bad number gets.
 */
#include "models/ec2/console.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "test_support/refusal.hpp"

namespace quoravin::models::ec2::console {
namespace {

using Query = std::map<std::string, std::string>;

// Folds success and refusal into one string so that a single table can hold both: a size reads
// "80x24", a refusal reads as its code, status and message.
std::string outcome(const Query& query) {
    return test_support::outcome_line(
        [&] {
            auto size = TerminalSize::parse(query);
            return fmt::format("{}x{}", size.cols, size.rows);
        },
        {"{code} {status}: {message}"});
}

TEST(Ec2ConsoleSize, ParsesTheQueryColumnsFirst) {
    const std::string bad = " is invalid; cols and rows must be between 1 and 1000.";
    struct Case {
        Query query;
        std::string expected;
    };
    // The text in parentheses shows which stage refused. 65535 still fits the digit reader and
    // fails in make, giving "65535x24"; 65536 fails while its digits are read, giving "65536"
    // alone. The row with cols "x" and no rows expects the complaint about cols, because cols is
    // read and refused before rows is looked up.
    const std::vector<Case> cases = {
        {{{"cols", "80"}, {"rows", "24"}}, "80x24"},
        {{{"cols", "+80"}, {"rows", "24"}}, "80x24"},
        {{{"cols", "0080"}, {"rows", "+0024"}}, "80x24"},
        {{{"cols", "1000"}, {"rows", "1000"}}, "1000x1000"},
        {{{"cols", "1"}, {"rows", "1"}}, "1x1"},
        {{}, "MissingParameter 400: The request must contain the parameter cols"},
        {{{"rows", "24"}}, "MissingParameter 400: The request must contain the parameter cols"},
        {{{"cols", "80"}}, "MissingParameter 400: The request must contain the parameter rows"},
        {{{"cols", "x"}}, "InvalidParameterValue 400: Terminal size (x)" + bad},
        {{{"cols", "0"}, {"rows", "24"}}, "InvalidParameterValue 400: Terminal size (0x24)" + bad},
        {{{"cols", "80"}, {"rows", "abc"}}, "InvalidParameterValue 400: Terminal size (abc)" + bad},
        {{{"cols", "70000"}, {"rows", "24"}},
         "InvalidParameterValue 400: Terminal size (70000)" + bad},
        {{{"cols", "65535"}, {"rows", "24"}},
         "InvalidParameterValue 400: Terminal size (65535x24)" + bad},
        {{{"cols", "65536"}, {"rows", "24"}},
         "InvalidParameterValue 400: Terminal size (65536)" + bad},
        {{{"cols", ""}, {"rows", "24"}}, "InvalidParameterValue 400: Terminal size ()" + bad},
        {{{"cols", "1001"}, {"rows", "1"}}, "InvalidParameterValue 400: Terminal size (1001x1)" + bad},
        {{{"cols", "1"}, {"rows", "1001"}}, "InvalidParameterValue 400: Terminal size (1x1001)" + bad},
        {{{"cols", "+"}, {"rows", "1"}}, "InvalidParameterValue 400: Terminal size (+)" + bad},
        {{{"cols", "++8"}, {"rows", "1"}}, "InvalidParameterValue 400: Terminal size (++8)" + bad},
        {{{"cols", "-8"}, {"rows", "1"}}, "InvalidParameterValue 400: Terminal size (-8)" + bad},
        {{{"cols", "-"}, {"rows", "1"}}, "InvalidParameterValue 400: Terminal size (-)" + bad},
        {{{"cols", " 8"}, {"rows", "1"}}, "InvalidParameterValue 400: Terminal size ( 8)" + bad},
        {{{"cols", "8 "}, {"rows", "1"}}, "InvalidParameterValue 400: Terminal size (8 )" + bad},
    };
    for (const auto& c : cases) {
        // Rebuilds the query as a label for a failing row. The map iterates in key order, so cols
        // comes before rows, as in "cols=80&rows=24&".
        std::string shown;
        for (const auto& [k, v] : c.query) shown += k + "=" + v + "&";
        EXPECT_EQ(outcome(c.query), c.expected) << shown;
    }
}

}  // namespace
}  // namespace quoravin::models::ec2::console

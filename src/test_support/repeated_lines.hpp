// Test helper: the lines of a throttled log message in a captured log, and how many events they
// account for. Included only by tests; stateless.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::test_support {

struct RepeatedLines {
    std::size_t lines = 0;        // the lines that start with the message
    std::uint64_t accounted = 0;  // one per line, and N more for a line ending " repeated=N"
};

// Counts the lines of `lines` that start with `text` into `counted`; any other tail after the
// text is a fatal test failure, so call it through ASSERT_NO_FATAL_FAILURE.
inline void count_repeated(const std::vector<std::string>& lines, std::string_view text,
                           RepeatedLines& counted) {
    for (const auto& line : lines) {
        if (!line.starts_with(text)) continue;
        ++counted.lines;
        ++counted.accounted;
        if (line.size() > text.size()) {
            ASSERT_TRUE(line.substr(text.size()).starts_with(" repeated=")) << line;
            counted.accounted += std::stoull(line.substr(text.size() + 10));
        }
    }
}

}  // namespace quoravin::test_support

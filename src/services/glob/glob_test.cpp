#include "services/glob/glob.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace quoravin::services::glob {
namespace {

TEST(Glob, MatchesWholeTexts) {
    const struct {
        std::string_view pattern;
        std::string_view text;
        bool matches;
    } cases[] = {
        {"*", "", true},
        {"?", "", false},
        {"", "", true},
        {"", "a", false},
        {"a?c", "abc", true},
        {"a?c",
         "a\xC3\xA9"
         "c",
         true},  // é is one character
        {"a?c", "ac", false},
        {"a??c",
         "a\xC3\xA9"
         "c",
         false},
        {"a*c", "ac", true},
        {"a*c", "abbbc", true},
        {"a*c", "abbbcd", false},
        {"abc", "abcd", false},
        {"abc", "Abc", false},
        {"\\", "\\", true},
        {"\\*", "\\anything", true},
        {"\\?", "?", false},
        {"[ab]", "a", false},
        {"[ab]", "[ab]", true},
        {"*.example.*", "www.example.com", true},
        {"i-*", "i-0123", true},
        {"**a**", "bab", true},
        {"*?", "", false},
        {"*?*", "x", true},
        {"?*?", "x", false},
        // Bytes that are not UTF-8 read as U+FFFD, on either side and with or without wildcards.
        {"\xFF", "\xFE", true},
        {"a?", "a\xFE", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
    }
    // Texts longer than the matcher's row on the stack.
    const std::string long_text(300, 'a');
    EXPECT_TRUE(glob("a*a", long_text));
    EXPECT_FALSE(glob("a*b", long_text));
    EXPECT_TRUE(glob(long_text, long_text));
}

TEST(Glob, HostilePatternsStayQuadratic) {
    std::string pattern;
    for (int i = 0; i < 2000; ++i) pattern += "*a";
    pattern += "b";
    const std::string text(4000, 'a');
    // Processor time, which a loaded machine does not stretch: milliseconds when quadratic,
    // forever when exponential.
    const auto start = std::clock();
    EXPECT_FALSE(glob(pattern, text));
    EXPECT_LT(std::clock() - start, 5 * CLOCKS_PER_SEC);
}

}  // namespace
}  // namespace quoravin::services::glob

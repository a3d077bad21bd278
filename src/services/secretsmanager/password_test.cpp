/*
 * Checks random_password through the same decoder the route uses, so that request refusals and
 * password constraints are tested together. As the output is random, the first test reduces each
 * password to its length and the kinds of character in it, and compares that with a table. The
 * second test counts characters over many long passwords and checks that no character is favoured.
 */
#include "services/secretsmanager/password.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "routes/secretsmanager/requests.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::secretsmanager::password_tests {
namespace {

using nlohmann::json;
namespace decoded = routes::secretsmanager::requests;

// Gives a line such as "32 aA0!" for a password and just the message for a refusal, so one table
// can hold both.
std::string outcome(const json& body) {
    return test_support::outcome_line(
        [&] {
            const auto password =
                random_password(decoded::get_random_password(body))["RandomPassword"]
                    .get<std::string>();
            // The kinds of character it holds, in class order.
            std::string kinds;
            const auto holds = [&](auto test) {
                // The characters are taken as unsigned char because the cctype functions are
                // undefined for negative values.
                return std::any_of(password.begin(), password.end(),
                                   [&](unsigned char c) { return test(c); });
            };
            if (holds([](unsigned char c) { return std::islower(c); })) kinds += 'a';
            if (holds([](unsigned char c) { return std::isupper(c); })) kinds += 'A';
            if (holds([](unsigned char c) { return std::isdigit(c); })) kinds += '0';
            if (holds([](unsigned char c) { return std::ispunct(c); })) kinds += '!';
            if (holds([](unsigned char c) { return c == ' '; })) kinds += ' ';
            return std::to_string(password.size()) + " " + kinds;
        },
        {"{message}"});
}

// Lists bodies with the outcome each must have, covering limits, wrong types, the order of
// refusals and constraints that cannot be met.
TEST(RandomPassword, MembersAndConstraints) {
    const std::string unsatisfiable = "Password constraints cannot be satisfied";
    struct Case {
        json body;
        std::string expected;
    };
    // Where each included type is required, the kinds are certain and spelled out; otherwise they
    // depend on chance and are written as "*". Bodies with two bad members fix which is reported
    // first: ExcludeLowercase comes before ExcludeUppercase whatever their order in the body. An
    // array body acts as one with no members.
    const Case cases[] = {
        {json::object(), "32 aA0!"},
        {{{"PasswordLength", 1}, {"RequireEachIncludedType", false}}, "1 *"},
        {{{"PasswordLength", 4096}}, "4096 aA0!"},
        {{{"PasswordLength", 0}}, "PasswordLength must be 1 to 4096"},
        {{{"PasswordLength", 4097}}, "PasswordLength must be 1 to 4096"},
        {{{"PasswordLength", -1}}, "PasswordLength must be an integer"},
        {{{"PasswordLength", 12.5}}, "PasswordLength must be an integer"},
        {{{"PasswordLength", "12"}}, "PasswordLength must be an integer"},
        {{{"PasswordLength", nullptr}}, "PasswordLength must be an integer"},
        {{{"PasswordLength", 4097}, {"ExcludeCharacters", 1}}, "PasswordLength must be 1 to 4096"},
        {{{"ExcludeCharacters", 1}}, "ExcludeCharacters must be a string"},
        {{{"ExcludeCharacters", nullptr}}, "ExcludeCharacters must be a string"},
        {json::array({1, 2}), "32 aA0!"},
        {{{"ExcludeCharacters", 1}, {"IncludeSpace", 1}}, "ExcludeCharacters must be a string"},
        {{{"ExcludeUppercase", "yes"}, {"ExcludeLowercase", nullptr}},
         "ExcludeLowercase must be a boolean"},
        {{{"RequireEachIncludedType", 1}}, "RequireEachIncludedType must be a boolean"},
        {{{"PasswordLength", 3}}, unsatisfiable},
        {{{"PasswordLength", 3}, {"RequireEachIncludedType", false}}, "3 *"},
        {{{"PasswordLength", 20}, {"ExcludePunctuation", true}}, "20 aA0"},
        {{{"ExcludeCharacters", "0123456789"}}, unsatisfiable},
        {{{"ExcludeCharacters", "0123456789"}, {"ExcludeNumbers", true}}, "32 aA!"},
        {{{"ExcludeLowercase", true},
          {"ExcludeUppercase", true},
          {"ExcludeNumbers", true},
          {"ExcludePunctuation", true}},
         unsatisfiable},
        {{{"ExcludeLowercase", true},
          {"ExcludeUppercase", true},
          {"ExcludeNumbers", true},
          {"ExcludePunctuation", true},
          {"RequireEachIncludedType", false}},
         unsatisfiable},
        {{{"IncludeSpace", true}, {"ExcludeCharacters", " "}, {"RequireEachIncludedType", false}},
         "32 *"},
        {{{"IncludeSpace", true}, {"ExcludeCharacters", " "}}, unsatisfiable},
        {{{"IncludeSpace", true},
          {"ExcludeLowercase", true},
          {"ExcludeUppercase", true},
          {"ExcludeNumbers", true},
          {"ExcludePunctuation", true}},
         "32  "},
        {{{"ExcludeLowercase", true},
          {"ExcludeUppercase", true},
          {"ExcludePunctuation", true},
          {"ExcludeCharacters", "0123456789"},
          {"RequireEachIncludedType", false}},
         "Password constraints leave no characters"},
    };
    for (const auto& c : cases) {
        auto got = outcome(c.body);
        // " *": a password that need not hold every kind may miss any; it holds no space.
        if (c.expected.ends_with(" *") && got.find(' ') != std::string::npos && got.back() != ' ') {
            got = got.substr(0, got.find(' ')) + " *";
        }
        EXPECT_EQ(got, c.expected) << c.body.dump();
    }
}

// Guards the redrawing in the random source and the makeup of the pool: a bias or a repeated
// character would show as an uneven count.
TEST(RandomPassword, EveryPoolCharacterIsDrawnAboutEquallyOften) {
    // 49 passwords of 4096 characters: about 200,000 draws over the 94 characters of the
    // default pool, about 2,135 each. The bound is six standard deviations (about 270): a draw
    // taken as the remainder of a random byte (a third more for the first 68 characters) would
    // pass it by far.
    std::array<int, 128> counts{};
    constexpr int passwords = 49;
    for (int n = 0; n < passwords; ++n) {
        // Requiring each type would skew the counts slightly, since a forced draw picks a given
        // digit one time in 10 but a given letter one time in 26.
        const auto password = random_password(decoded::get_random_password(
            {{"PasswordLength", 4096}, {"RequireEachIncludedType", false}}))["RandomPassword"]
                                  .get<std::string>();
        // The 128 counters are enough because the pool is ASCII.
        for (const unsigned char c : password) ++counts[c];
    }
    const double expected = passwords * 4096.0 / 94.0;
    for (int c = 0x21; c <= 0x7E; ++c) {
        // The square root of the expected count, about 46, serves as the standard deviation of one
        // character's count.
        EXPECT_NEAR(counts[c], expected, 6 * std::sqrt(expected)) << static_cast<char>(c);
    }
    // A space is drawn only when IncludeSpace asks for it.
    EXPECT_EQ(counts[' '], 0);
}

}  // namespace
}  // namespace quoravin::services::secretsmanager::password_tests

/*
 * Checks SecretFilters from both sides: which secrets a set of filters selects, and which sets the
 * constructor refuses. The matching test runs a table of filter sets against four fixed secrets
 * and compares the four answers in one go, so a new rule needs only a new row. The refusal test
 * takes inputs with one fault each and ends with the largest set that is still accepted.
 */
#include "services/secretsmanager/filters.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::services::secretsmanager::filter_tests {
namespace {

using models::secretsmanager::SecretFilter;

// Leaves the other members of Secret at their defaults, since matching reads just the name,
// description and tags.
Secret secret(std::string name, std::optional<std::string> description = std::nullopt,
              std::map<std::string, std::string> tags = {}) {
    Secret out;
    out.name = std::move(name);
    out.description = std::move(description);
    out.tags = std::move(tags);
    return out;
}

// The rows cover case handling as well as position: "DB" misses as a name prefix but hits through
// "all", and "ring" is found inside "Keyring" by "all" yet not by "description", which wants a
// prefix.
TEST(SecretFilters, MatchByKeyWithPrefixesNegationAndFullLowerCase) {
    const auto db = secret("db");
    const auto db_main = secret("db-main", "Keyring for the app");
    // The mixed-case tag value tells the two comparisons apart: "all" finds it with "dbase", while
    // "tag-value" needs the exact bytes "Db".
    const auto main_db = secret("main-db", std::nullopt, {{"team", "Dbase"}});
    // U+0130 lower-cases to "i" and U+0307; "İ" matches what its full lower case begins.
    const auto dotted = secret("x", "İstanbul office", {{"Env", "prod"}});
    struct Case {
        std::vector<SecretFilter> filters;
        // The order must stay that of the pointer list in the loop below, because the vectors are
        // compared position by position.
        std::vector<bool> matched;  // db, db-main, main-db, dotted
    };
    // In the row {"!db", "db-m"}, "db" fails both values, "db-main" is rescued by the second, and
    // the other two pass the negated one. The plain "ist" misses the Istanbul text because its
    // lower case has U+0307 between "i" and "s".
    const Case cases[] = {
        {{{"name", {"db"}}}, {true, true, false, false}},
        {{{"name", {"DB"}}}, {false, false, false, false}},
        {{{"name", {"!db"}}}, {false, false, true, true}},
        {{{"name", {"!db", "db-m"}}}, {false, true, true, true}},
        {{{"all", {"DB"}}}, {true, true, true, false}},
        {{{"all", {"ring"}}}, {false, true, false, false}},
        {{{"all", {"dbase"}}}, {false, false, true, false}},
        {{{"description", {"Key"}}}, {false, true, false, false}},
        {{{"description", {"ring"}}}, {false, false, false, false}},
        {{{"description", {"!Key"}}}, {true, false, true, true}},
        {{{"description", {"İST"}}}, {false, false, false, true}},
        {{{"description", {"\u0069\u0307st"}}}, {false, false, false, true}},
        {{{"description", {"ist"}}}, {false, false, false, false}},
        {{{"all", {"i\u0307stanbul"}}}, {false, false, false, true}},
        {{{"tag-key", {"te"}}}, {false, false, true, false}},
        {{{"tag-key", {"env"}}}, {false, false, false, false}},
        {{{"tag-value", {"Db"}}}, {false, false, true, false}},
        {{{"tag-value", {"!p"}}}, {true, true, true, false}},
        {{{"name", {"db"}}, {"description", {"key"}}}, {false, true, false, false}},
        {{{"name", {"!"}}}, {false, false, false, false}},
        {{}, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        const SecretFilters filters(c.filters);
        std::vector<bool> matched;
        for (const auto* each : {&db, &db_main, &main_db, &dotted}) {
            matched.push_back(filters.matches(*each));
        }
        EXPECT_EQ(matched, c.matched)
            << c.filters.front().key << " " << c.filters.front().values.front();
    }
}

TEST(SecretFilters, RefusesTooManyUnknownOrEmpty) {
    const test_support::Refusal unsupported{
        "InvalidParameterException", "Unsupported secret filter or empty filter values", 400};
    // Each filter is valid by itself, so only their number can cause the refusal.
    const std::vector<SecretFilter> eleven(11, {"name", {"a"}});
    test_support::expect_refusal(
        [&] { SecretFilters{eleven}; },
        {"InvalidParameterException", "At most 10 filters are allowed", 400});
    const std::vector<std::string> many(11, "a");
    // One fault per set: wrong case in the key, an unknown key, no values, eleven values, and an
    // empty value after a good one.
    for (const auto& filters : std::vector<std::vector<SecretFilter>>{{{"Name", {"a"}}},
                                                                      {{"tags", {"a"}}},
                                                                      {{"name", {}}},
                                                                      {{"name", many}},
                                                                      {{"all", {"a", ""}}}}) {
        test_support::expect_refusal([&] { SecretFilters{filters}; }, unsupported);
    }
    const std::vector<std::string> ten(10, "a");
    // Both limits are inclusive: ten filters with ten values each are accepted.
    EXPECT_NO_THROW(SecretFilters(std::vector<SecretFilter>(10, {"all", ten})));
}

}  // namespace
}  // namespace quoravin::services::secretsmanager::filter_tests

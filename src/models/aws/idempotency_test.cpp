/*
 * Checks the token rules on plain values, with times passed in as numbers so that no clock is
 * involved. The cases cover the edges of a lifetime, the three outcomes of a repeated token (first
 * use, replay, conflict), and the two ways a store sheds old uses, by expiry and by count. The
 * replay decision is tried on Use and on JSON records alike, since the template takes either.
 */
#include "models/aws/idempotency.hpp"

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support/refusal.hpp"

namespace quoravin::models::aws::idempotency {
namespace {

// The end is exclusive: a use made at 1000 for 3600 seconds holds at 4599 and is expired at 4600.
// One made in the future neither holds nor is expired, so the two answers are not opposites. The
// extreme `created` values show that expiry is decided by subtracting from `at`, where adding to
// INT64_MAX would overflow.
TEST(Idempotency, LifetimeHoldsFromTheFirstUseUntilItPasses) {
    constexpr auto hour = Lifetime::of(3600);
    constexpr auto forever = Lifetime::forever();
    struct Case {
        const char* name;
        Lifetime lifetime;
        std::int64_t created;
        std::int64_t at;
        bool holds;
        bool expired;
    };
    const Case cases[] = {
        {"at the first use", hour, 1000, 1000, true, false},
        {"a second before the end", hour, 1000, 4599, true, false},
        {"at the end", hour, 1000, 4600, false, true},
        {"made in the future", hour, 1000, 999, false, false},
        {"a stored record at the far past", hour, INT64_MIN, 0, false, true},
        {"a stored record at the far future", hour, INT64_MAX, 0, false, false},
        {"forever, long after", forever, 0, INT64_MAX, true, false},
        {"forever, made in the future", forever, 10, 9, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.lifetime.holds(c.created, c.at), c.holds) << c.name;
        EXPECT_EQ(c.lifetime.expired(c.created, c.at), c.expired) << c.name;
    }
    EXPECT_EQ(hour.expiry(1000), 4600);
    EXPECT_EQ(hour.created_of(4600), 1000);
    // Taking 3600 from INT64_MIN + 10 would overflow, so the result is clamped to INT64_MIN.
    EXPECT_EQ(hour.created_of(INT64_MIN + 10), INT64_MIN);
}

TEST(Idempotency, ARepeatedTokenReplaysOnlyTheSameRequest) {
    const Use earlier{.fingerprint = "abc", .result = "arn:made", .created = 5};
    const AwsError conflict("OwnConflict", "used with another request", 409);
    // A bare nullptr gives the templates no Record type to deduce, so this call lands on the
    // overload for Use.
    EXPECT_EQ(replayed(nullptr, "abc", conflict), nullptr);
    // Compares addresses: the caller gets back the very record it passed in, not a copy.
    EXPECT_EQ(replayed(&earlier, "abc", conflict), &earlier);
    EXPECT_EQ(test_support::outcome_line([&] { replayed(&earlier, "abd", conflict); }),
              "OwnConflict: used with another request");
    // A store that keeps the token in the resource record decides on the record.
    const nlohmann::json record{{"CallerReference", "r"}, {"Config", 1}};
    const auto same_config = [](const nlohmann::json& r) { return r.at("Config") == 1; };
    EXPECT_EQ(replayed(&record, same_config, conflict), &record);
    EXPECT_THROW(replayed(&record, [](const nlohmann::json&) { return false; }, conflict),
                 AwsError);
    // The cast supplies the Record type that a bare nullptr could not.
    EXPECT_EQ(replayed(static_cast<const nlohmann::json*>(nullptr), same_config, conflict),
              nullptr);
}

// The error is built from the earlier record only on a conflict; with a null record neither
// callable is invoked.
TEST(Idempotency, AConflictMayNameTheEarlierResource) {
    const nlohmann::json record{{"CreationToken", "t"}, {"Id", "fs-1"}};
    const auto naming = [](const nlohmann::json& r) {
        return AwsError("OwnConflict", "made " + r.at("Id").get<std::string>(), 409);
    };
    const auto never = [](const nlohmann::json&) { return false; };
    EXPECT_EQ(test_support::outcome_line([&] { replayed(&record, never, naming); }),
              "OwnConflict: made fs-1");
    EXPECT_EQ(replayed(
                  &record, [](const nlohmann::json&) { return true; }, naming),
              &record);
    EXPECT_EQ(replayed(static_cast<const nlohmann::json*>(nullptr), never, naming), nullptr);
}

// A stand-in for a store's persistent map: visits its entries through for_each.
struct Visited {
    std::map<std::string, Use> uses;
    template <class F>
    void for_each(F&& visit) const {
        // Follows the map's key order, which the expected list of expired keys relies on.
        for (const auto& [key, use] : uses) visit(key, use);
    }
};

TEST(Idempotency, SweepsExpiredUsesAndMakesRoomByAge) {
    const auto lifetime = Lifetime::of(100);
    std::map<std::string, Use> uses{{"a", {"f", "", 0}},
                                    {"b", {"f", "", 50}},
                                    {"c", {"f", "", 100}},
                                    {"d", {"f", "", 20}}};
    // At 120 with a lifetime of 100, uses made at 20 or before are expired: "a" (0) and, exactly
    // on the edge, "d" (20).
    EXPECT_EQ(expired_keys(Visited{uses}, 120, lifetime), (std::vector<std::string>{"a", "d"}));
    EXPECT_TRUE(expired_keys(Visited{uses}, 120, Lifetime::forever()).empty());

    auto swept = uses;
    sweep(swept, 120, lifetime);
    EXPECT_EQ(swept.size(), 2u);
    EXPECT_TRUE(swept.contains("b") && swept.contains("c"));

    auto full = uses;
    make_room(full, 5);
    // Four entries are below the limit of 5, so nothing goes. With a limit of 4 the map counts as
    // full and loses one entry, "a"; three left against a limit of 3 then cost it "d", made at 20.
    EXPECT_EQ(full.size(), 4u) << "room to spare";
    make_room(full, 4);
    EXPECT_FALSE(full.contains("a")) << "the oldest use goes first";
    make_room(full, 3);
    EXPECT_FALSE(full.contains("d"));
    std::map<std::string, Use> tied{{"x", {"f", "", 7}}, {"y", {"f", "", 7}}};
    make_room(tied, 2);
    EXPECT_TRUE(tied.contains("y") && !tied.contains("x")) << "ties go in key order";
}

}  // namespace
}  // namespace quoravin::models::aws::idempotency

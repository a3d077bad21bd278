/*
 * Checks that load names the broken rule for damaged documents, and that the records of changes,
 * replayed on a copy of the starting state, rebuild the state the changes made. Small builders
 * make a valid document piece by piece, and the refusal cases damage a part of it.
 */
#include "services/ssm/book.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/failure_text.hpp"

namespace quoravin::services::ssm {
namespace {

using nlohmann::json;

constexpr const char* book_account = "123456789012";

// Valid as it stands, with a fixed time; cases copy it and spoil members to reach a given rule.
json version(std::uint64_t number) {
    return {{"number", number},       {"value", "v"},
            {"kind", "String"},       {"modified", 1.5},
            {"description", nullptr}, {"pattern", nullptr},
            {"tier", "Standard"},     {"policies", json::array()},
            {"expires", nullptr},     {"key_id", nullptr}};
}

// The ARN takes the name without its leading slashes, which load compares with parameter_arn: "/a"
// ends in "parameter/a". `name` needs at least one character that is not a slash.
json parameter(const std::string& name, json versions, json labels = json::object()) {
    return {{"name", name},
            {"arn", "arn:aws:ssm:us-east-1:123456789012:parameter/" +
                        name.substr(name.find_first_not_of('/'))},
            {"versions", std::move(versions)},
            {"labels", std::move(labels)},
            {"tags", json::object()}};
}

json document(json parameters, json settings = json::array()) {
    return {{"schema", 1},
            {"account", book_account},
            {"parameters", std::move(parameters)},
            {"settings", std::move(settings)}};
}

json entry(const std::string& name, json record) {
    return json::array({json::array({"us-east-1", name}), std::move(record)});
}

TEST(ParameterBook, LoadRefusals) {
    const Book book(book_account);
    const auto good = entry("/a", parameter("/a", {{"1", version(1)}}));
    const auto mismatch = "InternalFailure: Parameter catalog schema or account mismatch";
    const auto corrupt = "InternalFailure: Parameter catalog is corrupt";
    const auto invariants = "InternalFailure: Parameter catalog invariants are invalid";
    auto other_schema = document(json::array({good}));
    other_schema["schema"] = 2;
    // 1.0 equals 1 as a number, so only the integer test can refuse it.
    auto float_schema = document(json::array({good}));
    float_schema["schema"] = 1.0;
    auto other_account = document(json::array({good}));
    other_account["account"] = "999999999999";
    json many = json::object();
    // Each version is valid by itself, so only the count of 101 can cause the refusal.
    for (int n = 1; n <= 101; ++n) many[std::to_string(n)] = version(n);
    auto secure = version(1);
    secure["kind"] = "SecureString";
    // At 14 characters it passes the length test, so the missing prefix is what refuses it.
    secure["value"] = "plain-but-long";
    auto expiring = version(1);
    expiring["tier"] = "Advanced";
    expiring["policies"] = json::array({{{"Type", "Expiration"},
                                         {"Version", "1.0"},
                                         {"Attributes", {{"Timestamp", "2030-01-01T00:00:00Z"}}}}});
    // One second later than the Timestamp in the policies, so the two no longer agree.
    expiring["expires"] = 1'893'456'001.0;
    auto no_value = version(1);
    no_value.erase("value");
    const struct {
        json document;
        std::string expected;
    } cases[] = {
        {document(json::array({good})), "none"},
        {other_schema, mismatch},
        {float_schema, mismatch},
        {other_account, mismatch},
        {document(json::object()), corrupt},
        {document(json::array({entry("/a", parameter("/a", {{"1", no_value}}))})), corrupt},
        {document(json::array({good}), json::object()),
         "InternalFailure: Parameter settings catalog is corrupt"},
        {document(json::array({good}), json::array({{"us-east-1", "Fast"}})),
         "InternalFailure: Parameter settings catalog is invalid"},
        {document(json::array({good}),
                  json::array({{"us-east-1", "Standard"}, {"us-east-1", "Advanced"}})),
         "InternalFailure: Parameter settings catalog is invalid"},
        {document(json::array({good, good})), "InternalFailure: Duplicate parameters in catalog"},
        {document(json::array({entry("/a", parameter("/a", {{"3", version(4)}}))})), invariants},
        {document(json::array({entry("/a", parameter("/a", {{"1", version(1)}}, {{"live", 2}}))})),
         invariants},
        {document(json::array({entry("/a", parameter("/a", {{"1", secure}}))})), invariants},
        {document(json::array({entry("/a", parameter("/a", {{"1", expiring}}))})), invariants},
        {document(json::array({entry("/a", parameter("/a", many))})), invariants},
        {document(json::array({entry("/a", parameter("/a", json::object()))})), invariants},
        {document(json::array({entry("/b", parameter("/a", {{"1", version(1)}}))})), invariants},
        {document(json::array({entry("/a//b", parameter("/a//b", {{"1", version(1)}}))})),
         invariants},
    };
    // "none" is the text expected when load does not throw. The first case expects it, which shows
    // that the refusals come from the damage and not from the builders.
    for (const auto& c : cases) {
        EXPECT_EQ(test_support::failure_text<AwsError>([&] { book.load(c.document); }, "none"),
                  c.expected)
            << c.document.dump();
    }
}

TEST(ParameterBook, ChangesReplayToTheStateTheyMade) {
    const Book book(book_account);
    State live = book.load(document(json::array(
        {entry("/a", parameter("/a", {{"1", version(1)}, {"2", version(2)}}, {{"live", 1}})),
         entry("/b", parameter("/b", {{"1", version(1)}}))})));
    // Copied before any change, so writes to `live` must not show here until they are replayed.
    State replayed = live;
    std::vector<std::string> records;
    // record_text runs before take(), which hands out the replaced_ entries that the record is
    // built from.
    const auto changed = [&](const std::function<void(Change&)>& apply) {
        Change change(live);
        apply(change);
        records.push_back(change.record_text());
        change.take();
    };
    changed([&](Change& change) {
        // The copy shares its version pointers with the stored parameter, so version 2 counts as
        // kept and only version 3 is written.
        auto next = std::make_shared<Parameter>(**live.find({"us-east-1", "/a"}));
        next->versions.erase(1);
        // The label on version 1 has to go along with that version, or replay would refuse the
        // parameter.
        next->labels = {{"now", 2}};
        auto three = version_of(version(3));
        next->versions[3] = sized(three);
        next->tags = {{"k", "v"}};
        change.put({"us-east-1", "/a"}, std::move(next));
        change.put({"us-east-1", "/b"}, nullptr);
    });
    changed([&](Change& change) {
        // The first change removed /b, so this records a creation with all its versions added.
        auto fresh =
            std::make_shared<Parameter>(parameter_of(parameter("/b", {{"1", version(1)}})));
        change.put({"us-east-1", "/b"}, std::move(fresh));
        change.setting("us-west-2", "Advanced");
    });
    for (const auto& record : records) book.replay(replayed, json::parse(record));
    EXPECT_EQ(book.document(replayed), book.document(live));
    // Two standard parameters: /b left the count and came back, so replay must adjust it both
    // ways.
    EXPECT_EQ(replayed.tiers("us-east-1"), (TierCounts{2, 0}));
    EXPECT_EQ(replayed.default_tier("us-west-2"), "Advanced");
    // Refused by the shape test at the top of replay, before any write to the state.
    EXPECT_EQ(test_support::failure_text<AwsError>(
                  [&] { book.replay(replayed, json::parse(R"({"parameters": 3})")); }, "none"),
              "InternalFailure: Parameter catalog is corrupt");
}

}  // namespace
}  // namespace quoravin::services::ssm

/*
 * Tests that Book refuses documents that break the catalog's rules, that records replayed over a
 * checkpoint rebuild the live state, and that a rolled-back change leaves no trace. The helpers
 * build a small valid secret and wrap it in the document form load takes, so that a case can spoil
 * one detail. Edits go through a Book::Change, which alters the State it was opened on at once,
 * and its record text is what replay reads later. States are compared through their JSON
 * documents.
 */
#include "services/secretsmanager/book.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "models/error.hpp"
#include "test_support/refusal.hpp"
#include "services/secretsmanager/stored.hpp"

namespace quoravin::services::secretsmanager::book_tests {
namespace {

using nlohmann::json;

constexpr const char* account = "123456789012";
const std::string arn_db = "arn:aws:secretsmanager:us-east-1:123456789012:secret:db-AbC123";

// "none", or the refusal's message.
std::string failure(const std::function<void()>& call) {
    return test_support::outcome_line(call, {"{message}", "none"});
}

Secret sample(std::string name = "db", std::string arn = arn_db) {
    Secret secret;
    secret.name = std::move(name);
    secret.arn = std::move(arn);
    secret.created = secret.changed = 1'700'000'000.5;
    secret.tags = {{"team", "blue"}};
    secret.write("v1", {SecretValue::Kind::String, "first"}, {"AWSCURRENT"}, secret.created);
    return secret;
}

json document_of(std::vector<json> entries) {
    return {{"format", 1}, {"secrets", std::move(entries)}};
}

// Puts the key at index 0 and the record at index 1, so an edit of element 1 leaves the key as it
// was; that is how a case makes the two disagree.
json entry(const Secret& secret, std::string region = "us-east-1") {
    return json::array({json::array({region, secret.name}), stored::secret(secret, true)});
}

TEST(SecretBook, LoadRefusesWhatIsNotACatalogItWrote) {
    const Book book(account);
    const auto base = entry(sample());
    const auto with = [&](const std::function<void(json&)>& edit) {
        auto changed = base;
        edit(changed[1]);
        return document_of({changed});
    };
    // sample already has v1 and AWSCURRENT, so the loops add one less than asked: 100 and 20 give
    // v2 to v100 and L1 to L19. The added labels all name v1, an existing version, so that only
    // their number can be refused.
    const auto many_versions = [](std::size_t count, std::size_t labels) {
        auto secret = sample();
        for (std::size_t n = 2; n <= count; ++n) {
            secret.versions.emplace("v" + std::to_string(n),
                                    std::make_shared<const Version>(SecretValue{}, 1.0));
        }
        for (std::size_t n = 1; n < labels; ++n) secret.stages["L" + std::to_string(n)] = "v1";
        return document_of({entry(secret)});
    };
    const std::string unsupported = "Unsupported secret catalog format";
    const std::string corrupt = "Secret catalog is corrupt";
    const std::string inconsistent = "Secret catalog is inconsistent";
    struct Case {
        const char* name;
        json document;
        // JSON pointers to members that occurred twice in the text. A json object keeps one value
        // per name, so the document cannot show the repetition and load has to be told.
        std::vector<std::string> repeated;
        std::string refusal;
    };
    // Limits are tried from both sides: 100 versions and 20 labels load, 101 or 21 do not. Format
    // 1.0 has to be refused by its type, since nlohmann compares 1.0 and 1 as equal. The short
    // suffix cuts AbC123 to AbC12, while AbC12_ has the right length and fails on its last
    // character.
    const Case cases[] = {
        {"format 1.0", {{"format", 1.0}, {"secrets", json::array()}}, {}, unsupported},
        {"format text", {{"format", "1"}, {"secrets", json::array()}}, {}, unsupported},
        {"no format", {{"secrets", json::array()}}, {}, unsupported},
        {"no secrets", {{"format", 1}}, {}, corrupt},
        {"empty", document_of({}), {}, "none"},
        {"no stages", with([](json& s) { s.erase("stages"); }), {}, corrupt},
        {"no tags", with([](json& s) { s.erase("tags"); }), {}, corrupt},
        {"byte 256", with([](json& s) { s["versions"]["v1"]["value"] = {{"Binary", {256}}}; }),
         {}, corrupt},
        {"empty binary", with([](json& s) { s["versions"]["v1"]["value"] = {{"Binary", json::array()}}; }),
         {}, "none"},
        {"rotation without phase",
         with([](json& s) { s["rotation"] = {{"function", "f"}, {"enabled", true}}; }), {},
         corrupt},
        {"rotation without enabled",
         with([](json& s) { s["rotation"] = {{"function", "f"}, {"phase", ""}}; }), {}, "none"},
        {"optional members absent", with([](json& s) {
             for (const char* name : {"replica_regions", "replica_status", "replication_generation",
                                      "rotation", "accessed", "deleted", "description", "policy"}) {
                 s.erase(name);
             }
         }),
         {}, "none"},
        {"a repeated member", document_of({base}), {"/secrets/0/1/name"}, corrupt},
        {"100 versions and 20 labels", many_versions(100, 20), {}, "none"},
        {"101 versions", many_versions(101, 1), {}, inconsistent},
        {"21 labels", many_versions(1, 21), {}, inconsistent},
        {"five-character suffix", with([](json& s) { s["arn"] = arn_db.substr(0, arn_db.size() - 1); }),
         {}, inconsistent},
        {"underscore in the suffix",
         with([](json& s) { s["arn"] = arn_db.substr(0, arn_db.size() - 1) + "_"; }), {},
         inconsistent},
        {"another account",
         with([](json& s) { s["arn"] = "arn:aws:secretsmanager:us-east-1:999999999999:secret:db-AbC123"; }),
         {}, inconsistent},
        {"name of another key", with([](json& s) { s["name"] = "other"; }), {}, inconsistent},
        {"label on no version", with([](json& s) { s["stages"]["X"] = "v9"; }), {}, inconsistent},
        {"a key twice", document_of({base, base}), {}, inconsistent},
        {"replica without primary", with([](json& s) { s["primary_region"] = "eu-west-1"; }), {},
         "Secret replica catalog is inconsistent"},
        {"primary without replica", with([](json& s) { s["replica_regions"] = {"eu-west-1"}; }),
         {}, "Secret replica catalog is inconsistent"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { book.load(c.document, c.repeated); }), c.refusal) << c.name;
    }
    // A replica and the primary that lists it load.
    auto primary = sample();
    primary.replica_regions = {"eu-west-1"};
    auto replica = sample("db", "arn:aws:secretsmanager:eu-west-1:123456789012:secret:db-AbC123");
    replica.primary_region = "us-east-1";
    EXPECT_EQ(failure([&] {
                  book.load(document_of({entry(replica, "eu-west-1"), entry(primary)}), {});
              }),
              "none");
}

// Runs `edit` as one change of `state`; answers its record.
std::string changed(Book::State& state, const std::function<void(Book::Change&)>& edit,
                    bool* configuration = nullptr) {
    // The edits stay in `state` when `change` goes out of scope; it takes a rollback to undo them.
    // configuration() is asked after the edit because it describes what was changed.
    Book::Change change(state);
    edit(change);
    if (configuration != nullptr) *configuration = change.configuration();
    return change.record_text();
}

// The key must be present, as the result is dereferenced. Tests edit this copy and put it back, so
// the secret the state holds stays untouched.
std::shared_ptr<Secret> copy_of(const Book::Change& change, const Key& key) {
    return std::make_shared<Secret>(*change.secret(key));
}

TEST(SecretBook, RecordsReplayedFromAnyEarlierPointGiveTheSameState) {
    const Book book(account);
    const Key db{"us-east-1", "db"};
    Book::State live;
    // Starts with the empty state, so documents[n] is the state before records[n] and documents[n
    // + 1] the state after it.
    std::vector<json> documents{Book::document(live)};
    std::vector<std::string> records;
    std::vector<bool> configurations;
    const auto step = [&](const std::function<void(Book::Change&)>& edit) {
        bool configuration = false;
        records.push_back(changed(live, edit, &configuration));
        configurations.push_back(configuration);
        documents.push_back(Book::document(live));
    };
    step([&](Book::Change& change) { change.put(db, std::make_shared<Secret>(sample())); });
    step([&](Book::Change& change) {
        auto secret = copy_of(change, db);
        for (int n = 2; n <= 4; ++n) {
            // The explicit length keeps all three zero bytes, which a C string would drop. Each
            // write moves AWSCURRENT on, ending at v4.
            secret->write("v" + std::to_string(n), {SecretValue::Kind::Binary, std::string(3, '\0')},
                          {"AWSCURRENT"}, 1'700'000'100.0 + n);
        }
        // The later writes have taken the labels off v1; with one still on it, load would refuse
        // the documents made from here on as inconsistent.
        secret->versions.erase("v1");
        change.put(db, secret);
    });
    step([&](Book::Change& change) { change.access(db, 1'700'000'200.25); });
    step([&](Book::Change& change) {
        auto secret = copy_of(change, db);
        secret->description = "now described";
        secret->deleted = 1'700'900'000.0;
        change.put(db, secret);
    });
    step([&](Book::Change& change) {
        // Both edits of the key go into one record, and replay must yield a new secret without the
        // old one's read time.
        change.remove(db);
        change.put(db, std::make_shared<Secret>(
                           sample("db", "arn:aws:secretsmanager:us-east-1:123456789012:secret:db-ZZZ999")));
    });
    step([&](Book::Change& change) { change.access(db, 1'700'000'300.5); });
    step([&](Book::Change& change) { change.remove(db); });
    // In order: creation, new versions, a read, a description with a deletion time, replacement, a
    // read, removal. Changing versions or reading does not count as configuration.
    EXPECT_EQ(configurations, (std::vector<bool>{true, false, false, true, true, false, true}));
    // The read's record holds its time alone.
    EXPECT_EQ(json::parse(records[2]),
              json({{"accessed", {{{"at", 1'700'000'200.25}, {"key", {"us-east-1", "db"}}}}}}));
    EXPECT_EQ(records[1].find("first"), std::string::npos);  // a kept version is not written again
    EXPECT_EQ(documents[3]["secrets"][0][1]["accessed"], 1'700'000'200.25);
    EXPECT_EQ(documents[6]["secrets"][0][1]["accessed"], 1'700'000'300.5);
    EXPECT_EQ(documents[5]["secrets"][0][1]["accessed"], nullptr);  // the new secret's own

    // Tries all 120 combinations of checkpoint, first record and end. With cut 3, from 1 and upto
    // 5, the state loads from documents[3], takes records 1 and 2 again although it already
    // contains them, then 3 and 4, and has to equal documents[5].
    for (std::size_t cut = 0; cut < documents.size(); ++cut) {
        // A checkpoint at `cut` whose log still holds every record from `from` on.
        for (std::size_t from = 0; from <= cut; ++from) {
            for (std::size_t upto = cut; upto < documents.size(); ++upto) {
                auto state = book.load(documents[cut], {});
                for (std::size_t n = from; n < upto; ++n) book.replay_text(state, records[n]);
                EXPECT_EQ(Book::document(state), documents[upto])
                    << cut << " " << from << " " << upto;
                EXPECT_EQ(failure([&] { book.reset(state, nullptr); }), "none");
            }
        }
    }
}

TEST(SecretBook, ARollbackPutsBackEveryKeyTheReadTimeAndTheDeletionIndex) {
    const Key db{"us-east-1", "db"};
    Book::State state;
    changed(state, [&](Book::Change& change) { change.put(db, std::make_shared<Secret>(sample())); });
    changed(state, [&](Book::Change& change) { change.access(db, 7.0); });
    const auto before = Book::document(state);
    Book::Change change(state);
    // Read times go 7, 8, then 9 around a put of the same key. Rollback has to return to 7, the
    // time before the change, not to a value the change itself set.
    change.access(db, 8.0);
    auto scheduled = copy_of(change, db);
    scheduled->deleted = 5.0;
    change.put(db, scheduled);
    change.access(db, 9.0);
    change.put({"eu-west-1", "x"}, std::make_shared<Secret>(sample("x")));
    // Shows that the open change has already reached the index; otherwise finding it empty after
    // the rollback would prove nothing.
    EXPECT_EQ(state.deletions().size(), 1u);
    change.rollback();
    EXPECT_EQ(Book::document(state), before);
    EXPECT_TRUE(state.deletions().empty());
    EXPECT_TRUE(change.empty());
}

}  // namespace
}  // namespace quoravin::services::secretsmanager::book_tests

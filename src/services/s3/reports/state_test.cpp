/*
 * Checks four parts of S3 reporting: the stored state's text form, report filters, continuation
 * tokens and the listing of object versions. The state tests take values through `encode`, `save`,
 * `state` and `decode` on a bucket built in memory, comparing exact text so that a change of
 * member order or spacing shows. Refusals go through `code_of`, which turns a thrown `AwsError`
 * into one line of text, so tables can hold passing and failing rows side by side. Each test
 * builds its own bucket and shares nothing but the constant empty state text.
 */
#include "services/s3/reports/state.hpp"

#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "models/error.hpp"
#include "services/s3/reports/filter.hpp"
#include "services/s3/reports/reports_shared_test.hpp"
#include "services/s3/reports/token.hpp"
#include "services/s3/reports/versions.hpp"

namespace quoravin::services::s3::reports {
namespace {

// The exact text of a default `State`, members in written order. It has no `generations` member,
// since that one is left out while empty. Other tests cut or extend this text, so a change to the
// encoding has to be made here as well.
constexpr std::string_view kEmpty =
    R"({"configs":{},"metadata":null,"targets":[],"journal":[],"sequence":0,"receipts":{},"errors":{}})";

// Runs the step and gives "passed", or code, status and message joined by spaces, such as
// "NoSuchKey 404 Object does not exist". An exception of another type is not caught, so it fails
// the test instead of being compared.
std::string code_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const AwsError& error) {
        return error.code + " " + std::to_string(error.status) + " " + error.message;
    }
    return "passed";
}

TEST(ReportsState, EmptyStateAndItsText) {
    models::s3::Bucket bucket;
    const auto state = reports::state(bucket);
    // A bucket without the setting reads as the default state and not as an error. Saving that
    // state then does write the setting, with its full empty text.
    EXPECT_EQ(state, State{});
    EXPECT_EQ(encode(state), kEmpty);
    save(bucket, state);
    EXPECT_EQ(bucket.settings.at(std::string(setting_name)), kEmpty);
    EXPECT_EQ(decode(kEmpty), State{});
}

TEST(ReportsState, WritesMembersInOrderAndReadsItBack) {
    State state;
    // `Id` is given before `Filter` here, yet the expected text has `Filter` first: the JSON
    // library sorts object members by name, while the top-level members keep the fixed order of
    // the encoding.
    state.configs["metrics"]["m"] = {{"Id", "m"}, {"Filter", {{"Prefix", "a"}}}};
    state.sequence = 7;
    state.receipts["metrics/m/20000"] = "d";
    state.errors["inventory/i/20000"] = "AccessDenied";
    const auto text = encode(state);
    EXPECT_EQ(text,
              R"({"configs":{"metrics":{"m":{"Filter":{"Prefix":"a"},"Id":"m"}}},"metadata":null,)"
              R"("targets":[],"journal":[],"sequence":7,"receipts":{"metrics/m/20000":"d"},)"
              R"("errors":{"inventory/i/20000":"AccessDenied"}})");
    EXPECT_EQ(decode(text), state);
}

TEST(ReportsState, GenerationsAreWrittenOnlyWhileThereAreSome) {
    State state;
    state.generations["inventory/i"] = "g";
    const auto text = encode(state);
    // Cuts the closing brace off the empty text and appends the extra member, which shows that
    // `generations` comes last and leaves the rest of the text as it was.
    EXPECT_EQ(text, std::string(kEmpty).substr(0, kEmpty.size() - 1) +
                        R"(,"generations":{"inventory/i":"g"}})");
    EXPECT_EQ(decode(text), state);
    EXPECT_EQ(generation(state, "inventory", "i"), "g");
    // An identifier with no recorded generation gives an empty string and does not throw.
    EXPECT_EQ(generation(state, "inventory", "j"), "");
    EXPECT_EQ(code_of([] { decode(R"({"generations":{"a":1}})"); }),
              "InternalFailure 500 Invalid reports state");
}

TEST(ReportsState, ReadingRefusesWhatIsNotAState) {
    const std::string invalid = "InternalFailure 500 Invalid reports state";
    struct Row {
        std::string text;
        std::string outcome;
    };
    // An unknown member is skipped and absent members take their defaults, so a partial object
    // passes. A repeated name is refused at the top level and also deep inside a configuration,
    // where a plain JSON parse would keep one of the two values. White space may follow the
    // object, other text may not.
    const Row rows[] = {
        {R"({"unknown":[1],"sequence":3})", "passed"},
        {R"({"sequence":1,"sequence":2})", invalid},
        {R"({"configs":{"a":{"x":1,"x":2}}})", invalid},
        {std::string(kEmpty) + " \n\t", "passed"},
        {std::string(kEmpty) + "x", invalid},
        {R"({"sequence":-1})", invalid},
        {R"({"sequence":1.5})", invalid},
        {R"({"receipts":{"a":1}})", invalid},
        {R"({"configs":{"inventory":[]}})", invalid},
        {R"({"journal":[1]})", invalid},
        {R"([])", invalid},
        {"", invalid},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(code_of([&] { decode(row.text); }), row.outcome) << row.text;
    }
    // The same refusal has to reach a caller who reads through the bucket, here with a setting
    // that is cut off after its first brace.
    models::s3::Bucket bucket;
    bucket.settings[std::string(setting_name)] = "{";
    EXPECT_EQ(code_of([&] { reports::state(bucket); }), invalid);
}

TEST(ReportsState, SavesUpToSixteenMebibytes) {
    State state;
    // The size of a state with one receipt whose value is empty: the empty text plus the six bytes
    // of `"k":""`. A single member needs no comma and `x` needs no escape, so filling up with
    // `max_state_bytes - base` letters lands exactly on the bound.
    const auto base = encode(state).size() + std::string(R"("k":"")").size();
    state.receipts["k"] = std::string(max_state_bytes - base, 'x');
    ASSERT_EQ(encode(state).size(), max_state_bytes);
    models::s3::Bucket bucket;
    save(bucket, state);
    EXPECT_EQ(bucket.settings.at(std::string(setting_name)).size(), max_state_bytes);
    // One byte over the bound. The second bucket starts with known text so that the last check can
    // show a refused save leaves the stored setting as it was.
    state.receipts["k"] += "x";
    models::s3::Bucket other;
    other.settings[std::string(setting_name)] = std::string(kEmpty);
    EXPECT_EQ(code_of([&] { save(other, state); }),
              "ServiceQuotaExceeded 400 Reporting state exceeds 16 MiB");
    EXPECT_EQ(other.settings.at(std::string(setting_name)), kEmpty);
}

// The journal's rows live in the bucket's journal, the setting holds the rest; a setting written
// while it held the rows itself reads the same and gives them up to the bucket's journal.
TEST(ReportsState, TheJournalIsKeptInTheBucketsRowsAndAnOldSettingMovesThere) {
    // Kept apart from the surrounding text so that the same string can later be found in it and
    // replaced by `[]`.
    const std::string rows = R"([{"event_id":1,"key":"a"},{"event_id":2,"key":"b"}])";
    const std::string old_text = R"({"configs":{},"metadata":{"generation":"v1"},"targets":[],)"
                                 R"("journal":)" +
                                 rows + R"(,"sequence":2,"receipts":{},"errors":{}})";
    models::s3::Bucket bucket;
    bucket.settings[std::string(setting_name)] = old_text;
    const auto read = reports::state(bucket);
    ASSERT_EQ(read.journal.size(), 2u);
    EXPECT_EQ(read.journal[1]["key"], "b");
    // Encoding a state writes its journal rows inline, so the old form comes back byte for byte
    // even though `save` stores the rows elsewhere.
    EXPECT_EQ(encode(read), old_text);

    // The first call moves the rows and reports a change. The second finds none left in the
    // setting and returns false, so repeating the migration does no harm.
    EXPECT_TRUE(migrate_journal(bucket));
    EXPECT_FALSE(migrate_journal(bucket));
    std::string rest = old_text;
    rest.replace(rest.find(rows), rows.size(), "[]");
    EXPECT_EQ(bucket.settings.at(std::string(setting_name)), rest);
    ASSERT_EQ(bucket.journal.size(), 2u);
    EXPECT_EQ(bucket.journal.rows().begin()->second, R"({"event_id":1,"key":"a"})");
    // Reading joins the setting and the bucket's journal again, so the state is equal before and
    // after the move.
    EXPECT_EQ(reports::state(bucket), read);

    // Rows added later follow the moved ones; the whole form, rows included, is what the
    // 16 MiB bound counts.
    auto next = reports::state(bucket);
    next.journal.push_back({{"event_id", 3}, {"key", "c"}});
    save(bucket, next);
    EXPECT_EQ(reports::state(bucket).journal.back()["key"], "c");
    State big;
    // The empty text plus the eight bytes of `{"k":""}`, which go between the brackets of the
    // journal. The filler then brings the whole form to the bound, although the setting itself
    // stays short.
    const auto frame = encode(big).size() + std::string(R"({"k":""})").size();
    big.journal.push_back({{"k", std::string(max_state_bytes - frame, 'x')}});
    ASSERT_EQ(encode(big).size(), max_state_bytes);
    EXPECT_EQ(code_of([&] { save(bucket, big); }), "passed");
    // An empty object adds three bytes, `,{}`, and the save is refused. The journal still has the
    // one row of the save before, which had replaced the three rows stored earlier.
    big.journal.push_back(nlohmann::json::object());
    EXPECT_EQ(code_of([&] { save(bucket, big); }),
              "ServiceQuotaExceeded 400 Reporting state exceeds 16 MiB");
    EXPECT_EQ(bucket.journal.size(), 1u);
}

TEST(ReportsState, DigestIsTheCompactTextsHash) {
    // {"a":1} whatever the order it was built in.
    nlohmann::json value = {{"b", 2}, {"a", 1}};
    EXPECT_EQ(digest(value), digest(nlohmann::json::parse(R"({"a":1,"b":2})")));
    EXPECT_EQ(digest(nlohmann::json::object()),
              "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
}

TEST(ReportFilters, Validation) {
    const std::string invalid = "InvalidArgument 400 Invalid reporting configuration";
    const std::string unsupported = "NotImplemented 501 Unsupported report filter";
    struct Row {
        nlohmann::json filter;
        std::string outcome;
    };
    // A wrong shape of `Tags` or `And` is an invalid argument (400), while an unknown member or a
    // wrong shape of `Prefix` or `Tag` counts as unsupported (501). Null and the empty object both
    // pass.
    const Row rows[] = {
        {nullptr, "passed"},
        {nlohmann::json::object(), "passed"},
        {{{"Prefix", "a/"}}, "passed"},
        {{{"Tag", {{"Key", "k"}, {"Value", "v"}}}}, "passed"},
        {{{"And", {{"Prefix", "a"}, {"Tags", {{{"Key", "k"}, {"Value", "v"}}}}}}}, "passed"},
        {"text", invalid},
        {{{"Tags", "k"}}, invalid},
        {{{"Tags", {{{"Key", "k"}}}}}, invalid},
        {{{"And", "x"}}, invalid},
        {{{"AccessPointArn", "arn:aws:s3:us-east-1:000000000000:accesspoint/a"}}, unsupported},
        {{{"Prefix", 5}}, unsupported},
        {{{"Tag", {{"Key", "k"}}}}, unsupported},
        // Members are checked in byte order: "AccessPointArn" before "Tags".
        {{{"Tags", "k"}, {"AccessPointArn", "a"}}, unsupported},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(code_of([&] { validate_filter(row.filter); }), row.outcome) << row.filter;
    }
    // The innermost filter would pass alone, so it is the hundred levels of `And` around it that
    // get refused, with an ordinary error.
    nlohmann::json deep = {{"Prefix", "a"}};
    for (int level = 0; level < 100; ++level) deep = {{"And", deep}};
    EXPECT_EQ(code_of([&] { validate_filter(deep); }), unsupported);
}

TEST(ReportFilters, Matching) {
    const std::vector<models::tag::Tag> tagged = {{"k", "v"}, {"team", "x"}};
    struct Row {
        nlohmann::json filter;
        std::string key;
        bool with_tags;
        bool matches;
    };
    const nlohmann::json tag = {{"Tag", {{"Key", "k"}, {"Value", "v"}}}};
    // A null filter and an empty `Tags` list match whatever they are given. Tags may be listed in
    // another order than the version has them, and a right key with a wrong value does not match.
    // Inside `And` a failing prefix decides, whatever the tags.
    const Row rows[] = {
        {nullptr, "any", false, true},
        {{{"Prefix", "a/"}}, "a/b", false, true},
        {{{"Prefix", "a/"}}, "b/a", false, false},
        {tag, "x", true, true},
        {tag, "x", false, false},
        {{{"Tags", nlohmann::json::array()}}, "x", false, true},
        {{{"Tags", {{{"Key", "team"}, {"Value", "x"}}, {{"Key", "k"}, {"Value", "v"}}}}},
         "x",
         true,
         true},
        {{{"Tags", {{{"Key", "team"}, {"Value", "y"}}}}}, "x", true, false},
        {{{"And", {{"Prefix", "a"}, {"Tags", {{{"Key", "k"}, {"Value", "v"}}}}}}},
         "ab",
         true,
         true},
        {{{"And", {{"Prefix", "a"}}}}, "b", true, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(matches_filter(row.filter, row.key,
                                 row.with_tags ? tagged : std::vector<models::tag::Tag>{}),
                  row.matches)
            << row.filter << " " << row.key;
    }
}

TEST(ReportTokens, RoundTripAndRefusals) {
    const std::string digest(64, 'a');
    // The identifier contains a line feed to show that it survives the round trip. The token
    // carries no `=` padding, and a missing token decodes to the empty identifier, meaning the
    // start.
    const auto token = encode_token(digest, "line\nfeed");
    EXPECT_EQ(token.find('='), std::string::npos);
    EXPECT_EQ(decode_token(token, digest), "line\nfeed");
    EXPECT_EQ(decode_token(std::nullopt, digest), "");
    const std::string invalid = "InvalidArgument 400 Invalid reporting configuration";
    // An empty token is refused although a missing one is accepted. A well-formed token made for
    // another digest is refused too, so a token cannot be carried over to a different request.
    const std::string refused[] = {
        "",
        token + "=",
        encode_token(std::string(64, 'b'), "x"),
        // The earlier format: the digest, a line feed and the identifier.
        models::base64::encode_url(digest + "\nx"),
        models::base64::encode_url(digest),
        models::base64::encode_url(digest + "\n\xff"),
        std::string("!") + token,
    };
    for (const auto& text : refused) {
        EXPECT_EQ(code_of([&] { decode_token(text, digest); }), invalid) << text;
    }
    // A token whose unused trailing bits are not zero does not decode.
    auto bent = encode_token(digest, "ab");
    // With its spare bits zero, the last character stands for a multiple of 4 or 16, so the next
    // character is still in the alphabet and differs just in those bits: `E` (4) becomes `F` (5).
    bent.back() = bent.back() == 'A' ? 'B' : static_cast<char>(bent.back() + 1);
    EXPECT_EQ(code_of([&] { decode_token(bent, digest); }), invalid);
}

TEST(ReportVersions, ListingRowsAndFinding) {
    models::s3::Bucket bucket;
    bucket.name = "src";
    const auto a2 = test_version("a2", "2");
    const auto a1 = test_version("a1", "1");
    // The current version `a2` is in both maps, `b` has nothing but a delete marker in its
    // history, and the last key lies under the reports prefix.
    bucket.objects.insert_or_assign("a", a2);
    bucket.versions.insert_or_assign("a", models::s3::VersionList{a2, a1});
    const auto gone = test_version("b1", "9", true);
    bucket.versions.insert_or_assign("b", models::s3::VersionList{gone});
    bucket.objects.insert_or_assign("_quoravin/reports/metrics/m/1.json",
                                    test_version("r", std::nullopt));
    const auto listed = objects(bucket);
    // Four records give three rows: `a2` is listed once despite being in both maps, and the
    // report's own output is left out. The delete marker of `b` counts as latest because it heads
    // its list.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].record, a2);
    EXPECT_TRUE(listed[0].latest);
    EXPECT_EQ(listed[1].record, a1);
    EXPECT_FALSE(listed[1].latest);
    EXPECT_EQ(listed[2].record, gone);
    EXPECT_TRUE(listed[2].latest);

    const auto plain = row("src", "k", *test_version("blob", std::nullopt), true);
    EXPECT_EQ(plain.dump(),
              R"({"bucket":"src","checksum":"","delete_marker":false,"etag":"\"e\"",)"
              R"("is_latest":true,"key":"k","modified":"1970-01-01T00:00:00+00:00",)"
              R"("object_token":"blob","size":0,"storage_class":"STANDARD","tags":"[]",)"
              R"("version_id":"null"})");

    EXPECT_EQ(find(bucket, "a", std::nullopt), a2);
    EXPECT_EQ(find(bucket, "a", "1"), a1);
    // A missing version and a delete marker share code and status, and just the message tells them
    // apart.
    EXPECT_EQ(code_of([&] { find(bucket, "a", "7"); }), "NoSuchKey 404 Object does not exist");
    EXPECT_EQ(code_of([&] { find(bucket, "b", "9"); }), "NoSuchKey 404 Object is a delete marker");
    bucket.objects.insert_or_assign("n", test_version("n0", std::nullopt));
    EXPECT_EQ(find(bucket, "n", "null")->blob, "n0");

    auto changed = *a2;
    changed.size = 5;
    // The current object and its entry in the version list must change together, or the two maps
    // would disagree about the same version. The older version stays as it is.
    replace(bucket, "a", models::s3::seal(changed));
    EXPECT_EQ((*bucket.objects.find("a"))->size, 5u);
    EXPECT_EQ((*bucket.versions.find("a"))[0]->size, 5u);
    EXPECT_EQ((*bucket.versions.find("a"))[1], a1);
}

}  // namespace
}  // namespace quoravin::services::s3::reports

/*
 * Checks listings through short text renderings, so each expected page reads as one line. Tables
 * pin the boundary cases for objects, tokens and versions, while a walk over generated keys
 * compares each page, and all pages joined, with a simple full scan. Refused input is checked by
 * its code, message and status together.
 */
#include "services/s3/listing.hpp"

#include <gtest/gtest.h>

#include <random>

#include "models/aws/paging.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::s3::listing {
namespace {

using models::s3::Object;

// Without a version id the record counts as the "null" version, which the version tests expect for
// keys that have no version list.
ObjectPtr record(std::string blob, std::optional<std::string> version = std::nullopt,
                 bool marker = false) {
    Object object;
    object.blob = std::move(blob);
    object.version_id = std::move(version);
    object.delete_marker = marker;
    return models::s3::seal(std::move(object));
}

// Repeated keys collapse into one object, and the version lists stay empty. The name and region
// are fixed because tokens are bound to them, and one test rebuilds that scope by hand.
Bucket bucket_of(const std::vector<std::string>& keys) {
    Bucket bucket;
    bucket.name = "b";
    bucket.region = "us-east-1";
    for (const auto& key : keys) bucket.objects.insert_or_assign(key, record(key));
    return bucket;
}

// "name" for a key, "name/" marked "P:" for a common prefix, then "|token" when one is given.
std::string shown(const ListResult& result) {
    std::string out;
    for (const auto& entry : result.entries) {
        if (!out.empty()) out += ' ';
        out += (entry.object ? "" : "P:") + entry.name;
    }
    if (result.next_token) out += " |token";
    return out;
}

// A step that throws nothing gives "ok", so a missing refusal shows up as a text mismatch.
std::string refusal(const std::function<void()>& step) {
    return test_support::outcome_line(step, {.form = "{code} {message} {status}", .passed = "ok"});
}

// The listing as the plain walk computes it: every key under the prefix folded, then those after
// the start, then the first max_keys.
std::vector<std::string> walked(const Bucket& bucket, const ListRequest& request,
                                const std::string& start) {
    // The ordered map sorts the names and merges keys with the same common prefix. Folding goes
    // through `add_entry`, which shares its rule with `page`, so this scan tests the seeking,
    // skipping and cutting of pages; the folding rule itself is pinned by the tables.
    Entries entries;
    for (const auto& [key, object] : bucket.objects) {
        if (std::string_view(key).starts_with(request.prefix)) {
            add_entry(entries, request.prefix, request.delimiter, key, object);
        }
    }
    std::vector<std::string> names;
    for (const auto& [name, object] : entries) {
        // The start is compared after folding, because the last name of a page may be a common
        // prefix such as "a/".
        if (name > start && names.size() < request.max_keys) names.push_back(name);
    }
    return names;
}

TEST(ListingPage, Boundaries) {
    const auto bucket = bucket_of({"a/1", "a/2", "b", "c", "photos/2024/a.jpg", "photos/2024/b.jpg",
                                   "photos/c.jpg", "x/", "x/y"});
    struct Case {
        std::string label;
        ListRequest request;
        std::string expected;
    };
    // The request fields are prefix, delimiter, start, limit and token. Starting after "c" with a
    // limit of 2 leaves exactly two names, so no token may appear. Starting at "a/1" must hide
    // "a/" altogether, since that folded name sorts before the start.
    const std::vector<Case> cases = {
        {"fold at the delimiter", {"", "/", "", 1000, {}}, "P:a/ b c P:photos/ P:x/"},
        {"prefix then fold", {"photos/", "/", "", 1000, {}}, "P:photos/2024/ photos/c.jpg"},
        {"no delimiter", {"a/", "", "", 1000, {}}, "a/1 a/2"},
        {"common prefix last on a page", {"", "/", "", 1, {}}, "P:a/ |token"},
        {"max-keys 0", {"", "", "", 0, {}}, ""},
        {"exactly max-keys left", {"", "/", "c", 2, {}}, "P:photos/ P:x/"},
        {"start equal to a key", {"", "", "b", 2, {}}, "c photos/2024/a.jpg |token"},
        {"start between keys", {"", "", "bb", 1, {}}, "c |token"},
        {"start inside a folded prefix", {"", "/", "a/1", 1000, {}}, "b c P:photos/ P:x/"},
        {"key ending at the delimiter folds", {"x", "/", "", 1000, {}}, "P:x/"},
        {"key equal to the prefix", {"b", "/", "", 1000, {}}, "b"},
        {"multi-byte delimiter",
         {"", "20", "", 1000, {}},
         "a/1 a/2 b c P:photos/20 photos/c.jpg x/ x/y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(page(bucket, c.request, "123")), c.expected) << c.label;
    }
}

TEST(ListingPage, TokensWalkEveryPageOnceAndAgreeWithThePlainWalk) {
    // The fixed seed gives the same keys on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::string> keys;
    // The last symbol is two bytes above 0x7F, which brings in keys whose order depends on
    // comparing bytes as unsigned.
    const std::vector<std::string> alphabet = {"a", "b", "/", "\xc3\xa9"};
    for (int i = 0; i < 300; ++i) {
        std::string key;
        // Each key joins one to five symbols, which yields duplicates, keys ending in a delimiter
        // and keys equal to a tested prefix.
        for (int n = 1 + random() % 5; n > 0; --n) key += alphabet[random() % alphabet.size()];
        keys.push_back(key);
    }
    const auto bucket = bucket_of(keys);
    for (const std::string prefix : {"", "a", "a/", "\xc3\xa9"}) {
        for (const std::string delimiter : {"", "/", "b/"}) {
            for (const std::uint64_t size : {1u, 3u, 7u, 1000u}) {
                ListRequest request{prefix, delimiter, "", size, {}};
                std::vector<std::string> seen;
                // At most 300 distinct names exist, so even one name per page needs fewer than 400
                // rounds. The bound ends the loop if tokens never run out.
                for (int pages = 0; pages < 400; ++pages) {
                    // The scan resumes from the last name seen, while `page` gets its position
                    // from the token alone, as `start_after` stays empty. Agreement shows that the
                    // token carries that name.
                    const auto expected = walked(bucket, request, seen.empty() ? "" : seen.back());
                    const auto result = page(bucket, request, "123");
                    std::vector<std::string> names;
                    for (const auto& entry : result.entries) names.push_back(entry.name);
                    ASSERT_EQ(names, expected) << prefix << " " << delimiter << " " << size;
                    seen.insert(seen.end(), names.begin(), names.end());
                    if (!result.next_token) break;
                    request.continuation_token = result.next_token;
                }
                ListRequest everything{prefix, delimiter, "", 1'000'000, {}};
                // The joined pages must equal one unpaged scan, which catches names lost or
                // repeated between pages.
                EXPECT_EQ(seen, walked(bucket, everything, ""));
            }
        }
    }
}

TEST(ListingToken, FormAndTampering) {
    const auto bucket = bucket_of({"a", "b", "c"});
    // The quote in the last name has to be escaped in the token's JSON and must come back
    // unchanged.
    const auto token = encode_token("123", bucket, "p", "/", "a\"b");
    const auto fields = nlohmann::json::parse(*models::base64::decode_url(token));
    EXPECT_EQ(fields.at("at"), "a\"b");
    EXPECT_EQ(decode_token(token, bucket, "p", "/", "123"), "a\"b");
    EXPECT_EQ(decode_token(std::nullopt, bucket, "p", "/", "123"), std::nullopt);
    EXPECT_EQ(decode_bucket_token(encode_bucket_token("123", "p", "us-east-1", "b"), "123", "p",
                                  "us-east-1"),
              "b");

    // Each copy changes one bound field and leaves the rest alone, so a refusal can be put down to
    // that field.
    auto other = bucket;
    other.name = "other";
    auto moved = bucket;
    moved.region = "eu-west-1";
    // Only the position changes here, while the other fields stay as issued, so the refusal
    // expected below shows that the position is covered too.
    auto edited = fields;
    edited["at"] = "z";
    // A token of this listing's scope whose position is a number, not a name.
    const auto numbered = models::aws::paging::issue(
        {models::aws::paging::scope_of(
            nlohmann::json::array({"keys", "123", "b", "us-east-1", "p", "/"}))},
        3);
    const auto of = [](const nlohmann::json& value) {
        return models::base64::encode_url(value.dump());
    };
    struct Case {
        std::string label;
        std::string token;
        const Bucket* bucket;
        std::string prefix;
        std::string delimiter;
    };
    // The ListBuckets row uses the same account and prefix and puts "/" in the region slot, yet
    // its token must not pass as a key token. In the account row the token is issued to "999" and
    // read as "123".
    const std::vector<Case> refused = {
        {"another prefix", token, &bucket, "q", "/"},
        {"another delimiter", token, &bucket, "p", ""},
        {"another bucket", token, &other, "p", "/"},
        {"another region", token, &moved, "p", "/"},
        {"another account", encode_token("999", bucket, "p", "/", "a"), &bucket, "p", "/"},
        {"a ListBuckets token", encode_bucket_token("123", "p", "/", "a"), &bucket, "p", "/"},
        {"an edited position", of(edited), &bucket, "p", "/"},
        {"a position that is no name", numbered, &bucket, "p", "/"},
        {"the earlier array form",
         models::base64::encode(R"([1,"123","b","us-east-1","p","/","a"])"), &bucket, "p", "/"},
        {"white space", " " + token, &bucket, "p", "/"},
        {"not a token", "x", &bucket, "p", "/"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(refusal([&] { decode_token(c.token, *c.bucket, c.prefix, c.delimiter, "123"); }),
                  "InvalidArgument Invalid continuation token 400")
            << c.label;
    }
    // An empty region is bound like any other value: a token issued without a region does not fit
    // a request that names one.
    EXPECT_EQ(refusal([&] {
                  decode_bucket_token(encode_bucket_token("123", "p", "", "b"), "123", "p",
                                      "us-east-1");
              }),
              "InvalidArgument Invalid continuation token 400");
}

// The two 2024 keys share one entry, so four calls leave three. With an empty delimiter "p/x/y"
// stays whole although it contains slashes.
TEST(ListingAddEntry, FoldsAtTheFirstDelimiterAfterThePrefix) {
    Entries entries;
    add_entry(entries, "photos/", "/", "photos/2024/a.jpg", record("1"));
    add_entry(entries, "photos/", "/", "photos/2024/b.jpg", record("2"));
    add_entry(entries, "photos/", "/", "photos/c.jpg", record("3"));
    add_entry(entries, "p", "", "p/x/y", record("4"));
    ASSERT_EQ(entries.size(), 3u);
    // `at` throws for an absent name, so this shows that the prefix is present and holds no
    // record.
    EXPECT_EQ(entries.at("photos/2024/"), nullptr);
    EXPECT_EQ(entries.at("photos/c.jpg")->blob, "3");
    EXPECT_EQ(entries.at("p/x/y")->blob, "4");
}

// "key@version" for versions ("*" when latest, "-" for a delete marker), "P:name" for prefixes.
std::string shown(const VersionPage& page) {
    std::string out;
    for (const auto& entry : page.entries) {
        if (!out.empty()) out += ' ';
        // A common prefix has no record, so it must be handled before the version id and delete
        // marker are read.
        if (!entry.object) {
            out += "P:" + entry.key;
            continue;
        }
        out += entry.key + "@" + entry.object->version_id.value_or("null") +
               (entry.latest ? "*" : "") + (entry.object->delete_marker ? "-" : "");
    }
    return out + (page.truncated ? " |more" : "");
}

TEST(ListingVersions, MarkersAndFolding) {
    // The keys cover the three ways a key can be held: "plain" and the "d/" keys only as current
    // records, "k" only as a version list, and "n" as both. "n" must still appear once.
    auto bucket = bucket_of({"plain", "d/x", "d/y"});
    bucket.versions.insert_or_assign(
        "k",
        models::s3::VersionList{record("m", "v3", true), record("2", "v2"), record("1", "v1")});
    bucket.versions.insert_or_assign("n", models::s3::VersionList{record("n", "w1")});
    bucket.objects.insert_or_assign("n", record("n", "w1"));
    struct Case {
        std::string label;
        VersionRequest request;
        std::string expected;
    };
    // The request fields are prefix, delimiter, key marker, version marker and limit. Resuming "k"
    // after "v3" with a limit of 2 gives v2 and v1, neither marked latest, and "n" as the third
    // entry gathered sets the truncated flag. Marker "c" sorts before "d/", so that prefix is
    // listed; marker "d/" equals it, so the page starts at "k".
    const std::vector<Case> cases = {
        {"everything",
         {"", "", "", {}, 1000},
         "d/x@null* d/y@null* k@v3*- k@v2 k@v1 n@w1* plain@null*"},
        {"delimiter", {"", "/", "", {}, 1000}, "P:d/ k@v3*- k@v2 k@v1 n@w1* plain@null*"},
        {"max-keys 1", {"", "", "", {}, 1}, "d/x@null* |more"},
        {"key marker skips the key", {"", "", "k", {}, 1000}, "n@w1* plain@null*"},
        {"version marker resumes within the key", {"", "", "k", "v3", 2}, "k@v2 k@v1 |more"},
        {"version marker at a key's last version", {"", "", "k", "v1", 1000}, "n@w1* plain@null*"},
        {"marker on a null version", {"", "", "plain", "null", 1000}, ""},
        {"truncated inside a key", {"", "", "", {}, 3}, "d/x@null* d/y@null* k@v3*- |more"},
        {"max-keys 0", {"", "", "", {}, 0}, ""},
        {"prefix marker before the folded prefix", {"", "/", "c", {}, 1}, "P:d/ |more"},
        {"prefix marker equal to the folded prefix", {"", "/", "d/", {}, 1}, "k@v3*- |more"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(versions(bucket, c.request)), c.expected) << c.label;
    }
    // The key "k" exists but has no version "nope", so the call must throw instead of listing the
    // key from its start.
    EXPECT_EQ(refusal([&] {
                  versions(bucket, {"", "", "k", "nope", 1000});
              }),
              "InvalidArgument Invalid version marker 400");
}

}  // namespace
}  // namespace quoravin::services::s3::listing

/*
 * Checks the key listing replies against an in-memory S3 service. `outcome` turns a step's result
 * or its refusal into one string, so that good and bad queries share the same tables. The first
 * two tests call `max_keys` and `encoded` directly; the others use a fixture that seeds one bucket
 * and sends a query string through the form decoder into `objects`. Whole bodies are compared, so
 * a moved, added or missing element fails a case just as a wrong value does.
 */
#include "routes/s3/listing.hpp"

#include <gtest/gtest.h>

#include "models/query.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/listing.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::s3::listing {
namespace {

using services::s3::S3;
using services::s3::testing::MemoryCatalog;
using services::s3::testing::TestObjects;

// A step that returns gives its own string; one that throws gives code, message and status in one
// line, such as "InvalidArgument Invalid max-keys 400".
std::string outcome(const std::function<std::string()>& step) {
    return test_support::outcome_line(step, {.form = "{code} {message} {status}"});
}

TEST(ListingMaxKeys, ParsesAndCaps) {
    // 18446744073709551615 is the largest 64-bit value, so it still parses and is then capped; one
    // more does not fit and is refused instead of wrapping to 0. In the last case the first of two
    // equal names decides, and the bad second value causes no refusal.
    const std::vector<std::pair<models::request::Pairs, std::string>> cases = {
        {{}, "1000"},
        {{{"max-keys", "0"}}, "0"},
        {{{"max-keys", "+7"}}, "7"},
        {{{"max-keys", "99999"}}, "1000"},
        {{{"max-keys", "18446744073709551615"}}, "1000"},
        {{{"max-keys", "18446744073709551616"}}, "InvalidArgument Invalid max-keys 400"},
        {{{"max-keys", "-1"}}, "InvalidArgument Invalid max-keys 400"},
        {{{"max-keys", ""}}, "InvalidArgument Invalid max-keys 400"},
        {{{"max-keys", "+"}}, "InvalidArgument Invalid max-keys 400"},
        {{{"max-keys", "abc"}}, "InvalidArgument Invalid max-keys 400"},
        {{{"max-keys", "5"}, {"max-keys", "x"}}, "5"},
    };
    for (const auto& [query, expected] : cases) {
        // The failure note prints the first pair's value; the empty query has no first pair, hence
        // the check before indexing.
        EXPECT_EQ(outcome([&] { return std::to_string(max_keys(query)); }), expected)
            << (query.empty() ? "" : query[0].second);
    }
}

TEST(ListingEncoded, EveryByteButLettersAndDigits) {
    EXPECT_EQ(encoded("a b/c", true), "a%20b%2Fc");
    // The marks "~-._", which URL encoders commonly leave alone, are encoded here too. The two
    // bytes c3 a9 become two separate escapes, "%C3%A9". In the literal, "Z" ends the hex escape
    // because it is no hex digit; a digit or a letter from A to F there would be read as part of
    // the escape.
    EXPECT_EQ(encoded("~-._+%\xc3\xa9Z9", true), "%7E%2D%2E%5F%2B%25%C3%A9Z9");
    EXPECT_EQ(encoded("a b/c", false), "a b/c");
}

// One bucket with three keys, set up anew for each test that uses the fixture.
struct ListingFixture : ::testing::Test {
    ListingFixture() : s3(services::s3::testing::memory_s3({"bkt"})) {
        s3->state().update("bkt", [](services::s3::Bucket& bucket) {
            // The two "a b/" keys fold into one common prefix under the delimiter "/", while "c+d"
            // stays a key of its own. The space, the slash and the plus make a missing or doubled
            // encoding visible.
            for (const std::string key : {"a b/1", "a b/2", "c+d"}) {
                models::s3::Object object;
                // The quotes belong to the stored ETag and come out as "&quot;" in the XML. No
                // modification time is set, and the expected items show it as 1970-01-01.
                object.etag = "\"e\"";
                object.size = 3;
                bucket.objects.insert_or_assign(key, models::s3::seal(object));
            }
        });
    }

    // The query is decoded as a form, where "+" means a space, so a test that names the key "c+d"
    // has to write "c%2Bd". The body is copied into a string because its view must not outlive the
    // temporary response.
    std::string list(const std::string& query, bool versions = false) const {
        return outcome([&] {
            return std::string(
                objects(*s3, models::query::decode_form(query), "bkt", versions).body.view());
        });
    }

    std::shared_ptr<S3> s3;
};

TEST_F(ListingFixture, RendersTheMembersInTheOrderS3WritesThem) {
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>)";
    const std::string ns = R"( xmlns="http://s3.amazonaws.com/doc/2006-03-01/")";
    const std::string item =
        "<LastModified>1970-01-01T00:00:00+00:00</LastModified>"
        "<ETag>&quot;e&quot;</ETag><Size>3</Size>"
        "<StorageClass>STANDARD</StorageClass>";
    const auto keys = [&](const std::string& body) {
        return head + "<ListBucketResult" + ns + "><Name>bkt</Name>" + body + "</ListBucketResult>";
    };
    // Tokens are made with the service's own encoder, from the account, the bucket record, the
    // delimiter and the last name, so the expected text need not be spelled out. The prefix is
    // fixed as empty because no case below sends one.
    const auto token = [&](std::string_view delimiter, std::string_view last) {
        return services::s3::listing::encode_token(s3->account(), *s3->bucket("bkt"), "", delimiter,
                                                   last);
    };
    // Traced for "max-keys=1&delimiter=/&marker=a": the first name after "a" is the folded "a b/",
    // which fills the page; "c+d" is left, so the reply is truncated and NextMarker is the prefix.
    // The next case has no delimiter and so shows no NextMarker although it is truncated, and its
    // continuation token "x" is ignored because version 1 does not read it. In the last case the
    // token's name "a b/" passes over both keys below that prefix and leaves "c+d".
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Version 1: Marker always, NextMarker only when folding; keys before common prefixes.
        {"delimiter=/",
         keys("<Prefix></Prefix><Marker></Marker><MaxKeys>1000</MaxKeys><Delimiter>/</Delimiter>"
              "<IsTruncated>false</IsTruncated><Contents><Key>c+d</Key>" +
              item + "</Contents><CommonPrefixes><Prefix>a b/</Prefix></CommonPrefixes>")},
        {"max-keys=1&delimiter=/&encoding-type=url&marker=a",
         keys("<Prefix></Prefix><Marker>a</Marker><NextMarker>a%20b%2F</NextMarker>"
              "<MaxKeys>1</MaxKeys><Delimiter>%2F</Delimiter><EncodingType>url</EncodingType>"
              "<IsTruncated>true</IsTruncated>"
              "<CommonPrefixes><Prefix>a%20b%2F</Prefix></CommonPrefixes>")},
        {"max-keys=1&marker=a b/1&continuation-token=x",
         keys("<Prefix></Prefix><Marker>a b/1</Marker><MaxKeys>1</MaxKeys>"
              "<IsTruncated>true</IsTruncated><Contents><Key>a b/2</Key>" +
              item + "</Contents>")},
        // Version 2: KeyCount and the tokens, StartAfter when given.
        {"list-type=2&start-after=a b/1&max-keys=1&encoding-type=url",
         keys("<Prefix></Prefix><StartAfter>a%20b%2F1</StartAfter><NextContinuationToken>" +
              token("", "a b/2") +
              "</NextContinuationToken><KeyCount>1</KeyCount><MaxKeys>1</MaxKeys>"
              "<EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>"
              "<Contents><Key>a%20b%2F2</Key>" +
              item + "</Contents>")},
        {"list-type=2&delimiter=/&continuation-token=" +
             models::query::percent_encode(token("/", "a b/")),
         keys("<Prefix></Prefix><ContinuationToken>" + token("/", "a b/") +
              "</ContinuationToken><KeyCount>1</KeyCount><MaxKeys>1000</MaxKeys>"
              "<Delimiter>/</Delimiter><IsTruncated>false</IsTruncated><Contents><Key>c+d</Key>" +
              item + "</Contents>")},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(list(query), expected) << query;
    // The page ends on a common prefix, which has no version, so NextKeyMarker appears without a
    // NextVersionIdMarker.
    EXPECT_EQ(list("versions&max-keys=1&delimiter=/", true),
              head + "<ListVersionsResult" + ns +
                  "><Name>bkt</Name><Prefix></Prefix><KeyMarker></KeyMarker>"
                  "<VersionIdMarker></VersionIdMarker><NextKeyMarker>a b/</NextKeyMarker>"
                  "<MaxKeys>1</MaxKeys><Delimiter>/</Delimiter><IsTruncated>true</IsTruncated>"
                  "<CommonPrefixes><Prefix>a b/</Prefix></CommonPrefixes></ListVersionsResult>");
    // The marker "a b/2" lies inside the folded group "a b/". The group sorts before the marker
    // and is not listed again, which leaves "c+d".
    EXPECT_EQ(list("versions&key-marker=a b/2&version-id-marker=null&delimiter=/", true),
              head + "<ListVersionsResult" + ns +
                  "><Name>bkt</Name><Prefix></Prefix><KeyMarker>a b/2</KeyMarker>"
                  "<VersionIdMarker>null</VersionIdMarker><MaxKeys>1000</MaxKeys>"
                  "<Delimiter>/</Delimiter><IsTruncated>false</IsTruncated><Version>"
                  "<Key>c+d</Key><VersionId>null</VersionId><IsLatest>true</IsLatest>" +
                  item + "</Version></ListVersionsResult>");
}

TEST_F(ListingFixture, RefusalsInTheirOrder) {
    // Cases with two bad parameters pin which one is reported: encoding-type comes before
    // max-keys, and max-keys before the check that a version marker has a key marker. The last
    // case names an existing key, so its refusal concerns the version id "v" itself.
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"encoding-type=URL&max-keys=-1", false, "InvalidArgument Invalid encoding-type 400"},
        {"max-keys=abc&continuation-token=x", false, "InvalidArgument Invalid max-keys 400"},
        {"list-type=2&continuation-token=x", false,
         "InvalidArgument Invalid continuation token 400"},
        {"version-id-marker=v&max-keys=x", true, "InvalidArgument Invalid max-keys 400"},
        {"version-id-marker=v", true, "InvalidArgument Version marker requires key marker 400"},
        {"key-marker=c%2Bd&version-id-marker=v", true,
         "InvalidArgument Invalid version marker 400"},
    };
    for (const auto& [query, versions, expected] : cases) {
        EXPECT_EQ(list(query, versions), expected) << query;
    }
    // The missing bucket outranks the bad "max-keys". `list` is fixed to "bkt", so this case calls
    // `objects` itself.
    EXPECT_EQ(outcome([&] {
                  return std::string(objects(*s3, {{"max-keys", "x"}}, "nope", true).body.view());
              }),
              "NoSuchBucket The specified bucket does not exist 404");
}

}  // namespace
}  // namespace quoravin::routes::s3::listing

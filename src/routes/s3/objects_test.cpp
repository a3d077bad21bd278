/*
 * Checks the S3 object handlers against a service whose objects, catalog and clock are test
 * doubles. Most requests are built by a fixture helper, classified and sent through the operation
 * table, so dispatch is tested along with the handlers; a few go to a handler directly to reach
 * cases the table would not pass on. Results are checked both in the reply and in the service's
 * own state. Several tests run a table of cases against one bucket, where earlier rows decide what
 * later rows find.
 */
#include "routes/s3/objects.hpp"

#include <gtest/gtest.h>

#include "models/internal_headers.hpp"
#include "models/query.hpp"
#include "models/s3/operation.hpp"
#include "routes/s3/acl.hpp"
#include "routes/s3/operation_routes.hpp"
#include "routes/s3/reads.hpp"
#include "routes/s3/tagging_header.hpp"
#include "services/s3/access_control/acl.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/refusal.hpp"
#include "test_support/s3_fakes.hpp"

namespace quoravin::routes::s3::objects {
namespace {

using services::s3::S3;

// Holds a service with one empty, unversioned bucket "bkt". GoogleTest builds a new fixture for
// each test, so no object or setting carries over. The manual clock is never advanced here, which
// is why the tests can expect fixed 1970 dates.
struct ObjectRoutes : ::testing::Test {
    ObjectRoutes()
        : s3(S3::with_limits(
              S3::persistent(std::make_shared<services::s3::testing::TestObjects>(true),
                             std::make_shared<services::s3::testing::MemoryCatalog>(),
                             std::make_shared<services::ids::RandomIds>(),
                             std::make_shared<services::clock::ManualClock>()),
              {})) {
        s3->bucket_settings().create_bucket_with_acl("bkt", "us-east-1", std::nullopt);
    }

    // Sends one request for the key "k" the way the table would: the query is decoded, the
    // operation is named from the request, and its handler is run. Most refusals leave as a thrown
    // AwsError, so a caller that expects one must catch it or go through `status_of`.
    AwsResponse send(std::string method, std::string query,
                     std::map<std::string, std::string> headers = {}, std::string body = {}) {
        AwsRequest request;
        request.method = std::move(method);
        request.path = "/bkt/k";
        request.query = models::query::decode_form(query);
        request.headers = std::move(headers);
        request.body = std::move(body);
        const std::string key = "k";
        return operation_routes::answer({*s3, request, "bkt", key, {}},
                                        models::s3::operation::of(request).name);
    }
    // Gives one line for either outcome: a returned reply is its bare status, such as "200", and a
    // thrown error is status and code, such as "404 NoSuchKey". An error status that a handler
    // returns as a reply therefore shows no code.
    std::string status_of(std::string method, std::string query,
                          std::map<std::string, std::string> headers = {}) {
        return test_support::outcome_line(
            [&] {
                return std::to_string(
                    send(std::move(method), std::move(query), std::move(headers)).status);
            },
            {.form = "{status} {code}"});
    }

    std::unique_ptr<S3> s3;
};

TEST_F(ObjectRoutes, DispatchBySelectorNamesThenMethod) {
    // The rows share this object and run in order. The DELETE with "tagging=" must empty the tags
    // and leave the object, which the last row proves by reading it again.
    send("PUT", "", {}, "body");
    const std::string refused = "501 NotImplemented";
    const std::vector<std::tuple<std::string, std::string, std::string,
                                 std::map<std::string, std::string>, std::string>>
        cases = {
            {"a parameter named Tagging is no selector", "GET", "Tagging", {}, "200"},
            {"HEAD", "HEAD", "", {}, "200"},
            {"tagging", "GET", "tagging", {}, "200"},
            {"tagging with POST", "POST", "tagging", {}, refused},
            {"restore with GET", "GET", "restore", {}, refused},
            {"select", "POST", "select&select-type=2", {}, refused},
            {"attributes of a missing version",
             "GET",
             "attributes&versionId=v",
             {},
             "404 NoSuchVersion"},
            {"an empty copy source is a copy",
             "PUT",
             "",
             {{"x-amz-copy-source", ""}},
             "400 InvalidArgument"},
            {"POST without a selector", "POST", "", {}, refused},
            {"PATCH", "PATCH", "", {}, refused},
            {"a DELETE with an empty tagging value is tagging", "DELETE", "tagging=", {}, "204"},
            {"still there", "GET", "", {}, "200"},
        };
    // The label is printed on a mismatch, since the rows would otherwise look alike in the test
    // output.
    for (const auto& [label, method, query, headers, expected] : cases) {
        EXPECT_EQ(status_of(method, query, headers), expected) << label;
    }
    // Requests that name no operation never reach a handler through the table; handed one
    // directly, the ACL's check comes before the other query names, and the attributes need
    // their header whatever the method.
    const auto handled = [&](std::string query, auto handler) {
        AwsRequest request;
        request.method = "PUT";
        request.path = "/bkt/k";
        request.query = models::query::decode_form(query);
        return test_support::outcome_line([&] { return std::to_string(handler(request).status); },
                                          {.form = "{status} {code}"});
    };
    EXPECT_EQ(handled("acl&tagging",
                      [&](const AwsRequest& request) {
                          return acl::route(*s3, request, "bkt", std::string("k"));
                      }),
              "400 InvalidArgument")
        << "acl before tagging, without an ACL";
    // The object stored at the start of the test is needed here: the handler looks it up first,
    // and without it the answer would be a 404 instead of the missing header's 400.
    EXPECT_EQ(
        handled("attributes",
                [&](const AwsRequest& request) { return attributes(*s3, request, "bkt", "k"); }),
        "400 InvalidArgument")
        << "attributes on PUT without the header";
}

TEST_F(ObjectRoutes, PutStoresTheSelectedHeadersAndTags) {
    // No content type, encryption or ACL is sent, so whatever of these the stored record shows
    // below was filled in on the way.
    const auto reply = send("PUT", "",
                            {{"content-encoding", "gzip,aws-chunked"},
                             {"expires", "soon"},
                             {"x-amz-checksum-crc32", "NhCmhg=="},
                             {"x-amz-meta-a", "1"},
                             {"x-amz-tagging", "k=v&e&sp=a+b%21"}},
                            "body");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("etag"), "\"841a2d689ad86bd1611447453c22c6fc\"");
    EXPECT_EQ(reply.header("x-amz-server-side-encryption"), "AES256");
    // The bucket is unversioned, and PutObject then leaves the header out instead of answering
    // "null" as the tagging and attributes handlers do.
    EXPECT_EQ(reply.header("x-amz-version-id"), std::nullopt);
    const auto stored = s3->objects().metadata("bkt", "k", std::nullopt);
    // The object's ACL is kept among its headers, so the expected map needs the private ACL built
    // for this account.
    const auto private_acl =
        services::s3::acl::private_acl(services::s3::acl::canonical_id(s3->account())).bytes();
    // The whole map is compared, so a header that slipped through would fail the test. The
    // request's content-encoding, expires and checksum are absent from it, and the tagging header
    // shows up as tags instead.
    EXPECT_EQ(stored->headers, (models::s3::Headers{{"content-type", "binary/octet-stream"},
                                                    {"x-amz-meta-a", "1"},
                                                    {"x-amz-server-side-encryption", "AES256"},
                                                    {"x-quoravin-object-acl", private_acl}}));
    // "k=v&e&sp=a+b%21" splits at "&" into three tags: "e" has no "=" and gets an empty value, and
    // in the last one "+" becomes a space and "%21" becomes "!".
    EXPECT_EQ(stored->tags, (std::vector<models::s3::Tag>{{"k", "v"}, {"e", ""}, {"sp", "a b!"}}));
    EXPECT_EQ(tagging(""), std::vector<models::s3::Tag>{});
    // "%FF" decodes to the byte 0xFF, which never occurs in valid UTF-8.
    EXPECT_THROW(tagging("k=%FF"), AwsError);
}

TEST_F(ObjectRoutes, DeleteAnswersWithTheVersionHeadersThatApply) {
    // Nothing is versioned here, so this delete removes the object itself and makes no marker; the
    // reply then has no header at all.
    send("PUT", "", {}, "body");
    // "TRUE" is no bypass, and no error either.
    auto reply = send("DELETE", "", {{"x-amz-bypass-governance-retention", "TRUE"}});
    EXPECT_EQ(reply.status, 204);
    EXPECT_TRUE(reply.headers.empty());
    // No version "abc" exists, yet the answer is a 204 that repeats the id from the query.
    reply = send("DELETE", "versionId=abc");
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.headers, (models::request::Pairs{{"x-amz-version-id", "abc"}}));
    EXPECT_EQ(status_of("GET", ""), "404 NoSuchKey");
}

TEST_F(ObjectRoutes, ReadsAnswerRangesConditionsAndOverrides) {
    // A stored checksum describes the whole body: a range's reply leaves it out.
    clients::objects::ViewReader body("0123456789");
    // Stored through the service because PutObject's handler passes an empty checksum map, so a
    // request through it could not set this one up.
    const auto stored = s3->objects().put_reader_context(
        "bkt", "k", 10, body, {{"content-type", "text/plain"}}, {}, std::nullopt, std::nullopt,
        {{"x-amz-checksum-crc32", "poTHxg=="}}, std::nullopt, std::nullopt);
    // Both ends of a range are inclusive: offsets 2 to 4 are the three bytes "234", which the
    // length and the content-range below must agree on.
    auto reply = send("GET", "", {{"range", "bytes=2-4"}});
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.body.str(), "234");
    EXPECT_EQ(reply.header("content-range"), "bytes 2-4/10");
    EXPECT_EQ(reply.header("content-length"), "3");
    EXPECT_EQ(reply.header("x-amz-checksum-crc32"), std::nullopt);
    reply = send("GET", "");
    EXPECT_EQ(reply.header("x-amz-checksum-crc32"), "poTHxg==");

    reply = send("HEAD", "");
    // HEAD sends no body but still reports the object's full length, so the two are checked apart.
    EXPECT_EQ(std::make_pair(reply.status, reply.body.str()),
              std::make_pair(std::uint16_t{200}, std::string()));
    EXPECT_EQ(reply.header("content-length"), "10");
    EXPECT_EQ(reply.header("etag"), stored->etag);

    reply = send("GET", "", {{"if-none-match", stored->etag}});
    EXPECT_EQ(reply.status, 304);
    EXPECT_EQ(reply.header("content-length"), std::nullopt);
    EXPECT_EQ(status_of("GET", "", {{"if-match", "\"x\""}}), "412 PreconditionFailed");
    // The last byte of the ten is at offset 9, so a range from 10 starts just past the end and
    // cannot be satisfied.
    EXPECT_EQ(status_of("GET", "", {{"range", "bytes=10-"}}), "416 InvalidRange");

    // The classification refuses a repeated name before any route: the read itself takes the
    // first.
    AwsRequest repeated;
    repeated.method = "GET";
    repeated.path = "/bkt/k";
    repeated.query = models::query::decode_form(
        "response-content-type=text/html&response-content-type=a/b&"
        "response-expires=never&response-other=x");
    // Called directly, past the classification. Of the two content types the first must win,
    // "never" must pass through as given although it is no date, and the unknown "response-other"
    // must not become a header.
    reply = reads::get(*s3, repeated, "bkt", "k");
    EXPECT_EQ(reply.content_type, "text/html");
    EXPECT_EQ(reply.header("expires"), "never");
    EXPECT_EQ(reply.header("other"), std::nullopt);
}

TEST_F(ObjectRoutes, AReadStoppedByADeleteMarkerCarriesItsVersionHeaders) {
    // Versioning is switched on by writing the setting into the bucket's state, so the test does
    // not depend on a versioning route.
    s3->state().update("bkt", [](services::s3::Bucket& bucket) {
        bucket.settings["versioning"] =
            "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>";
    });
    const auto put = send("PUT", "", {}, "body");
    const auto marker = send("DELETE", "");
    const auto marker_id = marker.header("x-amz-version-id");
    // The id is dereferenced further down, so the test has to stop here when there is none.
    ASSERT_TRUE(marker_id);
    EXPECT_EQ(marker.header("x-amz-delete-marker"), "true");
    // This 404 comes back as a reply, not as an exception, which is how it can carry the marker's
    // headers and an error body.
    const auto reply = send("GET", "");
    EXPECT_EQ(reply.status, 404);
    EXPECT_NE(reply.body.str().find("<Code>NoSuchKey</Code>"), std::string::npos);
    EXPECT_EQ(reply.header("x-amz-delete-marker"), "true");
    EXPECT_EQ(reply.header("x-amz-version-id"), marker_id);
    EXPECT_EQ(reply.header("last-modified"), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(reply.header("x-amz-request-id"), std::nullopt);  // the endpoint adds it
    // Asking for the marker by its own id is a 405, also returned as a reply, hence the bare
    // status without a code.
    EXPECT_EQ(status_of("GET", "versionId=" + *marker_id), "405");
    // The marker hides the older version from a plain read, but its id must still reach the bytes.
    const auto old = send("GET", "versionId=" + *put.header("x-amz-version-id"));
    EXPECT_EQ(std::make_pair(old.status, old.body.str()),
              std::make_pair(std::uint16_t{200}, std::string("body")));
    EXPECT_EQ(old.header("x-amz-version-id"), put.header("x-amz-version-id"));
}

TEST_F(ObjectRoutes, AttributesAnswerTheNamedFieldsInOrder) {
    // A class other than STANDARD is stored, so the test can tell the stored value from the
    // default.
    send("PUT", "", {{"x-amz-storage-class", "STANDARD_IA"}}, "hello");
    const std::string etag = "<ETag>5d41402abc4b2a76b9719d911017c592</ETag>";
    // The rows fix four rules: spaces around a name are trimmed, the elements follow the order of
    // the header, a repeated name is answered twice, and an empty or unknown name refuses the
    // whole request. The ETag is expected without the quotes it has in the reply header.
    const std::vector<std::tuple<std::string, std::string>> cases = {
        {"ETag, ObjectSize", etag + "<ObjectSize>5</ObjectSize>"},
        {" StorageClass ,ETag,StorageClass", "<StorageClass>STANDARD_IA</StorageClass>" + etag +
                                                 "<StorageClass>STANDARD_IA</StorageClass>"},
        {"ETag,", "501 NotImplemented"},
        {"ETag,Checksum", "501 NotImplemented"},
        {"", "501 NotImplemented"},
    };
    for (const auto& [names, expected] : cases) {
        // Holds either the elements inside the root or "status code", so one comparison serves
        // both outcomes.
        std::string got;
        try {
            const auto reply = send("GET", "attributes", {{"x-amz-object-attributes", names}});
            got = reply.body.str();
            const auto open = got.find("<GetObjectAttributesResponse");
            // The search for ">" starts at the root's opening tag, which skips the XML declaration
            // and whatever attributes the root has. What remains runs up to the closing tag.
            const auto start = got.find('>', open) + 1;
            got = got.substr(start, got.find("</GetObjectAttributesResponse>") - start);
            EXPECT_EQ(reply.header("x-amz-version-id"), "null") << names;
            EXPECT_EQ(reply.header("last-modified"), "Thu, 01 Jan 1970 00:00:00 GMT") << names;
        } catch (const AwsError& error) {
            got = std::to_string(error.status) + " " + error.code;
        }
        EXPECT_EQ(got, expected) << names;
    }
}

TEST_F(ObjectRoutes, TaggingReplacesReadsAndEmptiesTheVersionsTags) {
    s3->state().update("bkt", [](services::s3::Bucket& bucket) {
        bucket.settings["versioning"] =
            "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>";
    });
    // The older version gets a tag and the newer one none, so an operation that hit the wrong
    // version would show.
    const auto first =
        *send("PUT", "", {{"x-amz-tagging", "a=1"}}, "one").header("x-amz-version-id");
    const auto second = *send("PUT", "", {}, "two").header("x-amz-version-id");
    // Builds a document of `count` tags with the keys k0 up to k(count - 1). Inside this test the
    // name hides the functions called `tagging`.
    const auto tagging = [](int count) {
        std::string body = "<Tagging><TagSet>";
        for (int i = 0; i < count; ++i) {
            body += "<Tag><Key>k" + std::to_string(i) + "</Key><Value>v</Value></Tag>";
        }
        return body + "</TagSet></Tagging>";
    };
    // Ten is the most that is accepted. The reply must name the older version, not the current
    // one.
    const auto put = send("PUT", "tagging&versionId=" + first, {}, tagging(10));
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(put.header("x-amz-version-id"), first);
    try {
        // Without a versionId this aims at the current version. The later check that it has no
        // tags also shows that the refused document stored nothing.
        send("PUT", "tagging", {}, tagging(11));
        ADD_FAILURE() << "eleven tags accepted";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Too many tags");
    }
    // Finding k9, the last of the ten, shows that the list was stored to its end. The missing "a"
    // shows that PUT replaces the old tags instead of adding to them.
    const auto old = send("GET", "tagging&versionId=" + first).body.str();
    EXPECT_NE(old.find("<Key>k9</Key>"), std::string::npos);
    EXPECT_EQ(old.find("<Key>a</Key>"), std::string::npos);
    const auto current = send("GET", "tagging");
    EXPECT_EQ(current.header("x-amz-version-id"), second);
    EXPECT_EQ(current.body.str().find("<Tag>"), std::string::npos);
    // The retagged version is still the one its id reads, body and all.
    EXPECT_EQ(send("GET", "versionId=" + first).body.str(), "one");
    EXPECT_EQ(send("GET", "").body.str(), "two");
    // Emptying the tags is a 204 where setting them is a 200, and a GET afterwards still answers a
    // document, just without a Tag element.
    EXPECT_EQ(send("DELETE", "tagging&versionId=" + first).status, 204);
    EXPECT_EQ(send("GET", "tagging&versionId=" + first).body.str().find("<Tag>"),
              std::string::npos);
    EXPECT_EQ(status_of("GET", "tagging&versionId=nope"), "404 NoSuchVersion");
}

// Adds four objects to the bucket. The key " c " has a space at each end, so trimming key text
// anywhere on the way would miss it.
struct DeleteMany : ObjectRoutes {
    DeleteMany() {
        for (const char* key : {"a", "b", " c ", "d"}) {
            s3->objects().put_object("bkt", key, "x", {}, {});
        }
    }

    // The reply body without its declaration and root attributes, or "status code".
    std::string send_delete(std::string body,
                            std::map<std::string, std::string> headers = {{"content-md5", "any"}}) {
        AwsRequest request;
        request.method = "POST";
        request.path = "/bkt";
        request.query = {{"delete", ""}};
        request.headers = std::move(headers);
        request.body = std::move(body);
        return test_support::outcome_line(
            [&] {
                auto text = delete_many(*s3, request, "bkt").body.str();
                const auto start = text.find('>', text.find("<DeleteResult")) + 1;
                return text.substr(start, text.find("</DeleteResult>") - start);
            },
            {.form = "{status} {code}"});
    }

    // Lists the keys left in the bucket, in brackets so that spaces stay visible. " c " comes
    // first because a space sorts before the letters.
    std::string keys() const {
        std::string out;
        for (const auto& [key, record] : s3->bucket("bkt")->objects) out += "[" + key + "]";
        return out;
    }
};

TEST_F(DeleteMany, AnswersEachItemInOrder) {
    const std::string header(models::request::s3_denied_deletes_header);
    // The rows share the bucket, and the last column is what is left after each. The refused rows
    // and the empty document leave all four keys. A denied entry matches on key and version
    // together: ["b",null] stops the plain delete of "b" but not that of its version "v", and
    // ["a","v"] does not stop the plain delete of "a". That row leaves b and d, the quiet one
    // removes b, and the last removes d.
    const std::vector<std::tuple<std::string, std::string, std::map<std::string, std::string>,
                                 std::string, std::string>>
        cases = {
            {"no integrity header",
             "<Delete><Object><Key>a</Key></Object></Delete>",
             {},
             "400 InvalidRequest",
             "[ c ][a][b][d]"},
            {"crc32c alone",
             "<Delete><Object><Key>a</Key></Object></Delete>",
             {{"x-amz-checksum-crc32c", "x"}},
             "400 InvalidRequest",
             "[ c ][a][b][d]"},
            {"empty document", "<Delete/>", {{"x-amz-checksum-sha256", "x"}}, "", "[ c ][a][b][d]"},
            {"a key without text deletes nothing",
             "<Delete><Object><Key>a</Key></Object><Object><Key></Key></Object></Delete>",
             {{"content-md5", "x"}},
             "400 MalformedXML",
             "[ c ][a][b][d]"},
            {"bad denied list",
             "<Delete><Object><Key>a</Key></Object></Delete>",
             {{"content-md5", "x"}, {header, "[[\"a\"]]"}},
             "500 InternalFailure",
             "[ c ][a][b][d]"},
            {"denied, missing, spaces, twice, versions",
             "<Delete><Object><Key>a</Key></Object><Object><Key>b</Key></Object>"
             "<Object><Key> c </Key></Object><Object><Key>b</Key><VersionId>v</VersionId>"
             "</Object><Object><Key>gone</Key></Object><Object><Key>gone</Key></Object>"
             "</Delete>",
             {{"content-md5", "x"}, {header, R"([["b",null],["a","v"]])"}},
             "<Deleted><Key>a</Key></Deleted>"
             "<Error><Key>b</Key><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"
             "<Deleted><Key> c </Key></Deleted>"
             "<Deleted><Key>b</Key><VersionId>v</VersionId></Deleted>"
             "<Deleted><Key>gone</Key></Deleted><Deleted><Key>gone</Key></Deleted>",
             "[b][d]"},
            {"quiet keeps only errors",
             "<Delete><Quiet>true</Quiet><Object><Key>b</Key></Object>"
             "<Object><Key>d</Key></Object></Delete>",
             {{"content-md5", "x"}, {header, R"([["d",null]])"}},
             "<Error><Key>d</Key><Code>AccessDenied</Code><Message>Access Denied</Message></Error>",
             "[d]"},
            {"Quiet True is not quiet",
             "<Delete><Quiet>True</Quiet><Object><Key>d</Key></Object></Delete>",
             {{"content-md5", "x"}},
             "<Deleted><Key>d</Key></Deleted>",
             ""},
        };
    // Both the reply and the remaining keys are checked, since a refused request could still have
    // deleted something. A row that goes wrong can make the later ones fail as well.
    for (const auto& [label, body, headers, expected, left] : cases) {
        EXPECT_EQ(send_delete(body, headers), expected) << label;
        EXPECT_EQ(keys(), left) << label;
    }
}

TEST_F(DeleteMany, ReportsTheDeleteMarkerItMade) {
    // The object was stored before versioning was on, so deleting it now puts a marker on top of
    // it.
    s3->state().update("bkt", [](services::s3::Bucket& bucket) {
        bucket.settings["versioning"] =
            "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>";
    });
    const auto reply = send_delete("<Delete><Object><Key>a</Key></Object></Delete>");
    // The id is random, so the expected text has to take it from the state. The marker is the
    // newest version and stands at the front of the list.
    const auto versions = s3->bucket("bkt")->versions.find("a");
    ASSERT_TRUE(versions);
    ASSERT_TRUE(versions->front()->delete_marker);
    // For a plain delete the entry names the marker that was made, in DeleteMarkerVersionId; there
    // is no VersionId, since the request gave none.
    EXPECT_EQ(reply,
              "<Deleted><Key>a</Key><DeleteMarker>true</DeleteMarker>"
              "<DeleteMarkerVersionId>" +
                  *versions->front()->version_id + "</DeleteMarkerVersionId></Deleted>");
}

}  // namespace
}  // namespace quoravin::routes::s3::objects

/*
 * Sends `Delete` documents straight to `delete_many` over an in-memory store and checks both the
 * reply and the keys that remain. No gateway takes part, so the tests write the denied-deletes
 * header themselves where a refusal is wanted. The fixture gives each test a fresh bucket, while
 * the rows inside the table test share one and build on each other's deletes.
 */
#include <gtest/gtest.h>

#include "models/internal_headers.hpp"
#include "routes/s3/objects.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/testing/fakes.hpp"

namespace quoravin::routes::s3::objects {
namespace {

using services::s3::S3;

// Starts with four small objects in the bucket "bkt". The key " c " has blanks on both sides to
// show that key text is taken from the XML untrimmed.
struct DeleteMany : ::testing::Test {
    DeleteMany()
        : s3(S3::with_limits(
              S3::persistent(std::make_shared<services::s3::testing::TestObjects>(true),
                             std::make_shared<services::s3::testing::MemoryCatalog>(),
                             std::make_shared<services::ids::RandomIds>(),
                             std::make_shared<services::clock::ManualClock>()),
              {})) {
        s3->create_bucket_with_acl("bkt", "us-east-1", std::nullopt);
        for (const char* key : {"a", "b", " c ", "d"}) {
            s3->put_object("bkt", key, "x", {}, {});
        }
    }

    // The reply body without its declaration and root attributes, or "status code".
    std::string send(std::string body,
                     std::map<std::string, std::string> headers = {{"content-md5", "any"}}) {
        // The default integrity header can hold "any" because `delete_many` asks only whether the
        // header is there and does not compare it with the body.
        AwsRequest request;
        request.method = "POST";
        request.path = "/bkt";
        request.query = {{"delete", ""}};
        request.headers = std::move(headers);
        request.body = std::move(body);
        try {
            auto text = delete_many(*s3, request, "bkt").body.str();
            // Starts after the ">" that closes the root's opening tag, wherever its attributes
            // end. If the root is written as a self-closed tag, the search for the end tag finds
            // nothing, and `substr` clamps the huge length to what is left, which gives an empty
            // string.
            const auto start = text.find('>', text.find("<DeleteResult")) + 1;
            return text.substr(start, text.find("</DeleteResult>") - start);
        } catch (const AwsError& error) {
            return std::to_string(error.status) + " " + error.code;
        }
    }

    // Brackets make the blanks in " c " visible. That key comes first in the expected lists
    // because a space sorts before letters.
    std::string keys() const {
        std::string out;
        for (const auto& [key, record] : s3->bucket("bkt")->objects) out += "[" + key + "]";
        return out;
    }

    std::unique_ptr<S3> s3;
};

// The order of the rows matters, since they work on one store. The first five delete nothing, the
// sixth removes "a" and " c ", the quiet one removes "b", and the last one removes "d", leaving an
// empty string.
TEST_F(DeleteMany, AnswersEachItemInOrder) {
    // In the sixth row `["b",null]` refuses "b" without a version but lets "b" with version "v"
    // through, and `["a","v"]` does not stop the plain delete of "a". "b" remains stored, since no
    // version "v" of it exists. "gone" was never stored, yet both its entries are answered as
    // deleted.
    const std::string header(models::request::s3_denied_deletes_header);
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
    // The remaining keys are compared even after refused calls, which shows that an error reply
    // left the store untouched.
    for (const auto& [label, body, headers, expected, left] : cases) {
        EXPECT_EQ(send(body, headers), expected) << label;
        EXPECT_EQ(keys(), left) << label;
    }
}

// With versioning on, a delete without a version adds a marker instead of removing data, and the
// reply must name that marker's version.
TEST_F(DeleteMany, ReportsTheDeleteMarkerItMade) {
    // Must come before the delete, because the setting decides whether a marker is made.
    s3->update("bkt", [](services::s3::Bucket& bucket) {
        bucket.settings["versioning"] =
            "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>";
    });
    const auto reply = send("<Delete><Object><Key>a</Key></Object></Delete>");
    const auto versions = s3->bucket("bkt")->versions.find("a");
    // These stop the test at once, as the lines after them dereference the result.
    ASSERT_TRUE(versions);
    ASSERT_TRUE(versions->front()->delete_marker);
    // The expected version id is read from the store because the fixture's ids are random.
    EXPECT_EQ(reply,
              "<Deleted><Key>a</Key><DeleteMarker>true</DeleteMarker>"
              "<DeleteMarkerVersionId>" +
                  *versions->front()->version_id + "</DeleteMarkerVersionId></Deleted>");
}

}  // namespace
}  // namespace quoravin::routes::s3::objects

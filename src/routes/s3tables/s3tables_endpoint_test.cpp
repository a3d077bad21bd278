/*
 * Tests the request layer from the outside in: the list of operations, the naming and decoding of
 * calls, the permission targets, the bucket name rule and the error replies. None of it needs a
 * catalog, so the descriptor and the endpoint are built with a null store. The requests come from
 * `family_request` and are either decoded with `judged_of` or sent whole through `respond`.
 */
#include "routes/s3tables/s3tables_endpoint.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "routes/s3family/descriptor_checks_test.hpp"
#include "routes/s3tables/actions.hpp"
#include "routes/s3tables/descriptor.hpp"
#include "routes/s3tables/judged.hpp"
#include "routes/s3tables/operations.hpp"
#include "services/s3tables/checks.hpp"
#include "services/s3tables/resources.hpp"
#include "test_support/family_request.hpp"

namespace quoravin::routes::s3tables {
namespace {

using nlohmann::json;
using test_support::family_request;

constexpr const char* bucket = "arn:aws:s3tables:us-east-1:123456789012:bucket/demo";

TEST(S3TablesDescriptor, TheListHoldsEveryOperationOfTheModel) {
    // The set comparison catches a name that is missing or extra on either side, but it would hide
    // a name listed twice.
    const std::set<std::string> listed(operations::names.begin(), operations::names.end());
    EXPECT_EQ(listed, s3family::descriptor_checks::modelled_operations("s3tables"));
    // The size is taken from the list itself, not the set, so a duplicate makes it differ from 49.
    EXPECT_EQ(operations::names.size(), 49u);
}

TEST(S3TablesDescriptor, TheAuditNamesACallByItsDecodedOperation) {
    const auto out = descriptor(nullptr);
    EXPECT_EQ(out.name, "s3tables");
    EXPECT_EQ(out.classification.json_bodies, std::vector<std::string>{"s3tables"});
    // The first request must be named after its operation, while "/bucketz" is a path close to a
    // real one that must not be taken for it.
    s3family::descriptor_checks::expect_audit_names(
        out, {"GET", "/buckets/B/policy", "GetTableBucketPolicy", true}, {"PATCH", "/bucketz"});
}

TEST(S3TablesDescriptor, TheCodecMapsTheSchemaMembersOfCreateTable) {
    // The body botocore writes for CreateTable with a schemaV2: "schema-id" and
    // "identifier-field-ids" come out under their member names.
    auto request = family_request(
        "s3tables", "PUT",
        "/tables/arn%3Aaws%3As3tables%3Aus-east-1%3A123456789012%3Abucket%2Fdemo/ns", {}, {},
        R"({"name": "t1", "format": "ICEBERG", "metadata": {"iceberg": {"schemaV2": {"type": )"
        R"("struct", "fields": [{"id": 5, "name": "a", "type": "long", "required": true}], )"
        R"("schema-id": 3, "identifier-field-ids": [5]}}}})");
    const auto judged = judged_of(request);
    const auto& decoded = judged->get();
    EXPECT_EQ(decoded.operation, "CreateTable");
    // The namespace is not in the body: it comes from the last segment of the path, after the
    // percent-encoded bucket ARN.
    EXPECT_EQ(decoded.input.at("namespace"), "ns");
    const auto& schema = decoded.input.at("metadata").at("iceberg").at("schemaV2");
    EXPECT_EQ(schema.at("schemaId"), 3);
    EXPECT_EQ(schema.at("identifierFieldIds"), json::array({5}));
    EXPECT_EQ(schema.at("fields").at(0).at("id"), 5);
    // The member is renamed, not copied. A leftover "schema-id" would be refused later by the
    // model check as an undeclared member.
    EXPECT_FALSE(schema.contains("schema-id"));
}

TEST(S3TablesActions, TargetsOfAnOperation) {
    const std::string role = "arn:aws:iam::123456789012:role/replicator";
    // The first target is the operation itself on the resource, and the input may add a second.
    // Tags {"k": "v"} add "s3tables:TagResource" to CreateTableBucket, but an empty tags object
    // adds nothing, and TagResource is not listed twice for its own tags. A replication role adds
    // "iam:PassRole" on the role's ARN instead of the bucket's, unless the role is not a text,
    // like the 7 in the last row.
    const struct {
        const char* operation;
        json input;
        actions::Targets targets;
    } cases[] = {
        {"GetTableBucket", {{"tableBucketARN", bucket}}, {{"s3tables:GetTableBucket", bucket}}},
        {"CreateTableBucket",
         {{"name", "demo"}, {"tags", {{"k", "v"}}}},
         {{"s3tables:CreateTableBucket", bucket}, {"s3tables:TagResource", bucket}}},
        {"CreateTable", {{"tags", json::object()}}, {{"s3tables:CreateTable", bucket}}},
        {"TagResource", {{"tags", {{"k", "v"}}}}, {{"s3tables:TagResource", bucket}}},
        {"PutTableBucketReplication",
         {{"configuration", {{"role", role}, {"rules", json::array()}}}},
         {{"s3tables:PutTableBucketReplication", bucket}, {"iam:PassRole", role}}},
        {"PutTableReplication",
         {{"configuration", {{"role", 7}}}},
         {{"s3tables:PutTableReplication", bucket}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        EXPECT_EQ(actions::targets(c.operation, bucket, c.input), c.targets);
    }
}

TEST(S3TablesBucketNames, TheRule) {
    // Lengths 3 and 63 are the inclusive limits, with 2 and 64 just outside. A hyphen is accepted
    // inside a name but not at either end, and a capital, an underscore or a dot is refused
    // anywhere.
    const std::pair<std::string, bool> cases[] = {
        {"abc", true},
        {std::string(63, 'a'), true},
        {"a-b", true},
        {"ab", false},
        {std::string(64, 'a'), false},
        {"-ab", false},
        {"ab-", false},
        {"aBc", false},
        {"a_c", false},
        {"a.c", false},
        {"", false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(services::s3tables::bucket_name(text), valid);
    }
}

TEST(S3TablesEndpoint, RefusalsBeforeTheStore) {
    // No store: each of these is answered before the catalog would be reached.
    const S3TablesEndpoint endpoint(nullptr);
    // The rows stop at different stages, which the code and message tell apart: "Wrong API family"
    // comes from `respond`, "Invalid S3 Tables request" from the model check, and "Invalid S3
    // family request" from reading the body, before any shape is looked at.
    const struct {
        const char* label;
        models::request::AwsRequest request;
        int status;
        const char* code;
        const char* message;
    } cases[] = {
        {"a path of no operation", family_request("s3tables", "PATCH", "/buckets"), 501,
         "NotImplementedException", "Unknown S3 Tables operation"},
        {"a call of another family", family_request("s3files", "GET", "/file-systems"), 400,
         "BadRequestException", "Wrong API family"},
        {"a member the shape lacks",
         family_request("s3tables", "PUT", "/buckets", {}, {}, R"({"name":"demo","extra":1})"), 400,
         "BadRequestException", "Invalid S3 Tables request"},
        {"a name too long for the model",
         family_request("s3tables", "PUT", "/buckets", {}, {},
                        R"({"name":")" + std::string(64, 'a') + R"("})"),
         400, "BadRequestException", "Invalid S3 Tables request"},
        {"two namespaces",
         family_request("s3tables", "PUT", "/namespaces/B", {}, {}, R"({"namespace":["a","b"]})"),
         400, "BadRequestException", "Invalid S3 Tables request"},
        {"maxBuckets 0", family_request("s3tables", "GET", "/buckets", {}, {{"maxBuckets", "0"}}),
         400, "BadRequestException", "Invalid S3 Tables request"},
        {"a body nested past the reader's bound",
         family_request("s3tables", "PUT", "/buckets", {}, {},
                        std::string(100000, '[') + std::string(100000, ']')),
         400, "InvalidRequest", "Invalid S3 family request"},
    };
    // Copies the row, because `cases` is const and the request id is set on the request below.
    for (auto c : cases) {
        SCOPED_TRACE(c.label);
        c.request.request_id = "r1";
        const auto reply = endpoint.respond(c.request);
        EXPECT_EQ(reply.status, c.status);
        // A row with an empty code is held to its status alone.
        if (*c.code == '\0') continue;
        EXPECT_EQ(reply.header("x-amzn-errortype").value_or(""), c.code);
        const auto body = json::parse(reply.body.str());
        // The text is accepted under "message" or, failing that, under "Message".
        EXPECT_EQ(body.value("message", body.value("Message", "")), c.message);
    }
}

}  // namespace
}  // namespace quoravin::routes::s3tables

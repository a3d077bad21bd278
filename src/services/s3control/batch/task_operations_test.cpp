/*
 * Single tasks run against an in-memory S3, and the tests check the permissions asked, the text
 * sent to Lambda and what is left in the buckets. The fixture fills `TaskServices` with lambdas
 * that record questions and payloads, while copies and metadata changes go through
 * `S3BatchObjects`. `run` turns each result into a string: "passed", or the error's code, status
 * and message. The job id is "job" throughout, so running an index again stands for a rerun of
 * that task.
 */
#include "services/s3control/batch/task_operations.hpp"

#include <gtest/gtest.h>

#include <set>

#include "models/date_time.hpp"
#include "services/s3/batch/batch_objects.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3control::jobs {
namespace {

using models::error::AwsError;
using nlohmann::json;
using s3::testing::outcome;

const std::string kTaskRole = "arn:aws:iam::000000000000:role/batch";
const std::string kFunction = "arn:aws:lambda:us-east-1:000000000000:function:f";

// S3 with "src" (a.txt, "a b+c") and "dst" (versioned); the authorizer's questions recorded,
// the actions of `refused` refused; Lambda answering `reply` (null: the accepting reply).
struct TaskFixture : ::testing::Test {
    TaskFixture() {
        for (const char* name : {"src", "dst"}) {
            models::s3::Bucket bucket;
            bucket.name = name;
            bucket.region = "us-east-1";
            if (std::string_view(name) == "dst") {
                // Versioning makes a repeated copy visible: writing the same key twice would leave
                // two versions, where an unversioned bucket would just hold the last one.
                bucket.settings["versioning"] =
                    "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>";
            }
            catalog->put(models::s3::seal(std::move(bucket)));
        }
        s3 = s3::S3::with_limits(
            s3::S3::persistent(std::make_shared<s3::testing::TestObjects>(), catalog,
                               std::make_shared<ids::SequentialIds>(), clock),
            {});
        // The copy test looks for this content type on the copied object.
        s3->objects().put_object("src", "a.txt", "alpha", {{"content-type", "text/plain"}}, {});
        s3->objects().put_object("src", "a b+c", "beta", {}, {});
        services.require = [this](const std::string& role, std::string_view action,
                                  const std::string& resource) { ask(role, action, resource); };
        services.require_version = [this](const std::string& role, std::string_view action,
                                          const std::string& resource,
                                          const std::optional<std::string>& version) {
            // The version is written after "@", so the expected lists can tell a versioned
            // question from an unversioned one.
            ask(role, action, resource + (version ? "@" + *version : ""));
        };
        services.invoke_lambda = [this](const std::string&, const std::string&,
                                        const json& payload) {
            payloads.push_back(payload.dump());
            // With a null `reply` the answer is built from the payload itself, echoing its
            // invocation and task ids, so it is accepted for any index.
            if (!reply.is_null()) return reply;
            return json{
                {"invocationId", payload["invocationId"]},
                {"results",
                 {{{"taskId", payload["tasks"][0]["taskId"]}, {"resultCode", "Succeeded"}}}}};
        };
        services.read = [this](const std::string& bucket, const std::string& key,
                               const std::optional<std::string>& version, const std::string&) {
            return s3->objects().fetch_version(bucket, key, version).body;
        };
        services.tags = [](const json& set) {
            std::vector<models::s3::Tag> tags;
            for (const auto& tag : set) tags.push_back({tag["Key"], tag["Value"]});
            return tags;
        };
        services.bucket_arn = [](const std::string& arn) {
            // The prefix is 13 characters long, so a size of 13 means that no bucket name follows,
            // and a slash means that the ARN names an object.
            if (!arn.starts_with("arn:aws:s3:::") || arn.size() == 13 ||
                arn.find('/') != std::string::npos) {
                throw AwsError("InvalidRequest", "Expected local S3 bucket ARN", 400);
            }
            return arn.substr(13);
        };
        objects = std::make_shared<s3::batch::S3BatchObjects>(s3, nullptr);
        // `TaskServices` holds plain pointers here; the fixture's shared pointers keep both
        // objects alive for the length of the test.
        services.objects = objects.get();
        services.clock = clock.get();
    }
    void ask(const std::string& role, std::string_view action, const std::string& resource) {
        EXPECT_EQ(role, kTaskRole);
        // Recorded before the refusal, so a refused question shows up in `asked` too.
        asked.push_back(std::string(action) + " " + resource);
        if (refused.contains(std::string(action))) {
            throw AwsError("AccessDenied", "Batch worker permission denied", 403);
        }
    }
    std::string run(const json& operation, std::string key = "a.txt",
                    std::optional<std::string> version = std::nullopt, std::size_t index = 0) {
        // The task points at the caller's operation instead of copying it. That is enough even for
        // a temporary argument, because the task has ended when `run` returns.
        Task task{kTaskRole, "src", std::move(key), std::move(version), index, "job", &operation};
        return outcome([&] { run_task(services, task); });
    }

    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(
        *models::date_time::parse_rfc3339("2026-12-15T10:00:00Z"));
    std::shared_ptr<s3::testing::MemoryCatalog> catalog =
        std::make_shared<s3::testing::MemoryCatalog>();
    std::shared_ptr<s3::S3> s3;
    std::shared_ptr<s3::batch::S3BatchObjects> objects;
    TaskServices services;
    std::vector<std::string> asked;
    std::set<std::string> refused;
    std::vector<std::string> payloads;
    json reply;
};

TEST_F(TaskFixture, PermissionsAskedPerKind) {
    const json copy = {{"S3PutObjectCopy", {{"TargetResource", "arn:aws:s3:::dst"}}}};
    struct Case {
        json operation;
        std::optional<std::string> version;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {{{"LambdaInvoke", {{"FunctionArn", kFunction}}}},
         std::nullopt,
         {"lambda:InvokeFunction " + kFunction}},
        {copy,
         std::nullopt,
         {"s3:GetObject arn:aws:s3:::src/a.txt", "s3:PutObject arn:aws:s3:::dst/a.txt"}},
        {{{"S3PutObjectTagging", {{"TagSet", json::array()}}}},
         std::nullopt,
         {"s3:PutObjectTagging arn:aws:s3:::src/a.txt"}},
        {{{"S3PutObjectTagging", {{"TagSet", json::array()}}}},
         "null",
         {"s3:PutObjectVersionTagging arn:aws:s3:::src/a.txt@null"}},
        {{{"S3DeleteObjectTagging", json::object()}},
         std::nullopt,
         {"s3:DeleteObjectTagging arn:aws:s3:::src/a.txt"}},
        {{{"S3DeleteObjectTagging", json::object()}},
         "null",
         {"s3:DeleteObjectVersionTagging arn:aws:s3:::src/a.txt@null"}},
    };
    // Each case runs as task 0, since `asked` has just been cleared. From the second tagging case
    // on, task 0 has already changed "src", yet the questions are still recorded, because they are
    // asked before the change is tried.
    for (const auto& c : cases) {
        asked.clear();
        EXPECT_EQ(run(c.operation, "a.txt", c.version, asked.size()), "passed") << c.operation;
        EXPECT_EQ(asked, c.asked) << c.operation;
    }
    EXPECT_EQ(run({{"S3PutObjectAcl", json::object()}}),
              "NotImplemented 501 This batch operation variant is unavailable");
    // The slash after "dst" makes this an object's ARN, which cannot be a copy target.
    EXPECT_EQ(run({{"S3PutObjectCopy", {{"TargetResource", "arn:aws:s3:::dst/x"}}}}),
              "InvalidRequest 400 Expected local S3 bucket ARN");
    EXPECT_EQ(run({{"LambdaInvoke", json::object()}}), "InvalidRequest 400 Missing FunctionArn");
    // Task 0 was already copied to "dst" in the loop above and is still refused: a receipt does
    // not stand in for the permission.
    refused = {"s3:PutObject"};
    EXPECT_EQ(run(copy), "AccessDenied 403 Batch worker permission denied");
}

TEST_F(TaskFixture, TheLambdaPayloadAndTheRepliesAccepted) {
    const json invoke = {{"LambdaInvoke", {{"FunctionArn", kFunction}}}};
    // The space and plus sign of the key and the index 3 come back below as "a%20b%2Bc", "job:3"
    // and "3".
    EXPECT_EQ(run(invoke, "a b+c", std::nullopt, 3), "passed");
    ASSERT_EQ(payloads.size(), 1u);
    // The whole text can be compared because `json` writes object members sorted by key, whatever
    // order they were set in.
    EXPECT_EQ(payloads[0],
              R"({"invocationId":"job:3","invocationSchemaVersion":"1.0","job":{"id":"job"},)"
              R"("tasks":[{"s3BucketArn":"arn:aws:s3:::src","s3Key":"a%20b%2Bc",)"
              R"("s3VersionId":null,"taskId":"3"}]})");
    // "é" is two bytes in UTF-8, C3 and A9, and each is escaped on its own; the slash and the
    // tilde are escaped too.
    EXPECT_EQ(lambda_key("a/b*-._~é"), "a%2Fb*-._%7E%C3%A9");

    const std::string failed = "LambdaTaskFailed 400 Lambda did not return successful batch result";
    const json one = {{"taskId", "0"}, {"resultCode", "Succeeded"}};
    struct Case {
        const char* name;
        json reply;
        std::string expected;
    };
    // The rows after the first each break a condition of `lambda_accepted`. `run` uses index 0
    // here, so the ids it expects are "job:0" and "0".
    const Case cases[] = {
        {"accepted", {{"invocationId", "job:0"}, {"results", {one}}}, "passed"},
        {"two results", {{"invocationId", "job:0"}, {"results", {one, one}}}, failed},
        {"a numeric taskId",
         {{"invocationId", "job:0"}, {"results", {{{"taskId", 0}, {"resultCode", "Succeeded"}}}}},
         failed},
        {"another code",
         {{"invocationId", "job:0"},
          {"results", {{{"taskId", "0"}, {"resultCode", "PermanentFailure"}}}}},
         failed},
        {"another invocation", {{"invocationId", "job:1"}, {"results", {one}}}, failed},
        {"no results", {{"invocationId", "job:0"}}, failed},
        {"not an object", json::array(), failed},
    };
    for (const auto& c : cases) {
        reply = c.reply;
        EXPECT_EQ(run(invoke), c.expected) << c.name;
    }
    // A schema version of the operation's own travels as written.
    reply = nullptr;
    // Cleared so that `payloads[0]` is the payload of the next run.
    payloads.clear();
    // The version is passed on as given: this path does not read the object, so "v1" need not
    // exist.
    run({{"LambdaInvoke", {{"FunctionArn", kFunction}, {"InvocationSchemaVersion", "2.0"}}}},
        "a.txt", "v1");
    EXPECT_NE(payloads[0].find(R"("invocationSchemaVersion":"2.0")"), std::string::npos);
    EXPECT_NE(payloads[0].find(R"("s3VersionId":"v1")"), std::string::npos);
}

TEST_F(TaskFixture, CopiesGoOnceUnderTheirPrefixAndFailWithTheSourceError) {
    const json copy = {{"S3PutObjectCopy",
                        {{"TargetResource", "arn:aws:s3:::dst"}, {"TargetKeyPrefix", "copies/"}}}};
    EXPECT_EQ(run(copy), "passed");
    // The second run of task 0 finds its receipt in "dst" and writes nothing, hence the single
    // version below.
    EXPECT_EQ(run(copy), "passed");
    const auto* versions = s3->bucket("dst")->versions.find("copies/a.txt");
    ASSERT_NE(versions, nullptr);
    EXPECT_EQ(versions->size(), 1u);
    EXPECT_EQ((*versions)[0]->headers.at("content-type"), "text/plain");
    // Each index is a receipt of its own; the first one answers for a rerun of task 0.
    EXPECT_EQ(run(copy, "missing", std::nullopt, 5),
              "NoSuchKey 404 The specified key does not exist");
    // With the source gone, task 6 has to read it and fails, while task 0 returns at its receipt
    // before looking for it.
    s3->objects().delete_object("src", "a.txt", std::nullopt);
    EXPECT_EQ(run(copy, "a.txt", std::nullopt, 6),
              "NoSuchKey 404 The specified key does not exist");
    EXPECT_EQ(run(copy, "a.txt", std::nullopt, 0), "passed");
}

TEST_F(TaskFixture, TaggingChangesTheObjectOnce) {
    const json tag = {{"S3PutObjectTagging", {{"TagSet", {{{"Key", "k"}, {"Value", "v"}}}}}}};
    EXPECT_EQ(run(tag, "a b+c"), "passed");
    EXPECT_EQ((*s3->bucket("src")->objects.find("a b+c"))->tags,
              (std::vector<models::s3::Tag>{{"k", "v"}}));
    // Task 0 of the job changed this bucket already: its receipt answers a rerun.
    const json hold = {{"S3PutObjectLegalHold", {{"LegalHold", {{"Status", "ON"}}}}}};
    // Index 1 below shows that this hold would fail if it were tried. Passing as task 0 means that
    // the receipt is matched by bucket and invocation id, not by object or kind of change.
    EXPECT_EQ(run(hold, "a.txt", std::nullopt, 0), "passed");
    EXPECT_EQ(run(hold, "a.txt", std::nullopt, 1), "InvalidRequest 400 Object Lock is not enabled");
    // This is task 0 as well, but the parameters are read before the change is tried, so the
    // missing date is reported in spite of the receipt.
    EXPECT_EQ(run({{"S3PutObjectRetention", {{"Retention", {{"Mode", "GOVERNANCE"}}}}}}),
              "InvalidRequest 400 Missing RetainUntilDate");
}

}  // namespace
}  // namespace quoravin::services::s3control::jobs

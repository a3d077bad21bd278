// The resource side of the decision and the policy and tag operations, over a store whose state
// is written directly: two file systems in two regions, access points (one whose file system is
// gone) and a mount target.
#include <gtest/gtest.h>

#include "models/error.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/policy_document.hpp"
#include "test_support/failure_text.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/s3files_file_store_fixture.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3files {
namespace {

using nlohmann::json;
using test_support::failure_text;

constexpr const char* resources_account = "123456789012";
// Tests compare this text with what comes back, so any reformatting on the way through the store
// would show.
const std::string allow_all =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":"*",)"
    R"("Action":"s3files:*","Resource":"*"}]})";

// For "us-east-1" and "fs-1" this gives "arn:aws:s3files:us-east-1:123456789012:file-system/fs-1".
// Access point ARNs are made by appending "/access-point/" and the point's identifier.
std::string fs_arn(const std::string& region, const std::string& id) {
    return "arn:aws:s3files:" + region + ":" + resources_account + ":file-system/" + id;
}

// GoogleTest builds a new fixture for each test, so a policy deleted or tags added in one test are
// not seen by the next.
class S3FilesResources : public ::testing::Test {
  protected:
    S3FilesResources() {
        // The store is started before the first transaction, with its snapshots in memory and its
        // change log in the temporary directory.
        store->start(std::make_shared<clients::catalog::MemorySnapshotStore>(),
                     std::make_shared<clients::catalog::ChangeLog>(
                         directory.path(), "s3files", std::string(resources_account) + "/s3files",
                         nullptr, clients::catalog::ChangeLog::Options{}));
        store->transact([&](Change& change) {
            put_file_system(change, "fs-1", "us-east-1", json::array({tag("team", "blue")}));
            put_file_system(change, "fs-2", "us-west-2", json::array());
            change.put_point(
                "fsap-1",
                std::make_shared<const json>(
                    json{{"accessPointId", "fsap-1"},
                         {"accessPointArn", fs_arn("us-east-1", "fs-1") + "/access-point/fsap-1"},
                         {"fileSystemId", "fs-1"}}));
            // This access point names a file system that is never written, so looking it up must
            // end as not found although the point itself exists.
            change.put_point("fsap-2",
                             std::make_shared<const json>(json{{"accessPointId", "fsap-2"},
                                                               {"accessPointArn", "arn:gone"},
                                                               {"fileSystemId", "fs-gone"}}));
            // The target stores no ARN, so a request naming it can only be resolved through its
            // file system.
            change.put_target("fsmt-1",
                              std::make_shared<const json>(
                                  json{{"mountTargetId", "fsmt-1"}, {"fileSystemId", "fs-1"}}));
            return json();
        });
    }

    // Two pairs that each start with a string make a JSON object, not an array of arrays.
    static json tag(std::string key, std::string value) {
        return {{"key", std::move(key)}, {"value", std::move(value)}};
    }

    static void put_file_system(Change& change, const std::string& id, const std::string& region,
                                json tags) {
        FileSystem fs;
        fs.description = {
            {"fileSystemId", id}, {"fileSystemArn", fs_arn(region, id)}, {"tags", std::move(tags)}};
        fs.region = region;
        fs.bucket = "b";
        // Only "fs-1" starts with a policy, and the policy tests work on it.
        if (id == "fs-1") fs.policy = allow_all;
        put_with_root(change, id, std::move(fs), id == "fs-1" ? 1 : 2);
    }

    // The default region is that of "fs-1", so a request for "fs-2" runs into the region check.
    static AwsRequest request(const std::string& region = "us-east-1",
                              const std::string& service = "s3files") {
        AwsRequest out;
        out.region = Region(region);
        out.service = ServiceName(service);
        return out;
    }

    // Goes through the route layer, so the decoding of the JSON input is exercised together with
    // the operation.
    json call(std::string_view operation, const json& input) {
        return quoravin::routes::s3files::execute(*store, request(), operation, input);
    }
    // Gives the error as text, or an empty text if the call succeeds, so a call that wrongly
    // passes fails the comparison.
    std::string refusal(std::string_view operation, const json& input) {
        return failure_text<AwsError>([&] { call(operation, input); });
    }
    // Reads a single page and follows no token; the checks for 50 tags rely on all of them fitting
    // in it.
    json tags_of(const std::string& id) {
        return call("ListTagsForResource", {{"resourceId", id}})["tags"];
    }

    // Declared before `store`, so the directory is created first and removed only after the
    // fixture has let go of the store that logs into it.
    test_support::TempDirectory directory;
    // A clock moved by hand and sequential identifiers keep the runs repeatable.
    std::shared_ptr<FileStore> store = std::make_shared<FileStore>(
        resources_account, nullptr,
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(1'700'000'000))),
        std::make_shared<ids::SequentialIds>(), std::string(resources_account) + "/s3files");
};

TEST_F(S3FilesResources, TheResourceOfARequest) {
    const std::string point_arn = fs_arn("us-east-1", "fs-1") + "/access-point/fsap-1";
    const std::string not_found = "ResourceNotFoundException: S3 Files resource not found";
    // The second column holds either the resource or the error text. "resourceId" wins over
    // "fileSystemId", but a value that is not a text, such as 7, counts as absent and lets
    // "fileSystemId" decide.
    const std::pair<json, std::string> cases[] = {
        {json::object(), "*"},
        {{{"bucket", "b"}}, "*"},
        {{{"resourceId", "fs-1"}, {"fileSystemId", "fs-2"}}, fs_arn("us-east-1", "fs-1")},
        {{{"resourceId", 7}, {"fileSystemId", "fs-1"}}, fs_arn("us-east-1", "fs-1")},
        {{{"accessPointId", "fsap-1"}}, point_arn},
        {{{"mountTargetId", "fsmt-1"}}, fs_arn("us-east-1", "fs-1")},
        // The identifier is looked up whatever member named it.
        {{{"fileSystemId", "fsap-1"}}, point_arn},
        {{{"fileSystemId", "fs-2"}}, "AccessDeniedException: Region mismatch"},
        {{{"fileSystemId", ""}}, not_found},
        {{{"accessPointId", "fsap-2"}}, not_found},
        {{{"fileSystemId", "fs-0"}}, not_found},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.dump());
        std::string got;
        const auto error = failure_text<AwsError>(
            [&] { got = quoravin::routes::s3files::resource(*store, request(), input); });
        // When the call throws, `got` was never assigned, so the error text is compared in its
        // place.
        EXPECT_EQ(error.empty() ? got : error, expected);
    }
}

TEST_F(S3FilesResources, AuthorizationTakesTheFileSystemsPolicyAndTags) {
    // An access point's ARN must give the same policy and tags as the ARN of its file system, with
    // the policy listed once.
    for (const auto& arn :
         {fs_arn("us-east-1", "fs-1"), fs_arn("us-east-1", "fs-1") + "/access-point/fsap-1"}) {
        SCOPED_TRACE(arn);
        const auto out = quoravin::routes::s3files::authorization(*store, request(), arn);
        ASSERT_EQ(out.policies.size(), 1u);
        EXPECT_EQ(out.policies[0].source, "filesystem-policy");
        EXPECT_EQ(out.policies[0].document, allow_all);
        EXPECT_EQ(out.context,
                  (models::authorization::Context{{"aws:ResourceTag/team", {"blue"}}}));
    }
    const auto none = quoravin::routes::s3files::authorization(*store, request(), "*");
    EXPECT_TRUE(none.policies.empty());
    EXPECT_TRUE(none.context.empty());
    // The ARN is one that matched above, so only the service name of the request can cause this
    // refusal.
    EXPECT_EQ(failure_text<AwsError>([&] {
                  quoravin::routes::s3files::authorization(*store, request("us-east-1", "s3"),
                                                           fs_arn("us-east-1", "fs-1"));
              }),
              "ValidationException: Wrong service");
}

// The steps build on each other: the policy must survive the refused writes, then be deleted, and
// only then be reported as not found.
TEST_F(S3FilesResources, PolicyOperations) {
    EXPECT_EQ(refusal("PutFileSystemPolicy", {{"fileSystemId", "fs-1"}, {"policy", "no policy"}}),
              "ValidationException: Invalid filesystem policy");
    // The refused write above must have left the first policy in place.
    EXPECT_EQ(call("GetFileSystemPolicy", {{"fileSystemId", "fs-1"}})["policy"], allow_all);
    EXPECT_EQ(refusal("PutFileSystemPolicy", {{"fileSystemId", "fs-1"}}),
              "ValidationException: Missing string parameter");
    call("DeleteFileSystemPolicy", {{"fileSystemId", "fs-1"}});
    // The second delete finds no policy and must still succeed.
    call("DeleteFileSystemPolicy", {{"fileSystemId", "fs-1"}});
    EXPECT_EQ(refusal("GetFileSystemPolicy", {{"fileSystemId", "fs-1"}}),
              "PolicyNotFoundException: Policy not found");
}

TEST_F(S3FilesResources, TagOperations) {
    json fifty = json::array();
    // 49 new tags and the "team" tag from the fixture make exactly 50, the most a resource may
    // hold.
    for (int n = 0; n < 49; ++n) fifty.push_back(tag("k" + std::to_string(n), "v"));
    call("TagResource", {{"resourceId", "fs-1"}, {"tags", fifty}});
    ASSERT_EQ(tags_of("fs-1").size(), 50u);
    EXPECT_EQ(refusal("TagResource",
                      {{"resourceId", "fs-1"}, {"tags", json::array({tag("one-more", "v")})}}),
              "ValidationException: Maximum 50 tags");
    // One bad key refuses the whole call. "team" is a valid key here, yet the count checked below
    // is still 50, so it was not removed.
    EXPECT_EQ(refusal("UntagResource", {{"resourceId", "fs-1"}, {"tagKeys", {"team", 1}}}),
              "ValidationException: Invalid tag key");
    EXPECT_EQ(refusal("UntagResource", {{"resourceId", "fs-1"}, {"tagKeys", "team"}}),
              "ValidationException: tagKeys must be a list");
    EXPECT_EQ(tags_of("fs-1").size(), 50u);
    // Neither TagResource nor a listing removes tags.
    call("TagResource", {{"resourceId", "fs-1"}, {"tagKeys", {"team"}}});
    call("ListTagsForResource", {{"resourceId", "fs-1"}, {"tagKeys", {"team"}}});
    // "team" is still first after 49 additions: the merge appends new tags behind the stored ones.
    EXPECT_EQ(tags_of("fs-1")[0], tag("team", "blue"));
    // Mount targets carry no tags.
    EXPECT_EQ(refusal("TagResource", {{"resourceId", "fsmt-1"}}),
              "ResourceNotFoundException: S3 Files resource not found");
}

// "fsap-1" is written without a "tags" member, so this also covers tagging a resource that has no
// list yet.
TEST_F(S3FilesResources, AnAccessPointsTagsPageThrough) {
    json thirty = json::array();
    for (int n = 0; n < 30; ++n) thirty.push_back(tag("k" + std::to_string(n), "v"));
    call("TagResource", {{"resourceId", "fsap-1"}, {"tags", thirty}});
    const auto first = call("ListTagsForResource", {{"resourceId", "fsap-1"}, {"maxResults", 20}});
    ASSERT_EQ(first["tags"].size(), 20u);
    // The second call leaves out "maxResults", and the token is still accepted: the page size is
    // not part of what a token is bound to.
    const auto rest =
        call("ListTagsForResource", {{"resourceId", "fsap-1"}, {"nextToken", first["nextToken"]}});
    ASSERT_EQ(rest["tags"].size(), 10u);
    // Page one ended with "k19", so starting at "k20" shows that no tag is repeated or skipped.
    EXPECT_EQ(rest["tags"][0], tag("k20", "v"));
    EXPECT_FALSE(rest.contains("nextToken"));
}

}  // namespace
}  // namespace quoravin::services::s3files

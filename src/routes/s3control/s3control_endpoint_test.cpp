#include "routes/s3control/s3control_endpoint.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "routes/s3control/actions.hpp"
#include "routes/s3control/judged.hpp"
#include "services/s3control/s3control.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/family_request.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::routes::s3control {
namespace {

using nlohmann::json;
using test_support::family_request;

constexpr const char* kControlAccount = "000000000000";
const std::map<std::string, std::string> kOwnAccount = {{"x-amz-account-id", kControlAccount}};

AwsRequest judged(AwsRequest request) {
    request.operation = judge(request);
    return request;
}

AwsRequest tag_request(const std::string& arn, const std::string& tags_xml) {
    return judged(family_request(
        "s3", "POST", "/v20180820/tags/" + arn, kOwnAccount, {},
        R"(<TagResourceRequest xmlns="http://awss3control.amazonaws.com/doc/2018-08-20/"><Tags>)" +
            tags_xml + "</Tags></TagResourceRequest>"));
}

TEST(S3ControlResources, EveryRecordOfTheArnContributesInWalkOrder) {
    const std::string arn = "arn:aws:s3:us-east-1:000000000000:accesspoint/ap1";
    auto state = std::make_shared<models::s3control::ControlState>();
    using models::s3control::Member;
    using models::s3control::record;
    (*state)[Member::grants].insert_or_assign(
        "g", record({{"AccessGrantArn", arn},
                     {"ARN", arn},
                     {"Tags", {{{"Key", "k"}, {"Value", "later"}}, {{"Key", 1}, {"Value", "x"}}}},
                     {"Policy", "second"}}));
    (*state)[Member::access_points].insert_or_assign(
        "us-east-1/ap1",
        record({{"AccessPointArn", arn},
                {"Tags", {{{"Key", "k"}, {"Value", "earlier"}}, {{"Key", "only"}, {"Value", "1"}}}},
                {"Policy", "first"}}));
    (*state)[Member::jobs].insert_or_assign("j", record({{"Arn", arn + "x"}, {"Policy", "no"}}));
    // The settings hold no ARN-bearing resources: never walked.
    (*state)[Member::settings].insert_or_assign("s", record({{"Arn", arn}, {"Policy", "no"}}));
    const ArnIndex index(state);
    ASSERT_EQ(index.records(arn).size(), 2u);

    auto found = resource_authorization(
        index, kControlAccount, tag_request(arn, "<Tag><Key>rk</Key><Value>rv</Value></Tag>"), arn);
    ASSERT_EQ(found.policies.size(), 2u);
    EXPECT_EQ(found.policies[0].document, "first");
    EXPECT_EQ(found.policies[1].document, "second");
    EXPECT_EQ(found.policies[1].source, arn);
    const models::authorization::Context context = {{"aws:RequestTag/rk", {"rv"}},
                                                    {"aws:ResourceAccount", {kControlAccount}},
                                                    {"aws:ResourceTag/k", {"later"}},
                                                    {"aws:ResourceTag/only", {"1"}}};
    EXPECT_EQ(found.context, context);

    // No record, and a request that does not decode: the account alone.
    auto none = resource_authorization(index, kControlAccount, AwsRequest{}, "arn:other");
    EXPECT_TRUE(none.policies.empty());
    EXPECT_EQ(none.context,
              (models::authorization::Context{{"aws:ResourceAccount", {kControlAccount}}}));
}

class S3ControlEndpointTest : public ::testing::Test {
  protected:
    test_support::TempDirectory directory;
    std::shared_ptr<services::s3control::S3Control> control = [this] {
        auto log = std::make_shared<clients::catalog::ChangeLog>(
            directory.path(), "s3control", "000000000000/s3control", nullptr,
            clients::catalog::ChangeLog::Options{},
            std::make_shared<test_support::FailingLogFiles>());
        auto made = std::make_shared<services::s3control::S3Control>(
            kControlAccount, std::make_shared<services::clock::ManualClock>(),
            "000000000000/s3control");
        made->start(std::make_shared<clients::catalog::MemorySnapshotStore>(), log);
        return made;
    }();
    S3ControlEndpoint endpoint{control};

    AwsResponse answer(AwsRequest request) { return endpoint.respond(judged(std::move(request))); }
};

const std::string kBlockPath = "/v20180820/configuration/publicAccessBlock";
const std::string kBlockBody =
    R"(<PublicAccessBlockConfiguration xmlns="http://awss3control.amazonaws.com/doc/2018-08-20/">)"
    "<BlockPublicAcls>true</BlockPublicAcls></PublicAccessBlockConfiguration>";

TEST_F(S3ControlEndpointTest, AnswersTheAccountsCallsInTheCodecsXml) {
    auto put = answer(family_request("s3", "PUT", kBlockPath, kOwnAccount, {}, kBlockBody));
    ASSERT_EQ(put.status, 200) << put.body.str();
    auto got = answer(family_request("s3", "GET", kBlockPath, kOwnAccount));
    ASSERT_EQ(got.status, 200) << got.body.str();
    EXPECT_NE(got.body.str().find("<BlockPublicAcls>true</BlockPublicAcls>"), std::string::npos)
        << got.body.str();
    EXPECT_TRUE(control->account_public_flag("BlockPublicAcls"));
}

TEST_F(S3ControlEndpointTest, RefusalsStoreNothingAndCarryNoKey) {
    struct Case {
        std::string label;
        AwsRequest request;
        std::uint16_t status;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {"another account",
         family_request("s3", "PUT", kBlockPath, {{"x-amz-account-id", "111111111111"}}, {},
                        kBlockBody),
         403, "AccessDenied", "Access denied"},
        {"no account header", family_request("s3", "PUT", kBlockPath, {}, {}, kBlockBody), 400,
         "InvalidRequest", "Missing parameter AccountId"},
        {"a request of another family", family_request("s3tables", "GET", "/buckets"), 400,
         "InvalidRequest", "Incorrect service family"},
        {"a switch given as text",
         family_request("s3", "PUT", kBlockPath, kOwnAccount, {},
                        R"(<PublicAccessBlockConfiguration><BlockPublicAcls>yes</BlockPublicAcls>)"
                        "</PublicAccessBlockConfiguration>"),
         400, "InvalidRequest", "Invalid S3 family request"},
        {"a bucket operation of S3 on Outposts on a plain bucket name",
         family_request("s3", "GET", "/v20180820/bucket/example/versioning", kOwnAccount), 400,
         "InvalidRequest", "This S3 Control operation requires an Outposts bucket ARN"},
    };
    for (const auto& [label, request, status, code, message] : cases) {
        SCOPED_TRACE(label);
        auto reply = answer(request);
        EXPECT_EQ(reply.status, status) << reply.body.str();
        EXPECT_NE(reply.body.str().find("<Code>" + code + "</Code>"), std::string::npos)
            << reply.body.str();
        EXPECT_NE(reply.body.str().find("<Message>" + message + "</Message>"), std::string::npos)
            << reply.body.str();
        EXPECT_EQ(reply.body.str().find("<Key>"), std::string::npos);
    }
    EXPECT_FALSE(control->account_public_flag("BlockPublicAcls"));
    EXPECT_EQ(answer(family_request("s3", "GET", kBlockPath, kOwnAccount)).status, 404);
}

TEST_F(S3ControlEndpointTest, APassedRoleNamesTheServiceItIsFor) {
    const std::string role = "arn:aws:iam::000000000000:role/r";
    auto job = judged(family_request("s3", "GET", "/v20180820/jobs", kOwnAccount));
    // The targets of the endpoint are the operation's, after the account header.
    EXPECT_EQ(*endpoint.permission_targets(job),
              (std::vector<PermissionTarget>{{"s3:ListJobs", "*"}}));
    auto foreign = judged(
        family_request("s3", "GET", "/v20180820/jobs", {{"x-amz-account-id", "111111111111"}}));
    EXPECT_THROW(endpoint.permission_targets(foreign), AwsError);

    auto create = judged(family_request(
        "s3", "POST", "/v20180820/jobs", kOwnAccount, {},
        R"(<CreateJobRequest xmlns="http://awss3control.amazonaws.com/doc/2018-08-20/">)"
        "<Priority>1</Priority><RoleArn>" +
            role +
            "</RoleArn><ClientRequestToken>t</ClientRequestToken>"
            "<Operation><S3DeleteObjectTagging/></Operation>"
            "<Report><Enabled>false</Enabled></Report></CreateJobRequest>"));
    auto targets = endpoint.permission_targets(create);
    ASSERT_TRUE(targets.has_value());
    ASSERT_EQ(targets->size(), 2u);
    EXPECT_EQ((*targets)[1], (PermissionTarget{"iam:PassRole", role}));
    auto passed = endpoint.authorization(create, "iam:PassRole", role);
    EXPECT_EQ(passed.context["iam:PassedToService"],
              (std::vector<std::string>{std::string(batch_operations_principal)}));
    auto own = endpoint.authorization(create, "s3:CreateJob", "*");
    EXPECT_FALSE(own.context.contains("iam:PassedToService"));
    EXPECT_EQ(own.context["aws:ResourceAccount"], (std::vector<std::string>{kControlAccount}));
}

}  // namespace
}  // namespace quoravin::routes::s3control

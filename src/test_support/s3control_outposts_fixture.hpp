// A fixture of S3 on Outposts for tests: an S3 service in memory, an S3 Control service whose
// configuration declares the Outpost op-0123456789abcdef0 of us-east-1 (owned by the account,
// VPC vpc-1, CIDR 127.0.0.0/8, its route a loopback listener), one Outpost only shared with the
// account, and helpers that create Outposts buckets and access points. For tests only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "routes/s3control/requests.hpp"
#include "routes/s3control/table.hpp"
#include "services/s3/outposts_storage.hpp"
#include "services/s3/s3.hpp"
#include "services/s3control/s3control.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/route_listener.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3control::testing {

// Sets up an S3 Control service over an S3 service held in memory and gives tests short calls that
// create Outposts buckets, endpoints and access points on it. Constructing the fixture builds the
// stores, clock, S3 service and listener first, and then opens the control service over them. The
// helpers go through whatever `control` points to at the time of the call. State is shared by both
// services through the one S3 instance and the one manual clock.
inline constexpr const char* outposts_fixture_account = "000000000000";
inline constexpr const char* outposts_fixture_outpost = "op-0123456789abcdef0";
// The Outpost that another account owns; open() lists the fixture's account among those it is
// shared with.
inline constexpr const char* outposts_fixture_shared = "op-5555555555555555a";

class OutpostsFixture : public ::testing::Test {
  protected:
    test_support::TempDirectory directory;
    std::shared_ptr<clients::catalog::MemorySnapshotStore> store =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    // Both services hold this same clock, so a test that moves it moves time for S3 and S3 Control
    // together.
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>();
    // Given to the change log of each service that open() makes, so a test can reach the log's
    // files through this member.
    std::shared_ptr<test_support::FailingLogFiles> files =
        std::make_shared<test_support::FailingLogFiles>();
    std::shared_ptr<s3::testing::MemoryCatalog> catalog =
        std::make_shared<s3::testing::MemoryCatalog>();
    // Its ids are random, while open() gives the control service sequential ones. It lives outside
    // `control`, so the buckets behind the Outposts stay when a test opens another control
    // service.
    std::shared_ptr<s3::S3> s3 =
        s3::S3::with_limits(s3::S3::persistent(std::make_shared<s3::testing::TestObjects>(),
                                               catalog, std::make_shared<ids::RandomIds>(), clock),
                            {});
    test_support::RouteListener listener;
    // Has to stay the last member: members are initialized in order of declaration, and open()
    // uses the directory, store, clock, log files, S3 service and listener above.
    std::shared_ptr<S3Control> control = open();

    // The VPC, subnet and security group here are the ones that create_endpoint() and
    // create_access_point() name, so change them together. The capacity is 1 GiB (1024 * 1024 *
    // 1024 = 1073741824 bytes).
    models::config::LocalOutpost configured(std::string cidr = "127.0.0.0/8") const {
        models::config::LocalOutpost out;
        out.region = "us-east-1";
        out.owner_account = outposts_fixture_account;
        out.capacity_bytes = 1073741824;
        out.vpc_id = "vpc-1";
        out.subnet_id = "subnet-1";
        out.security_group_id = "sg-1";
        out.cidr_block = std::move(cidr);
        out.route.origin = listener.route();
        return out;
    }

    // Opens a service on the fixture's snapshot store and log directory without touching
    // `control`; a test that wants the helpers to use the new one assigns it there. Ids begin a
    // new sequence with each call.
    std::shared_ptr<S3Control> open() {
        auto log = std::make_shared<clients::catalog::ChangeLog>(
            directory.path(), "s3control", "000000000000/s3control", nullptr,
            clients::catalog::ChangeLog::Options{}, files);
        auto opened =
            std::make_shared<S3Control>(outposts_fixture_account, clock, "000000000000/s3control");
        models::config::LocalRegionalConfig config;
        config.outposts[outposts_fixture_outpost] = configured();
        // Differs from the owned Outpost only in its owner and its shared accounts; network,
        // capacity and route are the same.
        auto shared = configured();
        shared.owner_account = "111122223333";
        shared.shared_accounts = {outposts_fixture_account};
        config.outposts[outposts_fixture_shared] = shared;
        opened->with_ids(std::make_shared<ids::SequentialIds>()).with_regional_provider(config);
        opened->outposts().install_storage(std::make_shared<s3::S3OutpostsStorage>(s3));
        // Comes last, once the ids, the configuration and the storage behind the Outposts are in
        // place.
        opened->start(store, log);
        return opened;
    }

    nlohmann::json bucket_call(const std::string& operation, nlohmann::json input,
                               const std::string& region = "us-east-1") {
        return routes::s3control::answer(control->components(), operation, input, region);
    }
    // "{status} {code}: {message}" of a call, or "ok".
    template <class Call>
    static std::string outcome(Call&& call) {
        // The call runs inside the lambda so that outcome_line can turn its refusal into text; the
        // cast drops any result.
        return test_support::outcome_line([&] { (void)call(); },
                                          {.form = "{status} {code}: {message}", .passed = "ok"});
    }
    // Creates the Outposts bucket `name` and answers its ARN.
    std::string create_bucket(const std::string& name = "my-bucket") {
        return bucket_call("CreateBucket",
                           {{"Bucket", name}, {"OutpostId", outposts_fixture_outpost}})
            .at("BucketArn")
            .get<std::string>();
    }
    void create_endpoint() {
        routes::s3control::answer_outposts(control->components(), "CreateEndpoint",
                                           {{"OutpostId", outposts_fixture_outpost},
                                            {"SubnetId", "subnet-1"},
                                            {"SecurityGroupId", "sg-1"}},
                                           "us-east-1");
    }
    // Creates the access point `name` on the bucket ARN and answers its ARN.
    std::string create_access_point(const std::string& bucket_arn,
                                    const std::string& name = "ap1") {
        // Decodes the JSON into the typed request and calls the component directly, unlike
        // create_bucket(), which goes by operation name.
        return control->outposts()
            .create_access_point(routes::s3control::decoded<CreateOutpostsAccessPoint>(
                                     {{"Bucket", bucket_arn},
                                      {"Name", name},
                                      {"VpcConfiguration", {{"VpcId", "vpc-1"}}}}),
                                 "us-east-1")
            .at("AccessPointArn")
            .get<std::string>();
    }
    // The name of the S3 bucket that holds the objects of an Outposts bucket, read from its
    // record. Expects the ARN of a bucket already created, such as create_bucket() answers.
    std::string backing(const std::string& bucket_arn) const {
        return control->outposts()
            .bucket_record(bucket_arn)
            ->at("BackingBucket")
            .get<std::string>();
    }
};

}  // namespace quoravin::services::s3control::testing

/*
 * Drives the Object Lambda access point operations through a whole S3Control service, with a
 * recording adapter as the broker and an in-memory snapshot store. The fixture starts with two
 * ordinary access points, `pics` in us-east-1 and `far` in eu-west-1, so a configuration can name
 * a valid supporting point or one of the wrong region. Restarting goes through reopen, which
 * builds a new service over the same store, adapter and clock and so shows what was really
 * persisted.
 */
#include "services/s3control/object_lambda.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "services/s3control/s3control.hpp"
#include "services/s3control/s3control_shared_test.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3control {
namespace {

using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

// The ARN that `pics` receives in SetUp. It serves as input and as expected output, so its region,
// account and name must match the fixture's.
constexpr const char* supporting_arn = "arn:aws:s3:us-east-1:000000000000:accesspoint/pics";
// The ARN a point created as "olap" in us-east-1 receives; some tests use it while no such point
// exists.
constexpr const char* olap_arn = "arn:aws:s3-object-lambda:us-east-1:000000000000:accesspoint/olap";

// Accepts every configuration unless told to refuse; remembers what it was asked.
struct RecordingAdapter final : ObjectLambdaAdapter {
    void validate_configuration(const json& configuration) const override {
        // Recorded before the throw, so a refused configuration counts as asked too.
        asked.push_back(configuration);
        if (refusal) throw *refusal;
    }
    // Mutable because the adapter interface declares its check const.
    mutable std::vector<json> asked;
    // Once set, it is thrown on each check until a test resets it.
    std::optional<AwsError> refusal;
};

// A null `supporting` leaves the member out altogether, while "" keeps it present but empty, which
// gives the tests two distinct ways to lack a supporting point. `transformations` repeats the same
// transformation that many times.
json lambda_configuration(const json& supporting = supporting_arn, int transformations = 1) {
    json transformation{
        {"Actions", {"GetObject"}},
        {"ContentTransformation",
         {{"AwsLambda",
           {{"FunctionArn", "arn:aws:lambda:us-east-1:000000000000:function:upper"}}}}}};
    json out{{"TransformationConfigurations", json::array()}, {"AllowedFeatures", {"Range"}}};
    for (int n = 0; n < transformations; ++n)
        out["TransformationConfigurations"].push_back(transformation);
    if (!supporting.is_null()) out["SupportingAccessPoint"] = supporting;
    return out;
}

class ObjectLambdaPoints : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes first because it creates the service that the calls below need.
        reopen();
        call("CreateAccessPoint", {{"Name", "pics"}, {"Bucket", "media"}});
        // Sent for eu-west-1 because that is the region the bucket lookup gives for `faraway`.
        call("CreateAccessPoint", {{"Name", "far"}, {"Bucket", "faraway"}}, "eu-west-1");
    }
    // Stops the running service before a new one opens the same store and log directory; on the
    // first call there is none to stop. The id source starts over each time, whereas stored
    // records carry on, so a value that is equal after a reopen was read back and not generated
    // again.
    void reopen() {
        if (control) control->stop();
        control = std::make_shared<S3Control>(test_account, clock, "000000000000/s3control");
        control->with_ids(std::make_shared<ids::SequentialIds>())
            .with_buckets([](const std::string& bucket) -> std::string {
                // Two buckets exist, each with its region; another name is refused as S3 would
                // refuse it.
                if (bucket == "media") return "us-east-1";
                if (bucket == "faraway") return "eu-west-1";
                throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
            });
        // The same adapter object goes into each new service, so a pending refusal and the
        // recorded questions outlast a reopen.
        control->object_lambda().set_adapter(adapter);
        control->start(store, std::make_shared<clients::catalog::ChangeLog>(
                                  logs.path(), "s3control", "000000000000/s3control", nullptr,
                                  clients::catalog::ChangeLog::Options{}));
    }
    json call(const std::string& operation, json input = json::object(),
              const std::string& region = "us-east-1") {
        return call_operation(*control, test_account, operation, std::move(input), region);
    }
    json create(const std::string& name, const json& configuration = lambda_configuration()) {
        return call("CreateAccessPointForObjectLambda",
                    {{"Name", name}, {"Configuration", configuration}});
    }
    // Counts straight from the snapshot and over all regions, so a record left behind by a refused
    // call would show.
    std::size_t lambda_records() const {
        return (*control->snapshot())[models::s3control::Member::object_lambda].size();
    }

    test_support::TempDirectory logs;
    // Owned by the fixture and not just by the service, which is what lets records outlive a
    // reopen.
    std::shared_ptr<clients::catalog::MemorySnapshotStore> store =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>();
    std::shared_ptr<RecordingAdapter> adapter = std::make_shared<RecordingAdapter>();
    // Declared last and so destroyed first: the fixture lets go of the service before the store
    // and the log directory it was given.
    std::shared_ptr<S3Control> control;
};

TEST_F(ObjectLambdaPoints, ConfigurationsAreCheckedBeforeAnythingIsStored) {
    const Refusal missing_support{"InvalidRequest", "Missing SupportingAccessPoint", 400};
    const Refusal no_point{"NoSuchAccessPoint", "The access point does not exist", 404};
    const Refusal refused{"NotImplemented", "Only GetObject transforms are supported", 501};
    struct Case {
        const char* name;
        json configuration;
        std::optional<Refusal> expected;  // none: accepted
        // Whether the check gets as far as the adapter; a supporting point that is missing or not
        // found must stop it earlier.
        bool adapter_asked;
    };
    const std::vector<Case> cases = {
        {"by ARN", lambda_configuration(), std::nullopt, true},
        {"by name", lambda_configuration("pics"), std::nullopt, true},
        {"no configuration", json(), missing_support, false},
        {"no supporting access point", lambda_configuration(json()), missing_support, false},
        {"an empty one", lambda_configuration(""), missing_support, false},
        {"one of another region", lambda_configuration("far"), no_point, false},
        {"another region's ARN",
         lambda_configuration("arn:aws:s3:eu-west-1:000000000000:accesspoint/far"), no_point,
         false},
        {"an Object Lambda access point's ARN", lambda_configuration(olap_arn), no_point, false},
    };
    // A running total, since records pile up across the cases: it reaches 2 after the two accepted
    // ones and stays there.
    int accepted = 0;
    for (const auto& test : cases) {
        // Cleared for each case so that the count below is that case's own.
        adapter->asked.clear();
        // The position in the vector gives each case its own name, "point-0" to "point-7"; with
        // one shared name the second accepted case would fail as a duplicate.
        const auto name = "point-" + std::to_string(&test - cases.data());
        if (test.expected) {
            EXPECT_EQ(refusal_of([&] { create(name, test.configuration); }), *test.expected)
                << test.name;
        } else {
            EXPECT_NO_THROW(create(name, test.configuration)) << test.name;
            ++accepted;
        }
        EXPECT_EQ(adapter->asked.size(), test.adapter_asked ? 1u : 0u) << test.name;
        EXPECT_EQ(lambda_records(), static_cast<std::size_t>(accepted)) << test.name;
    }
    // The adapter's refusal is the family's answer, message kept; nothing is stored.
    adapter->refusal = AwsError("NotImplemented", "Only GetObject transforms are supported", 501);
    // The refusal set above causes this, not the two transformations, which the recording adapter
    // does not look at.
    EXPECT_EQ(refusal_of([&] { create("two", lambda_configuration(supporting_arn, 2)); }), refused);
    // Still the two points accepted in the loop.
    EXPECT_EQ(lambda_records(), 2u);
}

TEST_F(ObjectLambdaPoints, WithoutABrokerNothingIsCreated) {
    // Empties the slot of a service that is already running; the configuration used next is valid,
    // so the 501 can come only from the missing adapter.
    control->object_lambda().set_adapter(nullptr);
    EXPECT_EQ(refusal_of([&] { create("olap"); }),
              (Refusal{"NotImplemented", "Object Lambda response broker is not configured", 501}));
    EXPECT_EQ(lambda_records(), 0u);
}

TEST_F(ObjectLambdaPoints, LiveFromCreationToDeletionAndSurviveARestart) {
    auto sent = lambda_configuration();
    // An extra member that the builder does not set, to show that the configuration is stored and
    // returned whole.
    sent["CloudWatchMetricsEnabled"] = true;
    const auto created = create("olap", sent);
    EXPECT_EQ(created["ObjectLambdaAccessPointArn"], olap_arn);
    EXPECT_TRUE(std::regex_match(created["Alias"]["Value"].get<std::string>(),
                                 std::regex("olap-[0-9a-f]{32}--ol-s3")))
        << created;
    EXPECT_EQ(created["Alias"]["Status"], "READY");
    // The same name in the same region is taken, even with a valid configuration.
    EXPECT_EQ(refusal_of([&] { create("olap"); }),
              (Refusal{"AccessPointAlreadyExists", "Access point already exists", 409}));
    EXPECT_EQ(call("GetAccessPointConfigurationForObjectLambda", {{"Name", "olap"}}),
              (json{{"Configuration", sent}}));

    // A refused replacement leaves the configuration; an accepted one replaces it.
    EXPECT_EQ(refusal_of([&] {
                  call("PutAccessPointConfigurationForObjectLambda",
                       {{"Name", "olap"}, {"Configuration", lambda_configuration("far")}});
              }).code,
              "NoSuchAccessPoint");
    // Here the supporting point is valid and the adapter refuses; the point itself is addressed by
    // ARN, which works like its name.
    adapter->refusal = AwsError("InvalidRequest", "unknown function", 400);
    EXPECT_EQ(refusal_of([&] {
                  call("PutAccessPointConfigurationForObjectLambda",
                       {{"Name", olap_arn}, {"Configuration", lambda_configuration("pics")}});
              }).message,
              "unknown function");
    // Neither refusal, the lookup's or the adapter's, has changed what was stored.
    EXPECT_EQ(
        call("GetAccessPointConfigurationForObjectLambda", {{"Name", "olap"}})["Configuration"],
        sent);
    // Without this reset the replacement below would be refused as well.
    adapter->refusal.reset();
    call("PutAccessPointConfigurationForObjectLambda",
         {{"Name", olap_arn}, {"Configuration", lambda_configuration("pics")}});

    // The policy: a public one is accepted until the account blocks public policies.
    const auto open_policy = json{{"Version", "2012-10-17"},
                                  {"Statement",
                                   {{{"Effect", "Allow"},
                                     {"Principal", "*"},
                                     {"Action", "s3-object-lambda:GetObject"},
                                     {"Resource", olap_arn}}}}}
                                 .dump();
    // Before a policy is put, reading it is an error and not an empty answer.
    EXPECT_EQ(refusal_of([&] {
                  call("GetAccessPointPolicyForObjectLambda", {{"Name", "olap"}});
              }).code,
              "NoSuchAccessPointPolicy");
    call("PutAccessPointPolicyForObjectLambda", {{"Name", "olap"}, {"Policy", open_policy}});
    // The policy comes back as the same text, so a plain string comparison is enough.
    EXPECT_EQ(call("GetAccessPointPolicyForObjectLambda", {{"Name", "olap"}})["Policy"],
              open_policy);
    EXPECT_EQ(call("GetAccessPointPolicyStatusForObjectLambda", {{"Name", "olap"}}),
              (json{{"PolicyStatus", {{"IsPublic", true}}}}));
    // Swaps the resource for the ARN of `pics`: a policy on one point may not name another. The
    // replacement edits a temporary copy, so `open_policy` stays usable below.
    EXPECT_EQ(refusal_of([&] {
                  call("PutAccessPointPolicyForObjectLambda",
                       {{"Name", "olap"},
                        {"Policy", std::string(open_policy)
                                       .replace(open_policy.find(olap_arn),
                                                std::string(olap_arn).size(), supporting_arn)}});
              }).message,
              "Policy resource must belong to the access point");
    call("PutPublicAccessBlock",
         {{"PublicAccessBlockConfiguration", {{"BlockPublicPolicy", true}}}});
    // The very policy that was accepted earlier is now refused, so the account's block alone makes
    // the difference.
    EXPECT_EQ(refusal_of([&] {
                  call("PutAccessPointPolicyForObjectLambda",
                       {{"Name", "olap"}, {"Policy", open_policy}});
              }),
              (Refusal{"AccessDenied", "Access denied", 403}));
    call("DeleteAccessPointPolicyForObjectLambda", {{"Name", "olap"}});
    // Status without a policy is a normal answer with IsPublic false, whereas reading the policy
    // itself without one was refused above.
    EXPECT_EQ(call("GetAccessPointPolicyStatusForObjectLambda", {{"Name", "olap"}}),
              (json{{"PolicyStatus", {{"IsPublic", false}}}}));

    // Pages of one, bound to their own listing.
    create("second");
    // Two points and a page size of one: the first page holds "olap" and a token, the second holds
    // "second" and no token.
    const auto first = call("ListAccessPointsForObjectLambda", {{"MaxResults", 1}});
    ASSERT_EQ(first["ObjectLambdaAccessPointList"].size(), 1u);
    EXPECT_EQ(first["ObjectLambdaAccessPointList"][0]["Name"], "olap");
    const auto rest = call("ListAccessPointsForObjectLambda",
                           {{"MaxResults", 1}, {"NextToken", first["NextToken"]}});
    EXPECT_EQ(rest["ObjectLambdaAccessPointList"][0]["Name"], "second");
    EXPECT_FALSE(rest.contains("NextToken"));
    // A token from the Object Lambda listing is refused by the ordinary one, although both list
    // the same region.
    EXPECT_EQ(refusal_of([&] {
                  call("ListAccessPoints", {{"MaxResults", 1}, {"NextToken", first["NextToken"]}});
              }).message,
              "Continuation token belongs to another listing");
    // eu-west-1 holds just the ordinary point `far`, so its Object Lambda listing is an empty
    // array.
    EXPECT_EQ(
        call("ListAccessPointsForObjectLambda", {}, "eu-west-1")["ObjectLambdaAccessPointList"],
        json::array());

    reopen();
    const auto kept = call("GetAccessPointForObjectLambda", {{"Name", "olap"}});
    // The new service has a fresh id source, so an equal alias must have come from the store.
    EXPECT_EQ(kept["Alias"], created["Alias"]);
    // The accepted replacement is what persisted, not the configuration sent at creation.
    EXPECT_EQ(kept["Configuration"], lambda_configuration("pics"));
    call("DeleteAccessPointForObjectLambda", {{"Name", "olap"}});
    EXPECT_EQ(refusal_of([&] {
                  call("GetAccessPointForObjectLambda", {{"Name", "olap"}});
              }).code,
              "NoSuchAccessPoint");
    // What remains is "second".
    EXPECT_EQ(lambda_records(), 1u);
}

TEST_F(ObjectLambdaPoints, AnAccessPointAndAnObjectLambdaOneShareANameApart) {
    // The new point shares the name of its own supporting point, the closest the two kinds can
    // come to a clash.
    create("pics", lambda_configuration("pics"));
    EXPECT_EQ(call("GetAccessPoint", {{"Name", "pics"}})["AccessPointArn"], supporting_arn);
    EXPECT_EQ(
        call("GetAccessPointForObjectLambda", {{"Name", "pics"}})["ObjectLambdaAccessPointArn"],
        "arn:aws:s3-object-lambda:us-east-1:000000000000:accesspoint/pics");
    EXPECT_EQ(refusal_of([&] {
                  call("GetAccessPoint", {{"Name", olap_arn}});
              }).code,
              "NoSuchAccessPoint");
    // Points of both kinds named `pics` exist here, so the refusal rests on the kind of ARN and
    // not on an unknown name.
    EXPECT_EQ(refusal_of([&] {
                  call("GetAccessPointForObjectLambda", {{"Name", supporting_arn}});
              }).code,
              "NoSuchAccessPoint");
    // Removing the Object Lambda point must leave the ordinary one of the same name in place.
    call("DeleteAccessPointForObjectLambda", {{"Name", "pics"}});
    EXPECT_EQ(call("GetAccessPoint", {{"Name", "pics"}})["Name"], "pics");
}

TEST_F(ObjectLambdaPoints, ResolveToTheirSupportingAccessPointsBucket) {
    const auto alias =
        create("olap", lambda_configuration("pics"))["Alias"]["Value"].get<std::string>();
    // The alias, the ARN and the host name, which joins point name and account, must all lead to
    // the same point.
    for (const auto& reference :
         {alias, std::string(olap_arn),
          std::string("olap-000000000000.s3-accesspoint.us-east-1.amazonaws.com")}) {
        const auto found = control->access_points().resolve(reference);
        ASSERT_TRUE(found) << reference;
        // The bucket is that of `pics`, reached through the configuration; the ARN stays the
        // Object Lambda point's own.
        EXPECT_EQ(found->bucket, "media");
        EXPECT_EQ(found->arn, olap_arn);
        EXPECT_EQ(found->configuration, lambda_configuration("pics"));
        // The configuration names its supporting point as plain "pics", yet the resolution reports
        // the full ARN.
        EXPECT_EQ(found->supporting_arn, supporting_arn);
    }
    // An ordinary access point resolves without a configuration, which tells the two kinds apart.
    EXPECT_FALSE(control->access_points().resolve(supporting_arn)->configuration);
    // The deletion succeeds although "olap" still relies on `pics`; the loss shows at the next
    // resolve, because the supporting point is looked up again then.
    call("DeleteAccessPoint", {{"Name", "pics"}});
    EXPECT_EQ(refusal_of([&] { control->access_points().resolve(alias); }).code,
              "NoSuchAccessPoint");
}

}  // namespace
}  // namespace quoravin::services::s3control

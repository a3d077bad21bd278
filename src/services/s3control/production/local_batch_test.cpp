/*
 * Runs require_lens_export against an S3 service built on test stores, so that the policy lookup
 * and its evaluation are exercised together. The cases share one bucket and run in order, and a
 * last check covers a bucket that does not exist. outcome_line turns a normal return or a thrown
 * error into text to compare.
 */
#include "services/s3control/production/local_batch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "models/date_time.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/batch/batch_objects.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/s3.hpp"
#include "test_support/refusal.hpp"
#include "test_support/s3_fakes.hpp"

namespace quoravin::services::s3control::production {
namespace {

using nlohmann::json;
using test_support::outcome_line;

// No statement here has a condition on the source ARN, so only the account decides the outcome.
constexpr const char* kLensSource = "arn:aws:s3:us-east-1:000000000000:storage-lens/c1";

json export_statement(std::string effect, json condition) {
    json statement{{"Effect", std::move(effect)},
                   {"Principal", {{"Service", "s3.amazonaws.com"}}},
                   {"Action", "s3:PutObject"},
                   {"Resource", "arn:aws:s3:::dest/*"}};
    // A null `condition` leaves the member out, so the statement applies whatever the source; the
    // Deny case uses this.
    if (!condition.is_null()) statement["Condition"] = std::move(condition);
    return statement;
}

TEST(LocalBatchLensExport, TheDestinationPolicyMustAllowS3ForTheAccount) {
    const auto clock = std::make_shared<clock::ManualClock>(
        *models::date_time::parse_rfc3339("2026-03-10T15:00:00Z"));
    std::shared_ptr<s3::S3> s3 =
        s3::S3::with_limits(s3::S3::persistent(std::make_shared<s3::testing::TestObjects>(),
                                               std::make_shared<s3::testing::MemoryCatalog>(),
                                               std::make_shared<ids::RandomIds>(), clock),
                            {});
    s3->bucket_settings().create_bucket_with_acl("dest", "us-east-1", std::nullopt);
    // Lambda is null because lens exports do not use it. The account given here becomes the
    // request's `aws:SourceAccount`.
    const LocalBatch batch("000000000000", std::make_shared<s3::batch::S3BatchObjects>(s3, nullptr),
                           nullptr);
    const json own_account{{"StringEquals", {{"aws:SourceAccount", "000000000000"}}}};
    const json other_account{{"StringEquals", {{"aws:SourceAccount", "111111111111"}}}};
    const std::string denied = "403 AccessDenied: Batch worker permission denied";
    // In order: no policy grants nothing, the matching account is allowed, account 111111111111
    // does not match the request, and the unconditional Deny overrides an Allow that matches.
    const std::vector<std::pair<std::optional<json>, std::string>> cases = {
        {std::nullopt, denied},
        {json::array({export_statement("Allow", own_account)}), "allowed"},
        {json::array({export_statement("Allow", other_account)}), denied},
        {json::array({export_statement("Allow", own_account), export_statement("Deny", nullptr)}),
         denied},
    };
    for (const auto& [statements, expected] : cases) {
        // The case without statements writes nothing, so it has to stay first, before another case
        // has stored a policy on "dest".
        if (statements) {
            s3->bucket_settings().put_setting(
                "dest", "policy",
                json{{"Version", "2012-10-17"}, {"Statement", *statements}}.dump());
        }
        EXPECT_EQ(outcome_line([&] { batch.require_lens_export(kLensSource, "dest", "r/m.csv"); },
                               {.form = "{status} {code}: {message}", .passed = "allowed"}),
                  expected)
            << (statements ? statements->dump() : "no policy");
    }
    // S3's own code comes through instead of "AccessDenied", because the bucket is looked up
    // before its policy is judged.
    EXPECT_EQ(outcome_line([&] { batch.require_lens_export(kLensSource, "gone", "k"); },
                           {.form = "{code}"}),
              "NoSuchBucket");
}

}  // namespace
}  // namespace quoravin::services::s3control::production

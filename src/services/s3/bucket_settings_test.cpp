/*
 * Drives versioning changes and the generic setting calls of an in-memory S3 service and compares
 * each result with one exact line of text. A step runs inside `outcome` or `refusal`, which turn a
 * thrown AwsError into its code and message, so accepted and refused steps are checked the same
 * way. Versioning goes through `locks()` with an MFA proof, while other documents go through
 * `bucket_settings()`. Within a test the steps share the bucket "demo", so their order matters: a
 * later step may depend on what an earlier one stored.
 */
#include "services/s3/bucket_settings.hpp"

#include <gtest/gtest.h>

#include "models/internal_headers.hpp"
#include "services/s3/protection/locks.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/settings.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"
#include "services/s3/versioning.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::s3 {
namespace {

using models::error::AwsError;

// Accepts the code "123456" of the device "arn:mfa" and counts what it was asked.
class CountingVerifier final : public invocation::MfaVerifier {
  public:
    void verify_root(std::string_view, std::string_view serial,
                     std::string_view code) const override {
        // Counted before the check, so a refused code counts as asked too. The counter is mutable
        // because verify_root is const.
        ++asked;
        if (serial != "arn:mfa" || code != "123456") {
            throw AwsError("AccessDenied", "MFA code refused", 403);
        }
    }
    mutable int asked = 0;
};

std::string versioning_body(std::string_view children) {
    return "<VersioningConfiguration>" + std::string(children) + "</VersioningConfiguration>";
}

// Each test gets its own service with the bucket "demo" in "us-east-1", created without Object
// Lock. It therefore starts with no "versioning" setting, which the first refusals in the
// versioning table rely on.
struct SettingsFixture : ::testing::Test {
    SettingsFixture() : s3(testing::memory_s3()) {
        s3->bucket_settings().create_bucket_with_acl("demo", "us-east-1", std::nullopt);
    }

    // PutBucketVersioning's arguments as the route reads them from a request with `body`, an
    // "x-amz-mfa" of `mfa` and the verified caller `caller`.
    void put_versioning(std::string_view bucket, std::string_view body,
                        std::optional<std::string> mfa = std::nullopt,
                        std::string caller = "root") {
        // The word "root" becomes the root ARN of the service's own account, and any other caller
        // is passed on as written. Without `mfa` the proof's code keeps its default. The header is
        // read before the body, and both are read inside the step, so an error from either ends up
        // in the outcome line.
        versioning::MfaProof proof;
        proof.caller = caller == "root" ? "arn:aws:iam::" + s3->account() + ":root" : caller;
        if (mfa) proof.code = versioning::mfa_code(*mfa);
        s3->locks().put_versioning(bucket, versioning::parse(body), proof);
    }

    // Runs `step` and reports either "stored " plus the versioning document now held by "demo", or
    // the error's code, status and message. The document is always read from "demo", so a step on
    // another bucket is only meaningful here when it throws. An accepted step must leave a
    // "versioning" setting, or `at` throws.
    std::string outcome(const std::function<void()>& step) const {
        return test_support::outcome_line(
            [&] {
                step();
                return "stored " + s3->bucket("demo")->settings.at("versioning");
            },
            {.form = "{code} {status} {message}"});
    }

    // Writes through the state's update instead of put_setting, which checks documents. That lets
    // a test plant a bare "<LifecycleConfiguration/>" just to have the setting present.
    void store(std::string name, std::string document) {
        s3->state().update("demo", [&](Bucket& working) { working.settings[name] = document; });
    }

    std::shared_ptr<S3> s3;
};

// Serves as the expected text and also as a marker: the table loop checks that rows expecting
// exactly this line never reached the verifier. A code that the verifier itself refuses has a
// different message.
const std::string kMfaRequired = "AccessDenied 403 Verified account-root MFA is required";
// The bodies sent carry no namespace but the stored text does, so put_versioning writes its own
// form of the document. put_setting, in contrast, stores the text as given.
const std::string kStoredPrefix =
    "stored <VersioningConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";

TEST_F(SettingsFixture, PutVersioningRefusesInOrderAndKeepsWhatTheBodyLeavesOut) {
    auto verifier = std::make_shared<CountingVerifier>();
    const std::string good_mfa = "arn:mfa 123456";
    // The rows run in order on one bucket and build on each other. "MFA Delete without versioning"
    // needs a bucket with no status yet. "MFA Delete on" sets up the three rows after it, and the
    // last one still shows Status Enabled, although its body names only MfaDelete, because the
    // refused suspension before it changed nothing. Inserting or moving a row can change the
    // outcomes below it.
    const struct {
        const char* name;
        std::string body;
        std::optional<std::string> mfa;
        std::string caller;
        bool verifier;
        std::string outcome;
    } steps[] = {
        {"an empty configuration", versioning_body(""), good_mfa, "root", true,
         "MalformedXML 400 Invalid versioning configuration"},
        {"MfaDelete Disabled needs MFA", versioning_body("<MfaDelete>Disabled</MfaDelete>"),
         std::nullopt, "root", true, kMfaRequired},
        {"three words", versioning_body("<MfaDelete>Disabled</MfaDelete>"), "a b 123456", "root",
         true, kMfaRequired},
        {"five digits", versioning_body("<MfaDelete>Disabled</MfaDelete>"), "arn:mfa 12345",
         "root", true, kMfaRequired},
        {"a letter", versioning_body("<MfaDelete>Disabled</MfaDelete>"), "arn:mfa 12345x", "root",
         true, kMfaRequired},
        {"an IAM user", versioning_body("<MfaDelete>Disabled</MfaDelete>"), good_mfa,
         "arn:aws:iam::000000000000:user/u", true, kMfaRequired},
        {"no verifier", versioning_body("<MfaDelete>Disabled</MfaDelete>"), good_mfa, "root",
         false, "NotImplemented 501 Account-root MFA provider is not configured"},
        {"a refused code", versioning_body("<MfaDelete>Disabled</MfaDelete>"), "arn:mfa 000000",
         "root", true, "AccessDenied 403 MFA code refused"},
        {"MFA Delete without versioning", versioning_body("<MfaDelete>Enabled</MfaDelete>"),
         good_mfa, "root", true,
         "InvalidBucketState 400 MFA Delete requires enabled versioning"},
        {"only the status", versioning_body("<Status>Suspended</Status>"), std::nullopt, "root",
         true, kStoredPrefix + "<Status>Suspended</Status></VersioningConfiguration>"},
        {"MFA Delete on", versioning_body("<Status>Enabled</Status><MfaDelete>Enabled</MfaDelete>"),
         good_mfa, "root", true,
         kStoredPrefix + "<Status>Enabled</Status><MfaDelete>Enabled</MfaDelete>"
                         "</VersioningConfiguration>"},
        {"a bucket with MFA Delete on needs MFA for any change",
         versioning_body("<Status>Enabled</Status>"), std::nullopt, "root", true, kMfaRequired},
        {"suspending keeps MFA Delete on", versioning_body("<Status>Suspended</Status>"), good_mfa,
         "root", true, "InvalidBucketState 400 MFA Delete requires enabled versioning"},
        {"turning MFA Delete off keeps the status",
         versioning_body("<MfaDelete>Disabled</MfaDelete>"), good_mfa, "root", true,
         kStoredPrefix + "<Status>Enabled</Status><MfaDelete>Disabled</MfaDelete>"
                         "</VersioningConfiguration>"},
    };
    for (const auto& step : steps) {
        // Set anew for each row, so the one row that runs without a verifier does not affect the
        // next.
        s3->locks().with_mfa_verifier(step.verifier ? verifier : nullptr);
        const int asked = verifier->asked;
        // A copy taken per row, since accepted rows change the settings that later refusals must
        // leave untouched.
        const auto before = s3->bucket("demo")->settings;
        const auto got = outcome([&] { put_versioning("demo", step.body, step.mfa, step.caller); });
        EXPECT_EQ(got, step.outcome) << step.name;
        if (!got.starts_with("stored")) {
            EXPECT_EQ(s3->bucket("demo")->settings, before) << step.name;
        }
        // The verifier is asked only once the caller and the header pass.
        if (step.outcome == kMfaRequired) {
            // Compared with the count at the start of this row, because earlier rows may have
            // asked the verifier already.
            EXPECT_EQ(verifier->asked, asked) << step.name;
        }
    }
    // The step throws, so `outcome` never goes on to read "demo".
    EXPECT_EQ(
        outcome([&] { put_versioning("missing", versioning_body("<Status>Enabled</Status>")); }),
        "NoSuchBucket 404 The specified bucket does not exist");
}

// Each refusal is set up so that only the rule under test can fail. The stub documents are enough
// because these rules react to the settings being present.
TEST_F(SettingsFixture, PutVersioningAgainstObjectLockAndLifecycle) {
    s3->locks().with_mfa_verifier(std::make_shared<CountingVerifier>());
    store("object-lock", "<ObjectLockConfiguration/>");
    store("lifecycle", "<LifecycleConfiguration/>");
    EXPECT_EQ(
        outcome([&] { put_versioning("demo", versioning_body("<Status>Suspended</Status>")); }),
        "InvalidBucketState 400 Object Lock requires enabled versioning");
    // The MFA code is valid and the status is Enabled, so the MFA and Object Lock rules are met
    // and the stored lifecycle setting is what remains to refuse the change.
    EXPECT_EQ(outcome([&] {
                  put_versioning("demo",
                                 versioning_body("<Status>Enabled</Status>"
                                                 "<MfaDelete>Enabled</MfaDelete>"),
                                 "arn:mfa 123456");
              }),
              "InvalidBucketState 400 MFA Delete cannot be combined with lifecycle configuration");
    // Enabled without MfaDelete fits both stored settings. It also shows that the two refusals
    // above were not caused by the settings merely being there.
    EXPECT_EQ(outcome([&] { put_versioning("demo", versioning_body("<Status>Enabled</Status>")); }),
              kStoredPrefix + "<Status>Enabled</Status></VersioningConfiguration>");
    // The generic setting write keeps the same rule, and never changes MFA Delete.
    EXPECT_EQ(outcome([&] {
                  s3->bucket_settings().put_setting("demo", "versioning",
                                                    versioning_body("<Status>Suspended</Status>"));
              }),
              "InvalidBucketState 400 Object Lock requires enabled versioning");
    // put_setting takes no MFA proof. Even "Disabled" is refused here, although the stored
    // document has no MfaDelete element.
    EXPECT_EQ(outcome([&] {
                  s3->bucket_settings().put_setting(
                      "demo", "versioning",
                      versioning_body("<Status>Enabled</Status>"
                                      "<MfaDelete>Disabled</MfaDelete>"));
              }),
              "AccessDenied 403 Use verified account-root MFA for versioning changes");
}

TEST_F(SettingsFixture, StoresReadsAndDeletesDocumentsAsSent) {
    const auto refusal = [&](const std::function<void()>& step) {
        return test_support::outcome_line(step, {.form = "{code} {message}", .passed = "passed"});
    };
    // The line break and the space make a reformatted or re-serialized copy differ from what was
    // sent.
    const std::string tags =
        "<Tagging>\n <TagSet><Tag><Key>a</Key><Value>1</Value></Tag></TagSet></Tagging>";
    // Not empty: creation already stores the owner account. The test therefore compares with this
    // copy and not with an empty map.
    const auto created = s3->bucket("demo")->settings;
    EXPECT_EQ(refusal([&] { s3->bucket_settings().setting("demo", "tagging"); }),
              "NoSuchTagSet The requested configuration does not exist");
    s3->bucket_settings().put_setting("demo", "tagging", tags);
    EXPECT_EQ(s3->bucket_settings().setting("demo", "tagging"), tags);
    s3->bucket_settings().delete_setting("demo", "tagging");
    s3->bucket_settings().delete_setting("demo", "tagging");  // nothing stored: no error
    EXPECT_EQ(s3->bucket("demo")->settings, created);

    // "demo" holds neither of these two settings, so the refusal follows from the name and not
    // from anything stored.
    EXPECT_EQ(refusal([&] { s3->bucket_settings().delete_setting("demo", "versioning"); }),
              "InvalidRequest Versioning must be suspended explicitly; its configuration cannot "
              "be deleted");
    EXPECT_EQ(refusal([&] { s3->bucket_settings().delete_setting("demo", "object-lock"); }),
              "InvalidRequest Object Lock cannot be disabled");
    EXPECT_EQ(refusal([&] { s3->bucket_settings().setting("missing", "tagging"); }),
              "NoSuchBucket The specified bucket does not exist");
    EXPECT_EQ(refusal([&] { s3->bucket_settings().put_setting("missing", "tagging", tags); }),
              "NoSuchBucket The specified bucket does not exist");
    // A name in the service's internal style is refused like an unsupported one, so callers cannot
    // write such an entry through this path.
    EXPECT_EQ(refusal([&] {
                  s3->bucket_settings().put_setting("demo", "internal:delivery-outbox", "<X/>");
              }),
              "NotImplemented Configuration is not supported");
    // Shows that the refused writes and deletes above left no trace in the bucket.
    EXPECT_EQ(s3->bucket("demo")->settings, created);
}

}  // namespace
}  // namespace quoravin::services::s3

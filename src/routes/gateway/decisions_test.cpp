/*
 * Exercises the gateway's authorization against an IAM directory holding two users and one
 * narrowed role session. Tests that pass a capture read its extension back as JSON to see which
 * decision was recorded and whether it was enforced. The multi-object delete test passes none and
 * looks at the header written to the request or the error thrown. Stub endpoints control whether
 * targets are named, and the service descriptor passed in controls which rules apply.
 */
#include "routes/gateway/decisions.hpp"

#include <gtest/gtest.h>

#include "models/internal_headers.hpp"
#include "models/request_parameters.hpp"
#include "routes/gateway/call_facts.hpp"
#include "routes/iam/descriptor.hpp"
#include "routes/s3/delete_authorization.hpp"
#include "routes/s3/descriptor.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/sessions/store.hpp"
#include "services/observability/capture.hpp"
#include "services/observability/observability.hpp"
#include "services/s3/checksum.hpp"
#include "test_support/error_of.hpp"
#include "test_support/form_calls.hpp"
#include "test_support/iam_sessions.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::routes::gateway {
namespace {

using models::config::IamEnforcement;
using models::observability::to_json_value;
using nlohmann::json;
using services::iam::authentication::VerifiedIdentity;
using namespace std::chrono_literals;

constexpr const char* queue = "arn:aws:sqs:us-east-1:123456789012:q";

// The action is spliced into the JSON unescaped, so it has to be plain text such as sqs:*; the
// statement covers every resource.
std::string allow(const char* action) {
    return std::string(R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":")") +
           action + R"(","Resource":"*"}]})";
}

// Names its own targets: one SendMessage on the queue, or none at all.
class TargetedEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit TargetedEndpoint(bool empty) : empty_(empty) {}
    models::endpoint::PermissionTargets permission_targets(const AwsRequest&) const override {
        // An explicitly empty list differs from not overriding this method: it makes the
        // evaluation fail, while PlainEndpoint's calls are looked up in the tables.
        if (empty_) return std::vector<models::endpoint::PermissionTarget>{};
        return std::vector<models::endpoint::PermissionTarget>{{"sqs:SendMessage", queue}};
    }
    AwsResponse respond(AwsRequest) const override { return {}; }

  private:
    bool empty_;
};

// Leaves the targets to the built-in tables, which do not cover its service.
class PlainEndpoint final : public models::endpoint::Endpoint {
  public:
    AwsResponse respond(AwsRequest) const override { return {}; }
};

// Each test starts from a fresh setup: alice holds sqs:* on every resource, bob has no policy, and
// a builder session is stored under the key ASIASCOPED. The session is looked up by that key, so
// an identity meant to use it has to carry it.
class Decisions : public ::testing::Test {
  protected:
    Decisions() {
        iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
        iam->principals().put_principal_policy("user", "alice", "queues", allow("sqs:*"));
        iam->principals().create_principal("user", "bob", "/", {}, std::nullopt);
        // The role's own policy allows everything, so a denial for the session comes from the
        // session policy set below.
        services::iam::session_tests::plant_builder(*iam, "", {{"all", allow("*")}});
        // A session of a role that may do anything, narrowed to receiving by its policy.
        auto session =
            services::iam::session_tests::builder_session("ASIASCOPED", stored.clock->now() + 1h);
        session.issued = stored.clock->now();
        session.policies = {allow("sqs:ReceiveMessage")};
        const auto sealed = services::iam::sessions::seal(*iam->protector(), session);
        iam->catalog().transact([&](services::iam::catalog::IamState& state) {
            services::iam::sessions::store(state, *iam->clock(), sealed, {"full", "taken"});
        });
    }

    // SQS maps SendMessage itself; a service with no rows (named "widgets" here) leaves its
    // calls unmapped.
    AwsRequest request(const std::string& action = "SendMessage",
                       const std::string& service = "sqs") const {
        auto out = test_support::form_call("Action=" + action + "&QueueUrl=q");
        out.region = Region("us-east-1");
        out.service = ServiceName(service);
        // Decoded once, as the gateway decodes a call it has resolved.
        out.parameters = models::request::RequestParameters::decode(
            out, models::request::Protocol::Query);
        return out;
    }

    // Declaration order matters: members are initialised top to bottom, iam is opened from stored,
    // and hub takes the clock of stored and the journal. Moving hub above journal would read a
    // member not yet constructed.
    test_support::StoredIam stored;
    std::shared_ptr<services::iam::directory::Iam> iam = stored.open();
    std::shared_ptr<services::observability::journal::Journal> journal =
        services::observability::journal::Journal::memory("123456789012", 10'000'000);
    std::shared_ptr<const services::observability::Observability> hub =
        services::observability::Observability::create(
            {}, "123456789012", RegionCatalog({Region("us-east-1")}), stored.clock,
            std::make_shared<services::ids::SequentialIds>(), journal);
};

// Runs each row through authorize with always set to false, so a full check comes from the mode,
// the service's rules or the session's scope. For example, bob under Off is served with nothing
// recorded, while the scoped session under Off is refused with an enforced ImplicitDeny, since
// SendMessage lies outside its ReceiveMessage policy.
TEST_F(Decisions, EnforcementModesCallersAndMappings) {
    const VerifiedIdentity root{"", "arn:aws:iam::123456789012:root", "AKIAROOT"};
    const VerifiedIdentity alice{"alice", "arn:aws:iam::123456789012:user/alice", "AKIAALICE"};
    const VerifiedIdentity bob{"bob", "arn:aws:iam::123456789012:user/bob", "AKIABOB"};
    const VerifiedIdentity scoped{"", "arn:aws:sts::123456789012:assumed-role/builder/ci",
                                  "ASIASCOPED"};
    const TargetedEndpoint mapped(false);
    const PlainEndpoint unmapped;
    const models::service::ServiceDescriptor plain;
    // IAM's own rules: "iam-only" checks its calls.
    const auto iam_rules = routes::iam::descriptor(nullptr);
    // What the capture holds afterwards: nothing, or the decision and whether it was enforced.
    const json none = nullptr;
    auto recorded = [](const char* decision, bool enforced) {
        return json{{"decision", decision}, {"enforced", enforced}};
    };
    // A null record means that no authorization entry may appear at all, which is different from
    // an entry that was not enforced. Root is not exempt: its unmapped call is served under Record
    // but refused under All, as Unmapped is not Allowed.
    const struct {
        IamEnforcement mode;
        const VerifiedIdentity* caller;
        const models::endpoint::Endpoint* endpoint;
        bool served;
        json record;
        bool iam_checked = false;  // decided under IAM's rules, else a plain service's
    } cases[] = {
        {IamEnforcement::Off, &root, &mapped, true, none},
        {IamEnforcement::Off, &bob, &mapped, true, none},
        {IamEnforcement::Off, &bob, &unmapped, true, none},
        // A session with its own scope is checked in every mode.
        {IamEnforcement::Off, &scoped, &mapped, false, recorded("ImplicitDeny", true)},
        {IamEnforcement::Record, &root, &mapped, true, recorded("Allowed", false)},
        {IamEnforcement::Record, &root, &unmapped, true, recorded("Unmapped", false)},
        {IamEnforcement::Record, &alice, &mapped, true, recorded("Allowed", false)},
        {IamEnforcement::Record, &bob, &mapped, true, recorded("ImplicitDeny", false)},
        {IamEnforcement::Record, &scoped, &mapped, false, recorded("ImplicitDeny", true)},
        {IamEnforcement::Record, &scoped, &unmapped, false, recorded("Unmapped", true)},
        // "iam-only" checks the calls of the services its rules name, as IAM's.
        {IamEnforcement::IamOnly, &bob, &mapped, true, none},
        {IamEnforcement::IamOnly, &bob, &mapped, false, recorded("ImplicitDeny", true), true},
        {IamEnforcement::IamOnly, &alice, &mapped, true, recorded("Allowed", true), true},
        {IamEnforcement::Record, &bob, &mapped, true, recorded("ImplicitDeny", false), true},
        {IamEnforcement::IamOnly, &scoped, &mapped, false, recorded("ImplicitDeny", true)},
        {IamEnforcement::All, &root, &mapped, true, recorded("Allowed", true)},
        {IamEnforcement::All, &root, &unmapped, false, recorded("Unmapped", true)},
        {IamEnforcement::All, &alice, &mapped, true, recorded("Allowed", true)},
        {IamEnforcement::All, &alice, &unmapped, false, recorded("Unmapped", true)},
        {IamEnforcement::All, &bob, &mapped, false, recorded("ImplicitDeny", true)},
        {IamEnforcement::All, &scoped, &mapped, false, recorded("ImplicitDeny", true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.mode) << " " << c.caller->arn
                                          << (c.endpoint == &mapped ? " mapped" : " unmapped")
                                          << (c.iam_checked ? " under IAM's rules" : ""));
        // Endpoint and request are chosen together: the mapped endpoint names its target itself,
        // while the plain one needs a service absent from the tables for the decision to come out
        // as Unmapped.
        auto sent = c.endpoint == &mapped ? request() : request("SendMessageLater", "widgets");
        auto capture = audit_capture(hub, sent, std::nullopt);
        ASSERT_TRUE(capture);
        bool served = true;
        // A refusal has to be the same plain denial in every row, so ImplicitDeny and Unmapped
        // look alike to the caller; the difference shows just in the record.
        try {
            authorize(*iam, c.mode, sent, *c.caller, false, c.iam_checked ? iam_rules : plain,
                      *c.endpoint, &*capture);
        } catch (const AwsError& error) {
            served = false;
            EXPECT_EQ(error.code, "AccessDenied");
            EXPECT_EQ(error.message, "Caller is not authorized to perform this operation");
            EXPECT_EQ(error.status, 403);
        }
        EXPECT_EQ(served, c.served);
        const auto extension = to_json_value(capture->event()->extension);
        if (c.record.is_null()) {
            EXPECT_FALSE(extension.contains("authorization")) << extension.dump();
            continue;
        }
        ASSERT_TRUE(extension.contains("authorization")) << extension.dump();
        const auto& record = extension["authorization"];
        EXPECT_EQ(record["decision"], c.record["decision"]) << record.dump();
        EXPECT_EQ(record["enforced"], c.record["enforced"]) << record.dump();
        // With targets the record lists the action and resource that were judged; without them it
        // offers a candidate action built from service and operation, here widgets and
        // SendMessageLater.
        if (c.endpoint == &mapped) {
            EXPECT_EQ(record["targets"][0]["action"], "sqs:SendMessage");
            EXPECT_EQ(record["targets"][0]["resource"], queue);
        } else {
            EXPECT_EQ(record["candidateAction"], "widgets:SendMessageLater");
        }
    }
}

// The service here is sqs, which the tables cover, so an operation it does not have gives an
// Allowed decision with an empty target list even under All. The same operation on widgets is
// Unmapped and refused in the table above.
TEST_F(Decisions, AnOperationItsServiceDoesNotServeIsNotDecided) {
    // Its endpoint answers it as unserved, to the root and to a caller with no rights alike.
    const VerifiedIdentity root{"", "arn:aws:iam::123456789012:root", "AKIAROOT"};
    const VerifiedIdentity bob{"bob", "arn:aws:iam::123456789012:user/bob", "AKIABOB"};
    const PlainEndpoint unmapped;
    const models::service::ServiceDescriptor plain;
    for (const auto* caller : {&root, &bob}) {
        SCOPED_TRACE(caller->arn);
        auto sent = request("SendMessageLater");
        auto capture = audit_capture(hub, sent, std::nullopt);
        ASSERT_TRUE(capture);
        EXPECT_NO_THROW(
            authorize(*iam, IamEnforcement::All, sent, *caller, false, plain, unmapped, &*capture));
        const auto record = to_json_value(capture->event()->extension)["authorization"];
        EXPECT_EQ(record["decision"], "Allowed") << record.dump();
        EXPECT_TRUE(record["targets"].empty()) << record.dump();
    }
}

// Calls decide directly to see both values of enforce. The evaluation fails rather than denies, so
// the record reads Unevaluated with the error's code both times, but the error is thrown just when
// enforcing.
TEST_F(Decisions, AnEmptyTargetListIsNoAuthorizationTarget) {
    const VerifiedIdentity root{"", "arn:aws:iam::123456789012:root", "AKIAROOT"};
    const TargetedEndpoint empty(true);
    for (bool enforce : {true, false}) {
        auto capture = audit_capture(hub, request(), std::nullopt);
        ASSERT_TRUE(capture);
        if (enforce) {
            const auto error = test_support::error_of(
                [&] { decide(*iam, request(), root, empty, true, &*capture); });
            EXPECT_EQ(error.message, "No authorization target");
            EXPECT_EQ(error.status, 403);
        } else {
            EXPECT_NO_THROW(decide(*iam, request(), root, empty, false, &*capture));
        }
        EXPECT_EQ(to_json_value(capture->event()->extension)["authorization"],
                  (json{{"decision", "Unevaluated"},
                        {"enforced", enforce},
                        {"errorCode", "AccessDenied"}}));
    }
}

// A DeleteObjects call of alice on bucket b: the body and its Content-MD5.
AwsRequest delete_objects(const std::string& body) {
    AwsRequest out;
    out.region = Region("us-east-1");
    out.service = ServiceName("s3");
    out.method = "POST";
    out.path = "/b/";
    out.query = {{"delete", ""}};
    out.request_id = "req-2";
    // Computed from the exact body, so a test that changes the body afterwards has to compute it
    // again.
    out.headers["content-md5"] = services::s3::checksum::compute(body).md5;
    out.body = body;
    return out;
}

// A null version leaves out the VersionId element, so {"keep/v", "v1"} names a version and
// {"keep/a", nullptr} does not. Keys go in without XML escaping and so must not contain an
// ampersand or an angle bracket.
std::string objects(std::initializer_list<std::pair<const char*, const char*>> items) {
    std::string body = "<Delete>";
    for (const auto& [key, version] : items) {
        body += std::string("<Object><Key>") + key + "</Key>";
        if (version != nullptr) body += std::string("<VersionId>") + version + "</VersionId>";
        body += "</Object>";
    }
    return body + "</Delete>";
}

TEST_F(Decisions, AMultiObjectDeleteNamesTheKeysTheCallerMayNotDelete) {
    iam->principals().put_principal_policy("user", "alice", "keep", R"({"Version":"2012-10-17","Statement":[
        {"Effect":"Allow","Action":"s3:DeleteObject","Resource":"arn:aws:s3:::b/keep/*"},
        {"Effect":"Allow","Action":"s3:DeleteObjectVersion","Resource":"arn:aws:s3:::b/keep/v"},
        {"Effect":"Deny","Action":"s3:DeleteObject","Resource":"arn:aws:s3:::b/keep/secret"}]})");
    const VerifiedIdentity alice{"alice", "arn:aws:iam::123456789012:user/alice", "AKIAALICE"};
    const VerifiedIdentity bob{"bob", "arn:aws:iam::123456789012:user/bob", "AKIABOB"};
    const PlainEndpoint endpoint;
    // S3's own rules: its descriptor decides a multi-object delete object by object.
    const auto s3 = routes::s3::descriptor(nullptr);
    const auto header = std::string(models::request::s3_denied_deletes_header);
    // The expected header is a JSON array of [key, version] pairs in the order of the body, with
    // null where no version was given. Repeated keys are kept, so bob's two keep/a objects give
    // two entries. Denied keys do not refuse the call, but a malformed body does.
    const struct {
        const char* label;
        const VerifiedIdentity* caller;
        std::string body;
        std::string denied;  // the header written, or the refusal's code
    } cases[] = {
        {"allowed and denied keys, versions and a deny",
         &alice,
         objects({{"keep/a", nullptr},
                  {"other/b", nullptr},
                  {"keep/a b\xc3\xa9+%", nullptr},
                  {"keep/v", "v1"},
                  {"keep/w", "v2"},
                  {"keep/secret", nullptr}}),
         R"([["other/b",null],["keep/w","v2"],["keep/secret",null]])"},
        {"nothing denied", &alice, objects({{"keep/a", nullptr}}), "[]"},
        {"everything denied still reaches S3", &bob,
         objects({{"keep/a", nullptr}, {"keep/a", nullptr}}),
         R"([["keep/a",null],["keep/a",null]])"},
        {"nested objects count", &alice,
         "<Delete><Group><Object><Key>x</Key></Object></Group></Delete>", R"([["x",null]])"},
        {"a lower-case root", &alice, "<delete><Object><Key>a</Key></Object></delete>",
         "MalformedXML"},
        {"an empty key", &alice, "<Delete><Object><Key></Key></Object></Delete>", "MalformedXML"},
        {"not XML", &alice, "<Delete>", "MalformedXML"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto sent = delete_objects(c.body);
        // A client's own copy of the header is replaced.
        sent.headers[header] = "[]";
        try {
            // The one expected string serves both endings: a MalformedXML row that is accepted
            // fails on the header comparison, and a list row that is refused fails on the code.
            authorize(*iam, IamEnforcement::All, sent, *c.caller, false, s3, endpoint, nullptr);
            EXPECT_EQ(sent.headers[header], c.denied);
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, c.denied);
            EXPECT_EQ(error.status, 400);
        }
    }
    // Without an integrity header nothing is decided.
    auto sent = delete_objects(objects({{"keep/a", nullptr}}));
    // alice may delete keep/a, so the refusal comes from the missing header and not from her
    // rights.
    sent.headers.erase("content-md5");
    EXPECT_EQ(test_support::error_of([&] {
                  routes::s3::delete_authorization::authorize_items(*iam, sent, alice, endpoint);
              }).code,
              "InvalidRequest");
    // Under "record" the call is decided as a whole and no list is written.
    sent = delete_objects(objects({{"other/b", nullptr}}));
    // bob is outside the full check in this mode, so the descriptor's item hook is skipped and
    // decide runs without enforcing. The request was rebuilt just above, so a header found here
    // would have been written by authorize.
    authorize(*iam, IamEnforcement::Record, sent, bob, false, s3, endpoint, nullptr);
    EXPECT_FALSE(sent.headers.contains(header));
}

// With no identity, All throws before the hook or the evaluation is reached. Under Record,
// checked_in_full returns false for the missing identity and the record branch requires one too,
// so nothing is evaluated or thrown.
TEST_F(Decisions, AFullCheckNeedsAVerifiedCaller) {
    const TargetedEndpoint mapped(false);
    const models::service::ServiceDescriptor plain;
    auto sent = request();
    EXPECT_EQ(test_support::error_of([&] {
                  authorize(*iam, IamEnforcement::All, sent, std::nullopt, false, plain, mapped,
                            nullptr);
              }).message,
              "A verified identity is required");
    // Outside the full check an unverified caller goes on without a decision.
    EXPECT_NO_THROW(
        authorize(*iam, IamEnforcement::Record, sent, std::nullopt, false, plain, mapped, nullptr));
}

}  // namespace
}  // namespace quoravin::routes::gateway

/*
 * Drives rotations of one secret, "db", against a service on test storage, with a fake rotation
 * function that calls back into that same service. The fixture creates the secret and supplies a
 * function that does its part in each step; tests replace `functions->step` to fail, to re-enter
 * the service or to replace the secret halfway. They then compare the version labels, the
 * described fields, the recorded calls and, once, the stored document. Reopening the service on
 * the same storage shows what survives a restart.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <vector>

#include "clients/catalog/protection.hpp"
#include "models/error.hpp"
#include "routes/secretsmanager/requests.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/secretsmanager/secrets_manager.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/secrets_calls.hpp"
#include "test_support/secrets_storage.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::secretsmanager::rotation_tests {
namespace {

using models::secretsmanager::CreateSecret;
using models::secretsmanager::SecretWrite;
using nlohmann::json;
namespace decoded = routes::secretsmanager::requests;

constexpr const char* account = "123456789012";
constexpr const char* region = "us-east-1";
// Region and account match the constants above, because a function from another region is refused
// (see the eu-west-1 case below).
const std::string function = "arn:aws:lambda:us-east-1:123456789012:function:rotator";
// The request token becomes the id of the rotated version, which is why replies and labels are
// compared with it.
const std::string token = "0123456789abcdef0123456789abcdef";

// Turns a refusal into one line, such as "InvalidRequestException Rotation is already running", so
// that code and message are checked together.
std::string failure(const std::function<void()>& call) {
    return test_support::outcome_line(call, {"{code} {message}", "none"});
}

// The rotation function: each call is kept, and `step` decides what it does.
class Functions final : public invocation::FunctionInvocation {
  public:
    invocation::FunctionOutcome invoke(std::string_view call_region, std::string_view name,
                                       const json& event) const override {
        // Recorded before `step` runs, so a call that then throws still counts; the step lists of
        // the failure cases depend on this.
        calls.push_back(event);
        EXPECT_EQ(call_region, region);
        EXPECT_EQ(name, function);
        return step(event["Step"].get<std::string>(), event);
    }
    // Records nothing, so a step sent this way would be missing from `calls`.
    void invoke_async(std::string_view, std::string_view, const json&) const override {}

    // Must be set before a rotation runs: calling an empty std::function throws
    // std::bad_function_call.
    std::function<invocation::FunctionOutcome(const std::string&, const json&)> step;
    // Mutable because the interface makes `invoke` const.
    mutable std::vector<json> calls;
};

// Owns the service under test and the fake function it calls. The function object is held here,
// apart from the service, so its recorded calls carry over when a test reopens the service.
class RotationTest : public ::testing::Test, protected test_support::SecretsStorage {
  protected:
    RotationTest() {
        service = open();
        // Reaches the service through `this` at call time, so the same callback still works after
        // `open` has replaced the instance.
        functions->step = [this](const std::string& step, const json& event) {
            return act(step, event);
        };
        CreateSecret create;
        create.name = "db";
        create.write.secret_string = "first";
        old = service->create(region, create)["VersionId"].get<std::string>();
    }
    // The destructor body runs before members and bases are destroyed, so the service stops while
    // the function and the storage still exist.
    ~RotationTest() override { service->stop(); }

    // Stops the current instance and gives up this reference before opening the next one. The
    // caller has to assign the result, since `service` is null by then; on the first call, from
    // the constructor, there is nothing to stop.
    std::shared_ptr<SecretsManager> open() {
        if (service) service->stop();
        service.reset();
        // The backend is handed over during setup because `with_functions` must run before the
        // service is shared.
        return opened(account, [&](SecretsManager& made) { made.with_functions(functions); });
    }

    // What a sound rotation function does in `step`.
    invocation::FunctionOutcome act(const std::string& step, const json& event) {
        const auto arn = event["SecretId"].get<std::string>();
        const auto version = event["ClientRequestToken"].get<std::string>();
        if (step == "createSecret") {
            SecretWrite write;
            write.secret_string = "rotated";
            // The version has to carry the event's token as its id and AWSPENDING as its label:
            // rotation looks for exactly that pair after the first step and fails without it.
            write.client_request_token = version;
            write.version_stages = std::vector<std::string>{"AWSPENDING"};
            service->put(region, arn, write);
        } else if (step == "finishSecret") {
            // `current()` is evaluated before the move, so it names the version that gives up
            // AWSCURRENT.
            service->move_stage(region, arn, "AWSCURRENT", version, current());
        }
        // setSecret and testSecret come straight here, as they change nothing in the catalog.
        return invocation::Returned{json::object()};
    }
    // Searches the described versions for the one that holds `label`; nullopt means that no
    // version has it.
    std::optional<std::string> stage(const std::string& label) {
        // items() only refers into the reply, so the reply needs a name that outlives the loop.
        const auto described = service->describe(region, "db");
        for (const auto& [version, labels] : described["VersionIdsToStages"].items()) {
            for (const auto& held : labels) {
                if (held == label) return version;
            }
        }
        return std::nullopt;
    }
    // Throws std::bad_optional_access when no version is current, so it suits only a secret that
    // has a value.
    std::string current() { return stage("AWSCURRENT").value(); }
    // Fills in the token and the function only when the key is absent. A key set to null counts as
    // present, so {"ClientRequestToken": null} reaches the decoder unchanged and is refused there.
    json rotate(json body = {}) {
        body["SecretId"] = "db";
        if (!body.contains("ClientRequestToken")) body["ClientRequestToken"] = token;
        if (!body.contains("RotationLambdaARN")) body["RotationLambdaARN"] = function;
        return service->rotation().rotate(region, decoded::rotate_secret(body));
    }
    std::vector<std::string> steps_called() const {
        std::vector<std::string> out;
        for (const auto& call : functions->calls) out.push_back(call["Step"]);
        return out;
    }

    std::shared_ptr<Functions> functions = std::make_shared<Functions>();
    std::shared_ptr<SecretsManager> service;
    // The id of the version that is AWSCURRENT before the rotation under test; a test that writes
    // or recreates the secret updates it.
    std::string old;
};

TEST_F(RotationTest, FourStepsPromoteThePendingVersionAndARepeatCallsNothing) {
    // Separates the rotation's time from the secret's creation, so the LastRotatedDate ending in
    // 005 below cannot be the creation time.
    clock->advance(std::chrono::seconds(5));
    const auto reply = rotate();
    EXPECT_EQ(reply["VersionId"], token);
    EXPECT_EQ(reply["VersionStages"], json::array({"AWSCURRENT"}));
    EXPECT_EQ(steps_called(), (std::vector<std::string>{"createSecret", "setSecret", "testSecret",
                                                        "finishSecret"}));
    const auto arn = service->describe(region, "db")["ARN"];
    // Whole-object equality: an additional member in the event would fail here too.
    EXPECT_EQ(functions->calls[1],
              (json{{"ClientRequestToken", token}, {"SecretId", arn}, {"Step", "setSecret"}}));
    // The serialized text is pinned as well: keys in sorted order and no spaces.
    EXPECT_EQ(functions->calls[1].dump(), R"({"ClientRequestToken":")" + token +
                                              R"(","SecretId":")" + arn.get<std::string>() +
                                              R"(","Step":"setSecret"})");
    EXPECT_EQ(stage("AWSCURRENT"), token);
    EXPECT_EQ(stage("AWSPREVIOUS"), old);
    EXPECT_EQ(stage("AWSPENDING"), std::nullopt);
    const auto described = service->describe(region, "db");
    EXPECT_EQ(described["RotationEnabled"], true);
    EXPECT_EQ(described["LastRotatedDate"], 1'700'000'005.0);
    EXPECT_FALSE(described.contains("LocalRotationError"));

    // Again with the token, after a restart: the finished rotation's result, no call.
    service = open();
    EXPECT_EQ(rotate(), reply);
    // These are the four calls made before the restart; a rerun of the steps would make it eight.
    EXPECT_EQ(functions->calls.size(), 4u);
}

TEST_F(RotationTest, AFailedStepPutsTheLabelsBackAndKeepsTheTokenPending) {
    SecretWrite second;
    second.secret_string = "second";
    const auto previous = old;
    // Writing a second value gives both labels a holder, AWSCURRENT on the new version and
    // AWSPREVIOUS on the first, so putting back either one can be checked.
    old = service->put(region, "db", second)["VersionId"].get<std::string>();
    struct Case {
        std::string step;
        // What the function does there: "error" reports a function error, "throw" an invocation
        // that fails, "throw-other" one that fails with no AwsError, "nothing" returns without
        // doing its part.
        std::string does;
        std::string refusal;
        std::vector<std::string> called;
    };
    const std::vector<std::string> all{"createSecret", "setSecret", "testSecret", "finishSecret"};
    const Case cases[] = {
        {"createSecret",
         "throw",
         "ResourceNotFoundException Rotation Lambda invocation failed",
         {"createSecret"}},
        {"createSecret", "throw-other", "InternalFailure boom", {"createSecret"}},
        {"createSecret",
         "nothing",
         "InvalidRequestException Rotation function did not create an AWSPENDING version",
         {"createSecret"}},
        {"testSecret",
         "error",
         "RotationFailedException Rotation Lambda failed",
         {"createSecret", "setSecret", "testSecret"}},
        {"finishSecret", "nothing",
         "InvalidRequestException Rotation finishSecret did not promote AWSCURRENT", all},
        // Promoted, then failed: the promotion is taken back.
        {"finishSecret", "error", "RotationFailedException Rotation Lambda failed", all},
    };
    // The cases share one secret and one token, so each after the first retries the rotation that
    // the case before it left failed. The expected calls begin with createSecret every time,
    // because a retry starts from the first step. From the fifth case on, createSecret writes the
    // same value under a token whose version already exists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step + " " + c.does);
        functions->calls.clear();
        functions->step = [&](const std::string& step, const json& event) {
            if (step == c.step) {
                if (c.does == "throw") {
                    // Only the code gets through to the caller: the expected refusal keeps
                    // ResourceNotFoundException but reads "Rotation Lambda invocation failed".
                    throw AwsError("ResourceNotFoundException", "Function not found", 404);
                }
                if (c.does == "throw-other") throw std::runtime_error("boom");
                if (c.does == "error") {
                    // The step does its work before it reports the error. In finishSecret this
                    // means AWSCURRENT has already moved to the token's version, and the rotation
                    // has to move it back.
                    act(step, event);
                    return invocation::FunctionOutcome(invocation::FunctionError{"E", "m"});
                }
                return invocation::FunctionOutcome(invocation::Returned{});
            }
            return act(step, event);
        };
        if (c.does == "throw-other") {
            // An exception that is no AwsError reaches the caller with its own type. The refusal
            // text of this case serves only to supply the recorded code.
            EXPECT_THROW(rotate(), std::runtime_error);
        } else {
            EXPECT_EQ(failure([&] { rotate(); }), c.refusal);
        }
        EXPECT_EQ(steps_called(), c.called);
        EXPECT_EQ(stage("AWSCURRENT"), old);
        EXPECT_EQ(stage("AWSPREVIOUS"), previous);
        const auto described = service->describe(region, "db");
        // Takes the part before the first space: "InternalFailure boom" gives "InternalFailure".
        EXPECT_EQ(described["LocalRotationError"], c.refusal.substr(0, c.refusal.find(' ')));
        // The token stays pending; the lease is free again.
        EXPECT_EQ(failure([&] {
                      // A lease left behind by the failure would answer "Rotation is already
                      // running" instead.
                      rotate({{"ClientRequestToken", std::string(32, 'b')}});
                  }),
                  "InvalidRequestException A different rotation version is still pending");
    }
    // The stored record keeps the token, the phase and the code of the last failure.
    service->stop();
    const auto document = json::parse(store->document().value());
    // The secret's record is the second element of its entry, hence [0][1].
    const auto& rotation = document["secrets"][0][1]["rotation"];
    EXPECT_EQ(rotation["token"], token);
    EXPECT_EQ(rotation["phase"], "failed");
    EXPECT_EQ(rotation["error"], "RotationFailedException");
    EXPECT_EQ(rotation["function"], function);
    // The same token starts over and completes, after a restart too.
    service = open();
    functions->step = [this](const std::string& step, const json& event) {
        return act(step, event);
    };
    EXPECT_EQ(rotate()["VersionId"], token);
    // Success moves AWSPREVIOUS on from the first version to the second, which was current until
    // now.
    EXPECT_EQ(stage("AWSPREVIOUS"), old);
    EXPECT_FALSE(service->describe(region, "db").contains("LocalRotationError"));
}

TEST_F(RotationTest, TheRunningRotationRefusesASecondRotationAndACancel) {
    std::string second;
    std::string cancel;
    functions->step = [&](const std::string& step, const json& event) {
        // Both calls are made from inside the rotation function, on the same thread, while the
        // outer rotation holds its lease. They can return only because no catalog lock is held
        // during a step. The nested rotation is refused before it invokes the function, so the
        // callback does not recurse.
        if (step == "setSecret") {
            second = failure([&] { rotate({{"ClientRequestToken", std::string(32, 'c')}}); });
            cancel = failure([&] {
                service->rotation().cancel(region,
                                           decoded::cancel_rotate_secret({{"SecretId", "db"}}));
            });
        }
        return act(step, event);
    };
    // The outer rotation still completes, so neither refused call disturbed it.
    EXPECT_EQ(rotate()["VersionId"], token);
    EXPECT_EQ(second, "InvalidRequestException Rotation is already running");
    EXPECT_EQ(cancel,
              "InvalidRequestException An in-flight rotation cannot be cancelled; retry after its "
              "Lambda call completes");
}

TEST_F(RotationTest, ASecretReplacedBetweenStepsCancelsTheRotation) {
    functions->step = [&](const std::string& step, const json& event) {
        auto outcome = act(step, event);
        if (step == "setSecret") {
            // `true` deletes at once, which frees the name for the create that follows; with
            // `false` the secret would only be scheduled for deletion. The swap happens after
            // setSecret has done its part, so the rotation notices it on entering testSecret, and
            // that step is not called.
            service->delete_secret(region, "db", true, std::nullopt);
            CreateSecret create;
            create.name = "db";
            create.write.secret_string = "again";
            old = service->create(region, create)["VersionId"].get<std::string>();
        }
        return outcome;
    };
    EXPECT_EQ(failure([&] { rotate(); }), "InvalidRequestException Rotation was cancelled");
    EXPECT_EQ(steps_called(), (std::vector<std::string>{"createSecret", "setSecret"}));
    // The failure record leaves the new secret alone.
    const auto described = service->describe(region, "db");
    // The new secret has the same name but not the token's rotation, so recording the failure must
    // not mark it as rotating.
    EXPECT_EQ(described["RotationEnabled"], false);
    EXPECT_FALSE(described.contains("LocalRotationError"));
    EXPECT_EQ(stage("AWSCURRENT"), old);
}

TEST_F(RotationTest, CancelTakesThePendingVersionOffAndRotatingWorksAgain) {
    functions->step = [&](const std::string& step, const json& event) {
        auto outcome = act(step, event);
        if (step == "testSecret") {
            // Failing after createSecret leaves a version with AWSPENDING for the cancel to take
            // off.
            return invocation::FunctionOutcome(invocation::FunctionError{"E", "m"});
        }
        return outcome;
    };
    EXPECT_EQ(failure([&] { rotate(); }), "RotationFailedException Rotation Lambda failed");
    EXPECT_EQ(stage("AWSPENDING"), token);
    const auto cancelled =
        service->rotation().cancel(region, decoded::cancel_rotate_secret({{"SecretId", "db"}}));
    EXPECT_EQ(cancelled["VersionId"], token);
    EXPECT_EQ(cancelled["Name"], "db");
    EXPECT_EQ(stage("AWSPENDING"), std::nullopt);
    const auto described = service->describe(region, "db");
    EXPECT_EQ(described["RotationEnabled"], false);
    EXPECT_FALSE(described.contains("LocalRotationError"));
    // Without a rotation in progress the reply names no version.
    EXPECT_FALSE(service->rotation()
                     .cancel(region, decoded::cancel_rotate_secret({{"SecretId", "db"}}))
                     .contains("VersionId"));
    // The failing callback has to go first, or the next rotation would stop at testSecret again.
    functions->step = [this](const std::string& step, const json& event) {
        return act(step, event);
    };
    // A different token is accepted only because the cancel cleared the pending one; before it,
    // this call would get "A different rotation version is still pending".
    const auto other = std::string(40, 'd');
    EXPECT_EQ(rotate({{"ClientRequestToken", other}})["VersionId"], other);
}

TEST_F(RotationTest, BadInputChangesNothingAndCallsNothing) {
    // Kept for comparison after all the refused requests, which must leave the description
    // identical.
    const auto before = service->describe(region, "db");
    // Null is not the same as absent here: a null RotationRules is still refused as unsupported,
    // and a null token or function as a wrong type.
    const std::pair<json, std::string> cases[] = {
        {{{"RotationToken", "t"}},
         "UnsupportedOperation Scheduled rotation and delegated rotation tokens are unsupported"},
        {{{"RotationRules", nullptr}},
         "UnsupportedOperation Scheduled rotation and delegated rotation tokens are unsupported"},
        {{{"RotateImmediately", false}},
         "UnsupportedOperation Scheduled rotation and delegated rotation tokens are unsupported"},
        {{{"RotateImmediately", nullptr}},
         "InvalidParameterException RotateImmediately must be a boolean"},
        {{{"ClientRequestToken", 7}},
         "InvalidParameterException ClientRequestToken must be a string"},
        {{{"ClientRequestToken", nullptr}},
         "InvalidParameterException ClientRequestToken must be a string"},
        {{{"RotationLambdaARN", nullptr}},
         "InvalidParameterException RotationLambdaARN must be a string"},
        {{{"RotationLambdaARN", "arn:aws:lambda:eu-west-1:123456789012:function:rotator"}},
         "InvalidParameterException Rotation Lambda must be in this account and region"},
        {{{"RotationLambdaARN", 1}},
         "InvalidParameterException RotationLambdaARN must be a string"},
    };
    for (const auto& [body, refusal] : cases) {
        EXPECT_EQ(failure([&] { rotate(body); }), refusal) << body.dump();
    }
    EXPECT_EQ(failure([&] {
                  // Bypasses the fixture's `rotate`, which would fill in the function's ARN.
                  service->rotation().rotate(region, decoded::rotate_secret({{"SecretId", "db"}}));
              }),
              "InvalidParameterException RotationLambdaARN is required for the first rotation");
    EXPECT_EQ(service->describe(region, "db"), before);
    // Created without a value, so no version holds AWSCURRENT and there is nothing to rotate from.
    CreateSecret empty;
    empty.name = "empty";
    service->create(region, empty);
    EXPECT_EQ(failure([&] {
                  service->rotation().rotate(
                      region, decoded::rotate_secret(
                                  {{"SecretId", "empty"}, {"RotationLambdaARN", function}}));
              }),
              "InvalidRequestException Set an AWSCURRENT secret value before rotating");
    EXPECT_EQ(service->describe(region, "empty")["RotationEnabled"], false);
    // `false` schedules the deletion, so the secret is still found and refuses for that reason.
    service->delete_secret(region, "db", false, std::nullopt);
    EXPECT_EQ(failure([&] { rotate(); }),
              "InvalidRequestException Secret is scheduled for deletion");
    EXPECT_EQ(
        failure([&] {
            service->rotation().cancel(region, decoded::cancel_rotate_secret({{"SecretId", "db"}}));
        }),
        "InvalidRequestException Secret is scheduled for deletion");
    EXPECT_EQ(
        failure([&] { service->rotation().cancel(region, decoded::cancel_rotate_secret({})); }),
        "InvalidParameterException SecretId must be a nonempty string");
    // Covers every refusal above, since the fake records a call before doing anything else.
    EXPECT_TRUE(functions->calls.empty());

    // Without a rotation backend, RotateSecret is unavailable.
    SecretsManager plain(account, ids, clock, "x/secretsmanager");
    // The request names no function either, so this answer shows that the backend is checked
    // before the request's missing ARN.
    EXPECT_EQ(failure([&] {
                  plain.rotation().rotate(region, decoded::rotate_secret({{"SecretId", "db"}}));
              }),
              "UnsupportedOperation Lambda rotation backend is unavailable");
    EXPECT_EQ(failure([&] {
                  // The same refusal must come back when the operation is called by name.
                  test_support::secrets_call(plain, region, "RotateSecret", {{"SecretId", "db"}});
              }),
              "UnsupportedOperation Lambda rotation backend is unavailable");
}

}  // namespace
}  // namespace quoravin::services::secretsmanager::rotation_tests

/*
 * Drives an invocation from its small steps up to a whole `Lambda` service running over fake
 * containers, channel, ports and timer. The step tests call the `invoke::` functions directly, and
 * the `LambdaInvoke` fixture builds the service with a pool and one stored function. A test
 * scripts the replies in `channel_->script`, makes the call, then reads what arrived from
 * `containers_->runs` and `channel_->payloads`. Event runs and container removals wait in
 * `background_` until the test calls `run_all()`, so a test decides when they happen. Workload
 * credentials are absent at first; the two credential tests attach a source partway and follow its
 * leases by their access key ids.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "clients/code_store.hpp"
#include "models/lambda/packed_environment.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/lambda/execution_roles.hpp"
#include "services/lambda/functions.hpp"
#include "services/lambda/invocations.hpp"
#include "services/lambda/lambda.hpp"
#include "test_support/function_containers.hpp"
#include "test_support/lambda_functions.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"
#include "test_support/workload_sessions.hpp"

namespace quoravin::services::lambda {
namespace {

namespace fs = std::filesystem;
using clients::invocation_channel::ChannelReply;
using models::lambda::LambdaFunction;

// Flattens a refusal to code, status and message so that one comparison covers all three. A run
// that throws nothing gives `no error`, so a refusal that did not happen shows up as a readable
// mismatch.
std::string invoke_failure(const std::function<void()>& run) {
    return test_support::outcome_line(run, {.form = "{code} {status} {message}", .passed = "no error"});
}

// Keeps a line per captured piece, the message cut to its first 8 characters so that a huge piece
// stays readable in a failure. `capture` is const in the interface, which is why `calls` is
// mutable.
class RecordedLogs final : public invoke::FunctionLogs {
  public:
    void capture(const std::string& region, const std::string& group, const std::string& stream,
                 std::int64_t timestamp_ms, std::string_view message) const override {
        // Recorded before the throw below, so a refused piece still counts in `calls`.
        calls.push_back(region + " " + group + " " + stream + " " + std::to_string(timestamp_ms) +
                        " " + std::string(message.substr(0, 8)));
        // The piece was just added, so a size of 1 means this is the first call; later pieces are
        // accepted.
        if (fail_first && calls.size() == 1) {
            throw AwsError("InvalidParameterException", "outside the window", 400);
        }
    }
    mutable std::vector<std::string> calls;
    bool fail_first = false;
};

// A function filled in by hand for the steps that need no service. The variables are listed as B,
// then A, while the expected environment has A first: the output goes by name, not by the order
// written here.
LambdaFunction configuration() {
    LambdaFunction f;
    f.name = "orders";
    f.arn = "arn:aws:lambda:us-east-1:123456789012:function:orders";
    f.region = "us-east-1";
    f.version = "$LATEST";
    f.revision_id = "1b9e0c5e-aaaa-bbbb-cccc-0123456789ab";
    f.runtime = "python3.12";
    f.handler = "app.handler";
    f.code = models::lambda::ZipPackage{"sha", "/data/lambda/us-east-1/orders/x", 10};
    f.environment = {{"B", "2"}, {"A", "1"}};
    f.timeout = 7;
    f.memory_size = 256;
    return f;
}

TEST(LambdaInvokeSteps, ContainerNameEnvironmentAndPayload) {
    auto f = configuration();
    // `$LATEST` appears as `latest`, without the dollar sign and in lower case, and of the
    // revision id just the last group `0123456789ab` is used. An id without dashes, such as
    // `plain` below, goes in whole.
    EXPECT_EQ(invoke::container_name(f), "quoravin-lambda-us-east-1-orders-latest-0123456789ab");
    f.version = "7";
    f.revision_id = "plain";
    EXPECT_EQ(invoke::container_name(f), "quoravin-lambda-us-east-1-orders-7-plain");
    // The order matters because the vectors are compared whole: the six names the service sets
    // come first, then the function's own variables.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"AWS_LAMBDA_FUNCTION_NAME", "orders"}, {"AWS_LAMBDA_FUNCTION_VERSION", "7"},
        {"AWS_LAMBDA_FUNCTION_MEMORY_SIZE", "256"}, {"AWS_LAMBDA_FUNCTION_TIMEOUT", "7"},
        {"AWS_REGION", "us-east-1"}, {"AWS_DEFAULT_REGION", "us-east-1"}, {"A", "1"}, {"B", "2"}};
    EXPECT_EQ(invoke::environment(f), expected);
    // Values with a line break travel packed, after the others.
    f.environment = {{"A", "1"}, {"KEY", "x\ny"}, {"Z", "end\r"}};
    auto packed = invoke::environment(f);
    // Six service names, then `A`, then one packed variable that holds both `KEY` and `Z`. A lone
    // carriage return, as in `Z`, counts as a line break too.
    ASSERT_EQ(packed.size(), 8u);
    EXPECT_EQ(packed[6], (std::pair<std::string, std::string>{"A", "1"}));
    EXPECT_EQ(packed[7].first, "QUORAVIN_PACKED_ENVIRONMENT");
    // Unpacking gives back the names and values with their line breaks intact, still in name
    // order.
    EXPECT_EQ(models::lambda::packed_environment::unpack(packed[7].second),
              (std::vector<std::pair<std::string, std::string>>{{"KEY", "x\ny"}, {"Z", "end\r"}}));

    // An empty `posted` marks a payload that must be refused. An empty payload turns into `{}`,
    // while valid JSON of whatever kind is posted as it came, so ` [1] ` keeps its spaces.
    const struct {
        std::string payload;
        std::string posted;
    } payloads[] = {{"", "{}"}, {"\"text\"", "\"text\""}, {"42", "42"}, {" [1] ", " [1] "},
                    {"nul", ""}, {"{\"a\":", ""}};
    for (const auto& c : payloads) {
        SCOPED_TRACE(c.payload);
        std::string posted;
        // `posted` is assigned inside the callback, so after a refusal it stays empty and the
        // failure text is what gets checked.
        const auto failure = invoke_failure([&] { posted = invoke::event_of(c.payload); });
        if (c.posted.empty()) {
            EXPECT_EQ(failure,
                      "InvalidRequestContentException 400 Could not parse request body into "
                      "json: Could not parse payload into json");
        } else {
            EXPECT_EQ(posted, c.posted);
        }
    }
}

TEST(LambdaInvokeSteps, CaptureLogsGoesOnPastAFailedPiece) {
    RecordedLogs logs;
    logs.fail_first = true;
    // The text is 245,760 characters followed by `tail`. It is expected in two pieces with the cut
    // exactly between them, so the second piece is just the word `tail`.
    std::string text(245'760, 'a');
    text += "tail";
    invoke::capture_logs(&logs, "us-east-1", "orders", "$LATEST", 1234, text);
    // The first piece was refused, yet the second still arrives and the exception does not reach
    // the caller. Both pieces carry the same stream and the same timestamp.
    EXPECT_EQ(logs.calls,
              (std::vector<std::string>{
                  "us-east-1 /aws/lambda/orders $LATEST/runtime 1234 aaaaaaaa",
                  "us-east-1 /aws/lambda/orders $LATEST/runtime 1234 tail"}));
    // Missing output and a missing log destination are both accepted and do nothing, so the count
    // stays at two.
    invoke::capture_logs(&logs, "us-east-1", "orders", "$LATEST", 1, std::nullopt);
    invoke::capture_logs(nullptr, "us-east-1", "orders", "$LATEST", 1, text);
    EXPECT_EQ(logs.calls.size(), 2u);
}

// Holds a service with `orders` stored as `$LATEST` and as version 1, plus the fakes its pool was
// built from, which the tests keep hold of to script replies and inspect runs.
class LambdaInvoke : public ::testing::Test {
  protected:
    void SetUp() override {
        service_ = std::make_shared<Lambda>(LambdaParts{
            "123456789012",
            packages::Packages(root_.path(),
                               std::make_shared<clients::code_store::CodeDirectory>()),
            {{"python3.12", "image-312"}},
            background_,
            std::make_shared<ids::SequentialIds>(),
            std::make_shared<clock::ManualClock>()});
        // The pool gets the same `background_` as the service, so one `run_all()` runs both queued
        // events and container removals.
        service_->with_pool(std::make_shared<pool::WarmPool>(pool::PoolParts{
            "127.0.0.1", containers_, std::make_shared<test_support::FakeProbe>(),
            std::make_shared<test_support::FakePorts>(), channel_,
            std::make_shared<test_support::FakeTimer>(), std::make_shared<clock::ManualClock>(),
            background_, 16, ""}));
        auto request = test_support::zip_function("orders");
        // Publishing on creation makes version 1 next to `$LATEST`; later tests address it as
        // `orders:1` or through a reference with qualifier `1`.
        request.publish = true;
        service_->functions().create_function(region_, request);
        // The same request is reused for a function on `python2.7`, which is not among the
        // configured runtimes. `function_from` builds the description without storing it, so `old`
        // cannot be found by name and is reached through `old_` alone.
        request.function_name = "old";
        request.runtime = "python2.7";
        request.publish = false;
        // A runtime the installation stopped offering after the function was made.
        auto made = service_->functions().function_from(region_, request, models::lambda::ZipPackage{}, "r");
        old_ = made;
    }
    void TearDown() override {
        // Work still queued (a deleted function's retirement) holds the pool, which holds the
        // queue: run it, as the server's background runner would, so that both go.
        background_->run_all();
    }

    test_support::TempDirectory root_;
    std::shared_ptr<test_support::ManualBackground> background_ =
        std::make_shared<test_support::ManualBackground>();
    std::shared_ptr<test_support::FakeContainers> containers_ =
        std::make_shared<test_support::FakeContainers>();
    std::shared_ptr<test_support::FakeChannel> channel_ =
        std::make_shared<test_support::FakeChannel>();
    std::shared_ptr<Lambda> service_;
    // Not const, since the target test clears its runtime and swaps its code to reach further
    // cases.
    LambdaFunction old_;
    const Region region_{"us-east-1"};
};

TEST_F(LambdaInvoke, TargetOfAZipFunction) {
    auto function = service_->resolve(region_, unqualified("orders"));
    const auto target = service_->invocations().target(*function);
    // The target keeps the unqualified ARN and the version apart; the container label checked
    // below joins them as `...:orders:$LATEST`.
    EXPECT_EQ(target.function, "arn:aws:lambda:us-east-1:123456789012:function:orders");
    EXPECT_EQ(target.version, "$LATEST");
    EXPECT_EQ(target.spec.image, "image-312");
    // The handler becomes the container's command, and the unpacked code is its single mount,
    // read-only at `/var/task`.
    EXPECT_EQ(target.spec.command, std::vector<std::string>{"app.handler"});
    ASSERT_EQ(target.spec.mounts.size(), 1u);
    EXPECT_EQ(target.spec.mounts[0].target, "/var/task");
    EXPECT_TRUE(target.spec.mounts[0].read_only);
    EXPECT_EQ(target.spec.labels.back(),
              (std::pair<std::string, std::string>(
                  "quoravin.lambda.function",
                  "arn:aws:lambda:us-east-1:123456789012:function:orders:$LATEST")));
    EXPECT_EQ(target.spec.memory_mb, 128u);

    // The runtime is looked up again whenever a target is built, so a function that already exists
    // is refused once its runtime is no longer configured.
    EXPECT_EQ(invoke_failure([&] { service_->invocations().target(old_); }),
              "InvalidParameterValueException 400 The runtime parameter of python2.7 is not "
              "supported by this installation.");
    // With no runtime at all the refusal is a different one: a zip function needs both runtime and
    // handler, whatever the installation offers.
    old_.runtime.reset();
    EXPECT_EQ(invoke_failure([&] { service_->invocations().target(old_); }),
              "InvalidParameterValueException 400 Runtime and Handler are mandatory parameters "
              "for functions created with deployment packages.");
    // The runtime is still unset here, which an image function may have. It runs the resolved
    // reference rather than the URI as given, with nothing mounted and no command, so the image's
    // own entry applies.
    old_.code = models::lambda::ImagePackage{"uri", "resolved@sha256:1", "sha"};
    const auto image = service_->invocations().target(old_);
    EXPECT_EQ(image.spec.image, "resolved@sha256:1");
    EXPECT_TRUE(image.spec.mounts.empty());
    EXPECT_TRUE(image.spec.command.empty());
}

TEST_F(LambdaInvoke, InvokeDryRunAndFunctionInvocation) {
    // An error raised by the function's own code is a normal reply with an error kind. It comes
    // back in `function_error` and does not throw.
    channel_->script.push_back(ChannelReply{R"({"errorMessage":"bad","errorType":"ValueError"})",
                                            "Unhandled", 200});
    auto result = service_->invoke(region_, unqualified("orders"), "", false, "req-1");
    EXPECT_EQ(result.function_error, "Unhandled");
    EXPECT_EQ(result.executed_version, "$LATEST");
    EXPECT_FALSE(result.log_result);
    EXPECT_TRUE(containers_->log_reads.empty());
    // The call passed an empty payload; the container receives `{}`.
    EXPECT_EQ(channel_->payloads.back(), "{}");
    // Guards the `back()` below, which is undefined on an empty vector.
    ASSERT_FALSE(containers_->runs.empty());
    // Refers into `runs`, so it has to be used before another call can start a container and grow
    // that vector.
    const auto& token = containers_->runs.back().env.back();
    ASSERT_EQ(token.first, "QUORAVIN_RUNTIME_TOKEN");
    // The bearer token must equal the one put in the container's environment. The given request id
    // is passed on, and the ARN has no qualifier because the reference had none.
    EXPECT_EQ(channel_->seen_headers,
              (clients::invocation_channel::Headers{
                  {"Authorization", "Bearer " + token.second},
                  {"Lambda-Runtime-Aws-Request-Id", "req-1"},
                  {"Lambda-Runtime-Invoked-Function-Arn",
                   "arn:aws:lambda:us-east-1:123456789012:function:orders"}}));
    // The log tail is read only when asked for.
    EXPECT_TRUE(service_->invoke(region_, unqualified("orders"), "{}", true).log_result);

    // A dry run starts nothing; a payload error comes before the lookup.
    const auto runs = containers_->runs.size();
    // The answer is the version that would have run, here `1`.
    EXPECT_EQ(service_->invocations().dry_run(region_, models::lambda::FunctionRef{"orders", "1"}, "{}"), "1");
    EXPECT_EQ(containers_->runs.size(), runs);
    // Both the name and the payload are wrong. Getting the payload error shows that the payload is
    // parsed before the function is looked up; the next case has a valid payload and gets the 404.
    EXPECT_EQ(invoke_failure([&] { service_->invocations().dry_run(region_, unqualified("nope"), "nul"); }),
              "InvalidRequestContentException 400 Could not parse request body into json: Could "
              "not parse payload into json");
    EXPECT_EQ(invoke_failure([&] { service_->invoke(region_, unqualified("nope"), "{}", false); }),
              "ResourceNotFoundException 404 Function not found: "
              "arn:aws:lambda:us-east-1:123456789012:function:nope");

    // Other services come in through this interface, with plain strings and a JSON event instead
    // of `Region`, `FunctionRef` and payload text.
    const invocation::FunctionInvocation& functions = *service_;
    channel_->script.push_back(ChannelReply{R"({"done":true})", std::nullopt, 200});
    // The qualifier is part of the name here, so `orders:1` runs version 1. The event is posted
    // with its keys sorted, since `nlohmann::json` keeps objects ordered by key: b, a goes out as
    // a, b.
    auto outcome = functions.invoke("us-east-1", "orders:1", nlohmann::json{{"b", 1}, {"a", 2}});
    EXPECT_EQ(std::get<invocation::Returned>(outcome).payload, (nlohmann::json{{"done", true}}));
    EXPECT_EQ(channel_->payloads.back(), R"({"a":2,"b":1})");
    // A position of 0 means the name starts this way: version 1 runs in a container apart from
    // that of `$LATEST`.
    EXPECT_EQ(containers_->runs.back().name.find("quoravin-lambda-us-east-1-orders-1-"), 0u);
    // Three plain parts are no function reference, so this fails as a bad request and not as an
    // unknown function. The first 23 characters are exactly the code and the status.
    EXPECT_EQ(invoke_failure([&] { functions.invoke("us-east-1", "a:b:c", nullptr); }).substr(0, 23),
              "ValidationException 400");
}

TEST_F(LambdaInvoke, InvokeWithEnvironmentRunsAContainerOfItsOwn) {
    channel_->script.push_back(ChannelReply{R"({"ok":1})", std::nullopt, 200});
    const std::vector<std::pair<std::string, std::string>> environment = {
        {"AWS_ACCESS_KEY_ID", "ASIAKEY"}, {"AWS_ENDPOINT_URL", "http://127.0.0.1:9/"}};
    const auto result = service_->invoke_with_environment(region_, unqualified("orders"),
                                                          R"({"a":1})", environment);
    EXPECT_FALSE(result.function_error);
    EXPECT_EQ(channel_->payloads.back(), R"({"a":1})");
    ASSERT_EQ(containers_->runs.size(), 1u);
    const auto spec = containers_->runs.back();  // a copy: the next run grows `runs`
    // The target an ordinary call would use, built only to compare container names.
    const auto normal = service_->invocations().target(*service_->resolve(region_, unqualified("orders")));
    // The given variables replace any of the same names, once each and in their order.
    std::vector<std::pair<std::string, std::string>> given;
    // Collects every entry with either name, so a leftover duplicate would make the comparison
    // below fail as surely as a missing or reordered one.
    for (const auto& variable : spec.env) {
        if (variable.first == "AWS_ACCESS_KEY_ID" || variable.first == "AWS_ENDPOINT_URL") {
            given.push_back(variable);
        }
    }
    EXPECT_EQ(given, environment);
    // The container is named after the ordinary one, plus a dash and at least 36 more characters.
    // The longer name keeps it apart from the warm container of the same function.
    EXPECT_TRUE(spec.name.starts_with(normal.spec.name + "-")) << spec.name;
    EXPECT_GT(spec.name.size(), normal.spec.name.size() + 36);
    // Its container is reaped once the call is over; a second call starts another.
    background_->run_all();
    // The removal is a background job, so it shows only after `run_all()`.
    EXPECT_EQ(containers_->removed.size(), 1u);
    channel_->script.push_back(ChannelReply{R"({"errorMessage":"x"})", "Unhandled", 200});
    // Even with no variables to add, the call gets a container of its own. An error payload
    // without an `errorType` still counts as a function error.
    EXPECT_EQ(service_->invoke_with_environment(region_, unqualified("orders"), "{}", {})
                  .function_error,
              "Unhandled");
    // Stops the test before `runs[1]` could read past the end.
    ASSERT_EQ(containers_->runs.size(), 2u);
    EXPECT_NE(containers_->runs[1].name, spec.name);
}

TEST_F(LambdaInvoke, EventsRunInTheBackgroundInOrder) {
    // Accepting an event settles its version and returns it at once; the call itself waits in the
    // queue.
    EXPECT_EQ(service_->invocations().invoke_event(region_, unqualified("orders"), "{\"n\":1}"), "$LATEST");
    const invocation::FunctionInvocation& functions = *service_;
    // Comes in by the other entry point but joins the same queue, so still a single job is
    // pending.
    functions.invoke_async("us-east-1", "orders", nlohmann::json{{"n", 2}});
    EXPECT_TRUE(channel_->payloads.empty());
    EXPECT_EQ(background_->pending(), 1u);  // one runner for the one queue
    background_->run_all();
    EXPECT_EQ(channel_->payloads, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}"}));
    // The lookup happens while the event is accepted, so the caller gets the 404 and no job is
    // queued.
    EXPECT_EQ(invoke_failure([&] { service_->invocations().invoke_event(region_, unqualified("nope"), "{}"); }),
              "ResourceNotFoundException 404 Function not found: "
              "arn:aws:lambda:us-east-1:123456789012:function:nope");
    EXPECT_EQ(background_->pending(), 0u);
}

TEST_F(LambdaInvoke, ExecutionRoleCredentialsReachTheContainer) {
    // Without a source the variables pass and the container gets no credentials.
    auto plain = service_->invocations().target(*service_->resolve(region_, unqualified("orders")));
    EXPECT_EQ(service_->roles().credentialed(old_, plain).spec.env, plain.spec.env);
    // No assertion is needed: a refusal would throw and fail the test. `AWS_REGION` is refused as
    // soon as a source is attached, a few lines below.
    service_->roles().check_reserved({{"AWS_REGION", "x"}});
    EXPECT_EQ(service_->roles().admit_role("arn:aws:iam::123456789012:role/none"), std::nullopt);

    // Handed to the sessions alone; the service and its pool were built with clocks of their own.
    auto clock = std::make_shared<clock::ManualClock>();
    auto sessions = std::make_shared<test_support::FakeWorkloadSessions>(clock);
    service_->with_workload_credentials({"http://127.0.0.1:4566", sessions});
    auto request = test_support::zip_function("creds");
    request.role = "arn:aws:iam::123456789012:role/exec";
    request.environment = {{"AWS_REGION", "x"}, {"MY_KEY", "y"}};
    EXPECT_EQ(invoke_failure([&] { service_->functions().create_function(region_, request); }).substr(0, 35),
              "InvalidParameterValueException 400 ");
    request.environment = {{"MY_KEY", "y"}};
    // Makes the fake refuse the role. The service answers with its own 400 message, in which the
    // session error's wording does not appear.
    sessions->admit_failure = models::workload::WorkloadCredentialError::untrusted_role(request.role);
    EXPECT_EQ(invoke_failure([&] { service_->functions().create_function(region_, request); }),
              "InvalidParameterValueException 400 The role defined for the function cannot be "
              "assumed by Lambda.");
    // Just `orders` is listed, so neither refused creation left a function behind.
    EXPECT_EQ(service_->functions().list(region_).size(), 1u);
    sessions->admit_failure.reset();
    // Creation stores the id the role has at that moment. Later calls compare against it, because
    // a role deleted and made again keeps its ARN but not its id.
    EXPECT_EQ(service_->functions().create_function(region_, request).role_id, "AROAFIRST");

    channel_->script.push_back(ChannelReply{"{}", std::nullopt, 200});
    channel_->script.push_back(ChannelReply{"{}", std::nullopt, 200});
    service_->invoke(region_, unqualified("creds"), "{}", false);
    service_->invoke(region_, unqualified("creds"), "{}", false);
    ASSERT_EQ(containers_->runs.size(), 1u);  // one lease, one warm container
    const auto& spec = containers_->runs[0];
    // The runtime's token comes last.
    ASSERT_EQ(spec.env.back().first, "QUORAVIN_RUNTIME_TOKEN");
    // Counts back from the end: seven entries from the last up to one from the last are the six
    // before the runtime token.
    const std::vector<std::pair<std::string, std::string>> tail(spec.env.end() - 7,
                                                                spec.env.end() - 1);
    // The credentials follow the function's own variables, and the endpoint is the address the
    // source was attached with.
    EXPECT_EQ(tail, (std::vector<std::pair<std::string, std::string>>{
                        {"MY_KEY", "y"},
                        {"AWS_ACCESS_KEY_ID", "ASIA1"},
                        {"AWS_SECRET_ACCESS_KEY", "secret1"},
                        {"AWS_SESSION_TOKEN", "token1"},
                        {"AWS_ENDPOINT_URL", "http://127.0.0.1:4566"},
                        {"QUORAVIN_RUNTIME_LISTEN", "127.0.0.1:9001"}}));
    EXPECT_EQ(spec.hosts, (std::vector<std::pair<std::string, std::string>>{
                              {"host.quoravin.internal", "127.0.0.1"}}));
    const auto function = service_->resolve(region_, unqualified("creds"));
    const auto target = service_->roles().credentialed(*function, service_->invocations().target(*function));
    // The credentialed target's revision is the function's revision id, then `#` and more. One
    // character beyond the id is compared, to take in the `#`.
    EXPECT_EQ(target.revision.substr(0, function->revision_id.size() + 1),
              function->revision_id + "#");

    // The role deleted and made again: another id, refused before any lease.
    sessions->role_id = "AROASECOND";
    // The ARN is the same as before, so the stored `AROAFIRST` against the current `AROASECOND` is
    // what gives the replacement away.
    EXPECT_EQ(invoke_failure([&] { service_->invoke(region_, unqualified("creds"), "{}", false); }),
              "AccessDeniedException 502 Lambda was unable to assume the function's execution "
              "role arn:aws:iam::123456789012:role/exec: Role arn:aws:iam::123456789012:role/exec "
              "was replaced since the workload was configured.");
    EXPECT_EQ(sessions->issued(), 1u);
    // Accepted events are credentialed, and a refusal answers the Invoke itself.
    EXPECT_EQ(invoke_failure([&] { service_->invocations().invoke_event(region_, unqualified("creds"), "{}"); })
                  .substr(0, 26),
              "AccessDeniedException 502 ");
    // The refusal came while the event was being accepted, so no job was left for the background.
    EXPECT_EQ(background_->pending(), 0u);

    // The single lease handed out above is given back and is identified by its access key id.
    service_->roles().revoke_leases(function->arn, std::nullopt);
    EXPECT_EQ(sessions->revoked, std::vector<std::string>{"ASIA1"});
}

// Follows leases by number: the fake names them ASIA1, ASIA2 and so on in the order issued, so the
// lists at the end show whose leases were revoked and in which order.
TEST_F(LambdaInvoke, CredentialsFollowUpdatesAndDeletions) {
    using models::workload::WorkloadCredentialError;
    auto clock = std::make_shared<clock::ManualClock>();
    auto sessions = std::make_shared<test_support::FakeWorkloadSessions>(clock);
    service_->with_workload_credentials({"http://127.0.0.1:4566", sessions});
    const auto latest = unqualified("orders");
    const models::lambda::FunctionRef one{"orders", "1"};
    // `$LATEST` and version 1 hold separate leases though they share a role. Both were made in the
    // fixture, before the source was attached.
    service_->invoke(region_, latest, "{}", false);  // ASIA1
    service_->invoke(region_, one, "{}", false);     // ASIA2

    // Settings the credentials refuse change nothing.
    const auto revision = service_->resolve(region_, latest)->revision_id;
    models::lambda::ConfigurationChange reserved;
    // Reserved because the credentials set this variable themselves.
    reserved.environment = std::map<std::string, std::string>{{"AWS_ENDPOINT_URL", "x"}};
    EXPECT_EQ(invoke_failure([&] { service_->functions().update_configuration(region_, latest, reserved); })
                  .substr(0, 35),
              "InvalidParameterValueException 400 ");
    models::lambda::ConfigurationChange role;
    role.role = "arn:aws:iam::123456789012:role/other";
    // A missing role gets the same message as an untrusted one in the test above, so a caller
    // cannot tell the two apart.
    sessions->admit_failure = WorkloadCredentialError::missing_role(*role.role);
    EXPECT_EQ(invoke_failure([&] { service_->functions().update_configuration(region_, latest, role); }),
              "InvalidParameterValueException 400 The role defined for the function cannot be "
              "assumed by Lambda.");
    // The same revision id as before means that neither refused update was stored.
    EXPECT_EQ(service_->resolve(region_, latest)->revision_id, revision);

    // A new role is admitted and its id kept; the next invocation gets a new lease.
    sessions->admit_failure.reset();
    sessions->role_id = "AROASECOND";
    EXPECT_EQ(service_->functions().update_configuration(region_, latest, role).role_id, "AROASECOND");
    const auto runs = containers_->runs.size();
    service_->invoke(region_, latest, "{}", false);  // ASIA3
    EXPECT_EQ(containers_->runs.size(), runs + 1);
    const auto& env = containers_->runs.back().env;
    // Looked up by name, so the test does not rest on the variable's position; the assertion after
    // it keeps `end()` from being dereferenced.
    const auto key = std::find_if(env.begin(), env.end(),
                                  [](const auto& pair) { return pair.first == "AWS_ACCESS_KEY_ID"; });
    ASSERT_NE(key, env.end());
    EXPECT_EQ(key->second, "ASIA3");
    service_->functions().update_code(region_, latest,
                                      models::lambda::ZipCode{test_support::kHandlerZip}, false);
    service_->invoke(region_, latest, "{}", false);  // ASIA4, ASIA3 kept in its history
    EXPECT_EQ(sessions->issued(), 4u);

    // Version 1 was made before credentials were handed out and keeps no role id: the role's
    // new id only renews its lease.
    service_->invoke(region_, one, "{}", false);  // ASIA5, ASIA2 kept in its history
    // This call raised the count from 4 to 5 and was not refused. With no stored id there is
    // nothing for the role's new id to contradict.
    EXPECT_EQ(sessions->issued(), 5u);

    // Deleting one version revokes that version's leases, the replaced ASIA2 as well as the
    // current ASIA5. Those of `$LATEST` stay until it is deleted below, and then follow in the
    // order issued.
    service_->functions().delete_function(region_, one);
    EXPECT_EQ(sessions->revoked, (std::vector<std::string>{"ASIA2", "ASIA5"}));
    service_->functions().delete_function(region_, latest);
    EXPECT_EQ(sessions->revoked,
              (std::vector<std::string>{"ASIA2", "ASIA5", "ASIA1", "ASIA3", "ASIA4"}));
}

// Works on the queues alone, with small bounds so that each limit can be reached on its own.
TEST(LambdaEvents, BoundsRefuseAndQueueNothing) {
    auto background = std::make_shared<test_support::ManualBackground>();
    // At most 2 waiting events and a total size of 100.
    auto queues = std::make_shared<events::EventQueues>(background, events::Bounds{2, 100});
    std::vector<int> ran;
    queues->push("a", 10, [&] { ran.push_back(1); });
    queues->push("b", 10, [&] { ran.push_back(2); });
    // Refused by count: the sizes add up to just 21. Queue `a` holds one event and `b` the other,
    // so the limit of 2 spans all queues.
    EXPECT_EQ(invoke_failure([&] { queues->push("a", 1, [] {}); }),
              "TooManyRequestsException 429 Rate Exceeded.");
    background->run_all();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    // Refused by size: nothing is waiting now, but 101 is over 100 by itself.
    EXPECT_EQ(invoke_failure([&] { queues->push("a", 101, [] {}); }),
              "TooManyRequestsException 429 Rate Exceeded.");
    // The refused event must leave neither an entry nor a runner behind.
    EXPECT_EQ(queues->waiting(), 0u);
    EXPECT_EQ(background->pending(), 0u);
}

}  // namespace
}  // namespace quoravin::services::lambda

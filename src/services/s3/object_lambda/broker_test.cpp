/*
 * Drives the broker against an in-memory S3 and a fake runtime whose function is a hook set by
 * each test. The hook plays the transform function: it runs on the invocation's thread and calls
 * read_input and write on the same broker while get() waits. Ids from a sequential source make the
 * first route and token predictable. Further tests need no invocation and check configurations,
 * early write refusals and the mapping of forwarded headers and status through tables of inputs.
 */
#include "services/s3/object_lambda/broker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "routes/s3/request_facts.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_lambda/forwarded.hpp"
#include "services/s3/object_lambda/transform_runtime.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/refusal.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"

namespace quoravin::services::s3::object_lambda {
namespace {

using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

// Comparisons with these cover code, message and status together, so a change of wording in the
// broker fails the tests too.
const Refusal invalid{"InvalidRequest", "Invalid or expired Object Lambda response context", 403};
const Refusal only_get{"NotImplemented", "Only GetObject transforms are supported", 501};
constexpr std::string_view role = "arn:aws:iam::000000000000:role/transform";
// The write's caller is an assumed-role session while validate returns the role's own ARN;
// writer_matches in the fake pairs exactly these two strings.
constexpr std::string_view writer = "arn:aws:sts::000000000000:assumed-role/transform/fn";

// The function is a hook the test sets; validation accepts one ARN.
struct FakeRuntime final : TransformRuntime {
    // Any supporting access point passes; only the function name decides.
    std::string validate(std::string_view function_arn, std::string_view) const override {
        if (function_arn != "fn") throw AwsError("InvalidRequest", "unknown function", 400);
        return std::string(role);
    }
    void invoke(std::string_view, const json& event, std::chrono::milliseconds) const override {
        // Counted before the hook runs, so an invocation that throws still counts. The counter is
        // mutable because invoke is const, and atomic because several invocation threads may raise
        // it at once.
        ++invocations;
        // Without a hook the invocation returns at once and nothing is written, which the GET
        // reports as a 502.
        if (function) function(event);
    }
    bool writer_matches(std::string_view writer_role, std::string_view caller) const override {
        return writer_role == role && caller == writer;
    }
    std::function<void(const json&)> function;
    mutable std::atomic<int> invocations{0};
};

// The defaults give a configuration the broker accepts; tests then spoil one part of it. A null
// payload leaves FunctionPayload out altogether, which is the absent case and not an explicit
// null.
json configuration(json actions = json::array({"GetObject"}), json payload = nullptr) {
    json lambda = {{"FunctionArn", "fn"}};
    if (!payload.is_null()) lambda["FunctionPayload"] = payload;
    return {{"SupportingAccessPoint", "arn:aws:s3:us-east-1:000000000000:accesspoint/ap"},
            {"TransformationConfigurations",
             json::array({{{"Actions", std::move(actions)},
                           {"ContentTransformation", {{"AwsLambda", lambda}}}}})}};
}

AwsRequest write_request(const json& event, std::string body,
                         std::map<std::string, std::string> headers = {}) {
    AwsRequest request;
    request.method = "POST";
    request.body = std::move(body);
    request.headers = std::move(headers);
    // Route and token are always taken from the event, replacing any the test passed in.
    request.headers["x-amz-request-route"] = event["getObjectContext"]["outputRoute"];
    request.headers["x-amz-request-token"] = event["getObjectContext"]["outputToken"];
    // Added only when the test gave no caller of its own, so a row can pose as somebody else.
    request.headers.try_emplace("x-quoravin-verified-arn", writer);
    return request;
}

// A WriteGetObjectResponse request as the request layer hands it to the broker.
AwsResponse write_to(ObjectLambdaBroker& broker, const AwsRequest& request) {
    return broker.write(request.headers, request.body);
}

// The input's route and token from the event's URL.
std::pair<std::string, std::string> input_of(const ObjectLambdaBroker& broker, const json& event) {
    std::string url = event["getObjectContext"]["inputS3Url"];
    // The stored public URL has already lost its trailing slashes, so its length plus the prefix's
    // is exactly what precedes the route.
    const auto rest = url.substr(broker.public_url().size() + input_prefix.size());
    const auto slash = rest.find('/');
    // Cuts at the first slash: "r/t" gives "r" and "t". This holds because the ids contain no
    // slash.
    return {rest.substr(0, slash), rest.substr(slash + 1)};
}

struct BrokerFixture : ::testing::Test {
    BrokerFixture()
        : s3(testing::memory_s3()),
          runtime(std::make_shared<FakeRuntime>()),
          broker(ObjectLambdaBroker::create(s3, std::make_shared<ids::SequentialIds>(),
                                            std::make_shared<clock::SystemClock>(), runtime,
                                            "http://127.0.0.1:9//", std::chrono::seconds(30))) {
        s3->bucket_settings().create_bucket_with_acl("bkt", "us-east-1", std::nullopt);
        // Five bytes, the input of each GET until a test stores another object under the key.
        s3->objects().put_object("bkt", "k", "hello", {{"content-type", "text/plain"}}, {});
    }
    AwsResponse get() {
        AwsRequest request;
        request.method = "GET";
        request.request_id = "req-1";
        // Three of these must not reach the function; only the range header may appear in the
        // event.
        request.headers = {{"authorization", "AWS4 secret"}, {"x-quoravin-verified-arn", "me"},
                           {"x-amz-security-token", "t"}, {"range", "bytes=0-1"}};
        return broker->transform(routes::s3::transform_call(request), configuration(), "bkt", "k");
    }

    std::shared_ptr<S3> s3;
    std::shared_ptr<FakeRuntime> runtime;
    std::shared_ptr<ObjectLambdaBroker> broker;
};

TEST_F(BrokerFixture, TheWrittenReplyAnswersTheGet) {
    runtime->function = [&](const json& event) {
        const auto [route, token] = input_of(*broker, event);
        const auto input = broker->read_input(route, token);
        EXPECT_EQ(input.body.str(), "hello");
        // The same route and token fail the second time, since the input is served once.
        EXPECT_EQ(refusal_of([&] { broker->read_input(route, token); }), invalid);
        auto upper = input.body.str();
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values other than EOF.
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Four kinds of header at once: metadata is passed on, the forwarded content type becomes
        // the reply's own, x-foo is dropped, and a status with a leading plus is read as 203.
        const auto done =
            write_to(*broker, write_request(event, upper,
                                            {{"x-amz-meta-color", "red"},
                                             {"x-amz-fwd-header-content-type", "text/plain"},
                                             {"x-amz-fwd-header-x-foo", "no"},
                                             {"x-amz-fwd-status", "+203"}}));
        EXPECT_EQ(done.status, 200);
        // The first write removed the context, so its route is no longer found.
        EXPECT_EQ(refusal_of([&] { write_to(*broker, write_request(event, "again")); }), invalid);
    };
    const auto reply = get();
    EXPECT_EQ(reply.status, 203);
    EXPECT_EQ(reply.body.str(), "HELLO");
    EXPECT_EQ(reply.content_type, "text/plain");
    EXPECT_EQ(reply.headers, (models::request::Pairs{{"x-amz-meta-color", "red"}}));
    // Nothing remains after a successful GET.
    EXPECT_EQ(broker->contexts(), 0u);
}

TEST_F(BrokerFixture, EventDocumentIsSortedAndCarriesNoCredentials) {
    std::string seen;
    // The hook only records the event and writes nothing, so the GET ends in a refusal that the
    // test ignores. The invocation has finished by then, so `seen` can be read without a lock.
    runtime->function = [&](const json& event) { seen = event.dump(); };
    refusal_of([&] { get(); });
    // The id source counts from 1 and transform asks for the route first, so the route ends in 1
    // and the token in 2. The keys are in alphabetical order because nlohmann::json keeps objects
    // in a sorted map.
    EXPECT_EQ(seen,
              R"({"configuration":{"accessPointArn":null,"payload":null,"supportingAccessPointArn":)"
              R"("arn:aws:s3:us-east-1:000000000000:accesspoint/ap"},"getObjectContext":)"
              R"({"inputS3Url":"http://127.0.0.1:9/_quoravin/object-lambda/input/)"
              R"(00000000-0000-4000-8000-000000000001/00000000-0000-4000-8000-000000000002",)"
              R"("outputRoute":"00000000-0000-4000-8000-000000000001","outputToken":)"
              R"("00000000-0000-4000-8000-000000000002"},"userIdentity":{"arn":"me"},)"
              R"("userRequest":{"headers":{"range":"bytes=0-1"},"url":"http://127.0.0.1:9/bkt/k"},)"
              R"("xAmzRequestId":"req-1"})");
}

TEST_F(BrokerFixture, FailedTransformsLeaveNoContext) {
    // Returns without writing.
    EXPECT_EQ(refusal_of([&] { get(); }),
              (Refusal{"InvalidRequest", "Transform did not write its response", 502}));
    // Thrown on the invocation's thread; the GET must receive the same error and not a timeout or
    // a missing write.
    runtime->function = [](const json&) {
        throw AwsError("LambdaInvocationFailed", "Unhandled", 502);
    };
    EXPECT_EQ(refusal_of([&] { get(); }).code, "LambdaInvocationFailed");
    // A write from another caller, and a status outside 200-599.
    runtime->function = [&](const json& event) {
        // The foreign caller passes the header checks and fails at writer_matches, while 600 and
        // 199 fail when the status is parsed, before any lookup. The refused writes leave the
        // context alone, so each row meets a live one.
        for (const auto& headers : {std::map<std::string, std::string>{
                                        {"x-quoravin-verified-arn", "arn:aws:iam::1:user/x"}},
                                    {{"x-amz-fwd-status", "600"}},
                                    {{"x-amz-fwd-status", "199"}}}) {
            EXPECT_EQ(refusal_of([&] { write_to(*broker, write_request(event, "x", headers)); }),
                      invalid);
        }
    };
    // All three writes were refused, so the hook returns with no reply delivered.
    EXPECT_EQ(refusal_of([&] { get(); }).status, 502);
    EXPECT_EQ(broker->contexts(), 0u);
    // This was the route of the first GET in this test. Its context is gone, so the lookup fails
    // before the token "x" is compared.
    EXPECT_EQ(refusal_of([&] { broker->read_input("00000000-0000-4000-8000-000000000001", "x"); }),
              invalid);
    // An input past the limit is refused before the function runs.
    const auto invoked = runtime->invocations.load();
    // One byte over the limit, 16,777,217 in all. The count taken above must not move, as the size
    // is checked before anything is invoked.
    s3->objects().put_object("bkt", "k", std::string(max_input_bytes + 1, 'b'), {}, {});
    EXPECT_EQ(refusal_of([&] { get(); }),
              (Refusal{"EntityTooLarge", "Object Lambda input exceeds local limit", 413}));
    EXPECT_EQ(runtime->invocations, invoked);
    EXPECT_EQ(broker->contexts(), 0u);
}

TEST_F(BrokerFixture, DeadlineAndConcurrency) {
    // A broker of its own with a 200 ms lifetime. Its slots and contexts are separate from the
    // fixture's, so the call that hangs here takes none of the sixteen used below.
    const auto quick = ObjectLambdaBroker::create(s3, std::make_shared<ids::RandomIds>(),
                                                  std::make_shared<clock::SystemClock>(), runtime,
                                                  "http://h", std::chrono::milliseconds(200));
    // Shared: the timed-out invocation's thread outlives the wait.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    // The flag is captured by value as a shared pointer, so a hook that is still looping after the
    // GET gave up keeps it alive.
    runtime->function = [release](const json&) {
        while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    AwsRequest request;
    EXPECT_EQ(refusal_of([&] {
                  quick->transform(routes::s3::transform_call(request), configuration(), "bkt",
                                   "k");
              }),
              (Refusal{"RequestTimeout", "Object Lambda transform timed out", 504}));
    // The context goes with the GET that timed out, although the hook is still running.
    EXPECT_EQ(quick->contexts(), 0u);
    // Sixteen transforms wait in their functions; the seventeenth is refused at once.
    std::vector<std::thread> waiting;
    // These use the fixture's broker, whose 30 s lifetime outlasts the steps below.
    for (std::size_t i = 0; i < max_transforms; ++i) {
        waiting.emplace_back([&] { refusal_of([&] { get(); }); });
    }
    // Polls for at most 2000 times 5 ms, about 10 s, and stops as soon as all contexts exist.
    for (int i = 0; i < 2000 && broker->contexts() < max_transforms; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A context is added only after its GET has taken a slot, so sixteen contexts show that all
    // sixteen slots are held.
    ASSERT_EQ(broker->contexts(), max_transforms);
    EXPECT_EQ(refusal_of([&] { get(); }),
              (Refusal{"SlowDown", "Object Lambda concurrency limit reached", 503}));
    *release = true;
    // Once released, the hooks return without writing and each GET ends in a refusal that
    // refusal_of absorbs. The threads use the fixture, so they must be joined before it is torn
    // down.
    for (auto& thread : waiting) thread.join();
}

TEST_F(BrokerFixture, ConfigurationValidation) {
    // Each variant starts from the valid configuration and changes one part, so its refusal can be
    // traced to that part.
    auto two = configuration();
    two["TransformationConfigurations"].push_back(two["TransformationConfigurations"][0]);
    auto no_function = configuration();
    no_function["TransformationConfigurations"][0]["ContentTransformation"] = json::object();
    auto no_supporting = configuration();
    no_supporting.erase("SupportingAccessPoint");
    // Missing or mistyped parts give the 403, while a wrong number of transformations or actions,
    // or an action other than GetObject, gives the 501.
    const std::pair<json, Refusal> rows[] = {
        {json::object(), invalid},
        {json{{"TransformationConfigurations", "x"}}, invalid},
        {two, only_get},
        {configuration(json::array({"GetObject", "HeadObject"})), only_get},
        {configuration(json::array({"HeadObject"})), only_get},
        {configuration(json::array()), only_get},
        {no_function, invalid},
        {no_supporting, invalid},
    };
    for (const auto& [document, refusal] : rows) {
        EXPECT_EQ(refusal_of([&] { broker->validate_configuration(document); }), refusal)
            << document.dump();
    }
    // Well formed, so the broker's own checks pass and the refusal comes from the runtime.
    auto unknown = configuration();
    unknown["TransformationConfigurations"][0]["ContentTransformation"]["AwsLambda"]
           ["FunctionArn"] = "other";
    EXPECT_EQ(refusal_of([&] { broker->validate_configuration(unknown); }).message,
              "unknown function");
    // A valid document with a payload must pass; an exception here would fail the test.
    broker->validate_configuration(configuration(json::array({"GetObject"}), {{"a", 1}}));
    // Validation alone never runs the function.
    EXPECT_EQ(runtime->invocations, 0);
    // In turn: a scheme other than http or https, a user name and password, no scheme, and no
    // host.
    for (const char* url : {"ftp://h", "http://u:p@h", "h:1", "http://"}) {
        EXPECT_EQ(refusal_of([&] {
                      ObjectLambdaBroker::create(s3, std::make_shared<ids::RandomIds>(),
                                                 std::make_shared<clock::SystemClock>(), runtime,
                                                 url);
                  }),
                  (Refusal{"InvalidRequest",
                           "Object Lambda public URL must be an absolute http or https URL with "
                           "a host and no user name or password",
                           400}))
            << url;
    }
}

TEST_F(BrokerFixture, WriteRefusalsBeforeAnyContext) {
    AwsRequest request;
    // The request has no headers at all, yet the answer is the 413, which shows that the size is
    // checked first.
    request.body = std::string(max_input_bytes + 1, 'x');
    EXPECT_EQ(refusal_of([&] { broker->write(request.headers, request.body); }),
              (Refusal{"EntityTooLarge", "Object Lambda response exceeds local limit", 413}));
    const Refusal mismatch{"InvalidRequest", "Response length does not match body", 400};
    // Against a three-byte body, 4 is the wrong length, "x" and the empty text are no numbers, and
    // -3 is negative. Route and token are missing as well, so the length check must precede
    // theirs.
    for (const char* length : {"4", "x", "", "-3"}) {
        request.body = "abc";
        request.headers = {{"x-amz-fwd-header-content-length", length}};
        EXPECT_EQ(refusal_of([&] { broker->write(request.headers, request.body); }), mismatch)
            << length;
    }
    // "+3" is read as 3 and matches the body, so this write passes the length and header checks
    // and fails only because no context has the route "none".
    request.headers = {{"x-amz-fwd-header-content-length", "+3"},
                       {"x-amz-request-route", "none"}, {"x-amz-request-token", "t"},
                       {"x-quoravin-verified-arn", std::string(writer)}};
    EXPECT_EQ(refusal_of([&] { broker->write(request.headers, request.body); }), invalid);
}

TEST(ObjectLambdaForwarded, HeadersOfTheWrittenReply) {
    // x-amz-meta-a comes both with and without the forwarding prefix, to settle which one wins.
    const std::map<std::string, std::string> headers = {
        {"x-amz-fwd-header-x-amz-meta-a", "prefixed"}, {"x-amz-meta-a", "plain"},
        {"x-amz-meta-b", "plain"},                     {"x-amz-fwd-header-x-amz-meta-", "empty"},
        {"x-amz-fwd-header-etag", "\"e\""},            {"x-amz-fwd-header-x-foo", "dropped"},
        {"x-amz-fwd-header-content-length", "1"},      {"x-amz-fwd-header-cache-control", "no"},
        {"x-amz-fwd-header-content-type", "text/csv"}, {"content-language", "not forwarded"}};
    const auto reply = forwarded_reply(headers, 206, "x");
    EXPECT_EQ(reply.content_type, "text/csv");
    // The prefixed value wins over the plain one, and a metadata name with nothing after its last
    // dash is kept. Content type and length are left out of this list, as are x-foo and the
    // content-language that came without the prefix.
    EXPECT_EQ(reply.headers, (models::request::Pairs{{"cache-control", "no"},
                                                     {"etag", "\"e\""},
                                                     {"x-amz-meta-", "empty"},
                                                     {"x-amz-meta-a", "prefixed"},
                                                     {"x-amz-meta-b", "plain"}}));
    // The type used when the function names none.
    EXPECT_EQ(forwarded_reply({}, 200, "").content_type, "application/octet-stream");
    // The valid range is 200 to 599, both ends included. 65736 is 65536 + 200, so a parser that
    // wrapped to 16 bits would take it for 200.
    const std::pair<std::string, std::optional<std::uint16_t>> statuses[] = {
        {"200", 200}, {"+599", 599}, {"404", 404}, {"199", std::nullopt}, {"600", std::nullopt},
        {"", std::nullopt}, {"2x", std::nullopt}, {"65736", std::nullopt}};
    for (const auto& [text, status] : statuses) {
        EXPECT_EQ(forwarded_status({{"x-amz-fwd-status", text}}), status) << text;
    }
    // An absent header means 200, unlike the empty one above, which is refused.
    EXPECT_EQ(forwarded_status({}), 200);
}

}  // namespace
}  // namespace quoravin::services::s3::object_lambda

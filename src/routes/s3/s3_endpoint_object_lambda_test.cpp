/*
 * Runs GETs through an Object Lambda access point from address to reply, with S3, S3 Control and
 * the transform function all in this process. The fixture creates the access point olap over pics
 * over the bucket media, and prepare_request turns the alias in a path into the bucket's path plus
 * an access point header. When respond lets such a GET through, the broker calls UpperTransforms,
 * which reads the object from the broker and writes the changed body back to it. The function's
 * invocation count is shared by the tests and shows whether a request got that far.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "models/internal_headers.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "routes/s3control/table.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_lambda/broker.hpp"
#include "services/s3/object_lambda/transform_runtime.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "services/s3control/s3control.hpp"
#include "test_support/error_of.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/s3_calls.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::routes::s3 {
namespace {

using models::endpoint::PermissionTarget;
using nlohmann::json;
using services::s3::object_lambda::ObjectLambdaBroker;
using test_support::error_of;

// The role validate returns and invoke presents as the verified writer, so writer_matches, which
// compares the two exactly, can accept the write.
constexpr std::string_view front_role = "arn:aws:iam::000000000000:role/upper";
// Must agree with the name, region and account used to create the access point, since tests
// compare it with the header and with the permission target.
constexpr const char* front_olap =
    "arn:aws:s3-object-lambda:us-east-1:000000000000:accesspoint/olap";
// Given as olap's supporting access point, and with "/object/" and the key appended it is the
// resource of the second permission target.
constexpr const char* front_pics = "arn:aws:s3:us-east-1:000000000000:accesspoint/pics";

// The function "upper": reads its input and writes it upper-cased with a colour, when the test
// lets it run.
struct UpperTransforms final : services::s3::object_lambda::TransformRuntime {
    // Knows one function; another name is refused with a 400.
    std::string validate(std::string_view function_arn, std::string_view) const override {
        if (function_arn != "upper") throw AwsError("InvalidRequest", "unknown function", 400);
        return std::string(front_role);
    }
    void invoke(std::string_view, const json& event, std::chrono::milliseconds) const override {
        // Counted before the wait, so a test can see that a held invocation has started.
        ++invocations;
        // A default-made shared_future has no state, and waiting on it is undefined, hence the
        // check.
        if (held.valid()) held.wait();
        const auto& context = event["getObjectContext"];
        const std::string url = context["inputS3Url"];
        const auto token = url.substr(url.rfind('/') + 1);
        auto body = broker->read_input(context["outputRoute"].get<std::string>(), token).body.str();
        // toupper is undefined for negative values, which a plain char above 127 may be, so each
        // byte passes through unsigned char.
        for (auto& c : body) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        AwsRequest write;
        write.method = "POST";
        write.body = body;
        // The route and token come back unchanged from the event, tying this write to the GET that
        // waits for it. The colour is metadata the test expects on the reply. The verified ARN is
        // set by hand because no gateway stands in front of the broker here.
        write.headers = {{"x-amz-request-route", context["outputRoute"]},
                         {"x-amz-request-token", context["outputToken"]},
                         {"x-amz-meta-color", "red"},
                         {"x-quoravin-verified-arn", std::string(front_role)}};
        broker->write(write.headers, write.body);
    }
    bool writer_matches(std::string_view writer_role, std::string_view caller) const override {
        return writer_role == caller;
    }
    // Mutable because invoke is const, atomic because held GETs invoke from several threads while
    // the test thread reads it.
    mutable std::atomic<int> invocations{0};
    // Not owned: the fixture holds the broker and sets this once it exists. It is null before that
    // and invoke does not check it.
    ObjectLambdaBroker* broker = nullptr;
    // When valid, every invocation waits for it first.
    std::shared_future<void> held;
};

struct ObjectLambdaFront : ::testing::Test {
    // The order matters: the control service is started before it is called, the broker is wired
    // into the runtime, control service and endpoint before olap is created, and pics exists
    // before olap names it.
    ObjectLambdaFront() : s3(services::s3::testing::memory_s3({"media"})), endpoint(s3) {
        // The space in the key makes the tests cover encoding: requests say "a%20b.txt" while
        // permission targets must say "a b.txt".
        s3->objects().put_object("media", "a b.txt", "hello", {{"content-type", "text/plain"}}, {});
        control = std::make_shared<services::s3control::S3Control>(
            "000000000000", std::make_shared<services::clock::ManualClock>(),
            "000000000000/s3control");
        // Lets the control service look up a bucket's region in this fixture's S3.
        control->with_ids(std::make_shared<services::ids::SequentialIds>())
            .with_buckets([this](const std::string& name) { return s3->bucket(name)->region; });
        // Snapshots stay in memory, while the change log uses the temporary directory.
        control->start(std::make_shared<clients::catalog::MemorySnapshotStore>(),
                       std::make_shared<clients::catalog::ChangeLog>(
                           logs.path(), "s3control", "000000000000/s3control", nullptr,
                           clients::catalog::ChangeLog::Options{}));
        broker =
            ObjectLambdaBroker::create(s3, std::make_shared<services::ids::SequentialIds>(),
                                       std::make_shared<services::clock::SystemClock>(), runtime,
                                       "http://127.0.0.1:9", std::chrono::seconds(10));
        // The broker needs the runtime to be created and the runtime needs the broker to answer,
        // so this half of the link is set afterwards.
        runtime->broker = broker.get();
        control->object_lambda().set_adapter(broker);
        endpoint.with_object_lambda(broker);
        endpoint.with_control(control);
        control_call("CreateAccessPoint", {{"Name", "pics"}, {"Bucket", "media"}});
        // The alias is taken from the create reply and not spelled out, so tests do not depend on
        // how it is formed. Only GetObject is configured for the transform.
        alias = control_call(
            "CreateAccessPointForObjectLambda",
            {{"Name", "olap"},
             {"Configuration",
              {{"SupportingAccessPoint", front_pics},
               {"TransformationConfigurations",
                {{{"Actions", {"GetObject"}},
                  {"ContentTransformation",
                   {{"AwsLambda", {{"FunctionArn", "upper"}}}}}}}}}}})["Alias"]["Value"];
    }

    // Takes the input by value so the account can be added without touching the caller's object,
    // then runs the operation as a us-east-1 request.
    json control_call(const std::string& operation, json input) {
        input["AccountId"] = "000000000000";
        AwsRequest request;
        request.region = models::region::Region("us-east-1");
        return s3control::execute_request(*control, request, operation, input);
    }
    // A request as the gateway hands it over: prepared, its access point named in its header.
    AwsRequest prepared(std::string method, std::string target,
                        std::map<std::string, std::string> headers = {{"host", "127.0.0.1:4566"}}) {
        auto request =
            test_calls::request_of({std::move(method), std::move(target), std::move(headers)});
        // For an alias this rewrites the path to the bucket's and adds the access point header, so
        // later changes to the control service do not alter a request already prepared.
        endpoint.prepare_request(request);
        return request;
    }
    // Puts `record` under "us-east-1/<name>" of `member` as it is.
    void store_raw(models::s3control::Member member, const std::string& name, json record) {
        // Writes straight through a transaction instead of a create operation, so a record may
        // lack fields, such as the ARN that "bare" is stored without.
        control->transact([&](services::s3control::S3Control::Transaction& change,
                              const services::s3control::Book&) {
            change.put(member, "us-east-1/" + name, models::s3control::record(std::move(record)));
            return json::object();
        });
    }

    // Declared before the control service, so the directory is destroyed after this fixture's hold
    // on the service and its change log is released.
    test_support::TempDirectory logs;
    // Must stay ahead of the endpoint, which is initialized from it; members are built in order of
    // declaration.
    std::shared_ptr<services::s3::S3> s3;
    S3Endpoint endpoint;
    std::shared_ptr<services::s3control::S3Control> control;
    std::shared_ptr<UpperTransforms> runtime = std::make_shared<UpperTransforms>();
    std::shared_ptr<ObjectLambdaBroker> broker;
    std::string alias;
};

TEST_F(ObjectLambdaFront, AGetThroughTheAliasIsWhatTheFunctionWrote) {
    const auto request = prepared("GET", "/" + alias + "/a%20b.txt?x-id=GetObject");
    // The alias segment has become the bucket, and the key keeps its percent-encoding.
    EXPECT_EQ(request.path, "/media/a%20b.txt");
    EXPECT_EQ(request.header(models::request::s3_access_point_header), front_olap);
    const auto reply = endpoint.respond(request);
    EXPECT_EQ(reply.status, 200) << reply.body.str();
    EXPECT_EQ(reply.body.str(), "HELLO");
    // Stored with no colour, so this header can only come from the function's write.
    EXPECT_EQ(reply.header("x-amz-meta-color"), "red");
    EXPECT_EQ(runtime->invocations, 1);
}

// Checksum mode, x-id and an unknown name leave the request a plain GetObject, so the transform
// still runs.
TEST_F(ObjectLambdaFront, QueryNamesThatSelectNoOperationAreIgnored) {
    for (const std::string query : {"?x-amz-checksum-mode=ENABLED",
                                    "?x-id=GetObject&x-amz-checksum-mode=ENABLED", "?unknown=1"}) {
        const auto reply = endpoint.respond(prepared("GET", "/" + alias + "/a%20b.txt" + query));
        EXPECT_EQ(reply.status, 200) << query << ": " << reply.body.str();
        EXPECT_EQ(reply.body.str(), "HELLO") << query;
    }
    // One run for each of the three queries: no reply was reused from an earlier GET.
    EXPECT_EQ(runtime->invocations, 3);
}

TEST_F(ObjectLambdaFront, OnlyAnObjectGetTheCallerMayMakeReachesTheTransform) {
    struct Case {
        const char* name;
        AwsRequest request;
        int status;
        std::string code;
    };
    // The flag is set after preparing, so only the caller differs from the GET that succeeds.
    auto anonymous = prepared("GET", "/" + alias + "/a%20b.txt");
    anonymous.anonymous = true;
    const std::vector<Case> cases = {
        {"a HEAD", prepared("HEAD", "/" + alias + "/a%20b.txt"), 501, "NotImplemented"},
        {"a part", prepared("GET", "/" + alias + "/a%20b.txt?partNumber=1"), 501, "NotImplemented"},
        {"an ACL", prepared("GET", "/" + alias + "/a%20b.txt?acl"), 501, "NotImplemented"},
        {"tags, with an ignored name", prepared("GET", "/" + alias + "/a%20b.txt?tagging&x-id=x"),
         501, "NotImplemented"},
        {"a key of no UTF-8", prepared("GET", "/" + alias + "/a%ff"), 400, "InvalidArgument"},
        {"an anonymous caller", anonymous, 403, "AccessDenied"},
        {"a missing object", prepared("GET", "/" + alias + "/none"), 404, "NoSuchKey"},
        {"a missing version", prepared("GET", "/" + alias + "/a%20b.txt?versionId=v1"), 404,
         "NoSuchVersion"},
    };
    for (const auto& test : cases) {
        const auto reply = endpoint.respond(test.request);
        EXPECT_EQ(reply.status, test.status) << test.name << ": " << reply.body.str();
        // A HEAD's error has no body.
        if (test.request.method == "HEAD") continue;
        EXPECT_NE(reply.body.str().find("<Code>" + test.code + "</Code>"), std::string::npos)
            << test.name << ": " << reply.body.str();
    }
    // Every case above was refused before the function ran, including the missing object and
    // version.
    EXPECT_EQ(runtime->invocations, 0);
    // Without a broker the GET is not served, after the checks.
    control->object_lambda().set_adapter(nullptr);
    // The access point is still on record, so the alias resolves and the answer is 501 and not
    // 404.
    endpoint.with_object_lambda(nullptr);
    const auto reply = endpoint.respond(prepared("GET", "/" + alias + "/a%20b.txt"));
    EXPECT_EQ(reply.status, 501);
    EXPECT_NE(reply.body.str().find("Operation is not supported"), std::string::npos);
}

// Fills all max_transforms places with GETs held inside the function, then sends one more.
TEST_F(ObjectLambdaFront, ASeventeenthGetAtOnceIsRefusedWithoutWaiting) {
    std::promise<void> release;
    // Set before the threads start, because invoke reads it without a lock.
    runtime->held = release.get_future().share();
    std::vector<std::future<AwsResponse>> running;
    for (std::size_t n = 0; n < services::s3::object_lambda::max_transforms; ++n) {
        // The async policy gives each GET its own thread; a deferred one would not run until get()
        // and the count would never be reached.
        running.push_back(std::async(std::launch::async, [this] {
            return endpoint.respond(prepared("GET", "/" + alias + "/a%20b.txt"));
        }));
    }
    // The extra GET proves something only once each place is taken, so the test waits for that,
    // for up to 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (runtime->invocations < static_cast<int>(running.size()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(runtime->invocations, static_cast<int>(running.size()));
    // Sent from the thread that later releases the others: if it queued for a free place instead
    // of being refused, it would block the release.
    const auto refused = endpoint.respond(prepared("GET", "/" + alias + "/a%20b.txt"));
    release.set_value();
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.str().find("<Code>SlowDown</Code>"), std::string::npos);
    for (auto& one : running) EXPECT_EQ(one.get().body.str(), "HELLO");
    // Unchanged after the held GETs finish, so the refused one never reached the function.
    EXPECT_EQ(runtime->invocations, static_cast<int>(running.size()));
}

// An object behind a transform must not be streamed from the bucket, however the access point is
// addressed, while the bucket and the plain access point still stream.
TEST_F(ObjectLambdaFront, NothingThroughAnObjectLambdaAccessPointStreams) {
    const std::string host = "olap-000000000000.s3-accesspoint.us-east-1.amazonaws.com";
    const std::string pics_alias = control_call("GetAccessPoint", {{"Name", "pics"}})["Alias"];
    struct Case {
        const char* name;
        std::string path;
        std::map<std::string, std::string> headers;
        bool streams;
    };
    const std::vector<Case> cases = {
        {"the header",
         "/media/a.txt",
         {{std::string(models::request::s3_access_point_header), front_olap}},
         false},
        {"the host", "/a.txt", {{"host", host}}, false},
        {"the first segment", "/" + alias + "/a.txt", {}, false},
        {"the bucket", "/media/a.txt", {}, true},
        {"the supporting access point", "/" + pics_alias + "/a.txt", {}, true},
    };
    for (const auto& test : cases) {
        // Built by hand and not with prepared, so streams has to recognize the alias or host
        // itself, with no header added for it.
        AwsRequest request;
        request.method = "GET";
        request.path = test.path;
        request.headers = test.headers;
        request.service = models::request::ServiceName("s3");
        EXPECT_EQ(endpoint.streams(request), test.streams) << test.name;
    }
}

TEST_F(ObjectLambdaFront, TargetsAreTheObjectTheSupportingAccessPointAndTheTransform) {
    // Three permissions in a fixed order: the object in the bucket, the object through the
    // supporting access point, and the transform's own action on olap.
    EXPECT_EQ(endpoint.permission_targets(prepared("GET", "/" + alias + "/a%20b.txt")),
              (std::vector<PermissionTarget>{
                  {"s3:GetObject", "arn:aws:s3:::media/a b.txt"},
                  {"s3:GetObject", std::string(front_pics) + "/object/a b.txt"},
                  {"s3-object-lambda:GetObject", front_olap}}));

    // Named by name, the supporting access point is still targeted by its ARN.
    store_raw(models::s3control::Member::object_lambda, "byname",
              {{"Name", "byname"},
               {"Region", "us-east-1"},
               {"ObjectLambdaAccessPointArn",
                "arn:aws:s3-object-lambda:us-east-1:000000000000:"
                "accesspoint/byname"},
               {"Alias", {{"Value", "byname-0--ol-s3"}, {"Status", "READY"}}},
               {"Configuration", {{"SupportingAccessPoint", "pics"}}}});
    // Index 1 is the supporting access point's target; the stored name "pics" has become its full
    // ARN. No object "k" exists, and computing targets does not need one.
    EXPECT_EQ((*endpoint.permission_targets(prepared("GET", "/byname-0--ol-s3/k")))[1].resource,
              std::string(front_pics) + "/object/k");

    // A supporting access point without an ARN to target is not served.
    store_raw(models::s3control::Member::access_points, "bare",
              {{"Name", "bare"}, {"Region", "us-east-1"}, {"Bucket", "media"}});
    store_raw(models::s3control::Member::object_lambda, "overbare",
              {{"Name", "overbare"},
               {"Region", "us-east-1"},
               {"ObjectLambdaAccessPointArn",
                "arn:aws:s3-object-lambda:us-east-1:000000000000:"
                "accesspoint/overbare"},
               {"Alias", {{"Value", "overbare-0--ol-s3"}, {"Status", "READY"}}},
               {"Configuration", {{"SupportingAccessPoint", "bare"}}}});
    // Preparing succeeds, as the alias is on record; it is the target computation that fails.
    auto request = prepared("GET", "/overbare-0--ol-s3/k");
    EXPECT_EQ(error_of([&] { endpoint.permission_targets(request); }).status, 501);

    // The supporting access point must admit the read: an anonymous caller without its policy is
    // refused, and once it is gone the address resolves no more.
    auto anonymous = prepared("GET", "/" + alias + "/a%20b.txt");
    anonymous.anonymous = true;
    EXPECT_EQ(error_of([&] { endpoint.permission_targets(anonymous); }).code, "AccessDenied");
    // Prepared while pics still exists, so the path and header are already resolved. Deleting pics
    // next shows that permission_targets and respond look it up again and do not rely on what
    // preparing found.
    const auto through = prepared("GET", "/" + alias + "/a%20b.txt");
    control_call("DeleteAccessPoint", {{"Name", "pics"}});
    EXPECT_EQ(error_of([&] { endpoint.permission_targets(through); }).code, "NoSuchAccessPoint");
    const auto reply = endpoint.respond(through);
    EXPECT_EQ(reply.status, 404);
    EXPECT_NE(reply.body.str().find("NoSuchAccessPoint"), std::string::npos);
}

}  // namespace
}  // namespace quoravin::routes::s3

#include "routes/lambda/lambda_endpoint.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "clients/code_store.hpp"
#include "routes/lambda/encode.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/lambda/lambda.hpp"
#include "test_support/function_containers.hpp"
#include "test_support/lambda_functions.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/rest_calls.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::routes::lambda {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(LambdaEncode, LastModifiedIsTruncatedToMilliseconds) {
    using namespace std::chrono;
    const auto instant = models::lambda::Instant(sys_days(year(2026) / 12 / 17) + hours(12) +
                                                 nanoseconds(999'999'999));
    EXPECT_EQ(encode::last_modified(instant), "2026-12-17T12:00:00.999+0000");
    EXPECT_EQ(encode::last_modified(models::lambda::Instant{}), "1970-01-01T00:00:00.000+0000");
}

TEST(LambdaEncode, MembersInByteOrder) {
    models::lambda::LambdaFunction function;
    function.name = "f";
    function.arn = "arn:aws:lambda:us-east-1:1:function:f";
    function.version = "3";
    function.runtime = "python3.12";
    function.handler = "h";
    function.environment = {{"A", "1"}};
    function.code = models::lambda::ZipPackage{"sha", "/d", 7};
    const auto document = encode::configuration(function);
    std::vector<std::string> members;
    for (const auto& [name, value] : document.items()) members.push_back(name);
    EXPECT_EQ(members,
              (std::vector<std::string>{"Architectures", "CodeSha256",       "CodeSize",
                                        "Description",   "Environment",      "EphemeralStorage",
                                        "FunctionArn",   "FunctionName",     "Handler",
                                        "LastModified",  "LastUpdateStatus", "LoggingConfig",
                                        "MemorySize",    "PackageType",      "RevisionId",
                                        "Role",          "Runtime",          "State",
                                        "Timeout",       "TracingConfig",    "Version"}));
    EXPECT_EQ(document["FunctionArn"], function.arn + ":3");
    EXPECT_EQ(document["Environment"], (json{{"Variables", {{"A", "1"}}}}));
    function.version = "$LATEST";
    function.environment.clear();
    EXPECT_EQ(encode::configuration(function)["FunctionArn"], function.arn);
    EXPECT_FALSE(encode::configuration(function).contains("Environment"));
    EXPECT_EQ(encode::version_configuration(function)["FunctionArn"], function.arn + ":$LATEST");
}

class LambdaRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        auto service = std::make_shared<services::lambda::Lambda>(services::lambda::LambdaParts{
            "123456789012",
            services::lambda::packages::Packages(
                root_.path(), std::make_shared<clients::code_store::CodeDirectory>()),
            {{"python3.12", "image"}},
            background_,
            std::make_shared<services::ids::SequentialIds>(),
            std::make_shared<services::clock::ManualClock>()});
        service->with_pool(
            std::make_shared<services::lambda::pool::WarmPool>(services::lambda::pool::PoolParts{
                "127.0.0.1", containers_, std::make_shared<test_support::FakeProbe>(),
                std::make_shared<test_support::FakePorts>(), channel_,
                std::make_shared<test_support::FakeTimer>(),
                std::make_shared<services::clock::ManualClock>(), background_, 16, ""}));
        endpoint_ = std::make_shared<LambdaEndpoint>(service);
    }
    void TearDown() override {
        // Work still queued (a deleted function's retirement) holds the pool, which holds the
        // queue: run it, as the server's background runner would, so that both go.
        background_->run_all();
    }

    AwsResponse call(std::string method, std::string path, std::string body = "",
                     models::request::Pairs query = {},
                     std::map<std::string, std::string> headers = {}) const {
        auto request = test_support::rest_call(std::move(method), std::move(path));
        request.headers = std::move(headers);
        request.body = std::move(body);
        request.query = std::move(query);
        request.request_id = "req";
        return endpoint_->respond(std::move(request));
    }
    static json body_of(const AwsResponse& response) { return json::parse(response.body.view()); }
    std::string create(std::string name) const {
        return json{{"FunctionName", std::move(name)},
                    {"Role", "arn:aws:iam::123456789012:role/r"},
                    {"Runtime", "python3.12"},
                    {"Handler", "app.handler"},
                    {"Code", {{"ZipFile", test_support::kHandlerZipBase64}}}}
            .dump();
    }

    test_support::TempDirectory root_;
    std::shared_ptr<test_support::FakeContainers> containers_ =
        std::make_shared<test_support::FakeContainers>();
    std::shared_ptr<test_support::FakeChannel> channel_ =
        std::make_shared<test_support::FakeChannel>();
    std::shared_ptr<test_support::ManualBackground> background_ =
        std::make_shared<test_support::ManualBackground>();
    std::shared_ptr<LambdaEndpoint> endpoint_;
};

TEST_F(LambdaRoutes, RouteOrder) {
    ASSERT_EQ(call("POST", "/2015-03-31/functions", create("f")).status, 201);
    const std::string arn = "arn%3Aaws%3Alambda%3Aus-east-1%3A123456789012%3Afunction%3Af";
    const struct {
        std::string method;
        std::string path;
        std::uint16_t status;
        std::string error;
    } cases[] = {
        {"GET", "/2015-03-31//functions/", 200, ""},
        {"GET", "/2015-03-31/functions/" + arn, 200, ""},
        {"GET", "/2015-03-31/functions/f/configuration", 200, ""},
        {"GET", "/2015-03-31/functions/g", 404,
         "Function not found: "
         "arn:aws:lambda:us-east-1:123456789012:function:g"},
        {"GET", "/2015-03-31/functions/a:b:c", 400, "a:b:c is not a function name or ARN"},
        {"PATCH", "/2015-03-31/functions/f", 404,
         "Unknown operation PATCH /2015-03-31/functions/f"},
        {"GET", "/2015-3-31/functions", 404, "Unknown operation GET /2015-3-31/functions"},
        {"GET", "/", 404, "Unknown operation GET /"},
        {"PUT", "/2015-03-31/functions/f/aliases/live", 404,
         "Unknown operation PUT /2015-03-31/functions/f/aliases/live"},
        {"GET", "/2015-03-31/functions/f/code", 404,
         "Unknown operation GET /2015-03-31/functions/f/code"},
        {"GET", "/2017-03-31/tags/a/b", 404, "Unknown operation GET /2017-03-31/tags/a/b"},
        {"POST", "/2015-03-31/functions/g/invocations", 404,
         "Function not found: arn:aws:lambda:us-east-1:123456789012:function:g"},
        {"DELETE", "/2015-03-31/functions/f/versions/1", 404,
         "Unknown operation DELETE /2015-03-31/functions/f/versions/1"},
        {"GET", "/2015-03-31/functions/f/aliases/live/x", 404,
         "Unknown operation GET /2015-03-31/functions/f/aliases/live/x"},
        {"PATCH", "/2017-03-31/tags/" + arn, 404,
         "Unknown operation PATCH /2017-03-31/tags/" + arn},
        {"PATCH", "/2015-03-31/event-source-mappings/u", 404,
         "Unknown operation PATCH /2015-03-31/event-source-mappings/u"},
        {"GET", "/2015-03-31/event-source-mappings/u/x", 404,
         "Unknown operation GET /2015-03-31/event-source-mappings/u/x"},
    };
    for (const auto& c : cases) {
        const auto response = call(c.method, c.path);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
        if (!c.error.empty()) {
            EXPECT_EQ(body_of(response)["Message"], c.error);
        }
    }
    EXPECT_EQ(body_of(call("GET", "/2015-03-31/functions"))["Functions"].size(), 1u);
    EXPECT_EQ(call("GET", "/2015-03-31/functions/f", "", {{"Qualifier", "1"}}).status, 404);
}

// Each method and path of the API reaches its operation, told apart by its status and the
// member its reply carries (or its error); misses keep their errors. In order: the calls build
// on one another.
TEST_F(LambdaRoutes, EveryPathReachesItsOperation) {
    ASSERT_EQ(call("POST", "/2015-03-31/functions", create("f")).status, 201);
    const std::string zip = json{{"ZipFile", test_support::kHandlerZipBase64}}.dump();
    const std::string detached = "The event source mapping service is not attached";
    const struct {
        std::string operation;
        std::string method, path, body;
        models::request::Pairs query;
        std::uint16_t status;
        std::string shows;  // a member of the reply, or the error's message
    } cases[] = {
        {"ListFunctions", "GET", "/2015-03-31/functions", "", {}, 200, "Functions"},
        {"GetFunction", "GET", "/2015-03-31/functions/f", "", {}, 200, "Configuration"},
        {"GetFunctionConfiguration",
         "GET",
         "/2015-03-31/functions/f/configuration",
         "",
         {},
         200,
         "FunctionName"},
        {"GetFunctionConfiguration",
         "GET",
         "//2015-03-31//functions//f//configuration/",
         "",
         {},
         200,
         "FunctionName"},
        {"UpdateFunctionConfiguration",
         "PUT",
         "/2015-03-31/functions/f/configuration",
         R"({"Timeout":"3"})",
         {},
         400,
         "Could not parse request body into json: Timeout must be a whole number"},
        {"UpdateFunctionCode", "PUT", "/2015-03-31/functions/f/code", zip, {}, 200, "CodeSha256"},
        {"AddPermission",
         "POST",
         "/2015-03-31/functions/f/policy",
         R"({"StatementId":"s1","Action":"lambda:InvokeFunction","Principal":"*"})",
         {},
         201,
         "Statement"},
        {"GetPolicy", "GET", "/2015-03-31/functions/f/policy", "", {}, 200, "Policy"},
        {"RemovePermission",
         "DELETE",
         "/2015-03-31/functions/f/policy/s2",
         "",
         {},
         404,
         "Statement s2 is not found in resource policy."},
        {"PublishVersion", "POST", "/2015-03-31/functions/f/versions", "{}", {}, 201, "Version"},
        {"ListVersionsByFunction",
         "GET",
         "/2015-03-31/functions/f/versions",
         "",
         {},
         200,
         "Versions"},
        {"CreateAlias",
         "POST",
         "/2015-03-31/functions/f/aliases",
         R"({"Name":"live","FunctionVersion":"1"})",
         {},
         201,
         "AliasArn"},
        {"ListAliases", "GET", "/2015-03-31/functions/f/aliases", "", {}, 200, "Aliases"},
        {"GetAlias", "GET", "/2015-03-31/functions/f/aliases/live", "", {}, 200, "AliasArn"},
        {"DeleteAlias", "DELETE", "/2015-03-31/functions/f/aliases/live", "", {}, 204, ""},
        {"TagResource", "POST", "/2017-03-31/tags/f", R"({"Tags":{"a":"1"}})", {}, 204, ""},
        {"ListTags", "GET", "/2017-03-31/tags/f", "", {}, 200, "Tags"},
        {"UntagResource", "DELETE", "/2017-03-31/tags/f", "", {{"tagKeys", "a"}}, 204, ""},
        {"Invoke",
         "POST",
         "/2015-03-31/functions/g/invocations",
         "",
         {},
         404,
         "Function not found: arn:aws:lambda:us-east-1:123456789012:function:g"},
        {"CreateEventSourceMapping",
         "POST",
         "/2015-03-31/event-source-mappings",
         "{}",
         {},
         500,
         detached},
        {"ListEventSourceMappings",
         "GET",
         "/2015-03-31/event-source-mappings",
         "",
         {},
         500,
         detached},
        {"GetEventSourceMapping",
         "GET",
         "/2015-03-31/event-source-mappings/u",
         "",
         {},
         500,
         detached},
        {"UpdateEventSourceMapping",
         "PUT",
         "/2015-03-31/event-source-mappings/u",
         "{}",
         {},
         500,
         detached},
        {"DeleteEventSourceMapping",
         "DELETE",
         "/2015-03-31/event-source-mappings/u",
         "",
         {},
         500,
         detached},
        {"DeleteFunction", "DELETE", "/2015-03-31/functions/f", "", {}, 204, ""},
        {"CreateFunction", "POST", "/2015-03-31/functions", "{}", {}, 400, ""},
        // Misses, and the one that reads its reference first.
        {"", "PUT", "/2017-03-31/tags/a:b:c", "", {}, 400, "a:b:c is not a function name or ARN"},
        {"", "PUT", "/2017-03-31/tags/f", "", {}, 404, "Unknown operation PUT /2017-03-31/tags/f"},
        {"",
         "POST",
         "/2015-03-31/functions/f",
         "",
         {},
         404,
         "Unknown operation POST /2015-03-31/functions/f"},
        {"",
         "GET",
         "/2015-03-31/functions/f/invocations",
         "",
         {},
         404,
         "Unknown operation GET /2015-03-31/functions/f/invocations"},
        {"",
         "GET",
         "/2017-03-31/functions",
         "",
         {},
         404,
         "Unknown operation GET /2017-03-31/functions"},
        {"", "GET", "/2015-03-31/tags/f", "", {}, 404, "Unknown operation GET /2015-03-31/tags/f"},
        {"",
         "GET",
         "/2015-03-31/functions/f/policy/s1",
         "",
         {},
         404,
         "Unknown operation GET /2015-03-31/functions/f/policy/s1"},
        {"",
         "POST",
         "/2015-03-31/functions/f/configuration",
         "",
         {},
         404,
         "Unknown operation POST /2015-03-31/functions/f/configuration"},
        {"", "GET", "/2015-03-31", "", {}, 404, "Unknown operation GET /2015-03-31"},
        {"",
         "GET",
         "/2015-03-31/functions/f/versions/1",
         "",
         {},
         404,
         "Unknown operation GET /2015-03-31/functions/f/versions/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation + " " + c.method + " " + c.path);
        const auto response = call(c.method, c.path, c.body, c.query);
        EXPECT_EQ(response.status, c.status) << response.body.view();
        if (c.shows.empty()) continue;
        const auto body = body_of(response);
        if (c.status < 300) {
            EXPECT_TRUE(body.contains(c.shows)) << body.dump();
        } else {
            EXPECT_EQ(body["Message"], c.shows);
        }
    }
}

TEST_F(LambdaRoutes, LifecycleRequests) {
    ASSERT_EQ(call("POST", "/2015-03-31/functions", create("f")).status, 201);
    const std::string arn = "arn:aws:lambda:us-east-1:123456789012:function:f";
    const struct {
        std::string method, path, body;
        models::request::Pairs query;
        std::uint16_t status;
        std::string error;
    } cases[] = {
        {"PUT",
         "/2015-03-31/functions/f/configuration",
         R"({"Timeout":"3"})",
         {},
         400,
         "Could not parse request body into json: Timeout must be a whole number"},
        {"PUT",
         "/2015-03-31/functions/f/configuration",
         R"({"FileSystemConfigs":[{}]})",
         {},
         400,
         "Lambda EFS mounts require a configured filesystem runtime"},
        {"PUT", "/2015-03-31/functions/f/configuration", "", {}, 200, ""},
        {"POST",
         "/2015-03-31/functions/f/policy",
         R"({"StatementId":"s","Action":"a"})",
         {},
         400,
         "1 validation error detected: Value null at 'principal' failed to satisfy constraint: "
         "Member must not be null"},
        {"POST",
         "/2015-03-31/functions/f/policy",
         R"({"StatementId":"s1","Action":"lambda:InvokeFunction","Principal":"*"})",
         {},
         201,
         ""},
        {"DELETE",
         "/2015-03-31/functions/f/policy/s1",
         "",
         {{"Qualifier", "1"}},
         404,
         "Function not found: " + arn + ":1"},
        {"POST", "/2015-03-31/functions/f/versions", R"({"Description":"first"})", {}, 201, ""},
        {"DELETE",
         "/2015-03-31/functions/f/policy/s1",
         "",
         {{"Qualifier", "1"}},
         404,
         "Statement s1 is not found in resource policy."},
        {"DELETE", "/2015-03-31/functions/f/policy/s1", "", {}, 204, ""},
        {"POST",
         "/2015-03-31/functions/f/aliases",
         R"({"Name":"live"})",
         {},
         400,
         "1 validation error detected: Value null at 'functionVersion' failed to satisfy "
         "constraint: Member must not be null"},
        {"POST",
         "/2015-03-31/functions/f/aliases",
         R"({"Name":"live","FunctionVersion":"01"})",
         {},
         201,
         ""},
        {"GET", "/2015-03-31/functions/f/aliases/live", "", {}, 200, ""},
        {"POST", "/2017-03-31/tags/" + arn + ":live", "", {}, 204, ""},
        {"POST", "/2017-03-31/tags/" + arn, R"({"Tags":{"a":"1","b":"2","c":"3"}})", {}, 204, ""},
        {"DELETE",
         "/2017-03-31/tags/" + arn + ":live",
         "",
         {{"tagKeys", "a"}, {"tagKeys", "b"}},
         204,
         ""},
        {"PUT",
         "/2015-03-31/functions/f/code",
         R"({"ZipFile":"x","Publish":"yes"})",
         {},
         400,
         "Could not parse request body into json: ZipFile is not valid base64"},
        {"PUT",
         "/2015-03-31/functions/f/code",
         json{{"ZipFile", test_support::kHandlerZipBase64}, {"Publish", "yes"}}.dump(),
         {},
         400,
         "Could not parse request body into json: Publish must be a boolean"},
        {"PUT",
         "/2015-03-31/functions/f/code",
         json{{"ZipFile", test_support::kHandlerZipBase64}, {"Publish", true}}.dump(),
         {},
         200,
         ""},
        {"DELETE",
         "/2015-03-31/functions/f",
         "",
         {{"Qualifier", "live"}},
         400,
         "Deletion of aliases is not supported by DeleteFunction; use DeleteAlias for live."},
    };
    for (const auto& c : cases) {
        const auto response = call(c.method, c.path, c.body, c.query);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path << " " << c.body;
        if (!c.error.empty()) {
            EXPECT_EQ(body_of(response)["Message"], c.error) << c.path;
        }
    }
    EXPECT_EQ(body_of(call("GET", "/2017-03-31/tags/f"))["Tags"], (json{{"c", "3"}}));
    EXPECT_EQ(body_of(call("GET", "/2015-03-31/functions/f/aliases", "",
                           {{"FunctionVersion", "1"}}))["Aliases"],
              json::array());
    const auto versions = body_of(call("GET", "/2015-03-31/functions/f/versions"))["Versions"];
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions[1]["Description"], "first");
    EXPECT_EQ(versions[2]["Version"], "2");
    EXPECT_EQ(call("DELETE", "/2015-03-31/functions/f/aliases/live").status, 204);
    EXPECT_EQ(call("DELETE", "/2015-03-31/functions/f").status, 204);
    EXPECT_EQ(call("GET", "/2017-03-31/tags/f").status, 404);
}

TEST_F(LambdaRoutes, CreateAndGet) {
    const auto created = call("POST", "/2015-03-31/functions",
                              create("arn:aws:lambda:us-east-1:123456789012:function:echo"));
    ASSERT_EQ(created.status, 201) << created.body.view();
    EXPECT_EQ(body_of(created)["FunctionName"], "echo");
    EXPECT_EQ(body_of(created)["LoggingConfig"]["LogGroup"], "/aws/lambda/echo");
    const auto got = body_of(call("GET", "/2015-03-31/functions/echo"));
    EXPECT_EQ(got,
              (json{{"Code", {{"RepositoryType", "S3"}}}, {"Configuration", body_of(created)}}));

    const auto too_large = call("POST", "/2015-03-31/functions", std::string(69'905'068, ' '));
    EXPECT_EQ(too_large.status, 413);
    EXPECT_EQ(body_of(too_large)["Message"],
              "Request must be smaller than 69905067 bytes for the CreateFunction operation");
    EXPECT_EQ(*too_large.header("x-amzn-errortype"), "RequestEntityTooLargeException");
}

TEST_F(LambdaRoutes, Invoke) {
    ASSERT_EQ(call("POST", "/2015-03-31/functions", create("orders")).status, 201);
    const std::string path = "/2015-03-31/functions/orders/invocations";
    using Headers = std::map<std::string, std::string>;
    const std::string log_type =
        "1 validation error detected: Value 'tail' at 'logType' failed to satisfy constraint: "
        "Member must satisfy enum value set: [None, Tail]";
    const struct {
        const char* name;
        Headers headers;
        std::string body;
        std::uint16_t status;
        std::string message;  // of an error
        std::vector<std::string> header_names;
    } cases[] = {
        {"no header", {}, "{\"a\":1}", 200, "", {"x-amzn-requestid", "x-amz-executed-version"}},
        {"tail",
         {{"x-amz-log-type", "Tail"}},
         "",
         200,
         "",
         {"x-amzn-requestid", "x-amz-executed-version", "x-amz-log-result"}},
        {"none",
         {{"x-amz-log-type", "None"}, {"x-amz-invocation-type", "RequestResponse"}},
         "",
         200,
         "",
         {"x-amzn-requestid", "x-amz-executed-version"}},
        {"event",
         {{"x-amz-invocation-type", "Event"}, {"x-amz-log-type", "Tail"}},
         "",
         202,
         "",
         {"x-amzn-requestid", "x-amz-executed-version"}},
        {"dry run",
         {{"x-amz-invocation-type", "DryRun"}},
         "",
         204,
         "",
         {"x-amzn-requestid", "x-amz-executed-version"}},
        {"log type in lower case", {{"x-amz-log-type", "tail"}}, "", 400, log_type, {}},
        {"both bad: the log type first",
         {{"x-amz-log-type", "tail"}, {"x-amz-invocation-type", "event"}},
         "",
         400,
         log_type,
         {}},
        {"invocation type in lower case",
         {{"x-amz-invocation-type", "event"}},
         "",
         400,
         "1 validation error detected: Value 'event' at 'invocationType' failed to satisfy "
         "constraint: Member must satisfy enum value set: [Event, RequestResponse, DryRun]",
         {}},
        {"payload not JSON",
         {},
         "nul",
         400,
         "Could not parse request body into json: Could not parse payload into json",
         {}},
        {"event too large",
         {{"x-amz-invocation-type", "Event"}},
         std::string(262'145, ' '),
         413,
         "Request must be smaller than 262144 bytes for the Invoke operation",
         {}},
        {"request too large",
         {},
         std::string(6'291'457, ' '),
         413,
         "Request must be smaller than 6291456 bytes for the Invoke operation",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = call("POST", path, c.body, {}, c.headers);
        EXPECT_EQ(response.status, c.status);
        if (!c.message.empty()) {
            EXPECT_EQ(body_of(response)["Message"], c.message);
            continue;
        }
        std::vector<std::string> names;
        for (const auto& [name, value] : response.headers) names.push_back(name);
        EXPECT_EQ(names, c.header_names);
        EXPECT_EQ(response.content_type, "application/json");
        EXPECT_EQ(*response.header("x-amz-executed-version"), "$LATEST");
        if (c.status == 200) {
            EXPECT_EQ(response.body.view(), "ok");
        } else {
            EXPECT_TRUE(response.body.empty());
        }
    }
    // Only the two synchronous calls with a payload reached the function; the event waits.
    EXPECT_EQ(channel_->payloads.size(), 3u);
    EXPECT_EQ(background_->pending(), 1u);

    channel_->script.push_back(clients::invocation_channel::ChannelReply{
        R"({"errorMessage":"bad","errorType":"ValueError"})", std::nullopt, 200});
    const auto failed = call("POST", path);
    EXPECT_EQ(failed.status, 200);
    EXPECT_EQ(*failed.header("x-amz-function-error"), "Unhandled");
    const auto missing = call("POST", path, "", {{"Qualifier", "7"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(body_of(missing)["Message"],
              "Function not found: arn:aws:lambda:us-east-1:123456789012:function:orders:7");
}

}  // namespace
}  // namespace quoravin::routes::lambda

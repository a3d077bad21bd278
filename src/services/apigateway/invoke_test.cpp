/*
 * Checks how a request is matched to a method and how that method's integration becomes a reply,
 * using records built in memory. Small builders make methods whose stored names or responses
 * identify the outcome, and an object source held in memory logs a read before answering or
 * throwing. The selection tests turn either result into one text; the integration tests hand a
 * built selection straight to run with a pattern cache, then compare status, body, headers and,
 * where storage matters, the log.
 */
#include "services/apigateway/invoke.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/invocation/object_source.hpp"

namespace quoravin::services::apigateway::invoke {
namespace {

using models::apigateway::Method;
using models::apigateway::ResourceMap;

// The stored name tells a test which entry was picked. An empty `authorization` leaves
// "authorizationType" out of the record instead of storing an empty text; the "/bare" resource
// depends on this.
Method method_named(std::string name, std::string authorization = "NONE") {
    Method method;
    method.record = {{"httpMethod", std::move(name)}};
    if (!authorization.empty()) method.record["authorizationType"] = authorization;
    return method;
}

// The exact name goes first: "POST" beside "ANY" gets "POST", while "HEAD" beside "ANY" and "GET"
// gets "ANY". "get" against "GET" finds nothing, so case counts.
TEST(ApiGatewayInvoke, MethodFallback) {
    const struct {
        std::vector<std::string> defined;
        std::string requested;
        std::string served;  // "" for none
    } cases[] = {
        {{"GET"}, "GET", "GET"},
        // HEAD has no fallback to GET: a policy denying GET must not be walked around by HEAD.
        {{"GET"}, "HEAD", ""},
        {{"GET", "HEAD"}, "HEAD", "HEAD"},
        {{"ANY", "GET"}, "HEAD", "ANY"},
        {{"ANY"}, "POST", "ANY"},
        {{"ANY", "POST"}, "POST", "POST"},
        {{"GET"}, "POST", ""},
        {{"GET"}, "get", ""},
        {{"HEAD"}, "GET", ""},
        {{}, "GET", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.requested);
        std::map<std::string, Method> methods;
        for (const auto& name : each.defined) methods[name] = method_named(name);
        const auto* found = pick(methods, each.requested);
        EXPECT_EQ(found ? found->record["httpMethod"].get<std::string>() : "", each.served);
    }
}

// Every decision on a call (the caller's policies, the API's policy, the refusal's wording)
// names the request's own verb, so whichever methods a resource defines, the one serving a verb
// is that verb's or "ANY": a new fallback to another verb fails here.
TEST(ApiGatewayInvoke, AMethodServesOnlyItsOwnVerbOrAny) {
    // Nine verbs requested against nine defined, with and without "ANY", give 162 combinations.
    // Lower-case "get" is listed as a verb of its own, so a lookup that ignored case would fail
    // here.
    const std::vector<std::string> verbs{"GET",   "PUT",    "HEAD",    "POST", "PATCH",
                                         "DELETE", "OPTIONS", "TRACE", "get"};
    for (const auto& requested : verbs) {
        for (const auto& defined : verbs) {
            for (const bool any : {false, true}) {
                SCOPED_TRACE(requested + " on " + defined + (any ? " and ANY" : ""));
                std::map<std::string, Method> methods;
                methods[defined] = method_named(defined);
                if (any) methods["ANY"] = method_named("ANY");
                const auto* found = pick(methods, requested);
                const auto served = found ? found->record["httpMethod"].get<std::string>() : "";
                const auto expected = defined == requested ? requested : any ? "ANY" : "";
                EXPECT_EQ(served, expected);
            }
        }
    }
}

TEST(ApiGatewayInvoke, SelectionRefusals) {
    ResourceMap resources;
    // A resource without methods: "/" matches, yet must give the same 403 as the unmatched
    // "/nowhere".
    resources["r1"].record = {{"id", "r1"}, {"path", "/"}};
    resources["r2"].record = {{"id", "r2"}, {"path", "/open/{id}"}};
    resources["r2"].methods["GET"] = method_named("GET");
    resources["r3"].record = {{"id", "r3"}, {"path", "/iam"}};
    resources["r3"].methods["GET"] = method_named("GET", "AWS_IAM");
    resources["r4"].record = {{"id", "r4"}, {"path", "/bare"}};
    // A missing "authorizationType" does not count as "NONE", so an anonymous request is refused
    // here just as for "AWS_IAM".
    resources["r4"].methods["GET"] = method_named("GET", "");
    resources["r5"].record = {{"id", "r5"}, {"path", "/custom"}};
    resources["r5"].methods["GET"] = method_named("GET", "CUSTOM");
    const struct {
        std::string_view path;
        bool anonymous;
        std::string outcome;  // the reply, or "method" and the parameters
    } cases[] = {
        {"/open/7", true, "method id=7"},
        {"/open/7", false, "method id=7"},
        {"/", true, R"(403 {"message":"Missing Authentication Token"})"},
        {"/nowhere", true, R"(403 {"message":"Missing Authentication Token"})"},
        {"/iam", true, R"(403 {"message":"Forbidden"})"},
        {"/iam", false, "method"},
        {"/bare", true, R"(403 {"message":"Forbidden"})"},
        {"/custom", true, R"(403 {"message":"Forbidden"})"},
        {"/custom", false, "method"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.path) + (each.anonymous ? " anonymous" : " signed"));
        auto selected = select_method(resources, each.path, "GET", each.anonymous);
        std::string outcome;
        // A reply becomes its status and body; a selection becomes "method" plus " name=value" for
        // each path variable in name order. "/open/7" therefore gives "method id=7", and a signed
        // "/iam" plain "method".
        if (const auto* reply = std::get_if<AwsResponse>(&selected)) {
            EXPECT_EQ(reply->content_type, "application/json");
            outcome = std::to_string(reply->status) + " " + reply->body.str();
        } else {
            outcome = "method";
            for (const auto& [name, parameter] : std::get<Selected>(selected).parameters) {
                outcome += " " + name + "=" + parameter.value;
            }
        }
        EXPECT_EQ(outcome, each.outcome);
    }
}

TEST(ApiGatewayInvoke, S3ObjectOfUri) {
    using Object = std::optional<std::pair<std::string, std::string>>;
    EXPECT_EQ(s3_object("arn:aws:apigateway:us-east-1:s3:path/site/docs/a.txt"),
              Object({"site", "docs/a.txt"}));
    // An empty key still counts as found: the "/" after the bucket decides, not the text behind
    // it.
    EXPECT_EQ(s3_object("x:s3:path/site/"), Object({"site", ""}));
    EXPECT_EQ(s3_object("a:s3:path/b/c:s3:path/d"), Object({"b", "c:s3:path/d"}));
    EXPECT_EQ(s3_object("arn:aws:apigateway:us-east-1:s3:path/site"), std::nullopt);
    EXPECT_EQ(s3_object("arn:aws:apigateway:us-east-1:s3:action/GetObject"), std::nullopt);
}

// Answers every read with the object "hello" of type text/plain, remembering how it was asked.
class RecordingObjects final : public invocation::ObjectSource {
  public:
    // The log entry is written before the throw, so a failed read is recorded too. The key
    // "broken" raises an AwsError, which run has to turn into a reply.
    AwsResponse read(std::string_view bucket, std::string_view key,
                     const invocation::ObjectRead& how) const override {
        reads.push_back(std::string(bucket) + "/" + std::string(key) +
                        (how.metadata_only ? " metadata" : " object") +
                        (how.role ? " as " + *how.role : std::string()));
        if (key == "broken") throw AwsError::internal("store failed");
        // A metadata read has no body but still reports the stored length 5; a "HEAD" reply must
        // take its length from this header, as the empty body would give 0.
        return AwsResponse(200, "text/plain", how.metadata_only ? Body() : Body("hello"))
            .with_header("etag", "\"e\"")
            .with_header("content-length", "5");
    }
    mutable std::vector<std::string> reads;
};

// The single integration response has no "selectionPattern", so it is the default for every answer
// status, and its "statusCode" makes the client see 200 even after a failed read. Of the answer's
// headers, just the content type is mapped.
Selected s3_method(nlohmann::json integration) {
    Selected selected;
    selected.method.integration = std::move(integration);
    selected.method.method_responses["200"] = nlohmann::json::object();
    selected.method.integration_responses["200"] = {
        {"statusCode", "200"},
        {"responseParameters",
         {{"method.response.header.Content-Type", "integration.response.header.Content-Type"}}}};
    // Marked greedy, so the "/" in the value may enter the URI; for a plain variable building the
    // URI would fail.
    selected.parameters["key"] = {"docs/a.txt", true};
    return selected;
}

TEST(ApiGatewayInvoke, S3ReadsAndTheHeadRule) {
    RecordingObjects objects;
    mapping::SelectionPatterns patterns;
    const nlohmann::json integration = {
        {"type", "AWS"},
        {"httpMethod", "GET"},
        {"uri", "arn:aws:apigateway:us-east-1:s3:path/site/{key}"},
        {"credentials", "arn:aws:iam::000000000000:role/reader"},
        {"requestParameters", {{"integration.request.path.key", "method.request.path.key"}}}};
    const auto selected = s3_method(integration);

    // With reads_decided false the read carries no role although the integration has
    // "credentials"; the first log entry below shows this.
    auto got = run(selected, "GET", {&objects, patterns, false});
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.content_type, "text/plain");
    EXPECT_EQ(got.body.view(), "hello");

    // HEAD: metadata only, one content-length with the stored size, no body.
    got = run(selected, "HEAD", {&objects, patterns, true});
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.body.empty());
    // The store also sent "etag" and its own "content-length", neither of them mapped. Comparing
    // the full list makes a leaked header or a second length fail.
    EXPECT_EQ(got.headers, models::request::Pairs({{"content-length", "5"}}));
    EXPECT_EQ(objects.reads,
              (std::vector<std::string>{
                  "site/docs/a.txt object",
                  "site/docs/a.txt metadata as arn:aws:iam::000000000000:role/reader"}));

    // A failed read is 500 through the default response; HEAD then counts the error body.
    auto broken = selected;
    broken.parameters["key"] = {"broken", true};
    got = run(broken, "GET", {&objects, patterns, false});
    // The failed read is an answer of status 500, but the default entry takes it and sets 200,
    // while the error text passes through as the body.
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body.view(), R"({"message":"Internal server error"})");
    got = run(broken, "HEAD", {&objects, patterns, false});
    EXPECT_TRUE(got.body.empty());
    // No object was read, so there is no stored size to report; the dropped error body is 35
    // characters long.
    EXPECT_EQ(got.header("content-length"), "35");
}

TEST(ApiGatewayInvoke, IntegrationsThatAnswer500) {
    RecordingObjects objects;
    mapping::SelectionPatterns patterns;
    const nlohmann::json s3 = {
        {"type", "AWS"},
        {"httpMethod", "GET"},
        {"uri", "arn:aws:apigateway:us-east-1:s3:path/site/{key}"},
        {"requestParameters", {{"integration.request.path.key", "method.request.path.key"}}}};
    // A merge patch removes a member given as null, so "no type" really lacks "type". Nested
    // objects are merged, so "unknown parameter" changes just the source of the one mapping.
    const auto with = [&](nlohmann::json patch) {
        auto integration = s3;
        integration.merge_patch(patch);
        return s3_method(integration);
    };
    auto without = s3_method(nullptr);
    without.method.integration.reset();
    // Inserted as it is, "evil/x" would give the path "evil/x-data/x", that is bucket "evil" and
    // key "x-data/x". The variable is not greedy, so the "/" fails the URI before a read.
    auto tenant = with({{"uri", "arn:aws:apigateway:us-east-1:s3:path/{key}-data/x"}});
    tenant.parameters["key"] = {"evil/x", false};
    const struct {
        std::string name;
        Selected selected;
    } cases[] = {
        {"no integration", without},
        {"AWS_PROXY", with({{"type", "AWS_PROXY"}})},
        {"HTTP_PROXY", with({{"type", "HTTP_PROXY"}})},
        {"no type", with({{"type", nullptr}})},
        {"POST", with({{"httpMethod", "POST"}})},
        {"no key", with({{"uri", "arn:aws:apigateway:us-east-1:s3:path/site"}})},
        {"unknown parameter",
         with({{"requestParameters",
                {{"integration.request.path.key", "method.request.path.other"}}}})},
        {"slash in a plain parameter", tenant},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto got = run(each.selected, "GET", {&objects, patterns, false});
        // Through response mapping or not, the reply names the failure.
        EXPECT_EQ(got.body.view(), R"({"message":"Internal server error"})");
        // A missing integration or unsupported type is answered with 500 directly. The other cases
        // are of type "AWS" and fail while it runs, so their 500 goes through the default
        // integration response, which makes the status 200 and keeps the error body.
        EXPECT_EQ(got.status, each.name == "no integration" || each.name == "AWS_PROXY" ||
                                      each.name == "HTTP_PROXY" || each.name == "no type"
                                  ? 500
                                  : 200);
    }
    EXPECT_TRUE(objects.reads.empty());
}

TEST(ApiGatewayInvoke, MockAnswersThroughTheResponses) {
    mapping::SelectionPatterns patterns;
    Selected selected;
    selected.method.integration = nlohmann::json{{"type", "MOCK"}};
    selected.method.method_responses["200"] = nlohmann::json::object();
    selected.method.integration_responses["200"] = {{"statusCode", "200"}};
    auto got = run(selected, "GET", {nullptr, patterns, false});
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.content_type, "application/json");
    EXPECT_TRUE(got.body.empty());
    got = run(selected, "HEAD", {nullptr, patterns, false});
    EXPECT_EQ(got.headers, models::request::Pairs({{"content-length", "0"}}));
    // The integration response still yields 200, but the method no longer declares it, so the
    // reply becomes the built-in 500 with its 35-character body, dropped again for "HEAD".
    selected.method.method_responses.clear();
    got = run(selected, "HEAD", {nullptr, patterns, false});
    EXPECT_EQ(got.status, 500);
    EXPECT_TRUE(got.body.empty());
    EXPECT_EQ(got.header("content-length"), "35");
}

}  // namespace
}  // namespace quoravin::services::apigateway::invoke

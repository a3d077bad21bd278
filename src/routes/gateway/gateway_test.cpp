#include "routes/gateway/gateway.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "models/authorization.hpp"
#include "models/request_parameters.hpp"
#include "models/sigv4/primitives.hpp"
#include "routes/dynamodb/descriptor.hpp"
#include "routes/gateway/replies.hpp"
#include "routes/s3/descriptor.hpp"
#include "services/clock/clock.hpp"
#include "services/context/probes.hpp"
#include "services/iam/authentication/signature/chunk_signature.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/principals/component.hpp"
#include "services/observability/journal/journal.hpp"
#include "services/observability/observability.hpp"
#include "services/partitions/admission.hpp"
#include "test_support/echo.hpp"
#include "test_support/error_of.hpp"
#include "test_support/memory_body.hpp"
#include "test_support/service_registry.hpp"

namespace quoravin::routes::gateway {
namespace {

using models::region::Region;
using models::region::RegionCatalog;
using server::BodyError;
using server::HttpRequest;

using test_support::MemoryBody;

// Echoes the request it was given, claims the hosts it is told, and remembers what the gateway
// told it afterwards.
class Echo final : public models::endpoint::Endpoint {
  public:
    // With the default empty set the endpoint claims no host, so it is reached through a
    // credential scope or a path rule. Tests about unsigned hosts pass the names it should own.
    explicit Echo(std::set<std::string> hosts = {}) : hosts_(std::move(hosts)) {}
    // An exact comparison of the whole host text: a port or different letter case in the argument
    // would not match. The view is copied into a std::string because this set's count takes its
    // own key type and a view does not convert to it implicitly.
    bool handles_host(std::string_view host) const override {
        return hosts_.count(std::string(host)) > 0;
    }
    // The reply body is a JSON rendering of the request as it arrived, which is how tests that go
    // through a router see what was forwarded. They read members such as "service", "region",
    // "query", "headers", "anonymous" and "request_id" back from it.
    AwsResponse respond(AwsRequest request) const override {
        return AwsResponse(200, "application/json", test_support::echo_of(request));
    }
    // Stores a copy, since the reference belongs to the caller and the tests look at the request
    // after the call has ended. The method is const in the interface, hence the mutable list, and
    // the lock keeps it consistent with a reader in finished().
    void request_finished(const AwsRequest& request, const AwsResponse&) const override {
        std::lock_guard lock(mutex_);
        finished_.push_back(request);
    }
    // Returns a copy taken under the lock, so a test can index and compare the requests without
    // holding it. An empty list means no request has been reported finished so far.
    std::vector<AwsRequest> finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

  private:
    std::set<std::string> hosts_;
    mutable std::mutex mutex_;
    mutable std::vector<AwsRequest> finished_;
};

// Answers with what it is told to, or lets an exception out.
class Fixed final : public models::endpoint::Endpoint {
  public:
    // Whatever the callable throws passes straight through respond, which is how a test makes an
    // endpoint fail. A callable without a target would itself throw std::bad_function_call.
    explicit Fixed(std::function<AwsResponse()> answer) : answer_(std::move(answer)) {}
    AwsResponse respond(AwsRequest) const override { return answer_(); }

  private:
    std::function<AwsResponse()> answer_;
};

// The two regions the gateways under test serve. Tests use "ap-south-1" and "mars-1" as regions
// outside this catalog, and expect unsigned calls to land in us-east-1, so adding or removing a
// region here changes the meaning of those rows.
RegionCatalog regions() { return RegionCatalog({Region("us-east-1"), Region("us-west-2")}); }

// Builds a header whose scope reads correctly but whose signature is the constant "abc", so it
// suits gateways without IAM and keys that IAM does not know. For "sqs" the credential is
// AKIA/20260101/us-west-2/sqs/aws4_request. The default region differs from the us-east-1 that
// unsigned calls get, so a test can tell that the region was taken from the scope.
std::string signed_for(std::string_view service, std::string_view region = "us-west-2") {
    return "AWS4-HMAC-SHA256 Credential=AKIA/20260101/" + std::string(region) + "/" +
           std::string(service) + "/aws4_request, SignedHeaders=host, Signature=abc";
}

// A reply copied out of the server's types. json() parses on demand and throws when the body is
// not JSON, so it is for replies expected to be JSON; text and XML replies are compared through
// body.
struct Served {
    std::uint16_t status;
    std::map<std::string, std::string> headers;
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

Served serve(const server::Router& router, std::string method, std::string target,
             std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = "",
             std::optional<std::uint64_t> declared = std::nullopt) {
    // request.body is a plain pointer to this local reader, so the reader has to be declared
    // before the call and outlive router.respond.
    MemoryBody reader(std::move(body), declared);
    HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.headers = std::move(headers);
    request.peer = server::PeerAddress{"192.0.2.7", 40000};
    request.body = &reader;
    auto reply = router.respond(request);
    Served out{reply.status, {}, std::string(reply.body.view())};
    // The map holds one value per name, so a header sent twice would show its last value. Tests
    // that care about header order or repeats compare the reply types directly instead.
    for (const auto& [name, value] : reply.headers) out.headers[name] = value;
    return out;
}

// Neither IAM, observability nor partitions are attached here, so signatures are not checked and a
// header from signed_for is enough to reach a service. Tests about verified callers or audit
// records need router_with_iam or AuditedGateway.
server::Router router_of(EndpointTable endpoints) {
    return GatewayRoute::router(std::make_shared<const GatewayRoute>(
        test_support::registry_of(std::move(endpoints)), regions(),
        std::make_shared<services::ids::SequentialIds>()));
}

// Resolves calls without a server in between. In each row `service` is the expected service name
// when the call builds and the expected error code when it is refused; region and anonymous are
// compared just for calls that build. A row whose expected refusal does not happen fails at the
// service comparison, and one that is refused unexpectedly fails at the code comparison in the
// handler.
TEST(BuildRequest, ResolvesTheServiceFromScopePathAndHostOwners) {
    // Host owners: "api.example" for execute-api, "lb.example" for alb, "bucket.example" for s3,
    // and "shared.example" for both alb and s3.
    EndpointTable endpoints = {
        {"sqs", std::make_shared<Echo>()},
        {"route53", std::make_shared<Echo>()},
        {"s3", std::make_shared<Echo>(std::set<std::string>{"bucket.example", "shared.example"})},
        {"s3control", std::make_shared<Echo>()},
        {"alb", std::make_shared<Echo>(std::set<std::string>{"lb.example", "shared.example"})},
        {"execute-api", std::make_shared<Echo>(std::set<std::string>{"api.example"})},
    };
    // The table is copied into the registry rather than moved, because the loop looks up
    // endpoints.at(c.service) afterwards to check which object was chosen.
    GatewayRoute route(test_support::registry_of(endpoints), regions(),
                       std::make_shared<services::ids::SequentialIds>());

    struct Case {
        const char* name;
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;  // added as received
        std::vector<std::pair<std::string, std::string>> query;
        std::string service;  // or the error code
        std::string region;
        bool anonymous;
    };
    // Some rows differ in one detail. "/restapis/abc/live/_user_request_" has the marker as its
    // fourth segment and goes to execute-api, while in "/restapis/abc/_user_request_/x" it is the
    // third, so the path is read as an S3 bucket path. An unsigned GET of "/bucket" goes to S3 but
    // a PATCH of it does not. A route53 scope naming ap-south-1 still builds in us-east-1,
    // although sqs with that region is refused.
    const Case cases[] = {
        {"signed by header",
         "POST",
         "/",
         {{"Authorization", signed_for("sqs")}},
         {},
         "sqs",
         "us-west-2",
         false},
        {"presigned",
         "GET",
         "/",
         {},
         {{"X-Amz-Credential", "AKIA/20260101/us-east-1/sqs/aws4_request"}},
         "sqs",
         "us-east-1",
         false},
        {"header scope wins over the query",
         "GET",
         "/",
         {{"Authorization", signed_for("sqs")}},
         {{"X-Amz-Credential", "AKIA/20260101/us-east-1/kinesis/aws4_request"}},
         "sqs",
         "us-west-2",
         false},
        {"signed, unknown service",
         "POST",
         "/",
         {{"Authorization", signed_for("kinesis")}},
         {},
         "UnknownService",
         "",
         false},
        {"signed, region not enabled",
         "POST",
         "/",
         {{"Authorization", signed_for("sqs", "ap-south-1")}},
         {},
         "InvalidRegion",
         "",
         false},
        {"route53 lives in us-east-1",
         "GET",
         "/2013-04-01/hostedzone",
         {{"Authorization", signed_for("route53", "ap-south-1")}},
         {},
         "route53",
         "us-east-1",
         false},
        {"malformed credential",
         "POST",
         "/",
         {{"Authorization", "AWS4-HMAC-SHA256 Credential=AKIA/20260101/us-east-1/sqs"}},
         {},
         "IncompleteSignature",
         "",
         false},
        {"another scheme, no credential",
         "POST",
         "/",
         {{"Authorization", "Basic abc"}},
         {},
         "MissingAuthenticationToken",
         "",
         false},
        {"s3 control by path",
         "GET",
         "/v20180820/jobs",
         {{"Authorization", signed_for("s3")}},
         {},
         "s3control",
         "us-west-2",
         false},
        {"s3 control by account header",
         "GET",
         "/x",
         {{"Authorization", signed_for("s3")}, {"x-amz-account-id", "000000000000"}},
         {},
         "s3control",
         "us-west-2",
         false},
        {"signed s3",
         "GET",
         "/bucket/key",
         {{"Authorization", signed_for("s3")}},
         {},
         "s3",
         "us-west-2",
         false},
        {"unsigned /",
         "GET",
         "/",
         {{"Host", "localhost"}},
         {},
         "MissingAuthenticationToken",
         "",
         true},
        {"unsigned bucket path", "GET", "/bucket", {}, {}, "s3", "us-east-1", true},
        {"unsigned PATCH of a bucket path",
         "PATCH",
         "/bucket",
         {},
         {},
         "MissingAuthenticationToken",
         "",
         true},
        {"unsigned bucket host",
         "GET",
         "/",
         {{"Host", "bucket.example"}},
         {},
         "s3",
         "us-east-1",
         true},
        {"unsigned load balancer host",
         "GET",
         "/orders",
         {{"Host", "lb.example"}},
         {},
         "alb",
         "us-east-1",
         true},
        {"unsigned API host",
         "PATCH",
         "/",
         {{"Host", "api.example"}},
         {},
         "execute-api",
         "us-east-1",
         true},
        {"user request path",
         "GET",
         "/restapis/abc/live/_user_request_/orders",
         {},
         {},
         "execute-api",
         "us-east-1",
         true},
        {"user request path without a rest",
         "PATCH",
         "/restapis/abc/live/_user_request_",
         {},
         {},
         "execute-api",
         "us-east-1",
         true},
        {"marker in the wrong segment",
         "GET",
         "/restapis/abc/_user_request_/x",
         {},
         {},
         "s3",
         "us-east-1",
         true},
        {"host claimed twice",
         "GET",
         "/x",
         {{"Host", "shared.example"}},
         {},
         "AmbiguousHost",
         "",
         true},
    };
    for (const auto& c : cases) {
        RawCall call;
        call.method = c.method;
        call.path = c.path;
        call.query = c.query;
        call.body = "payload";
        // Headers are added as a client would spell them, such as "Authorization" and "Host", so
        // the rows also cover names written with capitals.
        for (const auto& [name, value] : c.headers) call.add_header(name, value);
        // The checks do not abort, so one wrong row leaves the rest running, and the appended name
        // tells which row failed. An exception of a type other than AwsError is not caught here
        // and would end the test.
        try {
            auto built = route.build_request(call, "req-1");
            EXPECT_EQ(built.request.service.as_str(), c.service) << c.name;
            EXPECT_EQ(built.request.region.name(), c.region) << c.name;
            EXPECT_EQ(built.request.anonymous, c.anonymous) << c.name;
            // Compares shared pointers, not contents: the call must have been given the very
            // object registered under that service name, which matters because several Echo
            // objects here behave alike.
            EXPECT_EQ(built.endpoint, endpoints.at(c.service)) << c.name;
            EXPECT_EQ(built.request.request_id, "req-1") << c.name;
            EXPECT_EQ(built.request.body.view(), "payload") << c.name;
            EXPECT_EQ(built.request.path, c.path) << c.name;
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, c.service) << c.name << ": " << error.message;
        }
    }
}

// The registry has no endpoints, so even a well-formed scope ends in a refusal. The three calls
// pin message and status: a service without an endpoint is a 400, while a malformed scope and a
// missing token are 403. The malformed scope AK/d/r/s/x/y has six parts where the accepted ones in
// these tests have five.
TEST(BuildRequest, NamesWhatItRefuses) {
    GatewayRoute route(test_support::registry_of({}), regions(),
                       std::make_shared<services::ids::SequentialIds>());
    // Makes a POST to "/" with the given headers and hands back the error that build_request
    // raises, so the checks below can read its code, message and status.
    auto refusal = [&](std::vector<std::pair<std::string, std::string>> headers) {
        RawCall call;
        call.method = "POST";
        call.path = "/";
        for (const auto& [name, value] : headers) call.add_header(name, value);
        return test_support::error_of([&] { route.build_request(call, "r"); });
    };
    auto unknown = refusal({{"authorization", signed_for("dynamodb")}});
    EXPECT_EQ(unknown.message, "Service 'dynamodb' is not provided by quoravin");
    EXPECT_EQ(unknown.status, 400);
    auto malformed = refusal({{"authorization", "AWS4 Credential=AK/d/r/s/x/y, Signature=z"}});
    EXPECT_EQ(malformed.code, "IncompleteSignature");
    EXPECT_EQ(malformed.message, "Malformed credential scope: AK/d/r/s/x/y");
    EXPECT_EQ(malformed.status, 403);
    auto missing = refusal({});
    EXPECT_EQ(missing.message, "Request is missing Authentication Token");
    EXPECT_EQ(missing.status, 403);
}

// Crosses both S3 services with GET and HEAD. A HEAD reply keeps the status, the content type and
// the request id but has an empty body, since HTTP does not allow a body in answer to HEAD. The id
// travels in x-amz-request-id here, whereas the services in the next test use x-amzn-requestid.
TEST(AuthRequestError, S3FamilyAnswersWithTheS3ErrorDocument) {
    for (const std::string service : {"s3", "s3control"}) {
        for (const std::string method : {"GET", "HEAD"}) {
            AwsRequest request;
            request.service = ServiceName(service);
            request.method = method;
            request.path = "/demo";
            request.request_id = "req-3";
            // describe is given a null endpoint because just the `errors` part of the descriptor
            // is used: it carries how that service writes errors. The `false` says the caller did
            // not send a form.
            auto reply = auth_request_error(AwsError("AccessDenied", "Access Denied", 403), request,
                                            false, describe(service, nullptr).errors);
            const std::string name = service + " " + method;
            EXPECT_EQ(reply.status, 403) << name;
            EXPECT_EQ(reply.content_type, "application/xml") << name;
            EXPECT_EQ(reply.header("x-amz-request-id"), "req-3") << name;
            EXPECT_EQ(reply.body.empty(), method == "HEAD") << name;
            if (method == "GET") {
                EXPECT_NE(reply.body.str().find("<Code>AccessDenied</Code>"), std::string::npos)
                    << reply.body.str();
            }
        }
    }
}

// Two choices are tested together: the shape of the reply, decided by the form flag and the
// service, and the code shown in it, which some services rename. `code` is what the gateway raised
// and `shown_code` is what the client must read.
TEST(AuthRequestError, ChoosesShapeAndCodeByFormAndService) {
    struct Case {
        bool form;
        std::string service;
        std::string code;
        std::string shown_code;
        bool xml;
    };
    // A form turns sns and sqs replies into XML that are JSON without it, while iam, rds and
    // route53 answer in XML even without a form. AccessDenied becomes AuthorizationError for sns
    // in both shapes and AccessDeniedException for dynamodb, but InvalidRegion for sns stays as it
    // is, so the renaming goes by code and not by service alone.
    const Case cases[] = {
        {true, "sns", "AccessDenied", "AuthorizationError", true},
        {true, "sqs", "AccessDenied", "AccessDenied", true},
        {false, "iam", "AccessDenied", "AccessDenied", true},
        {false, "rds", "AccessDenied", "AccessDenied", true},
        {false, "sns", "AccessDenied", "AuthorizationError", false},
        {false, "sqs", "AccessDenied", "AccessDenied", false},
        {false, "dynamodb", "AccessDenied", "AccessDeniedException", false},
        {false, "kms", "MissingAuthenticationToken", "MissingAuthenticationToken", false},
        {true, "sns", "InvalidRegion", "InvalidRegion", true},
        {false, "route53", "AccessDenied", "AccessDenied", true},
    };
    for (const auto& c : cases) {
        AwsRequest request;
        request.service = ServiceName(c.service);
        request.request_id = "req-9";
        AwsError error(c.code, "Caller is not authorized to perform this operation", 403);
        auto reply =
            auth_request_error(error, request, c.form, describe(c.service, nullptr).errors);
        const std::string name = c.service + (c.form ? " (form)" : "") + " " + c.code;
        EXPECT_EQ(reply.status, 403) << name;
        EXPECT_EQ(reply.header("x-amzn-requestid"), "req-9") << name;
        auto body = std::string(reply.body.view());
        if (c.xml) {
            EXPECT_EQ(reply.content_type, "text/xml") << name;
            EXPECT_NE(body.find("<Code>" + c.shown_code + "</Code>"), std::string::npos) << body;
            EXPECT_NE(body.find("<RequestId>req-9</RequestId>"), std::string::npos) << body;
            // Compares two booleans, so it checks both directions: the route53 document must carry
            // a namespace and the other XML replies must not.
            EXPECT_EQ(body.find("xmlns") != std::string::npos, c.service == "route53") << body;
        } else {
            EXPECT_EQ(reply.content_type, "application/json") << name;
            // The whole body is compared as text, so member order and the lack of spaces are fixed
            // too. For dynamodb the expected body starts with
            // {"__type":"AccessDeniedException","message": and x-amzn-errortype must repeat the
            // same shown code.
            EXPECT_EQ(body,
                      R"({"__type":")" + c.shown_code +
                          R"(","message":"Caller is not authorized to perform this operation"})")
                << name;
            EXPECT_EQ(reply.header("x-amzn-errortype"), c.shown_code) << name;
        }
        // DynamoDB clients refuse a reply without its checksum.
        if (c.service == "dynamodb") {
            // The header holds zlib's CRC-32 of the body bytes, started from 0 and written in
            // decimal. A body changed after the checksum is taken, even by one space, would no
            // longer match it.
            const auto crc = ::crc32(0L, reinterpret_cast<const Bytef*>(body.data()),
                                     static_cast<uInt>(body.size()));
            EXPECT_EQ(reply.header("x-amz-crc32"), std::to_string(crc)) << name;
        } else {
            EXPECT_FALSE(reply.header("x-amz-crc32")) << name;
        }
    }
}

// error.detail is set so that the test can show it does not reach the client: the body has just
// the type and the message. The headers are compared as an ordered list, so their order and the
// absence of further ones are checked as well.
TEST(GatewayError, RendersCodeAndMessageOnly) {
    AwsError error("ThrottlingException", "Slow down", 400);
    error.detail = nlohmann::json{{"extra", 1}};
    auto reply = gateway_error(error, "id-1");
    EXPECT_EQ(reply.body.view(), R"({"__type":"ThrottlingException","message":"Slow down"})");
    EXPECT_EQ(reply.headers, (models::request::Pairs{{"x-amzn-requestid", "id-1"},
                                                     {"x-amzn-errortype", "ThrottlingException"}}));
}

// The request is filled with parts that must survive and parts that must not, and the reduced copy
// is compared member by member. Both versionId values stay, in order, while uploadId goes; host
// and the verified ARN stay, while the authorization and peer headers go; the body is emptied. A
// field that request_finished starts to read has to be added to the reduction and here.
TEST(OutcomeMetadata, KeepsOnlyWhatRequestFinishedMayRead) {
    AwsRequest request;
    request.body = "secret body";
    request.query = {{"versionId", "v1"}, {"uploadId", "u"}, {"versionId", "v2"}};
    request.headers = {{"host", "h"},
                       {"x-quoravin-verified-arn", "arn:aws:iam::000000000000:root"},
                       {"authorization", "AWS4 …"},
                       {"x-quoravin-peer-ip", "192.0.2.1"}};
    request.region = models::region::Region("eu-west-1");
    request.service = ServiceName("s3");
    request.method = "DELETE";
    request.path = "/b/k";
    request.request_id = "req-9";
    request.anonymous = true;
    // Comes after body, query and headers are set, because decoding takes the request itself as
    // its input.
    request.parameters = models::request::RequestParameters::decode(
        request, models::request::Protocol::Query);
    auto outcome = outcome_metadata(request);
    EXPECT_EQ(outcome.region.name(), "eu-west-1");
    EXPECT_EQ(outcome.service.as_str(), "s3");
    EXPECT_EQ(outcome.method, "DELETE");
    EXPECT_EQ(outcome.path, "/b/k");
    EXPECT_EQ(outcome.request_id, "req-9");
    EXPECT_TRUE(outcome.anonymous);
    // Equality of the handles means the decoded parameters are shared with the original request,
    // so reducing the request does not decode or copy them a second time.
    EXPECT_EQ(outcome.parameters, request.parameters);
    EXPECT_TRUE(outcome.body.empty());
    EXPECT_EQ(outcome.query, (models::request::Pairs{{"versionId", "v1"}, {"versionId", "v2"}}));
    EXPECT_EQ(outcome.headers,
              (std::map<std::string, std::string>{
                  {"host", "h"}, {"x-quoravin-verified-arn", "arn:aws:iam::000000000000:root"}}));
}

// Covers three conversions. Status 42 has fewer than the three digits HTTP needs and becomes 500.
// A header value with CR LF would split into a second header on the wire, so the whole reply is
// replaced by an InternalFailure instead of being sent without that header. The severed mark must
// pass through, as it is what tells the server to cut the connection.
TEST(IntoHttp, KeepsStatusesHttpCanCarryAndNeverWritesABrokenHeader) {
    auto odd = into_http(AwsResponse(42, "text/plain", "x"));
    EXPECT_EQ(odd.status, 500);
    auto broken = into_http(
        AwsResponse(200, "text/plain", "x").with_header("x-note", "one\r\nset-cookie: evil=1"));
    EXPECT_EQ(broken.status, 500);
    // Looks at the headers of the replacement reply, so an error reply that copied the bad value
    // from the original would fail here.
    for (const auto& [name, value] : broken.headers) {
        EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << name;
    }
    EXPECT_NE(std::string(broken.body.view()).find("InternalFailure"), std::string::npos);
    AwsResponse cut;
    cut.severed = true;
    EXPECT_TRUE(into_http(cut).severed);
}

// Unlike the build_request tests, these rows start from a raw target, so splitting and decoding
// the query is included. "Send+It" becomes "Send It", "a%2Fb" becomes "a/b", and "flag" without an
// equals sign becomes a pair with an empty value. The presigned row relies on the same step: its
// %2F escapes must be decoded before the scope can be split.
TEST(GatewayRoute, ServesSignedAndUnsignedCallsThroughTheRouter) {
    auto sqs = std::make_shared<Echo>();
    auto s3 = std::make_shared<Echo>();
    auto router = router_of({{"sqs", sqs}, {"s3", s3}});

    struct Case {
        const char* name;
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::uint16_t status;
        std::string expect;  // a fragment of the reply body
    };
    // The two rows for an unknown service send the same kind of error to different callers: JSON
    // by default and XML for a form caller, whose Content-Type carries a charset parameter, so the
    // type must be recognised without comparing the whole value. The health row is signed for sqs
    // yet gets the health reply, so that path is answered before the scope is used.
    const Case cases[] = {
        {"signed by header",
         "POST",
         "/queue?Action=Send+It&Name=a%2Fb&flag",
         {{"Authorization", signed_for("sqs")}, {"X-Amz-Date", "20260101T000000Z"}},
         "payload",
         200,
         R"("body":"payload")"},
        {"query decoded as form text",
         "POST",
         "/queue?Action=Send+It&Name=a%2Fb&flag",
         {{"Authorization", signed_for("sqs")}},
         "",
         200,
         R"("query":[["Action","Send It"],["Name","a/b"],["flag",""]])"},
        {"presigned",
         "GET",
         "/q?X-Amz-Credential=AKIA%2F20260101%2Fus-east-1%2Fsqs%2Faws4_request",
         {},
         "",
         200,
         R"("region":"us-east-1")"},
        {"unknown service",
         "POST",
         "/",
         {{"Authorization", signed_for("kinesis")}},
         "",
         400,
         R"({"__type":"UnknownService","message":"Service 'kinesis' is not provided by quoravin"})"},
        {"unknown service, form-encoded caller",
         "POST",
         "/",
         {{"Authorization", signed_for("sns")},
          {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
         "Action=ListTopics",
         400,
         "<Code>UnknownService</Code><Message>Service &apos;sns&apos; is not provided by quoravin"},
        {"region not enabled",
         "POST",
         "/",
         {{"Authorization", signed_for("sqs", "ap-south-1")}},
         "",
         400,
         R"("__type":"InvalidRegion")"},
        {"unsigned", "GET", "/", {}, "", 403, R"("__type":"MissingAuthenticationToken")"},
        {"unsigned bucket", "GET", "/bucket", {}, "", 200, R"("anonymous":true)"},
        {"health, any method, signed or not",
         "DELETE",
         "/_quoravin/health",
         {{"Authorization", signed_for("sqs")}},
         "",
         200,
         R"({"status":"ok"})"},
    };
    for (const auto& c : cases) {
        auto reply = serve(router, c.method, c.target, c.headers, c.body);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_NE(reply.body.find(c.expect), std::string::npos) << c.name << ": " << reply.body;
        // Error replies written by the gateway carry a request id. A served reply has just what
        // Echo returned, and Echo sets no such header, so a count of 1 on a 200 would mean the
        // gateway had started adding it.
        EXPECT_EQ(reply.headers.count("x-amzn-requestid"), c.status == 200 ? 0u : 1u) << c.name;
    }
}

TEST(GatewayRoute, ForwardsNoClientInternalHeaderButTheSourceRegion) {
    auto sqs = std::make_shared<Echo>();
    auto router = router_of({{"sqs", sqs}});
    auto reply = serve(router, "POST", "/",
                       {{"Authorization", signed_for("sqs")},
                        {"X-Quoravin-Verified-Arn", "arn:aws:iam::000000000000:root"},
                        {"x-quoravin-verified-user", "admin"},
                        {"x-quoravin-verified-access-key", "AKIAFORGED"},
                        {"x-quoravin-peer-ip", "10.0.0.1"},
                        {"x-quoravin-owner-account", "999999999999"},
                        {"X-Quoravin-Object-Encryption", "none"},
                        {"x-quoravin-source-region", "us-west-2"},
                        {"x-quoravinish", "kept"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto headers = reply.json()["headers"];
    // Compares the complete set of headers, so a newly forwarded header fails the test even if no
    // check names it.
    EXPECT_EQ(headers, (nlohmann::json{{"authorization", signed_for("sqs")},
                                       {"x-quoravin-peer-ip", "192.0.2.7"},
                                       {"x-quoravin-source-region", "us-west-2"},
                                       {"x-quoravinish", "kept"}}));
    // No caller is verified yet, so nothing is forwarded as verified.
    EXPECT_FALSE(headers.contains("x-quoravin-verified-arn"));
}

// A header with an unsuitable byte is dropped as a whole and the call is still served, as the
// status check shows. Tab is the one control character kept; 0x01, 0x7f and the two UTF-8 bytes of
// "é" each cost their header.
TEST(GatewayRoute, LeavesOutHeaderValuesOutsideVisibleAscii) {
    auto router = router_of({{"sqs", std::make_shared<Echo>()}});
    // The control value is joined from two literals on purpose. A hex escape in C++ takes as many
    // hex digits as follow, so "\x01b" would be read as the single character 0x1b and not as 0x01
    // followed by "b".
    auto reply = serve(router, "POST", "/",
                       {{"Authorization", signed_for("sqs")},
                        {"x-tab", "a\tb"},
                        {"x-latin", "caf\xc3\xa9"},
                        {"x-control", std::string("a\x01") + "b"},
                        {"x-delete", "a\x7f"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto headers = reply.json()["headers"];
    EXPECT_EQ(headers["x-tab"], "a\tb");
    EXPECT_FALSE(headers.contains("x-latin"));
    EXPECT_FALSE(headers.contains("x-control"));
    EXPECT_FALSE(headers.contains("x-delete"));
}

// The same path is asked for under two hosts. A host that the balancer endpoint claims belongs to
// the application behind it, so the health reply must not shadow that application's own path;
// under localhost nobody claims the host and the gateway answers.
TEST(GatewayRoute, HealthUnderALoadBalancersHostReachesTheLoadBalancer) {
    auto alb = std::make_shared<Echo>(std::set<std::string>{"lb.example"});
    auto router = router_of({{"alb", alb}});
    auto balanced = serve(router, "GET", "/_quoravin/health", {{"Host", "lb.example"}});
    EXPECT_EQ(balanced.json()["service"], "alb");
    auto health = serve(router, "GET", "/_quoravin/health", {{"Host", "localhost"}});
    EXPECT_EQ(health.body, R"({"status":"ok"})");
}

// The body sent is empty and the declared length alone varies around each limit, so the refusals
// come from the declared length. A limit itself is accepted and one byte more is refused with 413.
// The PUT to the health path is served under localhost, which lets the first two rows test the
// default limit without a service.
TEST(GatewayRoute, LimitsBodiesAndAnswersInTheCallersShape) {
    auto alb = std::make_shared<Echo>(std::set<std::string>{"lb.example"});
    auto router = router_of({{"alb", alb},
                             {"sns", std::make_shared<Echo>()},
                             {"dynamodb", std::make_shared<Echo>()}});
    // Read from the descriptor so the test follows the value in the code. registry_of({})
    // describes alb even though no endpoint is registered. The registry is a temporary that dies
    // at the end of this statement, so the limit is copied out by value.
    const auto alb_body_limit = *test_support::registry_of({}).find("alb")->unsigned_body_limit;
    const auto dynamodb_body_limit = routes::dynamodb::body_limit;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::uint64_t declared;
        std::uint16_t status;
        bool xml;
    };
    // The row for sns at the balancer's host sends one byte more than the balancer accepts and
    // expects 200: a signed call takes the limit of the service it is signed for. It therefore
    // also needs alb_body_limit to be lower than default_body_limit. The DynamoDB rows show a
    // service with a limit of its own.
    const Case cases[] = {
        {"at the limit", {{"Host", "localhost"}}, default_body_limit, 200, false},
        {"over the limit", {{"Host", "localhost"}}, default_body_limit + 1, 413, false},
        {"load balancer at its limit", {{"Host", "lb.example"}}, alb_body_limit, 200, false},
        {"load balancer over its limit", {{"Host", "lb.example"}}, alb_body_limit + 1, 413, false},
        {"signed calls are not the load balancer's",
         {{"Host", "lb.example"}, {"Authorization", signed_for("sns")}},
         alb_body_limit + 1,
         200,
         false},
        {"DynamoDB at its limit",
         {{"Authorization", signed_for("dynamodb")}},
         dynamodb_body_limit,
         200,
         false},
        {"DynamoDB over its limit",
         {{"Authorization", signed_for("dynamodb")}},
         dynamodb_body_limit + 1,
         413,
         false},
        {"query caller over the limit",
         {{"Authorization", signed_for("sns")},
          {"Content-Type", "application/x-www-form-urlencoded"}},
         default_body_limit + 1,
         413,
         true},
    };
    for (const auto& c : cases) {
        // The target stays the same for all rows, so differences in the outcome come from the
        // headers and the declared length.
        auto reply = serve(router, "PUT", "/_quoravin/health", c.headers, "", c.declared);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        if (c.status != 413) continue;
        // A load balancer's own traffic is refused as the balancer refuses it.
        if (c.headers.front().second == "lb.example" && c.headers.size() == 1) {
            EXPECT_EQ(reply.body, "ALB HTTP 413\n") << c.name;
            EXPECT_EQ(reply.headers.at("content-type"), "text/plain") << c.name;
            continue;
        }
        EXPECT_EQ(reply.headers.count("x-amzn-requestid"), 1u) << c.name;
        if (c.xml) {
            EXPECT_NE(reply.body.find("<Code>EntityTooLarge</Code><Message>Request body exceeds "
                                      "limit</Message>"),
                      std::string::npos)
                << c.name << ": " << reply.body;
        } else {
            EXPECT_EQ(reply.body,
                      R"({"__type":"EntityTooLarge","message":"Request body exceeds limit"})")
                << c.name;
        }
    }
}

// A call refused before it resolves (its scope unreadable, its region not served, a version-2
// signature) is written as the clients of the service it addresses read errors: S3's own codes in
// its error document, the query protocol's XML, the JSON services' "__type".
TEST(GatewayRoute, RefusesCallsThatDoNotResolveInTheShapeOfTheServiceAddressed) {
    // No endpoint here should be reached; Echo objects are registered so that the services count
    // as served and the refusals come from the scope, the region or the signature scheme.
    auto router = router_of({{"s3", std::make_shared<Echo>()},
                             {"sqs", std::make_shared<Echo>()},
                             {"dynamodb", std::make_shared<Echo>()}});
    // The other query parameters of a presigned URL, appended after the credential so that the
    // call is recognised as a complete presigned one. The signature "ab" is a filler, as these
    // calls are refused before a signature is compared.
    const std::string presign = "&X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Date=20260101T000000Z"
                                "&X-Amz-Expires=60&X-Amz-SignedHeaders=host&X-Amz-Signature=ab";
    const std::string form = "application/x-www-form-urlencoded";
    struct Case {
        const char* name;
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::uint16_t status;
        std::string content_type;
        std::vector<std::string> fragments;
    };
    // S3 rows use a different code for the same mistake depending on where the credential was:
    // AuthorizationHeaderMalformed for the header and AuthorizationQueryParametersError for the
    // query. A credential cut short is a 400 for S3 but a 403 IncompleteSignature for dynamodb. In
    // the presigned row cut after the region the credential names no service at all, and the reply
    // must still be in S3's form.
    const Case cases[] = {
        {"S3, region not served",
         "PUT",
         "/bucket/key",
         {{"Authorization", signed_for("s3", "mars-1")}},
         400,
         "application/xml",
         {"<Code>AuthorizationHeaderMalformed</Code>",
          "<Message>The authorization header is malformed; the region &apos;mars-1&apos; is "
          "wrong; expecting &apos;us-east-1&apos;</Message><Region>us-east-1</Region>"}},
        {"S3 presigned, region not served",
         "GET",
         "/bucket/key?X-Amz-Credential=AKIA%2F20260101%2Fmars-1%2Fs3%2Faws4_request" + presign,
         {},
         400,
         "application/xml",
         {"<Code>AuthorizationQueryParametersError</Code>",
          "Error parsing the X-Amz-Credential parameter; the region &apos;mars-1&apos; is wrong",
          "<Region>us-east-1</Region>"}},
        {"S3 presigned, credential cut short",
         "GET",
         "/bucket/key?X-Amz-Credential=AKIA%2F20260101%2Fus-east-1" + presign,
         {},
         400,
         "application/xml",
         {"<Code>AuthorizationQueryParametersError</Code>",
          "Error parsing the X-Amz-Credential parameter; the Credential is mal-formed"}},
        {"S3, credential cut short",
         "GET",
         "/bucket/key",
         {{"Authorization", "AWS4-HMAC-SHA256 Credential=AKIA/20260101/us-east-1/s3, "
                            "SignedHeaders=host, Signature=abc"}},
         400,
         "application/xml",
         {"<Code>AuthorizationHeaderMalformed</Code>", "the Credential is mal-formed"}},
        {"S3, signature version 2",
         "GET",
         "/bucket/key",
         {{"Authorization", "AWS AKIA:c2lnbmF0dXJl"}},
         400,
         "application/xml",
         {"<Code>InvalidRequest</Code><Message>The authorization mechanism you have provided is "
          "not supported. Please use AWS4-HMAC-SHA256.</Message>"}},
        {"S3 presigned, signature version 2",
         "GET",
         "/bucket/key?AWSAccessKeyId=AKIA&Signature=c2ln&Expires=1799999999",
         {},
         400,
         "application/xml",
         {"<Code>InvalidRequest</Code>", "Please use AWS4-HMAC-SHA256."}},
        {"JSON service, region not served",
         "POST",
         "/",
         {{"Authorization", signed_for("dynamodb", "mars-1")}},
         400,
         "application/json",
         {R"("__type":"InvalidRegion")"}},
        {"JSON service, credential cut short",
         "POST",
         "/",
         {{"Authorization", "AWS4-HMAC-SHA256 Credential=AKIA/20260101/us-east-1/dynamodb, "
                            "SignedHeaders=host, Signature=abc"}},
         403,
         "application/json",
         {R"("__type":"IncompleteSignature")"}},
        {"query caller, region not served",
         "POST",
         "/",
         {{"Authorization", signed_for("sqs", "mars-1")}, {"Content-Type", form}},
         400,
         "text/xml",
         {"<Code>InvalidRegion</Code>"}},
    };
    for (const auto& c : cases) {
        const auto reply = serve(router, c.method, c.target, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.headers.at("content-type"), c.content_type) << c.name;
        // Fragments are searched for one by one, so their order in the document is not tested;
        // pieces that must be adjacent are written as one fragment.
        for (const auto& fragment : c.fragments) {
            EXPECT_NE(reply.body.find(fragment), std::string::npos) << c.name << ": " << reply.body;
        }
    }
}

// What an Authorization header means depends on the host. At a host the balancer claims, Bearer
// and Basic belong to the application, so the call is anonymous to the gateway and the header is
// passed on unchanged. An AWS signature is still read as one there.
TEST(GatewayRoute, AnApplicationsOwnAuthorizationAtALoadBalancerHostIsUnsigned) {
    auto alb = std::make_shared<Echo>(std::set<std::string>{"lb.example"});
    // A signed call at the balancer's host still goes to the service it is signed for.
    auto router = router_of({{"alb", alb}, {"echo", std::make_shared<Echo>()}});
    // A status of 0 stands for a refusal whose exact status is not pinned; the loop then asks for
    // 400 or above and skips the checks on the echoed request.
    const struct {
        std::string host, authorization;
        std::uint16_t status;
        std::string service;
    } cases[] = {
        {"lb.example", "Bearer t", 200, "alb"},
        {"lb.example", "Basic dXNlcjpwYXNz", 200, "alb"},
        {"lb.example", signed_for("echo"), 200, "echo"},
        // AWS's own schemes stay signatures, and elsewhere any other scheme is a broken one.
        {"lb.example", "AWS AKIA:c2ln", 0, ""},
        {"localhost", "Bearer t", 0, ""},
    };
    for (const auto& c : cases) {
        auto reply = serve(router, "GET", "/app?x=1",
                           {{"Host", c.host}, {"Authorization", c.authorization}});
        if (c.status == 0) {
            EXPECT_GE(reply.status, 400) << c.host << " " << c.authorization;
            continue;
        }
        ASSERT_EQ(reply.status, c.status) << c.authorization << ": " << reply.body;
        const auto seen = reply.json();
        EXPECT_EQ(seen["service"], c.service) << c.authorization;
        EXPECT_EQ(seen["headers"]["authorization"], c.authorization);
        // Anonymous must hold for the calls given to the balancer and must not hold for the one
        // signed for "echo", although the same host received them.
        EXPECT_EQ(seen["anonymous"], c.service == "alb");
    }
}

// Checks that the finish notice reaches the endpoint once per request and carries the reduced
// request, not the one that respond was given. Sent with a body, two query pairs and a metadata
// header, it comes back with an empty body, versionId and host. The request id equals the echoed
// one, so an endpoint can pair the notice with the call it answered.
TEST(GatewayRoute, TellsTheEndpointWhenTheRequestHasFinished) {
    auto s3 = std::make_shared<Echo>();
    auto router = router_of({{"s3", s3}});
    auto reply = serve(router, "PUT", "/bucket/key?versionId=v1&x=y",
                       {{"Host", "localhost"}, {"x-amz-meta-a", "b"}}, "object bytes");
    ASSERT_EQ(reply.status, 200);
    auto finished = s3->finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].body.empty());
    EXPECT_EQ(finished[0].query, (models::request::Pairs{{"versionId", "v1"}}));
    EXPECT_EQ(finished[0].headers, (std::map<std::string, std::string>{{"host", "localhost"}}));
    EXPECT_EQ(finished[0].request_id, reply.json()["request_id"]);
}

// Two ways an endpoint can go wrong after it has been chosen. For a thrown exception the client
// gets a fixed message naming the service, and the exception's own text "unexpected" is not what
// is shown. For a header value with a line break the endpoint's 200 is turned into a 500 and the
// header is gone.
TEST(GatewayRoute, AnswersForAnEndpointThatFailsOrSendsABrokenHeader) {
    auto router = router_of({
        {"sqs",
         std::make_shared<Fixed>([]() -> AwsResponse { throw std::runtime_error("unexpected"); })},
        {"sns", std::make_shared<Fixed>([] {
             return AwsResponse(200, "text/xml", "<ok/>").with_header("x-bad", "a\r\nb: c");
         })},
    });
    auto failed = serve(router, "POST", "/", {{"Authorization", signed_for("sqs")}});
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.json()["__type"], "InternalFailure");
    EXPECT_EQ(failed.json()["message"], "The sqs endpoint failed to answer");
    auto broken = serve(router, "POST", "/", {{"Authorization", signed_for("sns")}});
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.headers.count("x-bad"), 0u);
}

// The account root of the authentication tests, and their clock: 2026-03-14T15:09:26Z.
constexpr const char* kRootKey = "AKIAROOT";
constexpr const char* kRootSecret = "root-secret";
// Has to name the same second as the epoch value 1773500966 given to the manual clocks below;
// otherwise signatures made with the default stamp would be dated away from the gateway's present.
constexpr const char* kNowStamp = "20260314T150926Z";
// 15:09:26 less 16 minutes is 14:53:26. The test that uses it signs correctly with this stamp and
// expects RequestExpired, so the refusal can only come from the age of the signature.
constexpr const char* kSixteenMinutesAgo = "20260314T145326Z";

using Headers = std::vector<std::pair<std::string, std::string>>;

// A call to "/" carrying `body` that `key_id` signs with `secret` for `service` in us-east-1 at
// `stamp`, signing host, x-amz-date and (for a body) content-type, as SDKs send it.
Headers signed_call(std::string_view method, std::string_view service, const std::string& key_id,
                    std::string_view secret, const std::string& stamp = kNowStamp,
                    const std::string& body = "", const std::string& content_type = "",
                    const std::string& target = "") {
    namespace sig = services::iam::authentication::signature;
    // The first eight characters of the stamp, "20260314" for the default one. Deriving the date
    // keeps the scope and the x-amz-date header on the same day, which the signature scheme
    // requires.
    const std::string date = stamp.substr(0, 8);
    const std::string scope = date + "/us-east-1/" + std::string(service) + "/aws4_request";
    // The optional headers are empty strings when unused, and their names are then left out of
    // signed_headers as well. The two lists must agree, and must be in sorted order: content-type,
    // host, x-amz-date, x-amz-target. Adding a signed header means placing it in the same position
    // in both.
    const std::string typed = content_type.empty() ? "" : "content-type:" + content_type + "\n";
    const std::string targeted = target.empty() ? "" : "x-amz-target:" + target + "\n";
    const std::string signed_headers = std::string(content_type.empty() ? "" : "content-type;") +
                                       "host;x-amz-date" + (target.empty() ? "" : ";x-amz-target");
    // The canonical request: method, path, an empty query line, the header lines, a blank line,
    // the list of signed names and the hash of the body. The path is fixed at "/" and the query is
    // empty, so the result verifies just when the call is served at "/" without a query and with
    // this same body.
    const std::string canonical = std::string(method) + "\n/\n\n" + typed +
                                  "host:localhost\nx-amz-date:" + stamp + "\n" + targeted + "\n" +
                                  signed_headers + "\n" + sig::hash(body);
    // What is really signed is the hash of the canonical request together with the stamp and
    // scope. A change of one byte in a signed header or in the body therefore gives a different
    // signature.
    const std::string to_sign =
        "AWS4-HMAC-SHA256\n" + stamp + "\n" + scope + "\n" + sig::hash(canonical);
    const auto signature =
        sig::hex(sig::hmac(sig::signing_key(secret, date, "us-east-1", service), to_sign));
    Headers headers{{"Host", "localhost"},
                    {"X-Amz-Date", stamp},
                    {"Authorization", "AWS4-HMAC-SHA256 Credential=" + key_id + "/" + scope +
                                          ", SignedHeaders=" + signed_headers +
                                          ", Signature=" + signature}};
    // The signed content type and target have to be sent too, or the verifier could not rebuild
    // the same canonical request. They go after the three fixed headers, so Host, X-Amz-Date and
    // Authorization keep their positions.
    if (!content_type.empty()) headers.emplace_back("Content-Type", content_type);
    if (!target.empty()) headers.emplace_back("X-Amz-Target", target);
    return headers;
}

// A GET of "/" with an empty body, signed as signed_call does.
Headers signed_get(std::string_view service, const std::string& key_id, std::string_view secret,
                   const std::string& stamp = kNowStamp) {
    return signed_call("GET", service, key_id, secret, stamp);
}

// A gateway that verifies callers with the root key pair under `mode`; none: IAM not attached.
server::Router router_with_iam(EndpointTable endpoints,
                               std::optional<models::config::IamEnforcement> mode) {
    // One id source is shared by the route and the IAM directory, so both draw from a single
    // sequence.
    auto ids = std::make_shared<services::ids::SequentialIds>();
    GatewayRoute route(test_support::registry_of(std::move(endpoints)), regions(), ids);
    if (mode) {
        // The clock stands at the second named by kNowStamp, so a call signed with the default
        // stamp has no skew. The account number here is what appears in the root ARN that tests
        // expect, arn:aws:iam::123456789012:root.
        auto iam = std::make_shared<services::iam::directory::Iam>(
            "123456789012", ids,
            std::make_shared<services::clock::ManualClock>(
                services::clock::WallTime(std::chrono::seconds(1773500966))));
        // The root key pair is set before the directory is moved into the route, because `iam` is
        // empty after the move. Without this step kRootKey would be just another unknown key.
        iam->with_root_credentials({kRootKey, kRootSecret});
        route.with_iam(std::move(iam), *mode);
    }
    return GatewayRoute::router(std::make_shared<const GatewayRoute>(std::move(route)));
}

// The identity headers are added after signing and are not among the signed names, so the
// signature stays valid and the test isolates what the gateway does with them. The ARN must be
// replaced by the verified root's; the user name must be dropped and not replaced, as no user name
// is forwarded for the root. The finish notice must carry the verified ARN too.
TEST(GatewayAuthentication, ARootSignatureReachesTheServiceAsTheVerifiedCaller) {
    auto sqs = std::make_shared<Echo>();
    auto router = router_with_iam({{"sqs", sqs}}, models::config::IamEnforcement::Record);
    auto headers = signed_get("sqs", kRootKey, kRootSecret);
    headers.emplace_back("x-quoravin-verified-arn", "arn:aws:iam::123456789012:user/forged");
    headers.emplace_back("x-quoravin-verified-user", "forged");
    auto reply = serve(router, "GET", "/", headers);
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto seen = reply.json()["headers"];
    EXPECT_EQ(seen["x-quoravin-verified-arn"], "arn:aws:iam::123456789012:root");
    EXPECT_EQ(seen["x-quoravin-verified-access-key"], kRootKey);
    EXPECT_FALSE(seen.contains("x-quoravin-verified-user"));
    EXPECT_EQ(seen["x-quoravin-peer-ip"], "192.0.2.7");
    auto finished = sqs->finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].headers["x-quoravin-verified-arn"], "arn:aws:iam::123456789012:root");
}

// A POST of `body` to "/" that declares `declared` as its payload hash in a signed
// x-amz-content-sha256 header, as the SDKs sign S3 calls.
Headers signed_declaring(std::string_view service, const std::string& key_id,
                         std::string_view secret, const std::string& declared) {
    namespace sig = services::iam::authentication::signature;
    const std::string date = std::string(kNowStamp).substr(0, 8);
    const std::string scope = date + "/us-east-1/" + std::string(service) + "/aws4_request";
    const std::string signed_headers = "host;x-amz-content-sha256;x-amz-date";
    // `declared` appears twice, as the value of the signed header and as the payload hash on the
    // last line. It is signed exactly as given and is not derived from a body here, so a caller
    // can sign a wrong hash or the text UNSIGNED-PAYLOAD with a signature that is itself valid.
    const std::string canonical = "POST\n/\n\nhost:localhost\nx-amz-content-sha256:" + declared +
                                  "\nx-amz-date:" + kNowStamp + "\n\n" + signed_headers + "\n" +
                                  declared;
    const std::string to_sign = std::string("AWS4-HMAC-SHA256\n") + kNowStamp + "\n" + scope +
                                "\n" + sig::hash(canonical);
    const auto signature =
        sig::hex(sig::hmac(sig::signing_key(secret, date, "us-east-1", service), to_sign));
    // Authorization is the fourth entry, index 3. The payload hash test reads it by that position,
    // so a header inserted before it would make that test look at the wrong value.
    return {{"Host", "localhost"},
            {"X-Amz-Date", kNowStamp},
            {"X-Amz-Content-Sha256", declared},
            {"Authorization", "AWS4-HMAC-SHA256 Credential=" + key_id + "/" + scope +
                                  ", SignedHeaders=" + signed_headers + ", Signature=" + signature}};
}

// A call declaring its payload hash is verified from its head before its body is read, and only
// its body is checked once read: each refusal is the one a full verification gives.
TEST(GatewayAuthentication, ADeclaredPayloadHashIsCheckedAgainstTheBodyOnce) {
    namespace sig = services::iam::authentication::signature;
    const std::string body = "Action=ListQueues";
    const std::string unsigned_payload = "UNSIGNED-PAYLOAD";
    // Most rows share one body and vary what was declared. A hash in capitals is signed correctly,
    // yet it is refused because it differs as text from the lower-case hash of the body.
    // UNSIGNED-PAYLOAD is accepted for S3 and refused for SQS. With an unknown key under Record
    // there is no identity to uphold, so the call is served without a verified caller even though
    // the declared hash belongs to another body.
    const struct {
        const char* name;
        std::string service;
        Headers headers;
        std::uint16_t status;
        std::string code;  // empty: served
        std::string message;
    } cases[] = {
        {"the body's hash", "sqs", signed_declaring("sqs", kRootKey, kRootSecret, sig::hash(body)),
         200, "", ""},
        {"another body's hash", "sqs",
         signed_declaring("sqs", kRootKey, kRootSecret, sig::hash("Action=DeleteQueue")), 403,
         "SignatureDoesNotMatch", "Request payload hash does not match"},
        {"the hash in capitals", "sqs",
         signed_declaring("sqs", kRootKey, kRootSecret,
                          [&] {
                              auto upper = sig::hash(body);
                              for (auto& c : upper) c = static_cast<char>(std::toupper(c));
                              return upper;
                          }()),
         403, "SignatureDoesNotMatch", "Request payload hash does not match"},
        {"wrong secret", "sqs", signed_declaring("sqs", kRootKey, "wrong", sig::hash(body)), 403,
         "SignatureDoesNotMatch", "The request signature does not match"},
        {"unsigned payload, S3", "s3",
         signed_declaring("s3", kRootKey, kRootSecret, unsigned_payload), 200, "", ""},
        {"unsigned payload, SQS", "sqs",
         signed_declaring("sqs", kRootKey, kRootSecret, unsigned_payload), 403,
         "IncompleteSignature", "Malformed AWS Signature Version 4 request"},
        {"unknown key, another body's hash", "sqs",
         signed_declaring("sqs", "AKIANOBODY", "x", sig::hash("other")), 200, "", ""},
    };
    for (const auto& c : cases) {
        auto echo = std::make_shared<Echo>();
        // The registry holds just the service of this row, so a reply from an endpoint can only
        // come from the one the call was signed for.
        auto router = router_with_iam({{c.service, echo}}, models::config::IamEnforcement::Record);
        auto reply = serve(router, "POST", "/", c.headers, body);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        if (c.code.empty()) {
            // For served rows, tells the root's calls from the one with the unknown key. Both
            // sides of the comparison below are booleans, so the root ARN must be present for the
            // first and absent for the second.
            const bool known = c.headers[3].second.find(kRootKey) != std::string::npos;
            EXPECT_EQ(reply.body.find("arn:aws:iam::123456789012:root") != std::string::npos,
                      known)
                << c.name << ": " << reply.body;
        } else {
            EXPECT_NE(reply.body.find(c.code), std::string::npos) << c.name << ": " << reply.body;
            EXPECT_NE(reply.body.find(c.message), std::string::npos) << c.name << ": " << reply.body;
        }
    }
}

// Each row sets an enforcement mode and a call. An empty `code` means the call is served without a
// verified caller; otherwise both the code and the message must be in the reply. A mode of none
// leaves IAM unattached, which differs from Off, where IAM is attached.
TEST(GatewayAuthentication, ModesServicesAndRefusalsInTheCallersShape) {
    using models::config::IamEnforcement;
    const auto off = IamEnforcement::Off;
    const auto record = IamEnforcement::Record;
    const auto iam_only = IamEnforcement::IamOnly;
    const auto all = IamEnforcement::All;
    const std::string invalid = "The security token included in the request is invalid";
    const std::string required = "A verified identity is required";
    // Its key "AKIA" does not exist in the directory and its signature is a constant, so the
    // outcome depends on how the mode treats unknown keys and not on a signature check. A known
    // key with a wrong secret needs signed_get instead.
    auto unknown = [](std::string_view service) {
        return Headers{{"Authorization", signed_for(service, "us-east-1")}};
    };
    struct Case {
        const char* name;
        std::optional<IamEnforcement> mode;
        std::string method;
        std::string target;
        Headers headers;
        std::uint16_t status;
        std::string code;  // empty: served, with no verified caller
        std::string message;
    };
    // Modes differ on unknown keys: Off and Record serve them for sqs, IamOnly refuses them for
    // iam but not for sqs, and the strictest mode refuses them for sqs as well. Some calls need an
    // identity in whatever mode the rows use: kms with an unknown key, S3 CreateSession and
    // WriteGetObjectResponse. CreateSession is recognised by `session` on a bucket path, so
    // "/bucket?session" and "/bucket/?session" are refused while "/bucket/key?session" is an
    // ordinary object read.
    const Case cases[] = {
        {"wrong secret", record, "GET", "/", signed_get("sqs", kRootKey, "wrong"), 403,
         "SignatureDoesNotMatch", "The request signature does not match"},
        {"dated 16 minutes ago", record, "GET", "/",
         signed_get("sqs", kRootKey, kRootSecret, kSixteenMinutesAgo), 403, "RequestExpired",
         "Request timestamp is outside the allowed window"},
        {"ASIA key without a session", record, "GET", "/", signed_get("sqs", "ASIANONE", "x"), 403,
         "InvalidClientTokenId", "Invalid session credentials"},
        {"unknown key, off", off, "GET", "/", unknown("sqs"), 200, "", ""},
        {"unknown key, record", record, "GET", "/", unknown("sqs"), 200, "", ""},
        {"unknown key, iam-only, sqs", iam_only, "GET", "/", unknown("sqs"), 200, "", ""},
        {"unknown key, iam-only, iam (query XML)", iam_only, "GET", "/", unknown("iam"), 403,
         "<Code>InvalidClientTokenId</Code>", invalid},
        {"unknown key, all", all, "GET", "/", unknown("sqs"), 403, "InvalidClientTokenId", invalid},
        {"unknown key, record, kms", record, "GET", "/", unknown("kms"), 403,
         "InvalidClientTokenId", invalid},
        {"unknown key, off, S3 CreateSession", off, "GET", "/bucket?session", unknown("s3"), 403,
         "InvalidClientTokenId", invalid},
        {"anonymous CreateSession, off",
         off,
         "GET",
         "/bucket?session",
         {},
         403,
         "AccessDenied",
         required},
        {"anonymous WriteGetObjectResponse, record",
         record,
         "POST",
         "/WriteGetObjectResponse",
         {},
         403,
         "AccessDenied",
         required},
        {"anonymous CreateSession, IAM not attached",
         std::nullopt,
         "GET",
         "/bucket?session",
         {},
         403,
         "AccessDenied",
         required},
        {"anonymous object read, all", all, "GET", "/bucket/key", {}, 200, "", ""},
        {"anonymous CreateSession on a bucket path with a slash, off",
         off,
         "GET",
         "/bucket/?session",
         {},
         403,
         "AccessDenied",
         required},
        {"anonymous session query on an object is no CreateSession, off", off, "GET",
         "/bucket/key?session", {}, 200, "", ""},
    };
    for (const auto& c : cases) {
        // One fresh endpoint is registered under four service names, so its list of finished
        // requests describes this row alone, whichever service was addressed.
        auto echo = std::make_shared<Echo>();
        auto router =
            router_with_iam({{"sqs", echo}, {"iam", echo}, {"kms", echo}, {"s3", echo}}, c.mode);
        auto reply = serve(router, c.method, c.target, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        if (c.code.empty()) {
            // The echoed reply contains the forwarded headers, so searching the text for the
            // common prefix covers the ARN, the user and the access key at once.
            EXPECT_EQ(reply.body.find("x-quoravin-verified"), std::string::npos) << c.name;
        } else {
            EXPECT_NE(reply.body.find(c.code), std::string::npos) << c.name << ": " << reply.body;
            EXPECT_NE(reply.body.find(c.message), std::string::npos)
                << c.name << ": " << reply.body;
            // Accepts two outcomes of a refusal: the endpoint was told nothing, or it was told of
            // a request without a verified ARN. The emptiness test comes first, as it guards the
            // access to the first element.
            EXPECT_TRUE(echo->finished().empty() ||
                        echo->finished()[0].headers.count("x-quoravin-verified-arn") == 0)
                << c.name;
        }
    }
}

}  // namespace
}  // namespace quoravin::routes::gateway

namespace quoravin::routes::gateway {
namespace {

// Drops the work handed to it, so nothing the partition registry submits runs during the test and
// its state changes just through the calls the test makes.
class NoBackground final : public services::background::Background {
  public:
    void submit(services::background::Work) override {}
};

// Calls admit directly. An empty result means the call may go on; a reply means it ends here. The
// same partition registry serves three routes below, which differ in the services they know, so
// the test can compare the shape of refusals as well as the decision.
TEST(GatewayRoute, AdmitsThroughThePartitionsBeforeAnythingElse) {
    namespace partitions = services::partitions;
    auto registry = std::make_shared<partitions::Partitions>(
        regions(), std::make_shared<services::clock::ManualClock>(),
        std::make_shared<NoBackground>());
    registry->create("us-east-1", "us-west-2", models::partition::PartitionMode::Drop);
    // A peer address that does not parse is no address at all, not 0.0.0.0.
    partitions::caller::CallerRegion caller(
        regions(), partitions::sources::SourceMap({{"0.0.0.0/8", "us-east-1"}}, regions()),
        nullptr);
    GatewayRoute route(test_support::registry_of({}), regions(),
                       std::make_shared<services::ids::SequentialIds>());
    // This route has no services at all, so the decisions below rest on the scope in the call and
    // on the region of the peer. `caller` is moved away here, which is why the later routes build
    // a CallerRegion of their own.
    route.with_partitions(nullptr, std::make_shared<const partitions::admission::ClientAdmission>(
                                       std::move(caller), registry,
                                       models::service::ServiceRegistry{}));

    RawCall call;
    call.method = "POST";
    call.path = "/";
    call.add_header("authorization", signed_for("sqs"));
    EXPECT_FALSE(route.admit(call, std::nullopt));
    EXPECT_FALSE(route.admit(call, std::string("not-an-address")));
    // A dropped call is not answered with an error: the reply is marked severed and is otherwise
    // blank, with status 200, no headers and no body. A caller of admit has to look at the mark,
    // because the status alone looks like success.
    const auto severed = route.admit(call, std::string("0.0.0.1"));
    ASSERT_TRUE(severed);
    EXPECT_TRUE(severed->severed);
    EXPECT_EQ(severed->status, 200);
    EXPECT_EQ(severed->content_type, "application/octet-stream");
    EXPECT_TRUE(severed->headers.empty());
    EXPECT_TRUE(severed->body.empty());
    // A count of one shows that the two admitted calls before it were not counted as blocked.
    EXPECT_EQ(registry->list().at(0).blocked_requests, 1u);

    // The header is read even though no peer address is given, and a name outside the catalog is
    // refused rather than ignored. The route knows no service here, so the refusal takes the JSON
    // form.
    call.add_header("x-quoravin-source-region", "mars-1");
    const auto refused = route.admit(call, std::nullopt);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body.view(),
              R"({"__type":"InvalidSourceRegion","message":"Unknown source region 'mars-1'"})");
    EXPECT_TRUE(refused->header("x-amzn-requestid").has_value());

    // Refused for a service the route serves: in that service's shape.
    GatewayRoute serving(test_support::registry_of({{"s3", std::make_shared<Echo>()}}), regions(),
                         std::make_shared<services::ids::SequentialIds>());
    // Same registry and same source map, but now S3 is served, so the refusal of an unknown source
    // region must come as S3's XML document. This is the difference from the JSON reply above, for
    // the same header value.
    serving.with_partitions(
        nullptr, std::make_shared<const partitions::admission::ClientAdmission>(
                     partitions::caller::CallerRegion(
                         regions(),
                         partitions::sources::SourceMap({{"0.0.0.0/8", "us-east-1"}}, regions()),
                         nullptr),
                     registry, models::service::ServiceRegistry{}));
    RawCall object;
    object.method = "GET";
    object.path = "/bucket/key";
    object.add_header("authorization", signed_for("s3"));
    object.add_header("x-quoravin-source-region", "mars-1");
    const auto refused_object = serving.admit(object, std::nullopt);
    ASSERT_TRUE(refused_object);
    EXPECT_EQ(refused_object->status, 400);
    EXPECT_EQ(refused_object->content_type, "application/xml");
    EXPECT_NE(refused_object->body.str().find("<Code>InvalidSourceRegion</Code>"),
              std::string::npos)
        << refused_object->body.str();

    // An application's own Authorization at a load balancer's host is no signature: admitted.
    GatewayRoute balanced(
        test_support::registry_of(
            {{"alb", std::make_shared<Echo>(std::set<std::string>{"lb.example"})}}),
        regions(), std::make_shared<services::ids::SequentialIds>());
    balanced.with_partitions(
        nullptr, std::make_shared<const partitions::admission::ClientAdmission>(
                     partitions::caller::CallerRegion(
                         regions(),
                         partitions::sources::SourceMap({{"0.0.0.0/8", "us-east-1"}}, regions()),
                         nullptr),
                     registry, models::service::ServiceRegistry{}));
    RawCall bearer;
    bearer.method = "GET";
    bearer.path = "/";
    bearer.add_header("authorization", "Bearer t");
    bearer.add_header("host", "lb.example");
    EXPECT_FALSE(balanced.admit(bearer, std::string("0.0.0.1")));
    // Overwrites the stored host in place. With the balancer's host gone, "Bearer t" is no longer
    // an application's own header, and admit must now return a reply for the call it let through
    // before.
    bearer.headers["host"] = "localhost";
    ASSERT_TRUE(balanced.admit(bearer, std::string("0.0.0.1")));
}

// The operator routes it is given are answered once the call is admitted and its body read,
// whatever service the call is signed for, before any endpoint or capture; every other path,
// "/_quoravin/…" included, is an ordinary call.
TEST(GatewayRoute, AnswersTheAdmittedRoutesItIsGivenBeforeAnyService) {
    // The endpoint is registered for the service the calls are signed for, so a path that is not
    // one of the given routes has somewhere to go and shows up as an echoed request.
    EndpointTable endpoints{{"iam", std::make_shared<Echo>()}};
    auto clock = std::make_shared<services::clock::ManualClock>(
        services::clock::WallTime(std::chrono::seconds(1'800'000'000)));
    auto ids = std::make_shared<services::ids::SequentialIds>();
    auto journal = services::observability::journal::Journal::memory("000000000000", 1'000'000);
    GatewayRoute route(test_support::registry_of(endpoints), regions(), ids);
    route.with_observability(services::observability::Observability::create(
        {}, "000000000000", regions(), clock, ids, journal));
    // Builds a handler whose reply lists its name, the method, the path, the body and the request
    // id. That shows which route was chosen and that the body had been read when it ran. The name
    // is captured as a pointer, which holds because the tests pass string literals.
    auto answer = [](const char* name) {
        return [name](const RawCall& call, const std::string& request_id) {
            return AwsResponse(200, "text/plain",
                               std::string(name) + " " + call.method + " " + call.path + " " +
                                   std::string(call.body.view()) + " " + request_id);
        };
    };
    // The flag selects a prefix match; without it the path must be equal. Registering a path again
    // replaces the earlier handler, so "replaced" must not be seen. The prefix ends in a slash, so
    // "/_quoravin/family/" and "/_quoravin/family/a/b" match but "/_quoravin/family" does not.
    route.with_admitted_route({"/_quoravin/exact", false, answer("replaced")});
    route.with_admitted_route({"/_quoravin/exact", false, answer("exact")});
    route.with_admitted_route({"/_quoravin/family/", true, answer("family")});
    auto router = GatewayRoute::router(std::make_shared<const GatewayRoute>(std::move(route)));
    const struct {
        const char* path;
        std::optional<std::string> answered;  // none: the IAM endpoint echoes the call
    } cases[] = {
        {"/_quoravin/exact", "exact POST /_quoravin/exact body"},
        {"/_quoravin/family/", "family POST /_quoravin/family/ body"},
        {"/_quoravin/family/a/b", "family POST /_quoravin/family/a/b body"},
        {"/_quoravin/exact/more", std::nullopt},
        {"/_quoravin/family", std::nullopt},
    };
    // Counts the rows that reach the endpoint while the loop runs, so the comparison with the
    // audit records at the end stays right when rows are added.
    std::size_t ordinary = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto reply =
            serve(router, "POST", c.path, {{"Authorization", signed_for("iam")}}, "body");
        EXPECT_EQ(reply.status, 200);
        if (!c.answered) {
            ++ordinary;
            EXPECT_EQ(reply.json()["path"], c.path) << reply.body;
            continue;
        }
        EXPECT_TRUE(reply.body.starts_with(*c.answered + " ")) << reply.body;
        // starts_with has already checked the text up to the space before the id, so a longer body
        // means that an id follows. Its value is not pinned.
        EXPECT_GT(reply.body.size(), c.answered->size() + 1) << "no request id";
    }
    // Only the ordinary calls were captured.
    std::size_t audits = 0;
    // The comparison adds 1 or 0. The filter is needed because the journal can hold records of
    // other kinds beside the audit ones.
    for (const auto& record : journal->reads().records()) audits += record->kind == "audit";
    EXPECT_EQ(audits, ordinary);
}

// Reads its parameters as the IAM endpoint does (the query protocol) and keeps what it was given.
class QueryEndpoint final : public models::endpoint::Endpoint {
  public:
    // Naming the protocol tells the gateway how to decode the body, whatever the body looks like.
    // The tests use this to send a form that would also parse as JSON.
    models::request::Protocol protocol(const AwsRequest&) const override {
        return models::request::Protocol::Query;
    }
    AwsResponse respond(AwsRequest request) const override {
        std::lock_guard lock(mutex_);
        // Keeps the shared handle, so the test can look at the very parameters the request carried
        // after the request itself is gone. It stays null while no call has reached the endpoint,
        // which also shows that a call was refused earlier.
        seen_ = request.parameters;
        return AwsResponse(200, "text/xml", "<ok/>");
    }
    std::shared_ptr<const models::request::RequestParameters> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const models::request::RequestParameters> seen_;
};

// A gateway with an audit journal in memory, and IAM under `mode` when one is given.
struct AuditedGateway {
    // The default initialisers make the id source and the journal before the constructor body
    // runs, which hands them to both the hub and the directory. The gateway keeps its own handle
    // on the journal so a test can read records after a call.
    std::shared_ptr<services::ids::SequentialIds> ids =
        std::make_shared<services::ids::SequentialIds>();
    std::shared_ptr<services::observability::journal::Journal> journal =
        services::observability::journal::Journal::memory("123456789012", 10'000'000);
    // Null unless a mode was given. The route shares this object, so users, policies and keys that
    // a test adds after construction take effect on the router already built.
    std::shared_ptr<services::iam::directory::Iam> iam;
    server::Router router;

    AuditedGateway(EndpointTable endpoints, std::optional<models::config::IamEnforcement> mode)
        : AuditedGateway(test_support::registry_of(std::move(endpoints)), mode, true) {}
    // Over `services` as registered; the hub's audit trail off unless `audit`.
    AuditedGateway(models::service::ServiceRegistry services,
                   std::optional<models::config::IamEnforcement> mode, bool audit) {
        // One clock at the second of kNowStamp feeds both observability and IAM, so calls signed
        // with the default stamp verify and records are dated from the same instant.
        auto clock = std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime(std::chrono::seconds(1773500966)));
        GatewayRoute route(std::move(services), regions(), ids);
        models::config::ObservabilityConfig config;
        config.enabled = audit;
        route.with_observability(services::observability::Observability::create(
            config, "123456789012", regions(), clock, ids, journal));
        if (mode) {
            iam = std::make_shared<services::iam::directory::Iam>("123456789012", ids, clock);
            iam->with_root_credentials({kRootKey, kRootSecret});
            route.with_iam(iam, *mode);
        }
        // Comes last, because the route is moved into a const object here and can no longer be
        // given IAM or observability.
        router = GatewayRoute::router(std::make_shared<const GatewayRoute>(std::move(route)));
    }

    // The audit records written so far.
    std::vector<nlohmann::json> audits() const {
        // Copies the payloads in the order the journal lists them, so a test can compare the
        // newest record with the one before it. The copies stay valid when later calls add
        // records.
        std::vector<nlohmann::json> out;
        for (const auto& record : journal->reads().records()) {
            if (record->kind == "audit") out.push_back(record->payload);
        }
        return out;
    }
};

// The body has two readings. As JSON its UserName is "decoy" and the rest is inside the string
// "z". Split at the ampersands as a form it gives Action=CreateUser, Version and UserName=real,
// with odd fragments at both ends. A reader that guessed the format from the first character would
// see "decoy", so "real" in the endpoint and in the audit shows that they used the endpoint's
// protocol.
TEST(GatewayRoute, DecodesParametersOnceForTheEndpointAuthorizationAndTheAudit) {
    auto iam = std::make_shared<QueryEndpoint>();
    AuditedGateway gateway({{"iam", iam}}, models::config::IamEnforcement::All);
    // A body that is also a JSON document: the endpoint's protocol reads it as the form it is.
    const std::string body =
        R"({"UserName":"decoy","z":"&Action=CreateUser&Version=2010-05-08&UserName=real&y="})";
    const std::string form = "application/x-www-form-urlencoded; charset=utf-8";
    // The counter belongs to the class and not to a gateway, so it may already be above zero from
    // earlier tests. Just the difference across the call means something.
    const auto before = models::request::RequestParameters::decodings();
    auto reply = serve(gateway.router, "POST", "/",
                       signed_call("POST", "iam", kRootKey, kRootSecret, kNowStamp, body, form),
                       body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Authorization (under "all"), the activity record, the audit and the endpoint shared one.
    EXPECT_EQ(models::request::RequestParameters::decodings() - before, 1u);
    ASSERT_TRUE(iam->seen());
    EXPECT_EQ(iam->seen()->pairs().get("UserName"), "real");
    const auto audits = gateway.audits();
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["eventName"], "CreateUser");
    // Compares the whole object: the action is recorded as the event name and not repeated among
    // the parameters, and the version and the odd fragments are left out as well.
    EXPECT_EQ(audits[0]["requestParameters"], (nlohmann::json{{"UserName", "real"}}));
}

// The reply's body without the request id it names.
std::string without_request_id(std::string body) {
    // Handles both the XML and the JSON spelling, keeping the tag and removing the value. For
    // example "<RequestId>r-1</RequestId>" becomes "<RequestId></RequestId>", as the value ends at
    // the first "<" or quote. A body without a tag is left as it is. This lets two replies be
    // compared although each call has an id of its own.
    for (const std::string tag : {"<RequestId>", "\"requestId\":\""}) {
        const auto from = body.find(tag);
        if (from == std::string::npos) continue;
        const auto to = body.find_first_of("<\"", from + tag.size());
        body.erase(from + tag.size(), to - from - tag.size());
    }
    return body;
}

// Two users make the same call. For "denied" a deny on everything settles the matter before
// parameters are known; for "conditioned" the allow hangs on a condition, so the parameters are
// decoded first. The number of decodings tells the two roads apart, and the reply to the client
// must not.
TEST(GatewayRoute, ACallItsCallerMayMakeNowhereIsRefusedBeforeItsBodyIsDecoded) {
    auto iam_endpoint = std::make_shared<QueryEndpoint>();
    auto ecs_endpoint = std::make_shared<Echo>();
    AuditedGateway gateway({{"iam", iam_endpoint}, {"ecs", ecs_endpoint}},
                           models::config::IamEnforcement::All);
    // Denied everything; allowed everything on a condition no call meets, so decided once
    // decoded.
    std::map<std::string, std::pair<std::string, std::string>> keys;
    // An explicit deny wins over the allow next to it, so "denied" is refused whatever is asked.
    // The other policy wants the user name "nobody", which the user "conditioned" does not have,
    // so that call is refused too but without an explicit deny.
    for (const auto& [user, document] :
         {std::pair{"denied", R"({"Version":"2012-10-17","Statement":[
            {"Effect":"Allow","Action":"*","Resource":"*"},
            {"Effect":"Deny","Action":"*","Resource":"*"}]})"},
          std::pair{"conditioned", R"({"Version":"2012-10-17","Statement":[
            {"Effect":"Allow","Action":"*","Resource":"*",
             "Condition":{"StringEquals":{"aws:username":"nobody"}}}]})"}}) {
        // The order matters: the user must exist before a policy or an access key can be attached
        // to it. The secret is kept from the creation result, since the test needs it to sign
        // calls.
        gateway.iam->principals().create_principal("user", user, "/", {}, std::nullopt);
        gateway.iam->principals().put_principal_policy("user", user, "only", document);
        const auto made = gateway.iam->credentials().create_access_key(user);
        keys[user] = {made.at("id").get<std::string>(), made.at("secret").get<std::string>()};
    }
    const std::string form = "application/x-www-form-urlencoded; charset=utf-8";
    const std::string tagging =
        "Version=2010-05-08&UserName=denied&Action=TagUser&Tags.member.1.Key=k&Tags.member.1."
        "Value=v";
    // In the second row "%41ction=Tag%55ser" is Action=TagUser once unescaped, so the early
    // decision has to read escaped names as well as plain ones. The ecs row takes its action from
    // the target header. An unknown action and a missing action cannot be decided from the head,
    // so they are decoded and end in 200 from the endpoint and 400.
    const struct {
        const char* name;
        std::string service;
        std::string content_type;
        std::optional<std::string> target;
        std::string body;
        // Refused by the decision on its head alone; else decoded first.
        bool refused_unread;
        int status;
    } cases[] = {
        {"query, the action in the form", "iam", form, {}, tagging, true, 403},
        {"query, the action written with escapes",
         "iam",
         form,
         {},
         "UserName=denied&%41ction=Tag%55ser",
         true,
         403},
        {"json, the action in the target header", "ecs", "application/x-amz-json-1.1",
         "AmazonEC2ContainerServiceV20141113.RegisterTaskDefinition",
         R"({"family":"f","containerDefinitions":[]})", true, 403},
        // Not an operation of the service: its endpoint answers it, as for the root.
        {"query, an operation the service does not serve",
         "iam",
         form,
         {},
         "Action=NoSuchThing&UserName=denied",
         false,
         200},
        {"query, no action", "iam", form, {}, "UserName=denied", false, 400},
    };
    for (const auto& c : cases) {
        // Signs and sends the row's call as the given user and returns the reply with the number
        // of decodings it caused. The content type, the target and the body are signed exactly as
        // they are served, or the call would fail on its signature before authorization.
        auto call = [&](const std::string& user) {
            const auto& [key, secret] = keys.at(user);
            const auto headers = signed_call("POST", c.service, key, secret, kNowStamp, c.body,
                                             c.content_type, c.target.value_or(""));
            const auto before = models::request::RequestParameters::decodings();
            auto reply = serve(gateway.router, "POST", "/", headers, c.body);
            return std::pair{std::move(reply),
                             models::request::RequestParameters::decodings() - before};
        };
        // The conditioned user's call goes first to provide the reference reply and audit record.
        // The number of records is taken between the two calls, so records[audits - 1] is the
        // reference and the one after it belongs to the denied user.
        const auto [decided, decodings] = call("conditioned");
        const auto audits = gateway.audits().size();
        const auto [refused, unread] = call("denied");
        EXPECT_EQ(decodings, 1u) << c.name;
        // No decoding at all is the point of the test: a call that is refused in any event should
        // not cost the parsing of its body.
        EXPECT_EQ(unread, c.refused_unread ? 0u : 1u) << c.name;
        EXPECT_EQ(refused.status, c.status) << c.name << refused.body;
        if (!c.refused_unread) continue;
        // The answer the decision after decoding gives.
        EXPECT_EQ(decided.status, 403) << c.name;
        // Equal text apart from the id means a client cannot tell from the reply which of the two
        // roads refused it, although the users and the reasons differ.
        EXPECT_EQ(without_request_id(refused.body), without_request_id(decided.body)) << c.name;
        // Recorded from the head: the operation, the caller and the decision, no member of
        // the body.
        const auto records = gateway.audits();
        ASSERT_EQ(records.size(), audits + 1) << c.name;
        const auto& record = records.back();
        // The event name and the error code must match the reference record, so reading the
        // operation from the head gives the same name as decoding does. The parameters, by
        // contrast, are an empty object, because the body was not decoded.
        EXPECT_EQ(record["eventName"], records[audits - 1]["eventName"]) << c.name;
        EXPECT_EQ(record["errorCode"], records[audits - 1]["errorCode"]) << c.name;
        EXPECT_EQ(record["requestParameters"], nlohmann::json::object()) << c.name;
        EXPECT_EQ(record["userIdentity"]["arn"], "arn:aws:iam::123456789012:user/denied") << c.name;
        const auto& decision = record["quoravin"]["authorization"];
        EXPECT_EQ(decision["decision"], "ExplicitDeny") << c.name;
        EXPECT_EQ(decision["enforced"], true) << c.name;
        // The resource would come from parameters that were not decoded, so the decision is
        // recorded against "*".
        EXPECT_EQ(decision["targets"][0]["resource"], "*") << c.name;
    }
}

// An endpoint that takes a decision on its caller's behalf while it answers (as a service that
// calls another one for the caller does), and takes bodies as streams when `streams` is set.
class DelegatingEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit DelegatingEndpoint(bool streams) : streams_(streams) {}
    bool streams(const AwsRequest&) const override { return streams_; }
    // The body reader and the chunk signature are ignored and the work goes to respond, so the
    // streamed and the buffered road run the same code and a difference in the audit can only come
    // from the gateway.
    models::body_stream::StreamReply respond_stream(
        AwsRequest request, models::body_stream::BodyReader&,
        std::unique_ptr<services::iam::authentication::signature::ChunkSignature>) const override {
        return models::body_stream::StreamReply::buffered(respond(std::move(request)));
    }
    AwsResponse respond(AwsRequest) const override {
        // Notes a decision while the endpoint is answering, without passing it back in the reply.
        // It can reach the audit record just if the gateway still has the call's observation open
        // around respond, on both roads.
        services::observability::note_decision(models::authorization::TargetDecision{
            "kms:GenerateDataKey", "arn:aws:kms:us-east-1:123456789012:key/k",
            models::authorization::Verdict::Allowed});
        return AwsResponse(200, "application/json", Body(std::string("{}")));
    }

  private:
    bool streams_;
};

// A PUT of `body` to `path`, signed by the root with the body's hash declared, as S3 clients
// sign uploads.
Headers signed_upload(const std::string& path, const std::string& body) {
    namespace sig = services::iam::authentication::signature;
    const std::string date = std::string(kNowStamp).substr(0, 8);
    const std::string scope = date + "/us-east-1/s3/aws4_request";
    const auto digest = sig::hash(body);
    const std::string signed_headers = "host;x-amz-content-sha256;x-amz-date";
    // The digest stands in the signed header and again on the last line. The path is inserted as
    // given and the query line is empty, so this helper fits paths that need no escaping and calls
    // without a query.
    const std::string canonical =
        "PUT\n" + path + "\n\nhost:localhost\nx-amz-content-sha256:" + digest +
        "\nx-amz-date:" + kNowStamp + "\n\n" + signed_headers + "\n" + digest;
    const std::string to_sign =
        "AWS4-HMAC-SHA256\n" + std::string(kNowStamp) + "\n" + scope + "\n" + sig::hash(canonical);
    const auto signature =
        sig::hex(sig::hmac(sig::signing_key(kRootSecret, date, "us-east-1", "s3"), to_sign));
    return {
        {"Host", "localhost"},
        {"X-Amz-Date", kNowStamp},
        {"X-Amz-Content-Sha256", digest},
        {"Authorization", std::string("AWS4-HMAC-SHA256 Credential=") + kRootKey + "/" + scope +
                              ", SignedHeaders=" + signed_headers + ", Signature=" + signature}};
}

TEST(GatewayRoute, RecordsTheDecisionsTakenForTheCallerWhereverTheBodyComesFrom) {
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "buffered");
        // A new gateway for each pass keeps the journals apart, so one audit record per pass can
        // be asked for.
        AuditedGateway gateway({{"s3", std::make_shared<DelegatingEndpoint>(streamed)}},
                               models::config::IamEnforcement::All);
        const std::string body = "object bytes";
        auto reply = serve(gateway.router, "PUT", "/b/k", signed_upload("/b/k", body), body);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const auto audits = gateway.audits();
        ASSERT_EQ(audits.size(), 1u);
        EXPECT_EQ(audits[0]["eventName"], "PutObject");
        const auto& authorization = audits[0]["quoravin"]["authorization"];
        EXPECT_EQ(authorization["decision"], "Allowed") << authorization;
        EXPECT_EQ(authorization["enforced"], true) << authorization;
        // The gateway's own decision first, then the one taken while the endpoint answered.
        EXPECT_EQ(authorization["targets"],
                  (nlohmann::json{{{"action", "s3:PutObject"},
                                   {"decision", "Allowed"},
                                   {"resource", "arn:aws:s3:::b/k"}},
                                  {{"action", "kms:GenerateDataKey"},
                                   {"decision", "Allowed"},
                                   {"resource", "arn:aws:kms:us-east-1:123456789012:key/k"}}}))
            << authorization;
    }
}

// Remembers the operation that each request carried when it reached the endpoint and when it
// finished; takes bodies as streams when `streams` is set.
class JudgedEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit JudgedEndpoint(bool streams) : streams_(streams) {}
    bool streams(const AwsRequest&) const override { return streams_; }
    models::body_stream::StreamReply respond_stream(
        AwsRequest request, models::body_stream::BodyReader&,
        std::unique_ptr<models::chunk_signature::ChunkSignature>) const override {
        return models::body_stream::StreamReply::buffered(respond(std::move(request)));
    }
    // Together with request_finished this gives two entries for a served call: one on arrival and
    // one at the end. The streamed road goes through here too, so the expected list is the same
    // for both.
    AwsResponse respond(AwsRequest request) const override {
        note(request);
        return AwsResponse(200, "application/json", Body(std::string("{}")));
    }
    void request_finished(const AwsRequest& request, const AwsResponse&) const override {
        note(request);
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    void note(const AwsRequest& request) const {
        std::lock_guard lock(mutex_);
        // A request without a judged operation is noted as "none" and not skipped, so a lost
        // operation shows up as a wrong entry and not as a shorter list.
        seen_.push_back(request.operation ? std::string(request.operation->name) : "none");
    }
    bool streams_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> seen_;
};

// Wraps the S3 classifier in a counter and sends one upload per row. Rows with the audit off
// matter because the audit is one of the readers: the operation must still be judged once and
// reach the endpoint when that reader is missing.
TEST(GatewayRoute, JudgesTheOperationOnceForEveryReader) {
    const struct {
        const char* name;
        bool streams;
        bool audit;
    } cases[] = {
        {"buffered, audited", false, true},
        {"buffered, audit off", false, false},
        {"streamed, audited", true, true},
        {"streamed, audit off", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto endpoint = std::make_shared<JudgedEndpoint>(c.streams);
        const std::string s3_name(s3::name);
        // The normal S3 descriptor is copied out of the registry, changed and added again under
        // the same name, so the service keeps its other behaviour and differs just in the
        // counting.
        auto services = test_support::registry_of({{s3_name, endpoint}});
        auto counted = *services.find(s3_name);
        auto judged = std::make_shared<std::atomic<int>>(0);
        // The old classifier is copied into the lambda before the assignment replaces it.
        // Capturing `counted` by reference would make the lambda call itself, and would leave it
        // pointing at an object that is moved from on the next line.
        counted.classify = [judged, classify = counted.classify](const AwsRequest& request) {
            ++*judged;
            return classify(request);
        };
        services.add(std::move(counted));
        AuditedGateway gateway(std::move(services), models::config::IamEnforcement::All, c.audit);

        const std::string body = "object bytes";
        auto reply = serve(gateway.router, "PUT", "/b/k", signed_upload("/b/k", body), body);
        ASSERT_EQ(reply.status, 200) << reply.body;
        // The decision (s3:PutObject), the activity record, the audit and the endpoint all
        // read the one judgment, which the request carries to the end.
        EXPECT_EQ(judged->load(), 1);
        // The first entry is from respond and the second from request_finished, so the reduced
        // request handed over at the end must still carry the operation.
        EXPECT_EQ(endpoint->seen(), (std::vector<std::string>{"PutObject", "PutObject"}));
        const auto audits = gateway.audits();
        ASSERT_EQ(audits.size(), c.audit ? 1u : 0u);
        if (c.audit) {
            EXPECT_EQ(audits[0]["eventName"], "PutObject");
            EXPECT_EQ(audits[0]["quoravin"]["authorization"]["targets"][0]["action"],
                      "s3:PutObject");
        }
    }
}

// Probes its one member route from every hook a request passes, as the S3 endpoint does for a
// multi-region access point: through the request's probe memo, with a fake prober that counts
// the probes it makes. Takes GETs as streams when `streams` is set.
class ProbingEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit ProbingEndpoint(bool streams) : streams_(streams) {}
    // Claims whatever host it is asked about, because its probe answers true. This makes the
    // search for the owner of a host one of the steps that must share the probe.
    bool handles_host(std::string_view) const override { return probe(); }
    void prepare_request(AwsRequest&) const override { probe(); }
    models::endpoint::PermissionTargets permission_targets(const AwsRequest&) const override {
        probe();
        return std::nullopt;
    }
    // The probe stands first so that it runs even when streaming is off; with the operands swapped
    // the buffered row would skip this hook.
    bool streams(const AwsRequest&) const override { return probe() && streams_; }
    models::body_stream::StreamReply respond_stream(
        AwsRequest request, models::body_stream::BodyReader&,
        std::unique_ptr<models::chunk_signature::ChunkSignature>) const override {
        return models::body_stream::StreamReply::buffered(respond(std::move(request)));
    }
    AwsResponse respond(AwsRequest) const override {
        probe();
        return AwsResponse(200, "application/json", Body(std::string("{}")));
    }
    void request_finished(const AwsRequest&, const AwsResponse&) const override { probe(); }
    int probes() const { return probes_.load(); }

  private:
    // Asks the request's memo first and counts just when the memo has no answer. Noting the result
    // is what lets the next hook find it; without that line each hook would add to the count. The
    // count therefore measures how many times a fresh memo was met.
    bool probe() const {
        constexpr std::string_view route = "http://127.0.0.1:9";
        if (const auto answered = services::context::probed(route)) return *answered;
        ++probes_;
        services::context::note_probe(route, true);
        return true;
    }
    bool streams_;
    mutable std::atomic<int> probes_{0};
};

// Without IAM and with constant signatures, the calls pass through host lookup, preparation, the
// streaming choice and the answer. The rows vary streaming, audit and signing, since each of these
// changes which hooks run and in what order.
TEST(GatewayRoute, ProbesARouteOncePerRequestThroughEveryStep) {
    const struct {
        const char* name;
        bool streams;
        bool audit;
        Headers headers;
    } cases[] = {
        {"signed, buffered, audited", false, true, {{"Authorization", signed_for("s3")}}},
        {"signed, streamed, audited", true, true, {{"Authorization", signed_for("s3")}}},
        {"signed, streamed, audit off", true, false, {{"Authorization", signed_for("s3")}}},
        {"unsigned, streamed, audited", true, true, {{"Host", "b.s3.localhost"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto endpoint = std::make_shared<ProbingEndpoint>(c.streams);
        AuditedGateway gateway(test_support::registry_of({{std::string(s3::name), endpoint}}),
                               std::nullopt, c.audit);
        // The second round shows the other half of the rule: the count must be 1 after the first
        // request and 2 after the second. A memo that outlived its request would leave it at 1.
        for (int request = 1; request <= 2; ++request) {
            auto reply = serve(gateway.router, "GET", "/b/k", c.headers);
            ASSERT_EQ(reply.status, 200) << reply.body;
            // The head's resolution, the audit's description, the authorization and the answer
            // share the request's one probe; the next request probes again.
            EXPECT_EQ(endpoint->probes(), request);
        }
        EXPECT_EQ(gateway.audits().size(), c.audit ? 2u : 0u);
    }
}

// A service that takes form uploads: POSTs whose body starts with "form:", at most 64 bytes,
// one at a time. It answers with the caller the authority names and the form's bytes.
struct FormService {
    // The counters are shared pointers because the descriptor's callbacks hold copies of them, and
    // the descriptor is moved into a registry that lives on its own. The test keeps its handles
    // here and reads what the callbacks wrote.
    std::shared_ptr<Echo> endpoint = std::make_shared<Echo>();
    std::shared_ptr<std::atomic<int>> permits = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> held_while_served = std::make_shared<std::atomic<int>>(0);

    models::service::ServiceDescriptor descriptor() const {
        models::service::ServiceDescriptor out;
        out.name = "forms";
        out.endpoint = endpoint;
        models::form_upload::FormUpload upload;
        // The choice is made from the method and the exact content type, without looking at the
        // body. A POST with "text/plain" is therefore not taken, even if its bytes are the same.
        upload.takes = [](const RawCall& call) {
            return call.method == "POST" && call.header("content-type") == "text/x-form";
        };
        // Counts the whole body including its prefix. The test sends "form:" and 64 more
        // characters, 69 bytes, which is over the bound.
        upload.max_bytes = 64;
        upload.admit = [permits = permits]() -> std::shared_ptr<void> {
            if (*permits > 0) throw AwsError("SlowDown", "one form at a time", 503);
            ++*permits;
            // The permit is a shared pointer to nothing whose deleter gives the place back when
            // the last copy goes, on success and on an exception alike. The deleter runs for a
            // null pointer too, but the returned pointer itself tests as false, so it must not be
            // checked for truth.
            return std::shared_ptr<void>(nullptr, [permits](void*) { --*permits; });
        };
        upload.describe = [](const RawCall&, AwsRequest& audit) {
            audit.service = ServiceName("forms");
        };
        // Builds the request from the audit description, so it already names the service, and adds
        // the form's body. `received` is set before the request is moved into the endpoint,
        // because it is what the endpoint hears of when the call has finished.
        upload.serve = [permits = permits, held = held_while_served, echo = endpoint](
                           const RawCall& call, const AwsRequest& audit,
                           models::form_upload::FormSteps& steps) {
            *held = permits->load();
            models::form_upload::FormReply out;
            AwsRequest request = audit;
            request.body = call.body;
            request.headers["x-form-authority"] = steps.authority() ? "yes" : "no";
            out.received = request;
            out.response = echo->respond(std::move(request));
            return out;
        };
        out.form_upload = std::move(upload);
        return out;
    }
};

// No other endpoint is registered, so a call that reaches Echo must have come through the form
// upload. Without IAM there is no verified caller, hence the "no" in x-form-authority.
TEST(GatewayRoute, ServesFormUploadsThroughTheServiceThatTakesThem) {
    FormService forms;
    auto services = test_support::registry_of({});
    services.add(forms.descriptor());
    AuditedGateway gateway(std::move(services), std::nullopt, true);
    const Headers form = {{"Host", "localhost"}, {"Content-Type", "text/x-form"}};

    auto reply = serve(gateway.router, "POST", "/any/path", form, "form:fields");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["body"], "form:fields");
    EXPECT_EQ(reply.json()["headers"]["x-form-authority"], "no");
    // The permit was held while the form was served, and is free again.
    EXPECT_EQ(forms.held_while_served->load(), 1);
    EXPECT_EQ(forms.permits->load(), 0);
    // The audit describes the call as the service does; the endpoint hears of what it received.
    const auto audits = gateway.audits();
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["eventSource"], "forms.amazonaws.com");
    ASSERT_EQ(forms.endpoint->finished().size(), 1u);
    EXPECT_EQ(forms.endpoint->finished()[0].service, "forms");

    // A form past the service's bound is refused before it is served.
    reply = serve(gateway.router, "POST", "/any/path", form, "form:" + std::string(64, 'x'));
    EXPECT_EQ(reply.status, 413) << reply.body;
    // The count is still the one from the first form, so neither the serving callback nor the
    // finish notice ran for the refused upload.
    EXPECT_EQ(forms.endpoint->finished().size(), 1u);
    // Other POSTs take the ordinary road.
    reply = serve(gateway.router, "POST", "/any/path",
                  {{"Host", "localhost"}, {"Content-Type", "text/plain"}}, "form:fields");
    EXPECT_NE(reply.json().value("body", ""), "form:fields") << reply.body;
}

// Whether a call is audited follows from the service that answers it and not from how the path
// looks. The same stage path is recorded when signed for sqs and not when signed for execute-api.
// A signed call below "/_quoravin/" is recorded too, while the health reply, given by the gateway
// itself, is not.
TEST(GatewayRoute, AuditsWhatTheServingEndpointRuns) {
    auto echo = std::make_shared<Echo>(std::set<std::string>{"api.example"});
    const struct {
        const char* name;
        std::string path;
        Headers headers;
        bool audited;
    } cases[] = {
        {"signed, under /_quoravin/", "/_quoravin/x", {{"Authorization", signed_for("sqs")}}, true},
        {"signed, dot segments", "/_quoravin/../", {{"Authorization", signed_for("sqs")}}, true},
        {"signed, stage marker", "/restapis/a/live/_user_request_/x",
         {{"Authorization", signed_for("sqs")}}, true},
        {"signed for the API Gateway data plane", "/restapis/a/live/_user_request_/x",
         {{"Authorization", signed_for("execute-api")}}, false},
        {"unsigned, stage marker", "/restapis/a/live/_user_request_/x", {}, false},
        {"unsigned, its host", "/anything", {{"Host", "api.example"}}, false},
        {"health, an operator route", "/_quoravin/health", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A gateway per row keeps the journal to a single call. Both names share one Echo, so the
        // replies look alike and the audit count is what separates the rows.
        AuditedGateway gateway({{"sqs", echo}, {"execute-api", echo}}, std::nullopt);
        auto reply = serve(gateway.router, "GET", c.path, c.headers);
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(gateway.audits().size(), c.audited ? 1u : 0u);
    }
}

// Three outcomes are told apart: an open preflight answered by the gateway, a served reply with
// open CORS headers added, and a served reply left alone. S3 buckets, balancers and APIs can have
// CORS rules of their own, so calls that belong to them must not be given the open answer.
TEST(GatewayCors, OpenAnswerOnlyForServicesWithoutRulesOfTheirOwn) {
    auto s3 = std::make_shared<Echo>(std::set<std::string>{"bucket.example"});
    auto router = router_of({{"sqs", std::make_shared<Echo>()},
                             {"s3", s3},
                             {"alb", std::make_shared<Echo>(std::set<std::string>{"lb.example"})},
                             {"execute-api",
                              std::make_shared<Echo>(std::set<std::string>{"api.example"})}});
    const Headers preflight = {{"Origin", "http://app.example"},
                               {"Access-Control-Request-Method", "PUT"}};
    // Takes both lists by value and appends the second to the first, so the shared `preflight`
    // list stays unchanged for the other rows.
    auto with = [](Headers headers, Headers more) {
        headers.insert(headers.end(), more.begin(), more.end());
        return headers;
    };
    enum class Answer { open_preflight, served_open, served_plain };
    // A path-style S3 preflight is the delicate case. If the browser asks to send authorization
    // and does not name x-amz-content-sha256, the answer is open; with that header named, or with
    // no authorization, the bucket's own rules apply. Header names are matched without regard to
    // case, as AUTHORIZATION shows. A bucket's own host goes to S3 even when authorization is
    // asked for.
    const struct {
        const char* name;
        std::string method;
        std::string path;
        Headers headers;
        Answer answer;
        // The requested list must come back exactly as it was sent, including the two spaces in
        // "X-B,  content-type". None means that the header must be absent and not empty.
        std::optional<std::string> allow_headers;
    } cases[] = {
        {"a preflight nothing resolves", "OPTIONS", "/",
         with(preflight, {{"Access-Control-Request-Headers", "X-B,  content-type"}}),
         Answer::open_preflight, "X-B,  content-type"},
        {"a preflight without requested headers", "OPTIONS", "/", preflight,
         Answer::open_preflight, std::nullopt},
        {"OPTIONS without a requested method", "OPTIONS", "/",
         {{"Origin", "http://a"}, {"Authorization", signed_for("sqs")}}, Answer::served_open, std::nullopt},
        {"a signed call with an origin", "GET", "/",
         {{"Origin", "http://a"}, {"Authorization", signed_for("sqs")}}, Answer::served_open, std::nullopt},
        {"a signed call without an origin", "GET", "/", {{"Authorization", signed_for("sqs")}},
         Answer::served_plain, std::nullopt},
        {"path-style S3 preflight of a signed call", "OPTIONS", "/b/k",
         with(preflight, {{"Access-Control-Request-Headers", "X-Amz-Date,AUTHORIZATION"}}),
         Answer::open_preflight, "X-Amz-Date,AUTHORIZATION"},
        {"path-style S3 preflight naming the payload hash", "OPTIONS", "/b/k",
         with(preflight,
              {{"Access-Control-Request-Headers", "authorization, x-amz-content-sha256"}}),
         Answer::served_plain, std::nullopt},
        {"path-style S3 preflight of an unsigned call", "OPTIONS", "/b/k", preflight,
         Answer::served_plain, std::nullopt},
        {"virtual-hosted S3 preflight", "OPTIONS", "/k",
         with(preflight, {{"Host", "bucket.example"},
                          {"Access-Control-Request-Headers", "authorization"}}),
         Answer::served_plain, std::nullopt},
        {"a load balancer's host", "GET", "/x", {{"Origin", "http://a"}, {"Host", "lb.example"}},
         Answer::served_plain, std::nullopt},
        {"an API's host", "OPTIONS", "/x", with(preflight, {{"Host", "api.example"}}),
         Answer::served_plain, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = serve(router, c.method, c.path, c.headers);
        // Taken before the switch because indexing the header map with a missing name inserts an
        // empty entry, after which contains would be true.
        const bool open = reply.headers.contains("access-control-allow-origin");
        switch (c.answer) {
            case Answer::open_preflight:
                EXPECT_EQ(reply.status, 204);
                EXPECT_EQ(reply.body, "");
                EXPECT_EQ(reply.headers["access-control-allow-origin"], "*");
                EXPECT_EQ(reply.headers["access-control-max-age"], "86400");
                // Compares presence first, so a reply that lists headers nobody asked for fails as
                // well as one that leaves out a requested list.
                EXPECT_EQ(reply.headers.contains("access-control-allow-headers"),
                          c.allow_headers.has_value());
                if (c.allow_headers) {
                    EXPECT_EQ(reply.headers["access-control-allow-headers"], *c.allow_headers);
                }
                break;
            case Answer::served_open:
                EXPECT_EQ(reply.status, 200) << reply.body;
                EXPECT_EQ(reply.headers["access-control-allow-origin"], "*");
                EXPECT_EQ(reply.headers["access-control-expose-headers"], "*");
                break;
            case Answer::served_plain:
                // The exact status is left open, since it is up to the service that answers. What
                // counts is that the reply is not the gateway's own 204 and has no allow-origin
                // header.
                EXPECT_NE(reply.status, 204);
                EXPECT_FALSE(open);
                break;
        }
    }
}

}  // namespace
}  // namespace quoravin::routes::gateway

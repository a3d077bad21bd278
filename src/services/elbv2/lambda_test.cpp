/*
 * Pins down both directions of a function call: how a request becomes the event a function is
 * sent, and how the function's reply becomes a response or is refused. The event and reply tests
 * run tables of cases through free functions, with `request` building the inputs and `decoded`
 * flattening a reply into one comparable string. The target test uses a world that is given no
 * Lambda, so it covers refusals by the shape of the target, the refusal for missing configuration
 * and the route's fixed error replies.
 */
#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "models/elbv2/target_calls.hpp"
#include "routes/elbv2/forwarding.hpp"
#include "services/elbv2/forwarding.hpp"
#include "services/elbv2/lambda.hpp"
#include "test_support/elbv2_world.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::elbv2 {
namespace {
namespace lambda_cases {

using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

const std::string group_arn = "arn:aws:elasticloadbalancing:us-east-1:123456789012:targetgroup/fn/1";

// The path is fixed because the whole-event comparison below expects the same "/orders/7". The
// query stays empty unless a test fills it in afterwards.
AwsRequest request(std::string method, std::map<std::string, std::string> headers,
                   std::string body = "") {
    AwsRequest made;
    made.method = std::move(method);
    made.path = "/orders/7";
    made.headers = std::move(headers);
    made.body = std::move(body);
    return made;
}

TEST(Elbv2LambdaEvent, CarriesTheRequestWithItsBodyAsTextOrBase64) {
    // The two UTF-8 bytes of the accented letter sit in an ordinary literal between two raw ones,
    // since a raw string would keep the escapes as backslash text.
    const std::string json_body = R"({"name":"caf)" "\xc3\xa9" R"("})";
    // A body travels as text when its media type is textual, it is valid UTF-8 and no
    // content-encoding is given. The type is matched without regard to case, spaces or parameters,
    // but in full: "application/jsonx" does not count as JSON, so "{}" goes out as "e30=". Any
    // content-encoding forces base64, even "identity" on an empty body. Without a content type, an
    // empty body is text and "plain" is base64.
    const struct {
        std::map<std::string, std::string> headers;
        std::string body;
        std::string sent;
        bool base64;
    } cases[] = {
        {{}, "", "", false},
        {{{"content-type", " Application/JSON ; charset=utf-8"}}, json_body, json_body, false},
        {{{"content-type", "application/json"}, {"content-encoding", "gzip"}}, json_body,
         models::base64::encode(json_body), true},
        {{{"content-encoding", "identity"}}, "", "", true},
        {{{"content-type", "text/csv"}}, "a,b", "a,b", false},
        {{{"content-type", "application/xml"}}, "<a/>", "<a/>", false},
        {{{"content-type", "text/plain"}}, "\xff\xfe", models::base64::encode("\xff\xfe"), true},
        {{{"content-type", "image/png"}}, "png", models::base64::encode("png"), true},
        {{{"content-type", "application/jsonx"}}, "{}", models::base64::encode("{}"), true},
        {{}, "plain", models::base64::encode("plain"), true},
    };
    for (const auto& c : cases) {
        const auto made =
            models::elbv2::lambda_event(group_arn, request("POST", c.headers, c.body), 4566, false);
        // Dumping is a check too: nlohmann's `dump` throws on strings that are not UTF-8, so the
        // bytes ff fe would fail here if they were put into the event unencoded.
        SCOPED_TRACE(made.dump());
        EXPECT_EQ(made.at("body"), c.sent);
        EXPECT_EQ(made.at("isBase64Encoded"), c.base64);
    }
}

TEST(Elbv2LambdaEvent, HeadersQueryAndForwardedPortAndProto) {
    // The caller's own forwarded port and proto must be replaced rather than passed on: the port
    // comes from the host header (4443) and the proto from the last argument of `lambda_event`.
    // The x-quoravin-caller header must not reach the function.
    auto sent = request("GET", {{"host", "web-1.us-east-1.elb.localhost:4443"},
                                {"x-forwarded-port", "1"},
                                {"x-forwarded-proto", "gopher"},
                                {"x-quoravin-caller", "secret"},
                                {"accept", "*/*"}});
    // "a" is given twice, and the event's query object has room for one value per name: the later
    // "2" wins.
    sent.query = {{"a", "1"}, {"b", "x y"}, {"a", "2"}};
    const auto made = models::elbv2::lambda_event(group_arn, sent, 4566, true);
    // The whole event is compared, so an extra member fails as surely as a missing one. The order
    // of the keys does not matter.
    EXPECT_EQ(made, json::parse(R"({
        "body": "",
        "headers": {"accept": "*/*", "host": "web-1.us-east-1.elb.localhost:4443",
                    "x-forwarded-port": "4443", "x-forwarded-proto": "https"},
        "httpMethod": "GET",
        "isBase64Encoded": false,
        "path": "/orders/7",
        "queryStringParameters": {"a": "2", "b": "x y"},
        "requestContext": {"elb": {"targetGroupArn": ")" + group_arn + R"("}}
    })"));
    // The host's port is used only when it is a complete, valid number; otherwise the listening
    // port given to `lambda_event` stands in. 99999 exceeds 65535 and "8x" has a trailing letter,
    // so both give 4566, while "web:80" gives 80.
    const struct {
        std::optional<std::string> host;
        std::string port;
    } ports[] = {{std::nullopt, "4566"}, {"web", "4566"}, {"web:", "4566"},
                 {"web:99999", "4566"}, {"web:8x", "4566"}, {"web:80", "80"}};
    for (const auto& c : ports) {
        std::map<std::string, std::string> headers;
        // No host at all is a case of its own, distinct from an empty value, so the key is left
        // out.
        if (c.host) headers["host"] = *c.host;
        const auto plain =
            models::elbv2::lambda_event(group_arn, request("GET", headers), 4566, false);
        EXPECT_EQ(plain.at("headers").at("x-forwarded-port"), c.port) << c.host.value_or("none");
        EXPECT_EQ(plain.at("headers").at("x-forwarded-proto"), "http");
        // A request without a query still carries the member, as an empty object; `at` would throw
        // if it were absent.
        EXPECT_EQ(plain.at("queryStringParameters"), json::object());
    }
}

// Gives "status type [name=value;...] body", or "none" for a refused reply. The content type is
// shown apart because the response holds it in its own field: a Content-Type header must turn up
// there and not inside the brackets.
std::string decoded(const json& payload) {
    const auto reply = lambda_targets::decode_response(payload);
    if (!reply) return "none";
    std::string out = std::to_string(reply->status) + " " + reply->content_type + " [";
    for (const auto& header : reply->headers) out += header.first + "=" + header.second + ";";
    return out + "] " + std::string(reply->body.view());
}

TEST(Elbv2LambdaReply, OnlyAWellFormedReplyBecomesAResponse) {
    // The rows run from accepted replies through bad status codes, bodies and payload shapes to
    // headers. 200.0 parses as a floating-point number and is refused although its value is whole;
    // 18446744073709551615 is the largest 64-bit unsigned value and must not wrap into range.
    // "aGk=" decodes to "hi", but the unpadded "aGk" is refused. In header values a tab is kept,
    // while CR, LF and DEL refuse the whole reply. Names come out in lower case, and those listed
    // by the connection header are matched without regard to case.
    const struct {
        std::string payload;
        std::string reply;
    } cases[] = {
        {R"({"statusCode":200,"isBase64Encoded":false,"body":"hi"})",
         "200 application/octet-stream [] hi"},
        {R"({"statusCode":599,"isBase64Encoded":false,"statusDescription":"x","multiValueHeaders":{}})",
         "599 application/octet-stream [] "},
        {R"({"statusCode":201,"isBase64Encoded":true,"body":"aGk="})",
         "201 application/octet-stream [] hi"},
        {R"({"statusCode":200})", "none"},
        {R"({"statusCode":200,"isBase64Encoded":"false"})", "none"},
        {R"({"statusCode":200.0,"isBase64Encoded":false})", "none"},
        {R"({"statusCode":"200","isBase64Encoded":false})", "none"},
        {R"({"statusCode":199,"isBase64Encoded":false})", "none"},
        {R"({"statusCode":600,"isBase64Encoded":false})", "none"},
        {R"({"statusCode":-200,"isBase64Encoded":false})", "none"},
        {R"({"statusCode":18446744073709551615,"isBase64Encoded":false})", "none"},
        {R"({"isBase64Encoded":false})", "none"},
        {R"({"statusCode":200,"isBase64Encoded":true,"body":"aGk"})", "none"},
        {R"({"statusCode":200,"isBase64Encoded":false,"body":5})", "none"},
        {R"([200])", "none"},
        {R"("ok")", "none"},
        {R"({"statusCode":200,"isBase64Encoded":false,"headers":[]})", "none"},
        {R"({"statusCode":200,"isBase64Encoded":false,"headers":{"X-A":1}})", "none"},
        {R"({"statusCode":200,"isBase64Encoded":false,"headers":{"X A":"1"}})", "none"},
        {R"({"statusCode":200,"isBase64Encoded":false,"headers":{"":"1"}})", "none"},
        {R"({"statusCode":200,"isBase64Encoded":false,"headers":{"X-A":"a\r\nSet-Cookie: b"}})",
         "none"},
        {R"({"statusCode":200,"isBase64Encoded":false,"headers":{"X-A":"a\nb"}})", "none"},
        {R"({"statusCode":200,"isBase64Encoded":false,"headers":{"X-A":"a\u007fb"}})", "none"},
        {R"({"statusCode":200,"isBase64Encoded":false,"headers":{"X-A":"a\tb","X-B!#$%&'*+.^_`|~":"ok"}})",
         "200 application/octet-stream [x-a=a\tb;x-b!#$%&'*+.^_`|~=ok;] "},
        {R"({"statusCode":302,"isBase64Encoded":false,"headers":{"Content-Type":"text/html","Location":"/x","Keep-Alive":"5","Transfer-Encoding":"chunked"}})",
         "302 text/html [location=/x;] "},
        {R"({"statusCode":200,"isBase64Encoded":false,"headers":{"CONNECTION":"X-Gone, x-also","X-Gone":"1","X-Also":"2","X-Kept":"3"}})",
         "200 application/octet-stream [x-kept=3;] "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoded(json::parse(c.payload)), c.reply) << c.payload;
    }
}

TEST(Elbv2LambdaReply, PayloadsOverOneMebibyteAreRefused) {
    // The JSON text of {"body":"…","isBase64Encoded":false,"statusCode":200}: 52 bytes and the body.
    const auto of_size = [](std::size_t total) {
        // Each 'a' is one byte of JSON text, with no escaping, so a total of 100 takes 48 of them.
        // `total` must be at least 52, or the unsigned subtraction wraps.
        return json{{"statusCode", 200}, {"isBase64Encoded", false},
                    {"body", std::string(total - 52, 'a')}};
    };
    // Proves the 52 before the limit tests rely on it: a changed envelope would otherwise shift
    // the boundary unnoticed.
    ASSERT_EQ(of_size(100).dump().size(), 100u);
    // The limit itself is allowed: 1,048,576 bytes, of which 1,048,524 are body. One byte more is
    // refused.
    EXPECT_NE(decoded(of_size(lambda_targets::max_payload)), "none");
    EXPECT_EQ(decoded(of_size(lambda_targets::max_payload + 1)), "none");
    // Text that cannot be written as JSON (not UTF-8) is refused.
    EXPECT_EQ(decoded(json{{"statusCode", 200}, {"isBase64Encoded", false}, {"body", "\xff"}}),
              "none");
}

TEST(Elbv2LambdaTargets, FunctionTargetsOfThisAccountAndRegionOnly) {
    test_support::Elbv2World world;
    const auto same = Refusal{"ValidationError",
                              "Lambda target must be a function ARN in the same account and region",
                              400};
    // Ends in a colon so that a name can be appended; used alone it is an ARN with an empty name,
    // which gets the account and region refusal.
    const auto prefix = std::string("arn:aws:lambda:us-east-1:123456789012:function:");
    const struct {
        // A port of 0 means none, so 80 is refused on an otherwise good ARN. "orders:1:more" gets
        // past the account and region test and fails later, as a function reference, hence its
        // different message. With `check` false the missing Lambda goes unnoticed; the last row
        // turns it on to reach that refusal.
        Target target;
        bool check;
        std::optional<Refusal> refusal;
    } cases[] = {
        {{prefix + "orders", 0}, false, std::nullopt},
        {{prefix + "orders:live", 0}, false, std::nullopt},
        {{prefix + "orders", 80}, false, same},
        {{"arn:aws:lambda:us-west-2:123456789012:function:orders", 0}, false, same},
        {{"arn:aws:lambda:us-east-1:210987654321:function:orders", 0}, false, same},
        {{"orders", 0}, false, same},
        {{prefix, 0}, false, same},
        {{prefix + "orders:1:more", 0}, false, Refusal{"ValidationError", "Invalid Lambda function ARN", 400}},
        {{prefix + "orders", 0}, true,
         Refusal{"ValidationError", "Lambda targets are not configured", 400}},
    };
    for (const auto& c : cases) {
        const auto validate = [&] {
            world.elbv2->functions().validate_lambda_target(world.east, group_arn, c.target,
                                                            c.check);
        };
        if (c.refusal) {
            EXPECT_EQ(refusal_of(validate), *c.refusal) << c.target.id;
        } else {
            EXPECT_NO_THROW(validate()) << c.target.id;
        }
    }
    // Without Lambda an invocation is a 502 reply; a large body or an upgrade is refused first.
    const auto reply = [&](const AwsRequest& sent) {
        const auto made = routes::elbv2::function_reply(*world.elbv2, world.east, group_arn,
                                                        {prefix + "orders", 0}, sent);
        return std::to_string(made.status) + " " + made.content_type + " " +
               std::string(made.body.view());
    };
    EXPECT_EQ(reply(request("GET", {})), "502 text/plain ALB HTTP 502\n");
    EXPECT_EQ(reply(request("GET", {{"upgrade", "websocket"}})), "400 text/plain ALB HTTP 400\n");
    // One byte over the limit and an upgrade together: 413 rather than 400 shows that the size is
    // tested first.
    EXPECT_EQ(reply(request("POST", {{"upgrade", "h2c"}}, std::string(1'048'577, 'a'))),
              "413 text/plain ALB HTTP 413\n");
    // "ALB HTTP 503" is 12 characters and the newline makes 13.
    EXPECT_EQ(forwarding::response(503).body.view().size(), 13u);
}

}  // namespace lambda_cases
}  // namespace
}  // namespace quoravin::services::elbv2

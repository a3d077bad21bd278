#include "routes/protocol/reply.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

namespace quoravin::routes::protocol::reply {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kDecl = R"(<?xml version="1.0" encoding="UTF-8"?>)";

struct Expected {
    std::uint16_t status;
    std::string content_type;
    Headers headers;
    std::string body;
};

void expect_reply(const AwsResponse& response, const Expected& expected) {
    EXPECT_EQ(response.status, expected.status);
    EXPECT_EQ(response.content_type, expected.content_type);
    EXPECT_EQ(response.headers, expected.headers);
    EXPECT_EQ(response.body.str(), expected.body);
    EXPECT_FALSE(response.severed);
}

std::string crc(std::string_view body) {
    return std::to_string(
        ::crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
}

TEST(QueryReply, SuccessAndErrors) {
    QueryReply reply("https://iam.amazonaws.com/doc/2010-05-08/");
    std::vector<XmlNode> result;
    result.push_back(XmlNode::leaf("UserName", "a&b"));
    expect_reply(reply.success("GetUser", "rid", std::move(result)),
                 {200, "text/xml", {},
                  std::string(kDecl) +
                      R"(<GetUserResponse xmlns="https://iam.amazonaws.com/doc/2010-05-08/">)"
                      "<GetUserResult><UserName>a&amp;b</UserName></GetUserResult>"
                      "<ResponseMetadata><RequestId>rid</RequestId></ResponseMetadata>"
                      "</GetUserResponse>"});
    // An empty result list still has the Result element; an empty namespace is still written.
    expect_reply(QueryReply("").success("ListQueues", "r", {}),
                 {200, "text/xml", {},
                  std::string(kDecl) + R"(<ListQueuesResponse xmlns=""><ListQueuesResult>)"
                                       "</ListQueuesResult><ResponseMetadata><RequestId>r"
                                       "</RequestId></ResponseMetadata></ListQueuesResponse>"});

    struct Case {
        std::uint16_t status;
        const char* type;
    };
    for (auto [status, type] : {Case{400, "Sender"}, Case{499, "Sender"}, Case{500, "Receiver"},
                                Case{503, "Receiver"}}) {
        expect_reply(reply.error(AwsError("NoSuchEntity", "m<", status), "rid"),
                     {status, "text/xml", {},
                      std::string(kDecl) +
                          R"(<ErrorResponse xmlns="https://iam.amazonaws.com/doc/2010-05-08/">)" +
                          "<Error><Type>" + type +
                          "</Type><Code>NoSuchEntity</Code><Message>m&lt;</Message></Error>"
                          "<RequestId>rid</RequestId></ErrorResponse>"});
    }
    // The gateway's form: no namespace attribute at all on errors.
    EXPECT_EQ(QueryReply("").error(AwsError::client("C", "m"), "r").body.str(),
              std::string(kDecl) + "<ErrorResponse><Error><Type>Sender</Type><Code>C</Code>"
                                   "<Message>m</Message></Error><RequestId>r</RequestId>"
                                   "</ErrorResponse>");
}

TEST(RestXmlReply, SuccessCarriesNoRequestIdErrorsDo) {
    RestXmlReply reply("https://route53.amazonaws.com/doc/2013-04-01/");
    expect_reply(reply.success(201, XmlNode("CreateHostedZoneResponse").attr("a", "1")),
                 {201, "text/xml", {},
                  std::string(kDecl) + R"(<CreateHostedZoneResponse a="1" )"
                                       R"(xmlns="https://route53.amazonaws.com/doc/2013-04-01/">)"
                                       "</CreateHostedZoneResponse>"});
    expect_reply(reply.error(AwsError("NoSuchHostedZone", "gone", 404), "rid"),
                 {404, "text/xml", {{"x-amzn-requestid", "rid"}},
                  std::string(kDecl) +
                      R"(<ErrorResponse xmlns="https://route53.amazonaws.com/doc/2013-04-01/">)"
                      "<Error><Type>Sender</Type><Code>NoSuchHostedZone</Code>"
                      "<Message>gone</Message></Error><RequestId>rid</RequestId></ErrorResponse>"});
}

TEST(Ec2Reply, SuccessAndErrorStatuses) {
    Ec2Reply reply;
    std::vector<XmlNode> result;
    result.push_back(XmlNode::leaf("return", true));
    expect_reply(reply.success("DeleteVpc", "rid", std::move(result)),
                 {200, "text/xml", {},
                  std::string(kDecl) +
                      R"(<DeleteVpcResponse xmlns="http://ec2.amazonaws.com/doc/2016-11-15/">)"
                      "<requestId>rid</requestId><return>true</return></DeleteVpcResponse>"});
    const std::pair<std::uint16_t, std::uint16_t> statuses[] = {
        {400, 400}, {403, 400}, {404, 400}, {409, 400}, {500, 500}, {503, 400}};
    for (auto [given, sent] : statuses) {
        expect_reply(reply.error(AwsError("InvalidVpcID.NotFound", "no", given), "rid"),
                     {sent, "text/xml", {},
                      std::string(kDecl) + "<Response><Errors><Error><Code>InvalidVpcID.NotFound"
                                           "</Code><Message>no</Message></Error></Errors>"
                                           "<RequestID>rid</RequestID></Response>"});
    }
}

TEST(JsonReply, WithoutErrorTypes) {
    JsonReply reply("application/x-amz-json-1.1");
    expect_reply(reply.success("rid", nlohmann::json{{"b", 1}, {"a", "x"}}),
                 {200, "application/x-amz-json-1.1", {{"x-amzn-requestid", "rid"}},
                  R"({"a":"x","b":1})"});
    expect_reply(reply.success("rid", nullptr),
                 {200, "application/x-amz-json-1.1", {{"x-amzn-requestid", "rid"}}, "null"});
    expect_reply(reply.error(AwsError("ResourceNotFoundException", "m", 400), "rid"),
                 {400, "application/x-amz-json-1.1",
                  {{"x-amzn-requestid", "rid"}, {"x-amzn-errortype", "ResourceNotFoundException"}},
                  R"({"__type":"ResourceNotFoundException","message":"m"})"});
}

TEST(JsonReply, ErrorTypesPrefixesOverridesDetailAndChecksum) {
    JsonReply reply("application/x-amz-json-1.0",
                    ErrorTypes("com.amazonaws.dynamodb.v20120810#")
                        .with("ThrottlingException", "com.amazon.coral.availability#")
                        .with("ThrottlingException", "second#"));
    auto body = std::string(R"({"TableNames":[]})");
    expect_reply(reply.success("rid", nlohmann::json{{"TableNames", nlohmann::json::array()}}),
                 {200, "application/x-amz-json-1.0",
                  {{"x-amzn-requestid", "rid"}, {"x-amz-crc32", crc(body)}}, body});

    body = R"({"__type":"com.amazon.coral.availability#ThrottlingException","message":"slow"})";
    expect_reply(reply.error(AwsError("ThrottlingException", "slow", 400), "rid"),
                 {400, "application/x-amz-json-1.0",
                  {{"x-amzn-requestid", "rid"},
                   {"x-amzn-errortype", "ThrottlingException"},
                   {"x-amz-crc32", crc(body)}},
                  body});

    AwsError cancelled("TransactionCanceledException", "Transaction cancelled", 400);
    cancelled.detail = nlohmann::json{{"CancellationReasons", {{{"Code", "None"}}}}};
    auto response = reply.error(cancelled, "rid");
    EXPECT_EQ(response.body.str(),
              R"({"CancellationReasons":[{"Code":"None"}],)"
              R"("__type":"com.amazonaws.dynamodb.v20120810#TransactionCanceledException",)"
              R"("message":"Transaction cancelled"})");

    // A detail that is not an object is ignored; detail members replace computed ones.
    AwsError odd("E", "m", 400);
    odd.detail = nlohmann::json::array({1});
    EXPECT_EQ(JsonReply("t").error(odd, "r").body.str(), R"({"__type":"E","message":"m"})");
    odd.detail = nlohmann::json{{"message", "replaced"}};
    EXPECT_EQ(JsonReply("t").error(odd, "r").body.str(), R"({"__type":"E","message":"replaced"})");
}

TEST(JsonReply, ChecksumOfEmptyBodyIsZero) {
    auto response = JsonReply::checksummed(ErrorTypes("p#"), AwsResponse(200, "t", Body()));
    EXPECT_EQ(response.header("x-amz-crc32"), "0");
    EXPECT_FALSE(JsonReply::checksummed(std::nullopt, AwsResponse(200, "t", Body()))
                     .header("x-amz-crc32"));
}

TEST(RestJsonReply, SuccessAndErrors) {
    RestJsonReply reply;
    expect_reply(reply.success(201, "rid", nlohmann::json{{"FunctionName", "f"}}),
                 {201, "application/json", {{"x-amzn-requestid", "rid"}}, R"({"FunctionName":"f"})"});
    expect_reply(reply.success(204, "rid", nullptr),
                 {204, "application/json", {{"x-amzn-requestid", "rid"}}, ""});
    for (auto [status, type] : {std::pair<std::uint16_t, const char*>{400, "User"},
                                {404, "User"},
                                {500, "Service"}}) {
        AwsError error("ResourceNotFoundException", "gone", status);
        error.detail = nlohmann::json{{"Ignored", true}};
        expect_reply(reply.error(error, "rid"),
                     {status, "application/json",
                      {{"x-amzn-requestid", "rid"},
                       {"x-amzn-errortype", "ResourceNotFoundException"}},
                      std::string(R"({"Message":"gone","Type":")") + type +
                          R"(","message":"gone"})"});
    }
}

TEST(JsonText, InvalidUtf8IsReplacedNotRefused) {
    EXPECT_EQ(json_text(nlohmann::json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace quoravin::routes::protocol::reply

#include "clients/aws_http/call.hpp"

#include <gtest/gtest.h>

namespace quoravin::clients::aws_http {
namespace {

TEST(AwsCall, ConstructorsFixMethodPathHeadersAndBody) {
    struct Case {
        Call call;
        std::string method, path, body;
        std::map<std::string, std::string> headers;
        bool mutating;
    };
    const std::map<std::string, std::string> form{
        {"content-type", "application/x-www-form-urlencoded"}};
    const Case cases[] = {
        {Call::query("sts", "GetCallerIdentity", {}, false), "POST", "/",
         "Action=GetCallerIdentity&Version=2011-06-15", form, false},
        {Call::query("ec2", "DescribeInstances", {{"MaxResults", "5"}}, false), "POST", "/",
         "Action=DescribeInstances&Version=2016-11-15&MaxResults=5", form, false},
        {Call::query("ec2", "X", {{"a", "a b&c"}, {"a", "*-._~\xc3\xa9"}}, true), "POST", "/",
         "Action=X&Version=2016-11-15&a=a+b%26c&a=*-._%7E%C3%A9", form, true},
        {Call::json("sqs", "ListQueues", nlohmann::json::parse(R"({"b":1,"a":2})"), false),
         "POST",
         "/",
         R"({"a":2,"b":1})",
         {{"content-type", "application/x-amz-json-1.1"}, {"x-amz-target", "AmazonSQS.ListQueues"}},
         false},
        {Call::json("logs", "DescribeLogGroups", nlohmann::json::object(), true),
         "POST",
         "/",
         "{}",
         {{"content-type", "application/x-amz-json-1.1"},
          {"x-amz-target", "Logs_20140328.DescribeLogGroups"}},
         true},
        {Call::json("ec2", "Op", nullptr, false),
         "POST",
         "/",
         "null",
         {{"content-type", "application/x-amz-json-1.1"}, {"x-amz-target", "Logs_20140328.Op"}},
         false},
        {Call::rest("GET", "/b", {}, ""), "GET", "/b", "", {}, false},
        {Call::rest("HEAD", "/b", {}, ""), "HEAD", "/b", "", {}, false},
        {Call::rest("PUT", "/b/k", {}, "hello"), "PUT", "/b/k", "hello", {}, true},
        {Call::rest("DELETE", "/b/k", {}, ""), "DELETE", "/b/k", "", {}, true},
        {Call::rest("POST", "/b", {{"delete", ""}}, "x"), "POST", "/b", "x", {}, true},
        {Call::rest("PROPFIND", "/b", {}, ""), "PROPFIND", "/b", "", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + " " + c.method + " " + c.path);
        EXPECT_EQ(c.call.method, c.method);
        EXPECT_EQ(c.call.path, c.path);
        EXPECT_EQ(c.call.body, c.body);
        EXPECT_EQ(c.call.headers, c.headers);
        EXPECT_EQ(c.call.mutating, c.mutating);
    }
    EXPECT_EQ(Call::rest("GET", "/", {}, "").service, "s3");
    EXPECT_EQ(Call::rest("GET", "/b", {{"list-type", "2"}}, "").url_query,
              (Pairs{{"list-type", "2"}}));
}

TEST(AwsCall, XmlReplyFindsElementsByLocalNameWithUntrimmedText) {
    Reply reply{{},
                R"(<r xmlns="urn:x"><p:Account xmlns:p="urn:y"> 1 </p:Account>)"
                R"(<deep><Arn>first</Arn></deep><Arn>second</Arn><Empty/></r>)"};
    auto document = reply.xml();
    EXPECT_EQ(element_text(document, "Account"), " 1 ");
    EXPECT_EQ(element_text(document, "Arn"), "first");
    EXPECT_EQ(element_text(document, "Empty"), "");
    EXPECT_EQ(element_text(document, "Missing"), "");
    EXPECT_EQ(element_text(Reply{{}, "<a>  </a>"}.xml(), "a"), "  ");
}

TEST(AwsCall, DecodersRefuseWhatIsNoDocument) {
    struct Case {
        std::string body;
        std::string xml, json;  // the failure message, empty when it decodes
    };
    const Case cases[] = {
        {"", "Malformed XML response", "Malformed JSON response"},
        {"\xff<a/>", "Invalid UTF-8 in protocol response", "Malformed JSON response"},
        {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "Malformed XML response",
         "Malformed JSON response"},
        {"<a><b></a>", "Malformed XML response", "Malformed JSON response"},
        {" {\"a\":1} ", "Malformed XML response", ""},
        {"{\"a\":1} x", "Malformed XML response", "Malformed JSON response"},
        {std::string(200, '[') + std::string(200, ']'), "Malformed XML response",
         "Malformed JSON response"},
        {"<a/>", "", "Malformed JSON response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        Reply reply{{}, c.body};
        auto failure = [](auto decode) -> std::string {
            try {
                decode();
                return "";
            } catch (const ApiError& error) {
                EXPECT_EQ(error.code, "ConsoleError");
                return error.message;
            }
        };
        EXPECT_EQ(failure([&] { (void)reply.xml(); }), c.xml);
        EXPECT_EQ(failure([&] { (void)reply.json(); }), c.json);
    }
    const Reply named{{{"X-Amz-Request-Id", "r"}}, ""};
    EXPECT_EQ(named.header("x-amz-request-id"), "r");
}

TEST(AwsCall, ErrorDisplay) {
    const std::pair<ApiError, std::string> cases[] = {
        {ApiError::local("Cannot sign request"), "ConsoleError: Cannot sign request "},
        {ApiError("C", "M", "R", true), "Outcome unknown \u2014 C: M R"},
        {ApiError("HTTP503", "", "", true), "Outcome unknown \u2014 HTTP503:  "},
        {ApiError::local("a\x1b[0m"), "ConsoleError: a\\u{1b}[0m "},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace
}  // namespace quoravin::clients::aws_http

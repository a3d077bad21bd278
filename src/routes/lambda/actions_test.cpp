#include "routes/lambda/actions.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"

namespace quoravin::routes::lambda::actions {
namespace {

using nlohmann::json;

TEST(LambdaTargets, ActionsAndResources) {
    const Scope scope{"us-east-1", "123456789012"};
    const std::string f = "arn:aws:lambda:us-east-1:123456789012:function:f";
    const std::string encoded = "arn%3Aaws%3Alambda%3Aeu-west-1%3A999999999999%3Afunction%3Af";
    const struct {
        std::string operation;
        std::string path;
        models::request::Pairs query;
        json input;
        std::optional<Targets> expected;
    } cases[] = {
        {"Invoke", "/2015-03-31/functions/" + encoded + "/invocations", {{"Qualifier", "live"}},
         json::object(), Targets{{"lambda:InvokeFunction", f + ":live"}}},
        {"GetFunction", "/2015-03-31/functions/f", {{"Qualifier", "2"}}, json::object(),
         Targets{{"lambda:GetFunction", f + ":2"}}},
        {"GetFunction", "/2015-03-31/functions/a:b:c:d:e", {}, json::object(),
         Targets{{"lambda:GetFunction",
                  "arn:aws:lambda:us-east-1:123456789012:function:a:b:c:d:e"}}},
        {"ListTags", "/2017-03-31/tags/" + encoded, {{"Qualifier", "2"}}, json::object(),
         Targets{{"lambda:ListTags", f}}},
        {"CreateFunction", "/2015-03-31/functions", {},
         json{{"FunctionName", "f"}, {"Role", "arn:aws:iam::123456789012:role/r"}},
         Targets{{"lambda:CreateFunction", f},
                 {"iam:PassRole", "arn:aws:iam::123456789012:role/r"}}},
        {"CreateFunction", "/2015-03-31/functions", {}, json{{"FunctionName", "f"}},
         Targets{{"lambda:CreateFunction", f}}},
        {"UpdateFunctionConfiguration", "/2015-03-31/functions/f/configuration", {},
         json{{"Role", "arn:r"}}, Targets{{"lambda:UpdateFunctionConfiguration", f},
                                         {"iam:PassRole", "arn:r"}}},
        {"GetEventSourceMapping", "/2015-03-31/event-source-mappings/u", {}, json::object(),
         Targets{{"lambda:GetEventSourceMapping",
                  "arn:aws:lambda:us-east-1:123456789012:event-source-mapping:u"}}},
        {"ListFunctions", "/2015-03-31/functions", {}, json::object(),
         Targets{{"lambda:ListFunctions", "*"}}},
        {"GetFunction", "/2015-03-31", {}, json::object(),
         Targets{{"lambda:GetFunction", "arn:aws:lambda:us-east-1:123456789012:function:"}}},
        {"Frobnicate", "/2015-03-31/functions", {}, json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        AwsRequest request;
        request.path = c.path;
        request.query = c.query;
        EXPECT_EQ(targets(c.operation, scope, Input(c.input), request), c.expected)
            << c.operation << " " << c.path;
    }
    AwsRequest request;
    request.path = "/2015-03-31/functions";
    EXPECT_THROW(targets("CreateFunction", scope, Input(json::object()), request), AwsError);
    EXPECT_EQ(path_identifier("//2015-03-31/functions/f"), "f");
    EXPECT_EQ(path_identifier("/2015-03-31//functions/f"), "functions");
    EXPECT_EQ(path_identifier("/2015-03-31/functions/f%20g/x"), "f g");
}

}  // namespace
}  // namespace quoravin::routes::lambda::actions

#include "routes/sns/query_input.hpp"

#include <gtest/gtest.h>

namespace quoravin::routes::sns {
namespace {

using nlohmann::json;

models::query::QueryParams params(models::query::Pairs pairs) {
    return models::query::QueryParams(std::move(pairs));
}

TEST(SnsQueryInput, ParametersBecomeOneObject) {
    const struct {
        models::query::Pairs pairs;
        std::string expected;
    } cases[] = {
        {{{"TopicArn", "a"}, {"TopicArn", "b"}, {"Unknown", "x"}}, R"({"TopicArn":"a"})"},
        {{{"Attributes.entry.1.key", "DisplayName"},
          {"Attributes.entry.1.value", "x"},
          {"Attributes.entry.2.key", "Policy"},
          {"Attributes.entry.3.key", "DisplayName"},
          {"Attributes.entry.3.value", "y"}},
         R"({"Attributes":{"DisplayName":"y"}})"},
        {{{"Tags.member.1.Key", "k"},
          {"Tags.2.Key", "l"},
          {"Tags.2.Value", "v"},
          {"Tags.3.Value", "w"}},
         R"({"Tags":[{"Key":"k","Value":""},{"Key":"l","Value":"v"}]})"},
        {{{"MessageAttributes.entry.1.Name", "a"},
          {"MessageAttributes.entry.1.Value.DataType", "String"},
          {"MessageAttributes.entry.1.Value.StringValue", "v"},
          {"MessageAttributes.entry.2.Name", "b"}},
         R"({"MessageAttributes":{"a":{"DataType":"String","StringValue":"v"},"b":{}}})"},
        {{{"AWSAccountId.member.2", "b"},
          {"AWSAccountId.member.1", "a"},
          {"ActionName.1", "Publish"},
          {"TagKeys.member.+1", "k"},
          {"TagKeys.member.-1", "x"}},
         R"({"AWSAccountId":["a","b"],"ActionName":["Publish"],"TagKeys":["k"]})"},
        {{{"PublishBatchRequestEntries.member.1.Id", "1"},
          {"PublishBatchRequestEntries.member.1.Message", "m"},
          {"PublishBatchRequestEntries.member.1.MessageAttributes.entry.1.Name", "a"},
          {"PublishBatchRequestEntries.member.1.MessageAttributes.entry.1.Value.DataType",
           "String"},
          {"PublishBatchRequestEntries.member.2.Id", "2"},
          {"PublishBatchRequestEntries.member.2.PublishBatchRequestEntries.member.1.Id", "x"}},
         R"({"PublishBatchRequestEntries":[{"Id":"1","Message":"m",)"
         R"("MessageAttributes":{"a":{"DataType":"String"}}},{"Id":"2"}]})"},
        {{{"Label", "p"}, {"ReturnSubscriptionArn", "true"}, {"NextToken", "t"}},
         R"({"Label":"p","NextToken":"t","ReturnSubscriptionArn":"true"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(query_input(params(c.pairs)).dump(), c.expected);
    }
}

std::string rendered(const json& reply) {
    XmlNode result("Result");
    for (auto& node : result_nodes(reply)) result.add_child(std::move(node));
    return result.render();
}

TEST(SnsQueryInput, RepliesBecomeXml) {
    EXPECT_EQ(rendered({{"Attributes", {{"b", "2"}, {"a", "<1>"}, {"n", 3}}}}),
              "<Result><Attributes><entry><key>a</key><value>&lt;1&gt;</value></entry>"
              "<entry><key>b</key><value>2</value></entry>"
              "<entry><key>n</key><value>3</value></entry></Attributes></Result>");
    EXPECT_EQ(rendered({{"NextToken", "t"}, {"Topics", {{{"TopicArn", "a"}}}}}),
              "<Result><NextToken>t</NextToken><Topics><member><TopicArn>a</TopicArn></member>"
              "</Topics></Result>");
    EXPECT_EQ(rendered({{"Failed", {{{"SenderFault", true}, {"Id", "1"}}}},
                        {"Nested", {{"Attributes", {{"k", "v"}}}, {"n", nullptr}}}}),
              "<Result><Failed><member><Id>1</Id><SenderFault>true</SenderFault></member></Failed>"
              "<Nested><Attributes><k>v</k></Attributes><n>null</n></Nested></Result>");
    EXPECT_EQ(rendered(json::object()), "<Result></Result>");
    EXPECT_EQ(scalar(json{{"b", 1}, {"a", {true}}}), R"({"a":[true],"b":1})");
}

}  // namespace
}  // namespace quoravin::routes::sns

/*
 * Pins down JSON equality by representation, the exact ARN and identifier texts, and task
 * definition equality by body. The way a JSON value is made matters in these cases: the parser
 * stores a non-negative integer as unsigned, while a C++ int becomes a signed one.
 */
#include "models/ecs/records.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::ecs {
namespace {
namespace records_cases {

TEST(EcsRecords, JsonValuesCompareByRepresentation) {
    const struct {
        nlohmann::json a;
        nlohmann::json b;
        bool same;
    } cases[] = {
        {nlohmann::json::parse("1"), nlohmann::json::parse("1"), true},
        {nlohmann::json::parse("1"), nlohmann::json::parse("1.0"), false},
        {nlohmann::json::parse("1"), nlohmann::json(1), false},  // unsigned against signed
        {nlohmann::json::parse("-1"), nlohmann::json(-1), true},
        {nlohmann::json::parse("0.0"), nlohmann::json::parse("-0.0"), false},
        {nlohmann::json::parse(R"({"a":[1,{"b":null}]})"),
         nlohmann::json::parse(R"({"a":[1,{"b":null}]})"), true},
        {nlohmann::json::parse(R"({"a":[1,2]})"), nlohmann::json::parse(R"({"a":[2,1]})"), false},
        {nlohmann::json::parse(R"({"a":{"x":1}})"), nlohmann::json::parse(R"({"a":{"x":1.5}})"),
         false},
        {nlohmann::json::parse(R"({"a":1})"), nlohmann::json::parse(R"({"a":1,"b":2})"), false},
        {nlohmann::json(), nlohmann::json::object(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_json(c.a, c.b), c.same) << c.a.dump() << " / " << c.b.dump();
        // Run in both orders because `same_json` walks the names of its first argument: the pair
        // {"a":1} and {"a":1,"b":2} must differ whichever comes first.
        EXPECT_EQ(same_json(c.b, c.a), c.same) << c.b.dump() << " / " << c.a.dump();
    }
}

// The expected texts assume the "aws" partition; nothing here sets one.
TEST(EcsRecords, ArnsAndIdentifiers) {
    EXPECT_EQ(cluster_arn("us-east-1", "000000000000", "demo"),
              "arn:aws:ecs:us-east-1:000000000000:cluster/demo");
    EXPECT_EQ(task_definition_arn("us-east-1", "000000000000", "web", 12),
              "arn:aws:ecs:us-east-1:000000000000:task-definition/web:12");
    EXPECT_EQ(task_arn("eu-west-1", "1", "demo", "abc"), "arn:aws:ecs:eu-west-1:1:task/demo/abc");
    EXPECT_EQ(container_arn("eu-west-1", "1", "demo", "abc", "u-u"),
              "arn:aws:ecs:eu-west-1:1:container/demo/abc/u-u");
    EXPECT_EQ(service_arn("eu-west-1", "1", "demo", "web"),
              "arn:aws:ecs:eu-west-1:1:service/demo/web");
    EXPECT_EQ(compact_uuid("0f8fad5b-d9cb-469f-a165-70867728950e"),
              "0f8fad5bd9cb469fa16570867728950e");
    EXPECT_EQ(last_segment("arn:aws:ecs:r:1:cluster/demo"), "demo");
    EXPECT_EQ(last_segment("demo"), "demo");
}

TEST(EcsRecords, DefinitionsCompareByBody) {
    NewTaskDefinition body;
    body.family = "web";
    ContainerDefinition app;
    app.name = "app";
    app.submitted["memory"] = nlohmann::json::parse("64");
    body.container_definitions.push_back(app);
    // The body is copied into the shared object, so later changes to `body` do not reach `a`.
    TaskDefinition a{"arn", 1, std::make_shared<const NewTaskDefinition>(body), "ACTIVE", {}, {}};
    TaskDefinition b = a;
    // Copying `a` shared its pointer; a separate but equal body makes the comparison look past the
    // pointers.
    b.definition = std::make_shared<const NewTaskDefinition>(body);
    EXPECT_EQ(a, b);
    // Only the number's kind changes, from unsigned 64 to floating 64.0, so inequality proves that
    // the comparison reaches `same_json` through the containers.
    body.container_definitions[0].submitted["memory"] = nlohmann::json::parse("64.0");
    b.definition = std::make_shared<const NewTaskDefinition>(body);
    EXPECT_NE(a, b);
}

}  // namespace records_cases
}  // namespace
}  // namespace quoravin::models::ecs

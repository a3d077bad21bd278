/*
 * Checks the readers of the ECS request members by giving them small JSON bodies and comparing
 * what comes back. Most bodies go through body() first, so a case shows the wire text a client
 * would send, while the bounds on overrides are tested with JSON values built in place. A reader
 * that refuses is run inside refusal_of, which yields the code, message and status as one
 * comparable Refusal. Many cases carry more than one fault or a member of the wrong type, because
 * the order of the checks and the treatment of such members as absent are part of what callers
 * see.
 */
#include "routes/ecs/decode.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::routes::ecs::decode {
namespace {

using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

// Member faults share one code and status, so the cases below differ by message alone. BodyFaults
// spells out its own Refusal because malformed JSON has another code.
Refusal invalid(std::string message) {
    return {"InvalidParameterException", std::move(message), 400};
}

// An empty body and a blank one differ: "" becomes {}, while " " is parsed and ends before a
// value. Columns count from one, so in "{} x" the stray x is at column 4. The 129 nested arrays
// are refused at the 128th bracket, before the text is read to its end.
TEST(EcsDecode, BodyFaults) {
    EXPECT_EQ(body(""), json::object());
    EXPECT_EQ(body(" [1] "), json::array({1}));
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"x", "Malformed JSON: expected value at line 1 column 1"},
        {" ", "Malformed JSON: EOF while parsing a value at line 1 column 1"},
        {"{} x", "Malformed JSON: trailing characters at line 1 column 4"},
        {std::string(129, '[') + std::string(129, ']'),
         "Malformed JSON: recursion limit exceeded at line 1 column 128"},
    };
    // The text is streamed on failure because the cases have no names of their own.
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { body(c.text); }),
                  (Refusal{"SerializationException", c.message, 400}))
            << c.text;
    }
    // The last of a repeated member counts.
    EXPECT_EQ(body(R"({"a":1,"a":2})").at("a"), 2);
}

// One body holds a member of each kind, so every reader is tried both on its own type and on
// others. A wrong type must give nullopt or an empty list, and only required() turns it into a
// refusal.
TEST(EcsDecode, MemberKinds) {
    const auto value = body(
        R"({"s":"t","n":7,"neg":-2,"f":2.0,"e":1e3,"big":9223372036854775808,"b":true,)"
        R"("list":[1,"a",null,"b"],"tags":[{"key":"k"},{"value":"v"},{"key":"x","value":"y"}]})");
    EXPECT_EQ(text(value, "s"), "t");
    EXPECT_EQ(text(value, "n"), std::nullopt);
    EXPECT_EQ(required(value, "s"), "t");
    // The number 7 is present but no string, and the message is the same as for a member left out.
    EXPECT_EQ(refusal_of([&] { required(value, "n"); }), invalid("n is required."));
    EXPECT_EQ(integer(value, "n"), 7);
    EXPECT_EQ(integer(value, "neg"), -2);
    // 2.0 and 1e3 are whole in value but written with a fraction or an exponent, and "big" is
    // 2^63, one more than the largest signed 64-bit integer. None of them may be rounded or
    // wrapped into a result.
    for (const auto* not_integer : {"f", "e", "big", "s", "absent"}) {
        EXPECT_EQ(integer(value, not_integer), std::nullopt) << not_integer;
    }
    EXPECT_EQ(boolean(value, "b"), true);
    EXPECT_EQ(boolean(value, "s"), std::nullopt);
    // The 1 and the null are skipped without leaving gaps, so "b", fourth in the array, comes out
    // second.
    EXPECT_EQ(strings(value, "list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(strings(value, "s"), std::vector<std::string>{});
    // The element with only a "value" is dropped, while the one with only a "key" stays with an
    // empty value.
    EXPECT_EQ(tags(value), (std::vector<models::ecs::Tag>{{"k", ""}, {"x", "y"}}));
    // Not an object: every member is absent.
    EXPECT_EQ(text(json::array({"s"}), "s"), std::nullopt);
}

// Each row pins the first refusal. A load balancer without targetGroupArn is reported although
// serviceName is missing too, so the load balancers are read first. Likewise the volumes are
// refused before the family, and an empty container definition raises nothing, which leaves the
// missing family to be reported. Reordering the reads in a decoder changes these answers.
TEST(EcsDecode, Refusals) {
    const struct {
        std::string operation;
        std::string text;
        Refusal expected;
    } cases[] = {
        {"service", R"({"loadBalancers":{}})", invalid("loadBalancers must be an array")},
        {"service", R"({"loadBalancers":[{"containerPort":0}],"serviceName":"s"})",
         invalid("Invalid containerPort")},
        {"service", R"({"loadBalancers":[{"containerPort":70000}]})", invalid("Invalid containerPort")},
        {"service", R"({"loadBalancers":[{"containerPort":-1}]})", invalid("Invalid containerPort")},
        {"service", R"({"loadBalancers":[{"containerPort":80.0}]})", invalid("Invalid containerPort")},
        {"service", R"({"loadBalancers":[{"containerPort":"80"}]})", invalid("Invalid containerPort")},
        {"service", R"({"loadBalancers":[{"containerPort":80}]})",
         invalid("targetGroupArn is required.")},
        {"service", R"({"loadBalancers":[{"containerPort":80,"targetGroupArn":"t"}]})",
         invalid("containerName is required.")},
        {"service", R"({})", invalid("serviceName is required.")},
        {"service", R"({"serviceName":"s"})", invalid("taskDefinition is required.")},
        {"service", R"({"serviceName":"s","taskDefinition":"t","desiredCount":1.5})",
         invalid("desiredCount is required.")},
        {"service", R"({"serviceName":"s","taskDefinition":"t","desiredCount":"1"})",
         invalid("desiredCount is required.")},
        {"update", R"({"desiredCount":1})", invalid("service is required.")},
        {"run", R"({})", invalid("taskDefinition is required.")},
        {"register", R"({"volumes":{},"family":7})", invalid("volumes must be an array")},
        {"register", R"({"containerDefinitions":[{}]})", invalid("family is required.")},
    };
    for (const auto& c : cases) {
        // Parsed outside refusal_of, so a typing error in a case's JSON fails the test and is not
        // taken for the decoder's refusal.
        const auto value = body(c.text);
        EXPECT_EQ(refusal_of([&] {
                      if (c.operation == "service") new_service(value);
                      if (c.operation == "update") service_update(value);
                      if (c.operation == "run") task_request(value);
                      if (c.operation == "register") task_definition(value);
                  }),
                  c.expected)
            << c.operation << " " << c.text;
    }
}

// The overrides are counted as their compact text, in characters: {"x":"…"} takes eight beyond
// its text, and "é" is one character of two bytes.
TEST(EcsDecode, OverridesAreBoundedInCharacters) {
    // The unit may be several bytes long, so count gives the number of characters and not the size
    // of the text.
    const auto overrides = [](std::size_t count, const std::string& unit) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += unit;
        return json{{"taskDefinition", "t"}, {"overrides", {{"x", text}}}};
    };
    // With the eight characters of {"x":""}, 8184 units make exactly 8192 and are kept, and 8185
    // make 8193 and are refused. The emoji takes four bytes, so its kept case is 32744 bytes long,
    // which a count of bytes would refuse. A bare string of 8192 letters is refused because its
    // two quotes count as well.
    const struct {
        json value;
        bool kept;
    } cases[] = {
        {overrides(max_override_characters - 8, "a"), true},
        {overrides(max_override_characters - 7, "a"), false},
        {overrides(max_override_characters - 8, "\u00e9"), true},
        {overrides(max_override_characters - 7, "\u00e9"), false},
        {overrides(max_override_characters - 8, "\U0001F600"), true},
        {overrides(14 * 1024 * 1024, "a"), false},
        {json{{"taskDefinition", "t"}, {"overrides", std::string(max_override_characters, 'a')}},
         false},
    };
    // Only the first 60 bytes of a value are printed, since one case is 14 MiB long.
    for (const auto& c : cases) {
        EXPECT_EQ(test_support::outcome_line([&] { task_request(c.value); }, {.passed = "kept"}),
                  c.kept ? "kept"
                         : "InvalidParameterException: Container Overrides length must be at "
                           "most 8192")
            << c.value.dump().substr(0, 60);
    }
}

// Covers what the decoders fill in, drop or pass on when they do not refuse.
TEST(EcsDecode, Records) {
    const auto service = new_service(body(
        R"({"serviceName":"s","taskDefinition":"web","desiredCount":-1,)"
        R"("loadBalancers":[{"containerPort":80,"targetGroupArn":"tg","containerName":"app"}]})"));
    // A negative count is decoded as it stands: the decoder asks for an integer and sets no range.
    EXPECT_EQ(service.desired_count, -1);
    EXPECT_EQ(service.cluster, "default");
    EXPECT_TRUE(service.network_configuration.is_null());
    EXPECT_EQ(service.load_balancers,
              (std::vector<models::ecs::LoadBalancerMapping>{{"tg", "app", 80}}));

    // The 1.5 that CreateService refuses counts as no change of count here.
    EXPECT_EQ(service_update(body(R"({"service":"s","desiredCount":1.5})")).desired_count,
              std::nullopt);

    // A count that is not an integer falls back to 1, but 0 and -2 are integers and must come
    // through, not be replaced by the default.
    for (const auto& [text, count] : std::vector<std::pair<std::string, std::int64_t>>{
             {R"({"taskDefinition":"t","count":2.0})", 1},
             {R"({"taskDefinition":"t","count":"3"})", 1},
             {R"({"taskDefinition":"t"})", 1},
             {R"({"taskDefinition":"t","count":0})", 0},
             {R"({"taskDefinition":"t","count":-2})", -2}}) {
        EXPECT_EQ(task_request(body(text)).count, count) << text;
    }
    // The first override has no name and is dropped, so three elements give two. The string "x" is
    // no array and leaves the command unset, which differs from an empty command.
    const auto run = task_request(body(
        R"({"taskDefinition":"t","overrides":{"containerOverrides":[{"command":["x"]},)"
        R"({"name":"a","command":"x","environment":[{"name":"E"}]},{"name":"b","command":["c",1]}]}})"));
    ASSERT_EQ(run.container_overrides.size(), 2u);
    EXPECT_EQ(run.container_overrides[0],
              (models::ecs::ContainerOverride{"a", std::nullopt, {{"E", ""}}}));
    EXPECT_EQ(run.container_overrides[1].command, std::vector<std::string>{"c"});
    const auto null_overrides = task_request(body(R"({"taskDefinition":"t","overrides":null})"));
    EXPECT_TRUE(null_overrides.overrides.is_null());
    EXPECT_TRUE(null_overrides.container_overrides.empty());

    EXPECT_EQ(task_filter(body("[]")), models::ecs::TaskFilter{});

    // Numbers are not turned into strings, so cpu 256 is absent while memory "512" is kept. The
    // string "false" is no boolean, so essential stays true. Port 70000 drops its whole mapping,
    // but a host port of -1 only clears the host port.
    const auto definition = task_definition(body(
        R"({"family":"web","cpu":256,"memory":"512","taskRoleArn":"r","requiresCompatibilities":["EC2",1],)"
        R"("containerDefinitions":[{"name":"app","image":"i","essential":"false","memory":64,)"
        R"("portMappings":[{"containerPort":70000},{"containerPort":80,"hostPort":-1},)"
        R"({"containerPort":81,"hostPort":8081,"protocol":"udp"}],"logConfiguration":{"logDriver":"awslogs"}},)"
        R"(7]})"));
    EXPECT_EQ(definition.cpu, std::nullopt);
    EXPECT_EQ(definition.memory, "512");
    EXPECT_EQ(definition.task_role_arn, "r");
    EXPECT_EQ(definition.requires_compatibilities, std::vector<std::string>{"EC2"});
    ASSERT_EQ(definition.container_definitions.size(), 2u);
    const auto& app = definition.container_definitions[0];
    EXPECT_TRUE(app.essential);
    EXPECT_EQ(app.memory, 64);
    EXPECT_EQ(app.port_mappings,
              (std::vector<models::ecs::PortMapping>{{80, std::nullopt, "tcp"}, {81, 8081, "udp"}}));
    EXPECT_EQ(app.submitted.at("logConfiguration"), (json{{"logDriver", "awslogs"}}));
    // An element that is not an object still counts, with nothing in it.
    EXPECT_EQ(definition.container_definitions[1].name, "");
    EXPECT_TRUE(definition.container_definitions[1].submitted.empty());
    EXPECT_EQ(app.credentials_parameter, std::nullopt);
}

TEST(EcsDecode, RepositoryCredentialsNameTheirSecret) {
    // The argument is pasted in as raw JSON, so a string has to bring its own quotes.
    const auto parameter = [](const std::string& credentials) {
        const auto definition = task_definition(body(
            R"({"family":"f","containerDefinitions":[{"name":"a","image":"i","repositoryCredentials":)" +
            credentials + "}]}"));
        return definition.container_definitions.at(0).credentials_parameter;
    };
    EXPECT_EQ(parameter(R"({"credentialsParameter":"login"})"), "login");
    // Of the wrong type, the member counts as absent.
    EXPECT_EQ(parameter(R"("login")"), std::nullopt);
    // Once repositoryCredentials is an object it must name its secret by a string; with 7 or
    // nothing there, the whole definition is refused.
    for (const auto* without : {R"({})", R"({"credentialsParameter":7})"}) {
        EXPECT_EQ(refusal_of([&] { parameter(without); }),
                  invalid("credentialsParameter is required."))
            << without;
    }
}

}  // namespace
}  // namespace quoravin::routes::ecs::decode

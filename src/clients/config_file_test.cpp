#include "clients/config_file.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace quoravin::clients::config_file {
namespace {

using models::config::Config;
using models::config::IamEnforcement;
using models::config::WorkloadsConfig;

// A minimal valid document; cases replace "$IAM", "$EXTRA" and "$ECR" in it.
std::string document(std::string extra = "", std::string iam = "",
                     std::string ecr = R"({"registry_image":"r","registry_port":5000})") {
    if (iam.empty()) iam = R"({"enforcement":"off","workloads":{"credentials":"off"}})";
    return R"({"listen":"127.0.0.1:4566","account_id":"123456789012","iam":)" + iam +
           R"(,"regions":["us-east-1"],"data_dir":"data","docker_binary":"docker",)"
           R"("lxc_binary":"lxc","ec2":{"images":{},"ssh_keygen_binary":"ssh-keygen",)"
           R"("lxd_probe_timeout_ms":1},"lambda":{"runtimes":{}},)"
           R"("rds":{"images":{},"endpoint_host":"h"},"ecr":)" +
           ecr + extra + "}";
}

std::string error_of(const std::string& text) {
    try {
        parse(text);
    } catch (const ConfigError& error) {
        return error.what();
    }
    return "no error";
}

// The column just behind the first occurrence of `marker` (documents are one line).
std::string at_end_of(const std::string& text, const std::string& marker) {
    return " at line 1 column " + std::to_string(text.find(marker) + marker.size());
}

TEST(ConfigParse, RootDocumentFaults) {
    const std::string base = document();
    const std::pair<std::string, std::string> cases[] = {
        {"", ".: EOF while parsing a value at line 1 column 0"},
        {"\"x\"", ".: invalid type: string \"x\", expected struct Config at line 1 column 3"},
        {"[1]", "[0]: invalid type: integer `1`, expected a string at line 1 column 2"},
        {R"(["l"])", ".: invalid length 1, expected struct Config with 15 elements at line 1 "
                     "column 5"},
        {"{}", ".: missing field `listen` at line 1 column 2"},
        {R"({"Listen":"x"})", ".: missing field `listen` at line 1 column 14"},
        {R"({"listen":"a","listen":"b"})",
         ".: duplicate field `listen` at line 1 column 22"},
        {R"({"listen":5})",
         "listen: invalid type: integer `5`, expected a string at line 1 column 11"},
        {R"({"listen":"a" "x":1})", "?: expected `,` or `}` at line 1 column 15"},
        {R"({"listen" "a"})", "listen: expected `:` at line 1 column 11"},
        {R"({"x":[1,]})", "x: expected value at line 1 column 9"},
        {R"({"dns":null,"dns":null})", ".: duplicate field `dns` at line 1 column 17"},
        {R"({"data_dir":1})",
         "data_dir: invalid type: integer `1`, expected path string at line 1 column 13"},
        {R"({"s3":null})",
         "s3: invalid type: null, expected struct S3Config at line 1 column 10"},
        {R"({"regions":["a",2]})",
         "regions[1]: invalid type: integer `2`, expected a string at line 1 column 17"},
        {R"({"regions":"a"})",
         "regions: invalid type: string \"a\", expected a sequence at line 1 column 14"},
        {std::string(R"({"x":)") + std::string(128, '['),
         "x: recursion limit exceeded at line 1 column 132"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;
    EXPECT_EQ(error_of(base), "no error");
    EXPECT_EQ(error_of(base + " {trailing"), "no error");
}

TEST(ConfigParse, RootValuesAndDefaults) {
    Config config = parse(document(R"(,"unknown":{"any":[1,2,{}]},"dns":null)"));
    EXPECT_EQ(config.listen, "127.0.0.1:4566");
    EXPECT_FALSE(config.dns);
    EXPECT_EQ(config.s3, models::config::S3Config{});
    EXPECT_EQ(config.observability, services::observability::config::ObservabilityConfig{});
    EXPECT_TRUE(config.partitions.sources.empty());
    EXPECT_EQ(config.regions, std::vector<Region>{Region("us-east-1")});
    EXPECT_EQ(config.ecr.registry_port, 5000);

    // The positional form of the root reads like the object.
    std::string array =
        R"(["l",null,"123456789012",["all",{"credentials":"off"}],{},{},{},[],"d","docker",)"
        R"("lxc",[{},"k",7],[{}],[{},"h"],["img",80]])";
    Config positional = parse(array);
    EXPECT_EQ(positional.iam.enforcement, IamEnforcement::All);
    EXPECT_EQ(positional.ec2.lxd_probe_timeout_ms, 7u);
    EXPECT_EQ(positional.ecr.registry_image, "img");
    EXPECT_TRUE(positional.regions.empty());
}

TEST(ConfigParse, IamSettings) {
    auto iam_error = [](const std::string& iam) { return error_of(document("", iam)); };
    auto iam_of = [](const std::string& iam) { return parse(document("", iam)).iam; };
    const std::string workloads_off = R"("workloads":{"credentials":"off"})";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"enforcement":"Record",)" + workloads_off + "}",
         "iam.enforcement: unknown variant `Record`, expected one of `off`, `record`, "
         "`iam-only`, `all`"},
        {R"({"enforcement":"iam_only",)" + workloads_off + "}",
         "iam.enforcement: unknown variant `iam_only`, expected one of `off`, `record`, "
         "`iam-only`, `all`"},
        {R"({"enforcement":{"all":true},)" + workloads_off + "}",
         "iam.enforcement.all: invalid type: boolean `true`, expected unit"},
        {R"({"enforcement":{},)" + workloads_off + "}", "iam.enforcement: expected value"},
        {R"({"enforcement":{"all":null,"off":null},)" + workloads_off + "}",
         "iam.enforcement: expected value"},
        {R"({"enforcement":5,)" + workloads_off + "}", "iam.enforcement: expected value"},
        {R"({"enforcement":"off","workloads":"off"})",
         "iam.workloads: invalid type: string \"off\", expected internally tagged enum "
         "WorkloadsConfig"},
        {R"({"enforcement":"off","workloads":{"credentials":"maybe"}})",
         "iam.workloads.credentials: unknown variant `maybe`, expected `off` or `on`"},
        {R"({"enforcement":"off","workloads":{"credentials":1}})",
         "iam.workloads.credentials: invalid type: integer `1`, expected variant identifier"},
        {R"({"enforcement":"off","workloads":{"credentials":"off","credentials":"on"}})",
         "iam.workloads: duplicate field `credentials`"},
        {R"({"enforcement":"off","workloads":{}})", "iam.workloads: missing field `credentials`"},
        {R"({"enforcement":"off","workloads":{"credentials":"off","endpoint_url":"x"}})",
         "iam.workloads: unknown field `endpoint_url`, there are no fields"},
        {R"({"enforcement":"off","workloads":{"credentials":"on","endpoint_url":"http://h:1"}})",
         "iam.workloads: missing field `ecs_relay_image`"},
        {R"({"enforcement":"off","workloads":{"credentials":"on"}})",
         "iam.workloads: missing field `endpoint_url`"},
        {R"({"enforcement":"off","workloads":{"credentials":"on","endpoint_url":"http://h/",)"
         R"("ecs_relay_image":5}})",
         "iam.workloads: endpoint_url must be an absolute http(s) URL without a trailing "
         "slash: http://h/"},
        {R"({"enforcement":"off","workloads":{"credentials":"on","port":1}})",
         "iam.workloads: unknown field `port`, expected `endpoint_url` or `ecs_relay_image`"},
        {R"({"enforcement":"off","workloads":{"endpoint_url":[1,],"credentials":"on"}})",
         "iam.workloads.endpoint_url: trailing comma"},
        {R"({"enforcement":"off","workloads":["on","http://h:1"]})",
         "iam.workloads: invalid length 1, expected struct variant WorkloadsConfig::On with 2 "
         "elements"},
        {R"({"enforcement":"off"})", "iam: missing field `workloads`"},
        {R"(["off"])", "iam: invalid length 1, expected struct IamConfig with 2 elements"},
    };
    for (const auto& [iam, expected] : cases) {
        std::string error = iam_error(iam);
        EXPECT_EQ(error.substr(0, error.find(" at line ")), expected) << iam;
    }

    // Positions: a value's own fault stands behind it; a fault of the buffered variant stands
    // behind the workloads value and, when it is the last member, behind the iam object.
    std::string text = document("", R"({"enforcement":"Record","workloads":{"credentials":"off"}})");
    EXPECT_EQ(error_of(text),
              "iam.enforcement: unknown variant `Record`, expected one of `off`, `record`, "
              "`iam-only`, `all`" + at_end_of(text, "\"Record\""));
    text = document("", R"({"enforcement":"off","workloads":{"credentials":"on"} })");
    EXPECT_EQ(error_of(text), "iam.workloads: missing field `endpoint_url`" +
                                  at_end_of(text, R"({"credentials":"on"} })"));

    EXPECT_EQ(iam_of(R"({"enforcement":{"all":null},"workloads":{"credentials":"off"},"x":1})")
                  .enforcement,
              IamEnforcement::All);
    auto on = iam_of(R"({"enforcement":"iam-only","workloads":{"ecs_relay_image":"relay",)"
                     R"("credentials":"on","endpoint_url":"https://10.0.0.1:4566/api"}})");
    EXPECT_EQ(on.enforcement, IamEnforcement::IamOnly);
    const auto& variant = std::get<WorkloadsConfig::On>(on.workloads.credentials);
    EXPECT_EQ(variant.endpoint_url.text(), "https://10.0.0.1:4566/api");
    EXPECT_EQ(variant.ecs_relay_image, "relay");
    auto positional = iam_of(R"(["record",["on","http://h:1","img"]])");
    EXPECT_EQ(std::get<WorkloadsConfig::On>(positional.workloads.credentials).ecs_relay_image,
              "img");
}

TEST(ConfigParse, EndpointUrlChecks) {
    using models::config::EndpointUrl;
    const std::string first = "endpoint_url must be an absolute http(s) URL: ";
    const std::string second =
        "endpoint_url must be an absolute http(s) URL without a trailing slash: ";
    const std::pair<std::string, std::string> cases[] = {
        {"http://localhost:4566", ""},
        {"https://10.0.0.1:4566/path", ""},
        {"http://h?q", ""},
        {"ftp://h:1", first},
        {"HTTP://h:1", first},
        {"h:4566", first},
        {"http:/", first},
        {"http://", second},
        {"https://", second},
        {"http:///x", second},
        {"http://h/", second},
        {"http://h/a/", second},
        {"http://h /a", second},
        {"http://h\xC2\xA0:1", second},
        {"http://h:1\xE3\x80\x80", second},
    };
    for (const auto& [value, refusal] : cases) {
        std::string outcome;
        try {
            outcome = EndpointUrl::from(value).text() == value ? "" : "changed";
        } catch (const std::invalid_argument& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, refusal.empty() ? "" : refusal + value) << value;
    }
}

}  // namespace
}  // namespace quoravin::clients::config_file

/*
 * Checks the configuration parser against whole messages, key paths, columns and default values,
 * entirely in memory: no test here opens a file or reads the environment. Most tests start from
 * the minimal document, swap in one member and look either at the Config that parse returns or at
 * the text that error_of gives back. Tables of cases compare messages literally, so a reworded
 * message or a new field in a list of expected names has to be changed here too. Where the column
 * would depend on the surrounding document, the position is cut off before comparing, and a few
 * separate checks cover it.
 */
#include "clients/config_file.hpp"

#include <cstring>
#include <map>
#include <tuple>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "test_support/failure_text.hpp"

namespace quoravin::clients::config_file {
namespace {

using models::config::Config;
using models::config::IamEnforcement;
using models::config::WorkloadsConfig;

// A minimal valid document; `members` replaces or adds root members (an empty value removes).
std::string document(const std::map<std::string, std::string>& members = {}) {
    // The map is ordered by name, so the text lists its members alphabetically, starting with
    // account_id, whatever order a caller uses. It also holds each name once, which is why
    // duplicate root members are tested with handwritten texts instead.
    std::map<std::string, std::string> root = {
        {"listen", R"("127.0.0.1:4566")"},
        {"account_id", R"("123456789012")"},
        {"iam", R"({"enforcement":"off","workloads":{"credentials":"off"}})"},
        {"regions", R"(["us-east-1"])"},
        {"data_dir", R"("data")"},
        {"docker_binary", R"("docker")"},
        {"lxc_binary", R"("lxc")"},
        {"ec2", R"({"images":{},"ssh_keygen_binary":"ssh-keygen","lxd_probe_timeout_ms":1})"},
        {"lambda", R"({"runtimes":{}})"},
        {"rds", R"({"images":{},"endpoint_host":"h"})"},
        {"ecr", R"({"registry_image":"r","registry_port":5000})"},
    };
    // Values go in as raw JSON, so a string needs its own quotes and a caller can pass a
    // deliberately broken value.
    for (const auto& [name, value] : members) root[name] = value;
    std::string text = "{";
    for (const auto& [name, value] : root) {
        if (value.empty()) continue;
        // A length above 1 means that a member already follows the opening brace. Testing the
        // length instead of the loop position keeps the commas right when the first member was
        // removed.
        if (text.size() > 1) text += ',';
        text += "\"" + name + "\":" + value;
    }
    return text + "}";
}

// The text of the ConfigError that parse throws, or "no error" when it accepts the text. This lets
// one table hold both outcomes.
std::string error_of(const std::string& text) {
    return test_support::failure_text<ConfigError>([&] { parse(text); }, "no error");
}

// The column just behind the first occurrence of `marker` (documents are one line).
std::string at_end_of(const std::string& text, const std::string& marker) {
    // find counts from zero and columns from one, so adding the marker's length gives the column
    // of its last character. In {"a":5} the marker 5 is found at 5 and yields column 6. The marker
    // must occur in the text, since npos plus a length would wrap round to a meaningless column.
    return " at line 1 column " + std::to_string(text.find(marker) + marker.size());
}

// These texts are complete documents, not edits of the minimal one, so their columns can be
// counted by hand. A fault inside a value is met before the end of the object, which is why
// {"listen":5} complains about the type and not about the other fields it lacks.
TEST(ConfigParse, RootDocumentFaults) {
    const std::string base = document();
    // A wrong value is reported at its last character: in {"regions":["us-east-1",2]} the 2 is
    // column 25. A duplicate is reported behind the second key, before its value is read, and a
    // null dns counts as given. In the nesting case, column 132 is the 127th bracket after the
    // five characters of {"x":, which is level 128 with the root object included.
    const std::pair<std::string, std::string> cases[] = {
        {"", ".: EOF while parsing a value at line 1 column 0"},
        {"\"x\"", ".: invalid type: string \"x\", expected struct Config at line 1 column 3"},
        {"[1]", "[0]: invalid type: integer `1`, expected a string at line 1 column 2"},
        {R"(["l"])",
         ".: invalid length 1, expected struct Config with 18 elements at line 1 "
         "column 5"},
        {"{}", ".: missing field `listen` at line 1 column 2"},
        {R"({"Listen":"x"})", ".: missing field `listen` at line 1 column 14"},
        {R"({"listen":"a","listen":"b"})", ".: duplicate field `listen` at line 1 column 22"},
        {R"({"listen":5})",
         "listen: invalid type: integer `5`, expected a string at line 1 column 11"},
        {R"({"listen":"a" "x":1})", "?: expected `,` or `}` at line 1 column 15"},
        {R"({"listen" "a"})", "listen: expected `:` at line 1 column 11"},
        {R"({"x":[1,]})", "x: expected value at line 1 column 9"},
        {R"({"dns":null,"dns":null})", ".: duplicate field `dns` at line 1 column 17"},
        {R"({"data_dir":1})",
         "data_dir: invalid type: integer `1`, expected path string at line 1 column 13"},
        {R"({"s3":null})", "s3: invalid type: null, expected struct S3Config at line 1 column 10"},
        {R"({"regions":["us-east-1",2]})",
         "regions[1]: invalid type: integer `2`, expected a string at line 1 column 25"},
        {R"({"regions":["us-east-1","mars-1"]})",
         "regions[1]: invalid value: string \"mars-1\", expected a region name: an area (af, "
         "ap, ca, eu, il, me, mx, sa or us), a direction (central, east, north, northeast, "
         "northwest, south, southeast, southwest or west) and a number, joined by \"-\" "
         "(us-east-1) at line 1 column 32"},
        {R"({"regions":["us-east\n1"]})",
         "regions[0]: invalid value: string \"us-east\\n1\", expected a region name: an area "
         "(af, ap, ca, eu, il, me, mx, sa or us), a direction (central, east, north, northeast, "
         "northwest, south, southeast, southwest or west) and a number, joined by \"-\" "
         "(us-east-1) at line 1 column 24"},
        {R"({"regions":[]})",
         "regions: invalid length 0, expected at least one region at line 1 "
         "column 13"},
        {R"({"regions":"a"})",
         "regions: invalid type: string \"a\", expected a sequence at line 1 column 14"},
        {std::string(R"({"x":)") + std::string(128, '['),
         "x: recursion limit exceeded at line 1 column 132"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;
    EXPECT_EQ(error_of(base), "no error");
    // Reading ends with the root's closing brace, so text behind it does not turn a valid document
    // into a refused one.
    EXPECT_EQ(error_of(base + " {trailing"), "no error");
}

TEST(ConfigParse, ControlCharactersInKeysAreEscapedInTheMessage) {
    // A NUL or a line break from a key name would cut the message short or split the log line.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"s3":{"x\u0001y":{}}})", "s3.x\\u{1}y: unknown field `x\\u{1}y`"},
        {R"({"s3":{"a\u0000b\nc":{}}})",
         "s3.a\\u{0}b\\u{a}c: unknown field `a\\u{0}b\\u{a}c`"},
        {"{\"s3\":{\"k\u0085\":{}}}", "s3.k\\u{85}: unknown field `k\\u{85}`"},
    };
    for (const auto& [text, expected] : cases) {
        const std::string error = error_of(text);
        // Only the start is compared, because the message goes on with the list of known fields
        // and the position.
        EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
        // strlen stops at the first NUL, so equal lengths prove that what() carries the whole
        // message.
        EXPECT_EQ(std::strlen(error.c_str()), error.size());
    }
}

// Covers what a valid document yields: values taken over, defaults for what is left out, and the
// array form of records. The limits that must not be zero are tried with one accepted value and
// with 0.
TEST(ConfigParse, RootValuesAndDefaults) {
    Config config = parse(document({{"unknown", R"({"any":[1,2,{}]})"}, {"dns", "null"}}));
    // Only the root's own unknown keys are named for the start's warning.
    EXPECT_EQ(config.unknown_keys, std::vector<std::string>{"unknown"});
    EXPECT_EQ(parse(document({{"ec2", R"({"images":{},"ssh_keygen_binary":"k","lxd_probe_timeout_ms":1,"extra":1})"}}))
                  .unknown_keys,
              std::vector<std::string>{});
    EXPECT_EQ(config.listen, "127.0.0.1:4566");
    // A null dns leaves the optional empty, just as leaving the member out would.
    EXPECT_FALSE(config.dns);
    // The minimal document has no s3, observability, partitions, ecs or states member, so these
    // checks see pure defaults.
    EXPECT_EQ(config.s3, models::config::S3Config{});
    EXPECT_EQ(config.observability, models::config::ObservabilityConfig{});
    EXPECT_TRUE(config.partitions.sources.empty());
    EXPECT_EQ(config.regions, std::vector<Region>{Region("us-east-1")});
    EXPECT_EQ(config.ecr.registry_port, 5000);
    EXPECT_EQ(config.ecs.relay_image, "quoravin/ecs-relay:1");
    EXPECT_EQ(parse(document({{"ecs", R"({"relay_image":"r:2"})"}})).ecs.relay_image, "r:2");

    // The positional form of the root reads like the object.
    std::string array =
        R"(["l",null,"123456789012",["all",{"credentials":"off"}],{},{},{},["eu-west-1"],"d",)"
        R"("docker","lxc",[{},"k",7],[{}],[{},"h"],["img",80]])";
    Config positional = parse(array);
    EXPECT_EQ(positional.iam.enforcement, IamEnforcement::All);
    EXPECT_EQ(positional.ec2.lxd_probe_timeout_ms, 7u);
    // Left out of the three-element ec2 array above, so the default applies; the same goes for
    // max_machine_jobs further down.
    EXPECT_EQ(positional.ec2.lxd_storage_pool, "default");
    EXPECT_EQ(parse(document({{"ec2", R"({"images":{},"ssh_keygen_binary":"k",)"
                                      R"("lxd_probe_timeout_ms":1,"lxd_storage_pool":"fast"})"}}))
                  .ec2.lxd_storage_pool,
              "fast");
    EXPECT_EQ(positional.ec2.max_machine_jobs, 8u);
    // The value is pasted in as a bare JSON number, so that the same document can be tried with a
    // valid count and with zero.
    const auto jobs = [&](const std::string& value) {
        return document({{"ec2", R"({"images":{},"ssh_keygen_binary":"k",)"
                                 R"("lxd_probe_timeout_ms":1,"max_machine_jobs":)" + value + "}"}});
    };
    EXPECT_EQ(parse(jobs("3")).ec2.max_machine_jobs, 3u);
    // Searching for the phrase alone keeps this check free of the key path and the column.
    EXPECT_NE(error_of(jobs("0")).find("expected a nonzero u32"), std::string::npos);
    EXPECT_EQ(positional.ecr.registry_image, "img");
    EXPECT_EQ(positional.regions, std::vector<Region>{Region("eu-west-1")});
    EXPECT_EQ(config.states.max_running_executions, 10'000u);
    const auto running = [&](const std::string& value) {
        return document({{"states", R"({"max_running_executions":)" + value + "}"}});
    };
    EXPECT_EQ(parse(running("50")).states.max_running_executions, 50u);
    EXPECT_NE(error_of(running("0")).find("expected a nonzero u32"), std::string::npos);
    // 256 shifted left by 20 is 268,435,456 bytes. The limit for running executions below has the
    // same default but is a separate field, so each is set and refused on its own.
    EXPECT_EQ(config.states.max_ended_execution_bytes, std::uint64_t{256} << 20);
    const auto ended = [&](const std::string& value) {
        return document({{"states", R"({"max_ended_execution_bytes":)" + value + "}"}});
    };
    EXPECT_EQ(parse(ended("1048576")).states.max_ended_execution_bytes, 1'048'576u);
    EXPECT_NE(error_of(ended("0")).find("expected a nonzero u64"), std::string::npos);
    EXPECT_EQ(config.states.max_running_execution_bytes, std::uint64_t{256} << 20);
    const auto weighed = [&](const std::string& value) {
        return document({{"states", R"({"max_running_execution_bytes":)" + value + "}"}});
    };
    EXPECT_EQ(parse(weighed("1048576")).states.max_running_execution_bytes, 1'048'576u);
    EXPECT_NE(error_of(weighed("0")).find("expected a nonzero u64"), std::string::npos);
}

TEST(ConfigParse, IamSettings) {
    auto iam_error = [](const std::string& iam) { return error_of(document({{"iam", iam}})); };
    auto iam_of = [](const std::string& iam) { return parse(document({{"iam", iam}})).iam; };
    // A valid workloads member for the cases about enforcement, so that enforcement is the only
    // thing wrong in them.
    const std::string workloads_off = R"("workloads":{"credentials":"off"})";
    // A variant is written as a string or as an object with one member whose value is null; an
    // empty object, two members or a number give "expected value". The object form of workloads
    // may hold its members in any order, so a broken endpoint_url ahead of credentials is still
    // reported as a syntax fault. When both endpoint_url and ecs_relay_image are wrong, the URL,
    // which comes first, is the one named.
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
        {R"(["off"])", "iam: invalid length 1, expected struct IamConfig with 4 elements"},
    };
    for (const auto& [iam, expected] : cases) {
        std::string error = iam_error(iam);
        // Drops the position. If the text has none, find returns npos and substr keeps the whole
        // text, so an unexpected "no error" still shows up in the failure.
        EXPECT_EQ(error.substr(0, error.find(" at line ")), expected) << iam;
    }

    // Positions: a value's own fault stands behind it; a fault of the buffered variant stands
    // behind the workloads value and, when it is the last member, behind the iam object.
    std::string text =
        document({{"iam", R"({"enforcement":"Record","workloads":{"credentials":"off"}})"}});
    EXPECT_EQ(error_of(text),
              "iam.enforcement: unknown variant `Record`, expected one of `off`, `record`, "
              "`iam-only`, `all`" + at_end_of(text, "\"Record\""));
    // The blank between the two closing braces separates the two possible positions: the marker
    // ends at the brace of the iam object, two columns behind the end of the workloads value.
    text = document({{"iam", R"({"enforcement":"off","workloads":{"credentials":"on"} })"}});
    EXPECT_EQ(error_of(text), "iam.workloads: missing field `endpoint_url`" +
                                  at_end_of(text, R"({"credentials":"on"} })"));

    // The unknown member x is tolerated here in iam, whereas an unknown member inside workloads is
    // refused in the cases above.
    EXPECT_EQ(iam_of(R"({"enforcement":{"all":null},"workloads":{"credentials":"off"},"x":1})")
                  .enforcement,
              IamEnforcement::All);
    // credentials selects the variant although it stands between the two members that belong to
    // it.
    auto on = iam_of(R"({"enforcement":"iam-only","workloads":{"ecs_relay_image":"relay",)"
                     R"("credentials":"on","endpoint_url":"https://10.0.0.1:4566/api"}})");
    EXPECT_EQ(on.enforcement, IamEnforcement::IamOnly);
    // std::get throws if the variant holds another alternative, so this line also checks that
    // credentials "on" was chosen.
    const auto& variant = std::get<WorkloadsConfig::On>(on.workloads.credentials);
    EXPECT_EQ(variant.endpoint_url.text(), "https://10.0.0.1:4566/api");
    EXPECT_EQ(variant.ecs_relay_image, "relay");
    // The relay image may be left out.
    auto bare = iam_of(R"({"enforcement":"off","workloads":{"credentials":"on","endpoint_url":"http://h:1"}})");
    EXPECT_EQ(std::get<WorkloadsConfig::On>(bare.workloads.credentials).endpoint_url.text(),
              "http://h:1");
    // A relay image that was left out reads as an empty string, not as an absent optional.
    EXPECT_EQ(std::get<WorkloadsConfig::On>(bare.workloads.credentials).ecs_relay_image, "");
    // In the array form the first element selects the variant and the rest are its fields. Here
    // the relay image cannot be left out: the case above with only a URL behind "on" is refused
    // for its length, while the object form accepts the same content.
    auto positional = iam_of(R"(["record",["on","http://h:1","img"]])");
    EXPECT_EQ(std::get<WorkloadsConfig::On>(positional.workloads.credentials).ecs_relay_image,
              "img");
}

TEST(ConfigParse, EndpointUrlChecks) {
    using models::config::EndpointUrl;
    const std::string first = "endpoint_url must be an absolute http(s) URL: ";
    const std::string second =
        "endpoint_url must be an absolute http(s) URL without a trailing slash: ";
    // The second refusal covers an empty host, a trailing slash and white space anywhere. White
    // space includes characters beyond ASCII: C2 A0 is the no-break space and E3 80 80 the
    // ideographic space. A path or a query behind the host is accepted.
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
            // An accepted URL must come back byte for byte. "changed" matches no expected outcome,
            // so any normalising of the value would fail the case.
            outcome = EndpointUrl::from(value).text() == value ? "" : "changed";
        } catch (const std::invalid_argument& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, refusal.empty() ? "" : refusal + value) << value;
    }
}

// (member, value, expected error without its position) over the minimal document.
using SectionCase = std::tuple<std::string, std::string, std::string>;

// Puts each value into the minimal document under its member name and compares the message without
// its position, since the column depends on the members sorted in front of it.
void expect_section_errors(const std::vector<SectionCase>& cases) {
    for (const auto& [member, value, expected] : cases) {
        std::string error = error_of(document({{member, value}}));
        EXPECT_EQ(error.substr(0, error.find(" at line ")), expected) << member << " " << value;
    }
}

// Refusals first, then defaults, then one document that fills most of the section in both the
// object and the array form.
TEST(ConfigParse, S3Settings) {
    const std::string s3_keys =
        "one of `limits`, `files_nfs`, `object_lambda_origin`, `select_parquet`, `torrents`, "
        "`access_grants_directory`, `regional`, `directory`, `archive_role`, `reports`";
    // Eight of the nine elements of an outpost, with the closing bracket left off so that each use
    // can end the array its own way.
    const std::string outpost =
        R"(["us-east-1","123456789012",10,"vpc-1","subnet-1","sg-1","10.0.0.0/24",{"origin":"x"})";
    // An unknown field adds its own name to the key path, while a missing or duplicate field is
    // reported at the record that should hold it. Map keys join the path with a dot and array
    // elements with an index, as in public_prefixes[0]. The section has ten fields, so the
    // eleventh element of an array counts as trailing characters. Cutting the outpost at its last
    // comma removes the route and leaves 7 elements, one short of what is needed.
    expect_section_errors({
        {"s3", "null", "s3: invalid type: null, expected struct S3Config"},
        {"s3", R"({"Limits":{}})", "s3.Limits: unknown field `Limits`, expected " + s3_keys},
        {"s3", R"({"limits":{},"limits":{}})", "s3: duplicate field `limits`"},
        {"s3", R"({"limits":null})",
         "s3.limits: invalid type: null, expected struct S3Limits"},
        {"s3", R"({"limits":{"max_buckets":-1}})",
         "s3.limits.max_buckets: invalid value: integer `-1`, expected u64"},
        {"s3", R"({"limits":{"max_objects":2.5}})",
         "s3.limits.max_objects: invalid type: floating point `2.5`, expected u64"},
        {"s3", R"({"limits":{"max_objects":"5"}})",
         "s3.limits.max_objects: invalid type: string \"5\", expected u64"},
        {"s3", R"({"object_lambda_origin":5})",
         "s3.object_lambda_origin: invalid type: integer `5`, expected a string"},
        {"s3", "[{},null,null,null,null,null,null,null,null,null,null]",
         "s3: trailing characters"},
        {"s3", R"({"directory":{}})", "s3.directory: missing field `zones`"},
        {"s3", R"({"directory":{"zones":[]}})",
         "s3.directory.zones: invalid type: sequence, expected a map"},
        {"s3", R"({"access_grants_directory":{"directory_arn":"a","groups":{"g":"u"}}})",
         "s3.access_grants_directory.groups.g: invalid type: string \"u\", expected a "
         "sequence"},
        {"s3", R"({"access_grants_directory":{"users":{}}})",
         "s3.access_grants_directory: missing field `directory_arn`"},
        {"s3", R"({"regional":{"outposts":{"op-1":{"zone":1}}}})",
         "s3.regional.outposts.op-1.zone: unknown field `zone`, expected one of `region`, "
         "`owner_account`, `capacity_bytes`, `vpc_id`, `subnet_id`, `security_group_id`, "
         "`cidr_block`, `route`, `shared_accounts`"},
        {"s3", R"({"regional":{"routes":{}}})",
         "s3.regional.routes: unknown field `routes`, expected `regions` or `outposts`"},
        {"s3", R"({"regional":{"regions":{"eu-west-1":{}}}})",
         "s3.regional.regions.eu-west-1: missing field `origin`"},
        {"s3", R"({"regional":{"outposts":{"op-1":)" + outpost.substr(0, outpost.rfind(',')) +
                   "]}}}",
         "s3.regional.outposts.op-1: invalid length 7, expected struct LocalOutpost with 9 "
         "elements"},
        {"s3", R"({"torrents":5})",
         "s3.torrents: invalid type: integer `5`, expected struct TorrentConfig"},
        {"s3", R"({"torrents":{"mode":1}})",
         "s3.torrents.mode: unknown field `mode`, expected `origin` or `public_prefixes`"},
        {"s3", R"({"torrents":{"origin":"o","public_prefixes":[{"bucket":"b"}]}})",
         "s3.torrents.public_prefixes[0]: missing field `prefix`"},
        {"s3", R"({"files_nfs":{"port":1}})",
         "s3.files_nfs.port: unknown field `port`, expected one of `bind_ip`, "
         "`advertised_ipv4`, `subnets`, `max_cache_bytes`, `client_idle_seconds`"},
        {"s3", R"({"files_nfs":{"subnets":{}}})", "s3.files_nfs: missing field `bind_ip`"},
        {"s3", R"({"files_nfs":["a","b",{},-1]})",
         "s3.files_nfs[3]: invalid value: integer `-1`, expected u64"},
        {"s3", R"({"files_nfs":["a","b",{"s":["v","z",{"sg":"x"}]}]})",
         "s3.files_nfs[2].s[2].sg: invalid type: string \"x\", expected a sequence"},
        {"s3", R"({"select_parquet":["/usr/bin/python3"]})",
         "s3.select_parquet: invalid length 1, expected struct SelectParquetConfig with 2 "
         "elements"},
        {"s3", R"({"select_parquet":{"python":1}})",
         "s3.select_parquet.python: invalid type: integer `1`, expected path string"},
        {"s3", R"({"reports":["r","p","o"]})",
         "s3.reports: invalid length 3, expected struct ReportsConfig with 5 elements"},
    });

    auto s3_of = [](const std::string& value) { return parse(document({{"s3", value}})).s3; };
    // Every s3 member has a default, so an empty object and an empty array both give the default
    // section.
    EXPECT_EQ(s3_of("{}"), models::config::S3Config{});
    EXPECT_EQ(s3_of("[]"), models::config::S3Config{});
    // null stands for "not given" with these optional members; limits is no such member, and its
    // null is refused above.
    EXPECT_EQ(s3_of(R"({"archive_role":null,"files_nfs":null,"reports":null})"),
              models::config::S3Config{});
    // One limit is set and the others keep their defaults: 68,719,476,736 bytes is 64 GiB and
    // 268,435,456 bytes is 256 MiB.
    auto limits = s3_of(R"([{"max_buckets":5}])").limits;
    EXPECT_EQ(limits.max_buckets, 5u);
    EXPECT_EQ(limits.max_stored_bytes, 68719476736u);
    EXPECT_EQ(limits.max_objects, 1000000u);
    EXPECT_EQ(limits.max_metadata_bytes, 268435456u);
    // Zero is a valid value here, unlike the limits in states and dynamodb that must be nonzero.
    EXPECT_EQ(s3_of(R"({"limits":{"max_objects":0}})").limits.max_objects, 0u);

    auto full = s3_of(
        R"({"directory":{"zones":{"use1-az4":"r1","use1-az4":"r2"}},)"
        R"("files_nfs":{"bind_ip":"127.0.0.1","advertised_ipv4":"127.0.0.1","subnets":{}},)"
        R"("access_grants_directory":{"directory_arn":"arn"},)"
        R"("regional":{"outposts":{"op-1":)" + outpost + R"(]}},)"
        R"("reports":["r","/usr/bin/python3","o","/tmp"],)"
        R"("torrents":{"origin":"http://h//","public_prefixes":[["b",""]]},)"
        R"("select_parquet":["py","script.py"],"archive_role":"arn:role"})");
    // zones is a map, where a repeated key replaces the earlier value; a repeated field of a
    // record is an error instead.
    EXPECT_EQ(full.directory->zones.at("use1-az4"), "r2");
    // The object gives only the required files_nfs members, so the cache size falls back to 32 MiB
    // and the idle time to 30 seconds.
    EXPECT_EQ(full.files_nfs->max_cache_bytes, 33554432u);
    EXPECT_EQ(full.files_nfs->client_idle_seconds, 30u);
    EXPECT_TRUE(full.access_grants_directory->users.empty());
    const auto& op = full.regional->outposts.at("op-1");
    EXPECT_EQ(op.capacity_bytes, 10u);
    EXPECT_EQ(op.route.origin, "x");
    // The ninth element was not given: the outpost text ends with the route and is closed directly
    // behind it.
    EXPECT_TRUE(op.shared_accounts.empty());
    // Four of the five elements are given, so the optional last one stays empty.
    EXPECT_FALSE(full.reports->table_bucket_arn);
    EXPECT_EQ(full.reports->work_dir, "/tmp");
    // The torrent origin is kept as written, even with trailing slashes that endpoint_url would
    // refuse.
    EXPECT_EQ(full.torrents->origin, "http://h//");
    // The inner array is a prefix record in array form, and its empty prefix is accepted.
    EXPECT_EQ(full.torrents->public_prefixes.at(0).bucket, "b");
    EXPECT_EQ(full.select_parquet->script, "script.py");
    EXPECT_EQ(full.archive_role, "arn:role");
}

// Looks mainly at the edges of number ranges and at the strict form of the DNS address.
TEST(ConfigParse, ComputeDnsAndPartitions) {
    expect_section_errors({
        {"ecr", R"({"registry_image":"r","registry_port":70000})",
         "ecr.registry_port: invalid value: integer `70000`, expected u16"},
        {"ecr", R"({"registry_image":"r","registry_port":"80"})",
         "ecr.registry_port: invalid type: string \"80\", expected u16"},
        {"ec2", R"({"images":{},"ssh_keygen_binary":"k"})",
         "ec2: missing field `lxd_probe_timeout_ms`"},
        {"ec2", R"({"images":{},"ssh_keygen_binary":"k","lxd_probe_timeout_ms":-1})",
         "ec2.lxd_probe_timeout_ms: invalid value: integer `-1`, expected u64"},
        {"ec2", R"({"images":{},"ssh_keygen_binary":"k","lxd_probe_timeout_ms":18446744073709551616})",
         "ec2.lxd_probe_timeout_ms: invalid type: floating point `1.8446744073709552e19`, "
         "expected u64"},
        {"ec2", R"({"images":{"ami-1":5}})",
         "ec2.images.ami-1: invalid type: integer `5`, expected a string"},
        {"ec2", "[{}]", "ec2: invalid length 1, expected struct Ec2Config with 5 elements"},
        {"lambda", "[]",
         "lambda: invalid length 0, expected struct LambdaConfig with 2 elements"},
        {"dns", R"({"listen":"127.0.0.1:53","address":"localhost"})",
         "dns.address: invalid IPv4 address syntax"},
        {"dns", R"({"listen":"127.0.0.1:53","address":"10.0.0.256"})",
         "dns.address: invalid IPv4 address syntax"},
        {"dns", R"({"listen":"127.0.0.1:53","address":5})",
         "dns.address: invalid type: integer `5`, expected IPv4 address"},
        {"partitions", R"({"source":{}})",
         "partitions.source: unknown field `source`, expected `sources`"},
        {"partitions", R"({"sources":{"10.0.0.0/8":null}})",
         "partitions.sources.10.0.0.0/8: invalid type: null, expected a string"},
    });
    // The extra comment member in lambda is ignored, whereas partitions refuses a field it does
    // not know.
    Config config = parse(document(
        {{"dns", R"({"listen":"127.0.0.1:53","address":"10.0.0.5"})"},
         {"lambda", R"({"runtimes":{"python3.12":"img"},"comment":"ignored"})"},
         {"ecr", R"(["img",80])"},
         {"partitions", "[]"}}));
    EXPECT_EQ(config.dns->address, "10.0.0.5");
    EXPECT_EQ(config.lambda.runtimes.at("python3.12"), "img");
    EXPECT_EQ(config.ecr.registry_port, 80);
    EXPECT_TRUE(config.partitions.sources.empty());
    // 65535 is the largest u16, so this is the accepted neighbour of the refused 70000.
    EXPECT_EQ(parse(document({{"ecr", R"({"registry_image":"r","registry_port":65535})"}}))
                  .ecr.registry_port,
              65535);
}

TEST(ConfigParse, DynamoDbSettings) {
    // Zero and a negative number fail differently: -1 is no u64 at all, while 0 is one and is
    // refused by the nonzero rule.
    expect_section_errors({
        {"dynamodb", R"({"max_bytes":0})",
         "dynamodb.max_bytes: invalid value: integer `0`, expected a nonzero u64"},
        {"dynamodb", R"({"max_tables":0})",
         "dynamodb.max_tables: invalid value: integer `0`, expected a nonzero u64"},
        {"dynamodb", R"({"max_bytes":-1})",
         "dynamodb.max_bytes: invalid value: integer `-1`, expected u64"},
        {"dynamodb", R"({"max_table":3})",
         "dynamodb.max_table: unknown field `max_table`, expected one of `max_bytes`, `max_tables`, "
         "`ttl_sweep_seconds`"},
    });
    const auto defaults = parse(document()).dynamodb;
    // max_bytes has no default number; it stays an empty optional until the file sets it.
    EXPECT_FALSE(defaults.max_bytes);
    EXPECT_EQ(defaults.max_tables, 2500u);
    EXPECT_EQ(defaults.ttl_sweep_seconds, 30u);
    const auto set = parse(document(
        {{"dynamodb", R"({"max_bytes":1048576,"max_tables":3,"ttl_sweep_seconds":1})"}}));
    EXPECT_EQ(set.dynamodb.max_bytes, 1048576u);
    EXPECT_EQ(set.dynamodb.max_tables, 3u);
    EXPECT_EQ(set.dynamodb.ttl_sweep_seconds, 1u);
    // An explicit null reads the same as leaving max_bytes out.
    EXPECT_EQ(parse(document({{"dynamodb", R"({"max_bytes":null})"}})).dynamodb.max_bytes,
              std::nullopt);
}

TEST(ConfigParse, ObservabilitySettings) {
    // Variant names must match exactly, so an underscore in place of the hyphen is refused.
    // 4294967296 is 2 to the 32nd, one more than a u32 holds. The number 1 does not pass for true.
    // Inside a list the key path carries the index, as in sources[0].
    expect_section_errors({
        {"observability", R"({"sink_failure_policy":"best_effort"})",
         "observability.sink_failure_policy: unknown variant `best_effort`, expected "
         "`best-effort` or `require-intent`"},
        {"observability", R"({"Enabled":true})",
         "observability.Enabled: unknown field `Enabled`, expected one of `enabled`, "
         "`management_events`, `data_events`, `services`, `resource_prefixes`, "
         "`cloudwatch_delivery`, `lifecycle_events`, `api_events_to_eventbridge`, "
         "`history_region`, `audit_retention_days`, `log_retention_days`, `max_event_bytes`, "
         "`outbox_max_bytes`, `delivery_max_age_days`, `sink_failure_policy`, `ec2_logs`"},
        {"observability", R"({"audit_retention_days":-1})",
         "observability.audit_retention_days: invalid value: integer `-1`, expected u32"},
        {"observability", R"({"log_retention_days":4294967296})",
         "observability.log_retention_days: invalid value: integer `4294967296`, expected u32"},
        {"observability", R"({"max_event_bytes":1.5})",
         "observability.max_event_bytes: invalid type: floating point `1.5`, expected u64"},
        {"observability", R"({"enabled":1})",
         "observability.enabled: invalid type: integer `1`, expected a boolean"},
        {"observability", R"({"ec2_logs":{"sources":[{"name":"a","paths":"x"}]}})",
         "observability.ec2_logs.sources[0].paths: unknown field `paths`, expected one of "
         "`name`, `path`, `journal_unit`, `masks`"},
        {"observability", R"({"ec2_logs":{"sources":[{"path":"/x"}]}})",
         "observability.ec2_logs.sources[0]: missing field `name`"},
        {"observability", R"({"enabled":true,"enabled":false})",
         "observability: duplicate field `enabled`"},
    });
    using models::config::ObservabilityConfig;
    using models::config::SinkFailurePolicy;
    EXPECT_EQ(parse(document({{"observability", "{}"}})).observability, ObservabilityConfig{});
    // A log source may name a journal unit in place of a path: the null path reads as absent, and
    // masks can be left out.
    auto read = parse(document({{"observability",
                                 R"({"sink_failure_policy":"require-intent","ec2_logs":)"
                                 R"({"enabled":true,"sources":[{"name":"s","path":null,)"
                                 R"("journal_unit":"u"}]},"services":["s3"]})"}}))
                    .observability;
    EXPECT_EQ(read.sink_failure_policy, SinkFailurePolicy::RequireIntent);
    EXPECT_TRUE(read.ec2_logs.enabled);
    EXPECT_FALSE(read.ec2_logs.sources.at(0).path);
    EXPECT_EQ(read.ec2_logs.sources.at(0).journal_unit, "u");
    // Giving ec2_logs does not require all its members; the poll interval keeps its default of 5
    // seconds.
    EXPECT_EQ(read.ec2_logs.poll_seconds, 5u);
}

}  // namespace
}  // namespace quoravin::clients::config_file

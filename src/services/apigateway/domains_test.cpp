/*
 * Checks the naming and routing rules with tables of cases, then drives a whole `ApiGateway`
 * through control calls and reads the effect back through its host, DNS, TLS and invocation
 * lookups. The fixture gives each test a service with sequential identifiers and a clock set by
 * hand. Certificates are only checked once a test calls `attach_certificates`, which must come
 * before the domains are created if their references are to be recorded. The last tests cover
 * concurrent readers, a failing detach and routes that must not match.
 */
#include "services/apigateway/domains.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "routes/apigateway/requests.hpp"
#include "services/apigateway/api_gateway.hpp"
#include "services/invocation/certificate_source.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::apigateway {
namespace {

using nlohmann::json;
using test_support::outcome_line;

TEST(DomainRules, Hostname) {
    // The cut is at the first ":", so "8080:9" goes as a whole and ":80" leaves nothing. Lowering
    // is ASCII only: in "ÉLAN" the accented letter keeps its bytes while "LAN" becomes "lan".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"api.example.test", "api.example.test"},
        {"API.Example.TEST", "api.example.test"},
        {"api.example.test.:80", "api.example.test"},
        {"api.example.test...", "api.example.test"},
        {"api.example.test:8080:9", "api.example.test"},
        {"ÉLAN.test", "Élan.test"},
        {":80", ""},
        {"", ""},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(domains::hostname(text), name) << text;
}

TEST(DomainRules, Names) {
    // 63 bytes is the longest label allowed; the case with one more "a" makes it 64.
    const std::string label63(63, 'a');
    // The last label is refused only when it is all digits, so "x.123abc" passes and
    // "api.example.123" does not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"api.example.test", true},   {"a-b.example.test", true},
        {label63 + ".test", true},    {"x.123abc", true},
        {"API.example.test", false},  // upper case
        {"api.example.test.", false}, {"api.example.test:80", false},
        {"localhost", false},  // no dot
        {label63 + "a.test", false},  {"a..test", false},
        {".a.test", false},           {"-a.test", false},
        {"a-.test", false},           {"a_b.test", false},
        {"127.0.0.1", false},  // an address literal
        {"api.example.123", false},
    };
    for (const auto& [name, valid] : cases) {
        EXPECT_EQ(domains::valid_name(name), valid) << name;
    }
    // 253 bytes pass, 254 do not.
    const std::string long_name =
        label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    // Three labels of 63, three dots and 61 more make 189 + 3 + 61 = 253. Adding a "b" makes the
    // last label 62 bytes, still a valid label, so the total length alone refuses the longer name.
    ASSERT_EQ(long_name.size(), 253u);
    EXPECT_TRUE(domains::valid_name(long_name));
    EXPECT_FALSE(domains::valid_name(long_name + "b"));
}

TEST(DomainRules, WildcardCoverage) {
    const std::vector<std::string> wildcard = {"*.example.test"};
    // A wildcard stands for exactly one label followed by a dot. "apiexample.test" ends in the
    // same text as the wildcard's parent, but its own parent is "test", so it must not match. An
    // empty list covers nothing.
    const std::vector<std::tuple<std::vector<std::string>, std::string, bool>> cases = {
        {wildcard, "api.example.test", true},
        {wildcard, "a.b.example.test", false},
        {wildcard, "example.test", false},
        {wildcard, "apiexample.test", false},
        {{"api.example.test"}, "api.example.test", true},
        {{"api.example.test"}, "www.example.test", false},
        {{"other.test", "*.example.test"}, "www.example.test", true},
        {{}, "api.example.test", false},
    };
    for (const auto& [covered, name, expected] : cases) {
        EXPECT_EQ(domains::covers(covered, name), expected) << name;
    }
}

TEST(DomainRules, BasePaths) {
    // The empty path is refused by this rule although a mapping may be created with one: the
    // service turns it into "(none)" first. "(none)" is the only accepted value with parentheses,
    // as "(x)" shows.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"v1", true},
        {"v1_beta-2", true},
        {"(none)", true},
        {"", false},
        {"v1.0", false},
        {"v1/x", false},
        {"(x)", false},
        {std::string(300, 'a'), true},
        {std::string(301, 'a'), false},
    };
    for (const auto& [base_path, valid] : cases) {
        EXPECT_EQ(domains::valid_base_path(base_path), valid) << base_path;
    }
}

TEST(DomainRules, PathSplitting) {
    domains::Domain domain;
    domain.mappings["alpha"] = {{"basePath", "alpha"}};
    // Copied before "(none)" is added, so `domain` stays without a fallback and the same paths can
    // be tried both ways.
    domains::Domain with_none = domain;
    with_none.mappings["(none)"] = {{"basePath", "(none)"}};
    struct Case {
        const domains::Domain* domain;
        std::string path;
        std::string mapping;  // empty: none
        std::string resource_path;
    };
    // "/alphabet/pets" must not match "alpha", since whole segments are compared and not prefixes.
    // "/alpha" leaves an empty resource path while "/alpha/" leaves "/". The fallback passes on
    // the path unchanged, so "/beta/pets" keeps its first segment.
    const std::vector<Case> cases = {
        {&domain, "/alpha", "alpha", ""},
        {&domain, "/alpha/", "alpha", "/"},
        {&domain, "/alpha/pets", "alpha", "/pets"},
        {&domain, "//alpha/pets/1", "alpha", "/pets/1"},
        {&domain, "/alphabet/pets", "", ""},
        {&domain, "/beta/pets", "", ""},
        {&domain, "/", "", ""},
        {&with_none, "/alpha/pets", "alpha", "/pets"},
        {&with_none, "/beta/pets", "(none)", "/beta/pets"},
        {&with_none, "/", "(none)", "/"},
    };
    for (const auto& c : cases) {
        const auto routed = domains::route(*c.domain, c.path);
        if (c.mapping.empty()) {
            EXPECT_FALSE(routed) << c.path;
            continue;
        }
        // Has to stop the test on failure, because the next lines dereference the result.
        ASSERT_TRUE(routed) << c.path;
        EXPECT_EQ((*routed->mapping)["basePath"], c.mapping) << c.path;
        EXPECT_EQ(routed->resource_path, c.resource_path) << c.path;
    }
}

// A certificate manager of fixed certificates that records the references made to them and
// fails the detach from the ones named in `failing_detach`.
class RecordingCertificates final : public invocation::CertificateSource {
  public:
    void attach(const models::region::Region& region, std::string_view certificate,
                std::string_view resource) override {
        // An unknown certificate throws before anything is recorded, so `uses` only ever names
        // certificates listed in `domains`.
        known(region, certificate);
        uses[std::string(certificate)].insert(std::string(resource));
    }
    void detach(const models::region::Region& region, std::string_view certificate,
                std::string_view resource) override {
        known(region, certificate);
        // Throws before `uses` is touched, so a failed detach leaves its reference in place, which
        // lets a test tell it from a successful one.
        if (failing_detach.contains(std::string(certificate))) {
            throw AwsError::internal("Cannot serialize ACM catalog");
        }
        const auto found = uses.find(std::string(certificate));
        // Detaching a reference that was never made does nothing.
        if (found == uses.end()) return;
        found->second.erase(std::string(resource));
        // A certificate without references loses its entry, so tests can compare `uses` with an
        // exact map or ask whether it is empty.
        if (found->second.empty()) uses.erase(found);
    }
    models::acm::CertificateMaterial tls_material(const models::region::Region& region,
                                                  std::string_view certificate) const override {
        known(region, certificate);
        models::acm::CertificateMaterial material;
        material.domains = domains.at(std::string(certificate));
        // Valid from the epoch for 100 years of 365 days. The fixture's clock starts at 1700000000
        // seconds, about 19,676 days in and well inside the 36,500, so a test must move the clock
        // to see an expired certificate.
        material.not_before = models::date_time::Instant(std::chrono::seconds(0));
        material.not_after = models::date_time::Instant(std::chrono::hours(24 * 365 * 100));
        return material;
    }

    // The names each certificate covers, by certificate; being listed here is also what makes a
    // certificate exist. Inside this class the name hides the `domains` namespace.
    std::map<std::string, std::vector<std::string>> domains;
    // Certificates whose detach throws. It can be filled in midway through a test, after the
    // attach has succeeded.
    std::set<std::string> failing_detach;
    // The resources that refer to each certificate. Being a set, it does not show a repeated
    // attach of the same resource.
    std::map<std::string, std::set<std::string>> uses;

  private:
    void known(const models::region::Region& region, std::string_view certificate) const {
        // The certificates exist in us-east-1 only; from any other region even a listed one is not
        // found.
        if (region.name() != "us-east-1" || !domains.contains(std::string(certificate))) {
            throw AwsError("ResourceNotFoundException", "Certificate does not exist in this region",
                           400);
        }
    }
};

class CustomDomains : public ::testing::Test {
  protected:
    CustomDomains()
        : clock_(std::make_shared<clock::ManualClock>(
              clock::WallTime(std::chrono::seconds(1700000000)))),
          service_(std::make_shared<ids::SequentialIds>(), clock_) {}

    // Goes through `control_of`, so method and path segments are resolved to an operation as for a
    // routed request. A refusal reaches the caller as an exception; use `outcome` to compare one.
    json call(std::string_view method, const std::vector<std::string>& segments,
              const json& body = json::object(), std::string_view region = "us-east-1") {
        return service_.control(routes::apigateway::control_of(
            models::region::Region(std::string(region)), method, segments, body, {}));
    }
    // Gives a refusal as its status and message, such as "400 Missing domainName", so a table can
    // hold it as one string.
    std::string outcome(std::string_view method, const std::vector<std::string>& segments,
                        const json& body = json::object(), std::string_view region = "us-east-1") {
        return outcome_line([&] { return call(method, segments, body, region).dump(); },
                            {.form = "{status} {message}"});
    }
    // A body that is accepted as it stands. The refusal cases start from it and spoil one part, so
    // the expected message can only come from that part.
    static json domain(std::string_view name, std::string_view certificate = "cert-a") {
        return {{"domainName", name},
                {"regionalCertificateArn", certificate},
                {"endpointConfiguration", {{"types", {"REGIONAL"}}}}};
    }
    // The outer braces of the value form a list, which holds the single operation object.
    static json replace(std::string_view path, std::string_view value) {
        return {{"patchOperations", {{{"op", "replace"}, {"path", path}, {"value", value}}}}};
    }
    // An API with a MOCK GET on its root deployed to "beta"; gives its identifier.
    std::string deployed_api(std::string_view region = "us-east-1") {
        const std::string id = call("POST", {"restapis"}, {{"name", "demo"}}, region)["id"];
        const std::string root =
            call("GET", {"restapis", id}, json::object(), region)["rootResourceId"];
        const std::vector<std::string> get = {"restapis", id, "resources", root, "methods", "GET"};
        // The order matters: the method must exist before its responses and integration are put on
        // it, and the integration must exist before the deployment, which refuses a method without
        // one. The deployment also creates the stage "beta" that the mappings name.
        call("PUT", get, {{"authorizationType", "NONE"}}, region);
        auto responses = get;
        responses.insert(responses.end(), {"responses", "200"});
        call("PUT", responses, json::object(), region);
        auto integration = get;
        integration.push_back("integration");
        call("PUT", integration, {{"type", "MOCK"}}, region);
        integration.insert(integration.end(), {"responses", "200"});
        call("PUT", integration, {{"statusCode", "200"}}, region);
        call("POST", {"restapis", id, "deployments"}, {{"stageName", "beta"}}, region);
        return id;
    }
    std::shared_ptr<RecordingCertificates> attach_certificates() {
        // The service and the test share this object, so the test can change `failing_detach` and
        // read `uses` while the service works with it.
        auto certificates = std::make_shared<RecordingCertificates>();
        certificates->domains = {{"cert-a", {"*.example.test"}}, {"cert-b", {"api.example.test"}}};
        service_.set_acm(certificates);
        return certificates;
    }

    // Declared before `service_` because members are initialised in this order and the service is
    // built from the clock.
    std::shared_ptr<clock::ManualClock> clock_;
    ApiGateway service_;
};

TEST_F(CustomDomains, CreateFillsTheRecordAndRefusesWithoutChange) {
    // No certificate source is set in this test, so "cert-a" is taken without a check.
    const auto record = call("POST", {"domainnames"}, domain("api.example.test"));
    const std::string target = record["regionalDomainName"];
    EXPECT_TRUE(target.starts_with("d-")) << target;
    EXPECT_TRUE(target.ends_with(".execute-api.us-east-1.quoravin.internal")) << target;
    // The template lacks only the identifier, so the 10 is the length of the identifier between
    // "d-" and ".execute-api".
    EXPECT_EQ(target.size(), std::string("d-.execute-api.us-east-1.quoravin.internal").size() + 10);
    EXPECT_EQ(record["regionalHostedZoneId"], "ZQUORAVINAPIGATEWAY");
    EXPECT_EQ(record["domainNameStatus"], "AVAILABLE");
    EXPECT_EQ(record["securityPolicy"], "TLS_1_2");
    EXPECT_EQ(record["tags"], json::object());

    auto edge = domain("edge.example.test");
    edge["endpointConfiguration"]["types"] = {"EDGE"};
    auto both = domain("both.example.test");
    // Two entries are refused even though both say REGIONAL: the list must hold exactly one.
    both["endpointConfiguration"]["types"] = {"REGIONAL", "REGIONAL"};
    auto no_certificate = domain("n.example.test");
    no_certificate.erase("regionalCertificateArn");
    const std::vector<std::tuple<json, std::string, std::string>> refused = {
        {json::object(), "us-east-1", "400 Missing domainName"},
        {domain("API.example.test"), "us-east-1", "400 Invalid domain name"},
        {domain("127.0.0.1"), "us-east-1", "400 Invalid domain name"},
        {edge, "us-east-1", "400 Only REGIONAL custom domains are supported"},
        {both, "us-east-1", "400 Only REGIONAL custom domains are supported"},
        {no_certificate, "us-east-1", "400 Missing regionalCertificateArn"},
        {domain("api.example.test"), "us-west-2", "409 Resource already exists"},
    };
    // The last case repeats the first domain from another region and still conflicts, as a name is
    // unique across regions and not only within one.
    for (const auto& [body, region, expected] : refused) {
        EXPECT_EQ(outcome("POST", {"domainnames"}, body, region), expected) << body.dump();
    }
    // After all the refusals us-east-1 lists the one accepted domain, and us-west-2, where the
    // conflict was raised, lists none.
    EXPECT_EQ(call("GET", {"domainnames"})["item"], json::array({record}));
    EXPECT_EQ(call("GET", {"domainnames"}, json::object(), "us-west-2")["item"], json::array());
}

TEST_F(CustomDomains, ARecordTakesTheDomainsNameUnlessItPointsAtTheDomainsOwnTarget) {
    // With no domain stored, no host is claimed.
    EXPECT_FALSE(service_.claims_record("api.example.test", ""));
    const std::string target =
        call("POST", {"domainnames"}, domain("api.example.test"))["regionalDomainName"];
    const std::string other =
        call("POST", {"domainnames"}, domain("other.example.test"))["regionalDomainName"];
    // The same target in capitals and with a trailing dot, as DNS may spell it. `toupper` gets an
    // unsigned char because a negative value would be undefined behaviour.
    std::string shouted = target + ".";
    for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"api.example.test", target, false},
        {"API.example.test.", shouted, false},
        {"api.example.test", other, true},
        {"api.example.test", "", true},
        {"api.example.test", "elsewhere.example.test", true},
        {"www.example.test", "elsewhere.example.test", false},
        {"www.example.test", target, false},
    };
    for (const auto& [host, pointed, claimed] : cases) {
        EXPECT_EQ(service_.claims_record(host, pointed), claimed) << host << " -> " << pointed;
    }
}

TEST_F(CustomDomains, NamesThatAnotherServiceAnswersAreRefused) {
    // "bucket.s3.localhost" satisfies the naming rules by itself, so the refusal below can only
    // come from this predicate.
    service_.refuse_hosts([](std::string_view host) { return host.ends_with(".s3.localhost"); });
    EXPECT_EQ(outcome("POST", {"domainnames"}, domain("bucket.s3.localhost")),
              "400 Invalid domain name");
    EXPECT_FALSE(service_.handles_host("bucket.s3.localhost"));
}

TEST_F(CustomDomains, MappingsAndHostRouting) {
    const auto api = deployed_api();
    call("POST", {"domainnames"}, domain("api.example.test"));
    const std::vector<std::string> mappings = {"domainnames", "api.example.test",
                                               "basepathmappings"};
    // An unknown API gives 404, while an unknown stage of a known API gives 400. The bodies that
    // lack a member must be refused for that member and not for the lookup that would follow.
    const std::vector<std::pair<json, std::string>> refused = {
        {{{"basePath", "v1.0"}, {"restApiId", api}, {"stage", "beta"}}, "400 Invalid base path"},
        {{{"basePath", "v1"}, {"stage", "beta"}}, "400 Missing restApiId"},
        {{{"basePath", "v1"}, {"restApiId", api}}, "400 Missing stage"},
        {{{"basePath", "v1"}, {"restApiId", "missing"}, {"stage", "beta"}},
         "404 Invalid resource identifier specified"},
        {{{"basePath", "v1"}, {"restApiId", api}, {"stage", "gamma"}},
         "400 Invalid stage identifier specified"},
    };
    for (const auto& [body, expected] : refused) {
        EXPECT_EQ(outcome("POST", mappings, body), expected) << body.dump();
    }
    EXPECT_EQ(call("POST", mappings, {{"basePath", "v1"}, {"restApiId", api}, {"stage", "beta"}}),
              json({{"basePath", "v1"}, {"restApiId", api}, {"stage", "beta"}}));

    const models::region::Region there("eu-west-1");
    // The default region is a temporary bound to a reference; it lives until the end of the full
    // expression that makes the call, which is long enough because only the status is returned.
    const auto status = [&](std::string_view host, std::string_view path, bool anonymous = true,
                            const models::region::Region& region =
                                models::region::Region("us-east-1")) {
        return service_.invoke_domain(region, host, path, "GET", anonymous).status;
    };
    EXPECT_TRUE(service_.handles_host("API.example.test.:80"));
    EXPECT_FALSE(service_.handles_host("example.test"));
    // The host is normalised and "/v1" is stripped, leaving an empty resource path, which the GET
    // on the root answers.
    EXPECT_EQ(status("API.example.test.:80", "/v1"), 200);
    EXPECT_EQ(status("api.example.test", "/v1/"), 200);
    // The stage name is no part of a custom domain's path: "beta" is looked up as a base path, and
    // without a "(none)" mapping nothing serves it.
    EXPECT_EQ(status("api.example.test", "/beta"), 403);
    // A call that is not anonymous is refused when its region is not the domain's, whereas the
    // anonymous call on the next line is served from any region.
    EXPECT_EQ(status("api.example.test", "/v1", false, there), 403);
    EXPECT_EQ(status("api.example.test", "/v1", true, there), 200);
    EXPECT_EQ(status("other.example.test", "/v1"), 403);
    // With a "(none)" mapping the unmapped path reaches its stage whole.
    EXPECT_EQ(call("POST", mappings,
                   {{"basePath", ""}, {"restApiId", api}, {"stage", "beta"}})["basePath"],
              "(none)");
    // Leaving out `basePath` means the same as giving an empty one, so this collides with the
    // "(none)" mapping just made.
    EXPECT_EQ(outcome("POST", mappings, {{"restApiId", api}, {"stage", "beta"}}),
              "409 Resource already exists");
    // "/" has no first segment to match, so it takes the "(none)" mapping and reaches the root.
    EXPECT_EQ(status("api.example.test", "/"), 200);
    EXPECT_EQ(status("api.example.test", "/beta"), 403);  // no /beta resource

    auto listed = call("GET", mappings)["item"];
    // Stops the test if the count is wrong, since the next lines index both entries. The list
    // follows the order of the mapping keys, and "(" sorts before "v".
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["basePath"], "(none)");
    EXPECT_EQ(listed[1]["basePath"], "v1");
    auto v1 = mappings;
    v1.push_back("v1");
    EXPECT_EQ(outcome("PATCH", v1, replace("/stage", "gamma")),
              "400 Invalid stage identifier specified");
    // The refused patch must leave the stored mapping as it was.
    EXPECT_EQ(call("GET", v1)["stage"], "beta");
    EXPECT_EQ(outcome("PATCH", v1, replace("/basePath", "v2")).substr(0, 3), "400");

    const std::vector<std::string> name = {"domainnames", "api.example.test"};
    // A domain with mappings cannot be deleted, so both mappings go first. Afterwards neither its
    // record nor its host is found.
    EXPECT_EQ(outcome("DELETE", name), "400 Remove base path mappings before deleting the domain");
    call("DELETE", v1);
    auto none = mappings;
    none.push_back("(none)");
    call("DELETE", none);
    EXPECT_EQ(call("DELETE", name), json::object());
    EXPECT_FALSE(service_.handles_host("api.example.test"));
    EXPECT_EQ(outcome("GET", name), "404 Invalid resource identifier specified");
}

TEST_F(CustomDomains, DnsTargets) {
    // Created in eu-west-1 although the lookup below takes no region: targets of all regions are
    // in one set.
    const std::string target = call("POST", {"domainnames"}, domain("api.example.test"),
                                    "eu-west-1")["regionalDomainName"];
    std::string upper = target;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Case and any number of trailing dots are ignored, but the rest must match in full, so a
    // target with an "x" in front does not exist. The custom name itself is not a target.
    const std::vector<std::pair<std::string, bool>> cases = {
        {target, true},
        {upper, true},
        {target + ".", true},
        {target + "..", true},
        {"api.example.test", false},
        {"x" + target, false},
        {"", false},
    };
    for (const auto& [name, exists] : cases) {
        EXPECT_EQ(service_.dns_target_exists(name), exists) << name;
    }
    call("DELETE", {"domainnames", "api.example.test"}, json::object(), "eu-west-1");
    EXPECT_FALSE(service_.dns_target_exists(target));
}

TEST_F(CustomDomains, CertificatesAreCheckedAndReferenced) {
    const auto certificates = attach_certificates();
    const std::string arn = "arn:aws:apigateway:us-east-1::/domainnames/api.example.test";
    auto old_policy = domain("old.example.test");
    old_policy["securityPolicy"] = "TLS_1_0";
    // "cert-a" covers "*.example.test", so a name two labels deep and the bare parent both fail.
    // "cert-x" is unknown to the source, whose own message becomes the reply.
    const std::vector<std::pair<json, std::string>> refused = {
        {domain("a.b.example.test"), "400 Certificate does not cover the domain name"},
        {domain("example.test"), "400 Certificate does not cover the domain name"},
        {domain("api.example.test", "cert-x"), "400 Certificate does not exist in this region"},
        {old_policy, "400 Only TLS_1_2 or newer is supported"},
    };
    for (const auto& [body, expected] : refused) {
        EXPECT_EQ(outcome("POST", {"domainnames"}, body), expected) << body.dump();
    }
    // A refused create must not leave a reference behind, or the certificate would seem to be in
    // use by a domain that does not exist.
    EXPECT_TRUE(certificates->uses.empty());
    call("POST", {"domainnames"}, domain("api.example.test"));
    // The reference is made under the domain's ARN, which carries its region and name.
    EXPECT_EQ(certificates->uses,
              (std::map<std::string, std::set<std::string>>{{"cert-a", {arn}}}));
    // The host is normalised before the lookup, and the answer is the region together with the
    // certificate, as both are needed to fetch it.
    EXPECT_EQ(service_.tls_certificate("API.example.test"),
              (std::pair<std::string, std::string>{"us-east-1", "cert-a"}));
    EXPECT_FALSE(service_.tls_certificate("www.example.test"));

    const std::vector<std::string> name = {"domainnames", "api.example.test"};
    EXPECT_EQ(
        call("PATCH", name, replace("/regionalCertificateArn", "cert-b"))["regionalCertificateArn"],
        "cert-b");
    // Comparing the whole map checks both halves of the move: "cert-b" gained the reference and
    // "cert-a" lost its own.
    EXPECT_EQ(certificates->uses,
              (std::map<std::string, std::set<std::string>>{{"cert-b", {arn}}}));
    // A patch is held to the same minimum policy as a create.
    EXPECT_EQ(outcome("PATCH", name, replace("/securityPolicy", "TLS_1_0")),
              "400 Only TLS_1_2 or newer is supported");
    call("DELETE", name);
    EXPECT_TRUE(certificates->uses.empty());
    // A certificate past its validity is not currently issued.
    clock_->set(clock::WallTime(std::chrono::hours(24 * 365 * 101)));
    // The clock now stands at 101 years of 365 days, past the certificate's 100. "cert-a" still
    // covers the name, so its validity is the only ground for refusing.
    EXPECT_EQ(outcome("POST", {"domainnames"}, domain("api.example.test")),
              "400 TLS requires a currently issued certificate");
    EXPECT_TRUE(certificates->uses.empty());
}

// Readers of the published view see a stable domain throughout while another is created and
// deleted over and over.
TEST_F(CustomDomains, ReadersSeeEveryStateWhole) {
    const std::string target =
        call("POST", {"domainnames"}, domain("stable.example.test"))["regionalDomainName"];
    // Atomic because the writer sets it while this thread polls it.
    std::atomic<bool> done = false;
    // Every round publishes two new states, one with the churning domain and one without; the
    // stable domain belongs to both, so no reader may ever miss it.
    std::thread writer([&] {
        for (int round = 0; round < 200; ++round) {
            call("POST", {"domainnames"}, domain("churn.example.test"));
            call("DELETE", {"domainnames", "churn.example.test"});
        }
        done = true;
    });
    int reads = 0;
    bool seen = true;
    // `reads == 0` forces at least one read even if the writer finishes before the loop starts;
    // the loop ends early at the first failed lookup.
    while (seen && (!done.load() || reads == 0)) {
        seen = service_.handles_host("stable.example.test") && service_.dns_target_exists(target) &&
               service_.tls_certificate("stable.example.test").has_value();
        ++reads;
    }
    // Joined before any check, and also after an early exit from the loop, because destroying a
    // thread that is still joinable ends the program.
    writer.join();
    EXPECT_TRUE(seen) << "after " << reads << " reads";
    EXPECT_FALSE(service_.handles_host("churn.example.test"));
}

// The detach from the stored certificate fails: the reference just made to the new one goes too,
// the stored record stays and the failure is the reply.
TEST_F(CustomDomains, AFailedDetachUndoesThePatchsAttach) {
    const auto certificates = attach_certificates();
    const std::string arn = "arn:aws:apigateway:us-east-1::/domainnames/api.example.test";
    call("POST", {"domainnames"}, domain("api.example.test"));
    // Set only after the create, so "cert-a" is attached normally and fails when the patch tries
    // to let go of it.
    certificates->failing_detach = {"cert-a"};
    const std::vector<std::string> name = {"domainnames", "api.example.test"};
    EXPECT_EQ(outcome("PATCH", name, replace("/regionalCertificateArn", "cert-b")),
              "500 Cannot serialize ACM catalog");
    // "cert-b" must be absent: its reference was made before the detach failed and had to be taken
    // back.
    EXPECT_EQ(certificates->uses,
              (std::map<std::string, std::set<std::string>>{{"cert-a", {arn}}}));
    // The stored record and the published view are checked separately, since TLS lookups read the
    // view and not the record.
    EXPECT_EQ(call("GET", name)["regionalCertificateArn"], "cert-a");
    EXPECT_EQ(service_.tls_certificate("api.example.test")->second, "cert-a");
    // The detach of a delete fails too: the domain stays.
    EXPECT_EQ(outcome("DELETE", name), "500 Cannot serialize ACM catalog");
    EXPECT_TRUE(service_.handles_host("api.example.test"));
}

TEST_F(CustomDomains, RoutesAreExact) {
    call("POST", {"domainnames"}, domain("api.example.test"));
    const std::string missing = "404 Invalid resource identifier specified";
    // The domain exists and has no mappings. Some cases are unsupported methods or paths, others
    // name a missing domain or mapping, and all must give the same 404, so a caller cannot tell
    // them apart.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"PUT", {"domainnames"}},
        {"GET", {"domainnames", "nope.example.test"}},
        {"POST", {"domainnames", "api.example.test"}},
        {"GET", {"domainnames", "api.example.test", "mappings"}},
        {"GET", {"domainnames", "api.example.test", "basepathmappings", "v1"}},
        {"GET", {"domainnames", "api.example.test", "basepathmappings", "v1", "x"}},
        {"PUT", {"domainnames", "api.example.test", "basepathmappings"}},
    };
    for (const auto& [method, segments] : cases) {
        EXPECT_EQ(outcome(method, segments), missing) << method << " " << segments.back();
    }
}

}  // namespace
}  // namespace quoravin::services::apigateway

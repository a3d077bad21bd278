/*
 * Sends Route 53 Domains calls to the endpoint and compares the replies. The fixture joins an
 * endpoint to the registry of a test world; `call` sends a raw target and body, while `answer`
 * adds the prefix, checks the status and parses the reply. One test sends refused input and then
 * looks for leftovers in the registry, another follows two registrations through the read
 * operations, and the last maps a request to its permission without serving it.
 */
#include "routes/route53domains/route53domains_endpoint.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "routes/route53domains/descriptor.hpp"
#include "test_support/domain_registry.hpp"
#include "test_support/json_calls.hpp"

namespace quoravin::routes::route53domains {
namespace {

using nlohmann::json;

// Serves both as request text and, parsed, as the expected AdminContact, so a contact has to come
// back with exactly the members it was sent with.
constexpr const char* contact_members = R"({"FirstName":"Ada","Email":"ada@example.test"})";

// GoogleTest builds a new fixture object for each test, so a test starts with its own `world` and
// must make the registrations it needs.
class DomainsEndpoint : public ::testing::Test {
  protected:
    // Takes the target whole and optional, so that a test can send none, a bare prefix or one in
    // the wrong case; `answer` can express only correctly prefixed ones.
    AwsResponse call(const std::optional<std::string>& target, const std::string& body) const {
        auto request = test_support::target_call(target, body);
        request.request_id = "request-1";
        return endpoint.respond(request);
    }
    // A wrong status is recorded with EXPECT and the body is still parsed, so the caller's own
    // comparisons run too. A body that is not JSON makes json::parse throw, which fails the test.
    json answer(const std::string& operation, const std::string& body, int status = 200) const {
        const auto response = call(std::string(target_prefix) + operation, body);
        EXPECT_EQ(response.status, status) << operation << " " << body;
        return json::parse(response.body.view());
    }
    // `years` is pasted in without quotes, so "11" becomes the JSON number 11. `extra` lands just
    // before the closing brace and must bring its own leading comma, as in `,"AutoRenew":false`.
    static std::string register_body(const std::string& name, const std::string& extra = "",
                                     const std::string& years = "1") {
        return R"({"DomainName":")" + name + R"(","DurationInYears":)" + years +
               R"(,"AdminContact":)" + contact_members + R"(,"RegistrantContact":)" +
               contact_members + R"(,"TechContact":)" + contact_members + extra + "}";
    }

    // Must stay declared before `endpoint`: members are initialised in declaration order, and the
    // endpoint is built from `world.registry`.
    test_support::DomainRegistryWorld world;
    const Route53DomainsEndpoint endpoint{world.registry};
};

TEST_F(DomainsEndpoint, BadInputIsRefusedWithItsErrorAndChangesNothing) {
    struct Case {
        // nullopt is a call without a target, which must be answered like a prefix with no
        // operation after it.
        std::optional<std::string> target;
        std::string body;
        std::string code;
        std::string message;
    };
    const std::string prefix(target_prefix);
    const auto target = [&](const char* operation) { return prefix + operation; };
    // Field errors are placed at the body's closing brace, wherever the field stands: the body
    // with two DomainName members is 43 characters long and the error names column 43. A target
    // without the exact prefix is echoed whole; otherwise only the operation is, and an empty one
    // leaves two spaces in a row. Where two members are bad, the table fixes which is reported:
    // Marker before MaxItems in ListDomains, MaxItems before SubmittedSince in ListOperations.
    const Case cases[] = {
        {std::nullopt, "{}", "InvalidAction", "The action  is not supported by route53domains"},
        {prefix, "{}", "InvalidAction", "The action  is not supported by route53domains"},
        {"route53domains_v20140515.ListDomains", "{}", "InvalidAction",
         "The action route53domains_v20140515.ListDomains is not supported by route53domains"},
        {target("TransferDomain"), "{}", "InvalidAction",
         "The action TransferDomain is not supported by route53domains"},
        {target("ListDomains"), "", "InvalidInput",
         "Invalid request: EOF while parsing a value at line 1 column 0"},
        {target("ListDomains"), "{} x", "InvalidInput",
         "Invalid request: trailing characters at line 1 column 4"},
        {target("CheckDomainAvailability"), R"({"DomainName":"a.com","DomainName":"b.com"})",
         "InvalidInput", "Invalid request: duplicate field `DomainName` at line 1 column 43"},
        {target("CheckDomainAvailability"), "{\n}", "InvalidInput",
         "Invalid request: missing field `DomainName` at line 2 column 1"},
        {target("CheckDomainAvailability"), R"({"DomainName":"example.invalid"})", "UnsupportedTLD",
         "TLD .invalid is not supported."},
        {target("CheckDomainAvailability"), R"({"DomainName":"a.b.com"})", "InvalidInput",
         "Domain name a.b.com is invalid: expected a second-level name such as example.com"},
        {target("ListDomains"), R"({"MaxItems":0})", "InvalidInput",
         "MaxItems 0 must be between 1 and 100"},
        {target("ListOperations"), R"({"MaxItems":101})", "InvalidInput",
         "MaxItems 101 must be between 1 and 100"},
        {target("ListDomains"), R"({"MaxItems":-1})", "InvalidInput",
         "Invalid request: invalid value: integer `-1`, expected u64 at line 1 column 15"},
        {target("ListDomains"), R"({"MaxItems":0,"Marker":"bad"})", "InvalidInput",
         "Domain name bad is invalid: expected a second-level name such as example.com"},
        {target("ListOperations"), R"({"MaxItems":0,"SubmittedSince":1e300})", "InvalidInput",
         "MaxItems 0 must be between 1 and 100"},
        {target("ListOperations"), R"({"SubmittedSince":-1e13})", "InvalidInput",
         "SubmittedSince -10000000000000 is out of range"},
        {target("ListOperations"), R"({"Marker":"unknown"})", "InvalidInput", "Invalid Marker"},
        {target("RegisterDomain"),
         R"({"DomainName":"x.com","DurationInYears":1,"RegistrantContact":{}})", "InvalidInput",
         "Invalid request: missing field `AdminContact` at line 1 column 65"},
        {target("RegisterDomain"), register_body("example.com", "", "11"), "InvalidInput",
         "DurationInYears 11 must be between 1 and 10"},
        {target("UpdateDomainNameservers"),
         R"({"DomainName":"x.com","Nameservers":[{"Name":"ns1.x.com","GlueIps":null}]})",
         "InvalidInput",
         "Invalid request: invalid type: null, expected a sequence at line 1 column 74"},
        {target("GetOperationDetail"), R"({"OperationId":"none"})", "InvalidInput",
         "Operation none not found"},
    };
    for (const auto& c : cases) {
        const auto response = call(c.target, c.body);
        const auto what = c.target.value_or("(none)") + " " + c.body;
        EXPECT_EQ(response.status, 400) << what;
        const auto body = json::parse(response.body.view());
        // The "" default turns a missing member into an ordinary mismatch that prints the case,
        // instead of an exception that would end the loop.
        EXPECT_EQ(body.value("__type", ""), c.code) << what;
        EXPECT_EQ(body.value("message", ""), c.message) << what;
    }
    // The cases share one world, so these reads cover them all together. example.com is the name
    // in the refused 11-year registration, which must leave neither a domain, an operation nor a
    // public zone.
    EXPECT_EQ(answer("ListDomains", "{}"), (json{{"Domains", json::array()}}));
    EXPECT_EQ(answer("ListOperations", "{}"), (json{{"Operations", json::array()}}));
    EXPECT_TRUE(world.public_zones("example.com").empty());
}

TEST_F(DomainsEndpoint, ARegistrationTakesItsDefaultsAndIsShownAsRegistered) {
    // Sent in mixed case and looked up below in lower case, so the name has to be normalised on
    // registration.
    const auto registered = answer("RegisterDomain", register_body("Example.COM"));
    ASSERT_TRUE(registered.contains("OperationId"));
    EXPECT_EQ(answer("CheckDomainAvailability", R"({"DomainName":"example.com"})"),
              (json{{"Availability", "UNAVAILABLE"}}));
    EXPECT_EQ(answer("CheckDomainAvailability", R"({"DomainName":"other.com"})"),
              (json{{"Availability", "AVAILABLE"}}));
    const auto detail = answer("GetDomainDetail", R"({"DomainName":"example.com"})");
    // The request set neither AutoRenew nor a privacy flag, so the true values here are defaults.
    // BillingPrivacy is reported even though no BillingContact was sent.
    EXPECT_EQ(detail["AutoRenew"], true);
    for (const char* flag :
         {"AdminPrivacy", "RegistrantPrivacy", "TechPrivacy", "BillingPrivacy"}) {
        EXPECT_EQ(detail[flag], true) << flag;
    }
    EXPECT_FALSE(detail.contains("BillingContact"));
    EXPECT_EQ(detail["AdminContact"], json::parse(contact_members));
    EXPECT_EQ(detail["StatusList"], json::array({"clientTransferProhibited"}));
    EXPECT_EQ(detail["WhoIsServer"], "whois.quoravin.internal");
    EXPECT_EQ(detail["RegistrarUrl"], "https://registrar.quoravin.internal");
    EXPECT_EQ(detail["Nameservers"][0]["GlueIps"], json::array());
    EXPECT_EQ(detail["CreationDate"], 1'714'564'800);
    // One year is 365 * 86,400 = 31,536,000 seconds, which puts the expiry at 1,746,100,800.
    EXPECT_EQ(detail["ExpirationDate"], 1'714'564'800 + 365 * 86'400);

    // Overrides two defaults and leaves AdminPrivacy unset, to show that the privacy flags are
    // taken one by one.
    answer("RegisterDomain",
           register_body("plain.org", R"(,"AutoRenew":false,"PrivacyProtectTechContact":false)"));
    const auto plain = answer("GetDomainDetail", R"({"DomainName":"plain.org"})");
    EXPECT_EQ(plain["AutoRenew"], false);
    EXPECT_EQ(plain["TechPrivacy"], false);
    EXPECT_EQ(plain["AdminPrivacy"], true);

    EXPECT_EQ(answer("EnableDomainAutoRenew", R"({"DomainName":"plain.org"})"), json::object());
    // A page of one followed by a rest of one makes two operations, the two registrations:
    // EnableDomainAutoRenew answers an empty object and adds no entry. The earlier registration
    // comes first.
    const auto operations = answer("ListOperations", R"({"MaxItems":1})");
    ASSERT_EQ(operations["Operations"].size(), 1u);
    const auto& first = operations["Operations"][0];
    EXPECT_EQ(first["OperationId"], registered["OperationId"]);
    EXPECT_EQ(first["Status"], "SUCCESSFUL");
    EXPECT_EQ(first["Type"], "REGISTER_DOMAIN");
    EXPECT_EQ(first["LastUpdatedDate"], first["SubmittedDate"]);
    // Fatal on purpose: `operations` is const, and reading a missing key of a const json object
    // with [] is undefined behaviour.
    ASSERT_TRUE(operations.contains("NextPageMarker"));
    const auto rest =
        answer("ListOperations", json{{"Marker", operations["NextPageMarker"]}}.dump());
    EXPECT_EQ(rest["Operations"].size(), 1u);
    EXPECT_FALSE(rest.contains("NextPageMarker"));
    const auto operation =
        answer("GetOperationDetail", json{{"OperationId", registered["OperationId"]}}.dump());
    EXPECT_EQ(operation["Message"], "Operation completed");
    EXPECT_EQ(operation["DomainName"], "example.com");

    const auto listed = answer("ListDomains", R"({"MaxItems":1})");
    EXPECT_EQ(listed["Domains"][0]["DomainName"], "example.com");
    EXPECT_EQ(listed["Domains"][0]["TransferLock"], true);
    // The marker is the name of the first domain left out of the page, not of the last one shown.
    EXPECT_EQ(listed["NextPageMarker"], "plain.org");
}

TEST(DomainsActions, EveryOperationIsItsOwnActionOnEverything) {
    // Null will do for the registry, since the test only reads a flag and maps a request to its
    // permission; no operation is run.
    const auto described = descriptor(nullptr);
    EXPECT_TRUE(described.global);
    const auto targets = described.actions(
        test_support::target_call(std::string(target_prefix) + "RegisterDomain", "{}"),
        "123456789012");
    ASSERT_TRUE(targets);
    EXPECT_EQ(
        *targets,
        (std::vector<models::endpoint::PermissionTarget>{{"route53domains:RegisterDomain", "*"}}));
}

}  // namespace
}  // namespace quoravin::routes::route53domains

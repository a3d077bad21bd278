/*
 * Drives the partition route through respond() and checks status, headers and JSON replies. The
 * fixture joins the route to a Partitions registry with a manual clock and a background runner
 * that discards its work, while a fake in place of signature checking picks the caller from the
 * end of the authorization header. The route and the fixture hold the same registry, so a test can
 * inspect state directly after a call. Within a test the calls build on each other and their order
 * matters; GoogleTest makes a new fixture for each test.
 */
#include "routes/partitions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/error.hpp"

namespace quoravin::routes::partitions {
namespace {

using models::caller_authority::VerifiedIdentity;

// Discards the work it is given, so nothing the registry submits here ever runs and the tests see
// only what a call does before it returns.
class NoBackground final : public services::background::Background {
  public:
    void submit(services::background::Work) override {}
};

// Stands in for signature verification: the signature field names the caller.
std::optional<VerifiedIdentity> fake_authenticate(const gateway::RawCall& call) {
    // An unsigned call has no such header; the empty text matches none of the suffixes below and
    // falls through to "nobody verified".
    const auto authorization = call.header("authorization").value_or("");
    if (authorization.ends_with("Signature=root")) {
        return VerifiedIdentity{"", "arn:aws:iam::000000000000:root", "AKIDROOT"};
    }
    if (authorization.ends_with("Signature=user")) {
        // Same account as the root and named "admin", so a refusal has to come from the identity
        // not being root, not from a foreign account or a humble name.
        return VerifiedIdentity{"admin", "arn:aws:iam::000000000000:user/admin", "AKIDUSER"};
    }
    if (authorization.ends_with("Signature=bad")) {
        // Reports failure by throwing, the second way an Authenticate may refuse. The route has to
        // turn this into its own AccessDenied; as both carry status 403, only the error code and
        // body tell them apart.
        throw AwsError("SignatureDoesNotMatch", "The signature does not match", 403);
    }
    return std::nullopt;
}

// Builds a call whose header ends in the signer's name, because fake_authenticate matches on the
// end of the value. The rest of the header is the same for every signer.
gateway::RawCall call_by(std::string signer, std::string method, std::string body = "",
                         models::request::Pairs query = {}) {
    gateway::RawCall call;
    call.method = std::move(method);
    call.path = "/_quoravin/partitions";
    call.query = std::move(query);
    call.body = std::move(body);
    // An empty signer leaves the header out altogether instead of sending one with an empty
    // signature.
    if (!signer.empty()) {
        call.add_header("authorization",
                        "AWS4-HMAC-SHA256 Credential=AKID/20260101/us-east-1/iam/aws4_request, "
                        "SignedHeaders=host, Signature=" +
                            signer);
    }
    return call;
}

class PartitionRouteTest : public ::testing::Test {
  protected:
    // Must stay declared before the registry and the route: members are initialised in declaration
    // order and both initialisers read it.
    RegionCatalog regions{{Region("us-east-1"), Region("us-west-2"), Region("eu-west-1")}};
    std::shared_ptr<services::partitions::Partitions> registry =
        std::make_shared<services::partitions::Partitions>(
            regions, std::make_shared<services::clock::ManualClock>(),
            std::make_shared<NoBackground>());
    PartitionRoute route{regions, registry, models::account::AccountId("000000000000"),
                         fake_authenticate};

    nlohmann::json body(const AwsResponse& response) {
        return nlohmann::json::parse(response.body.view());
    }
};

// A wrong method from the root gets the same answer as a wrong caller. The lower-case "get" row
// shows that methods are matched by exact case.
TEST_F(PartitionRouteTest, OnlyTheVerifiedRootMayUseIt) {
    const gateway::RawCall refused[] = {
        call_by("", "GET"),         // unsigned
        call_by("user", "GET"),     // an IAM user, whatever its permissions
        call_by("bad", "GET"),      // a signature that does not verify
        call_by("unknown", "GET"),  // a key nobody owns
        call_by("root", "PUT"),     // a method the route does not serve
        call_by("root", "PATCH"),  call_by("root", "get"),
    };
    for (const auto& call : refused) {
        const AwsResponse response = route.respond(call);
        EXPECT_EQ(response.status, 403) << call.method;
        EXPECT_EQ(response.content_type, "application/json");
        // Compared as text, so member order and the absence of spaces count as well as the values.
        EXPECT_EQ(response.body.view(),
                  R"({"__type":"AccessDenied","message":"Root administrator required"})");
        EXPECT_EQ(response.header("x-amzn-errortype"), "AccessDenied");
        EXPECT_EQ(response.header("x-amzn-requestid"), "");
    }
    // Without authentication attached nobody is verified, the root's signature included.
    PartitionRoute unverifiable(regions, registry, models::account::AccountId("000000000000"),
                                nullptr);
    // The null pointer becomes an empty std::function, which would throw std::bad_function_call if
    // called; a plain 403 is expected instead.
    EXPECT_EQ(unverifiable.respond(call_by("root", "GET")).status, 403);
}

// One story on one registry: a pair is created, repeated, joined by an isolation, listed, then
// healed in two steps until nothing is left.
TEST_F(PartitionRouteTest, CreatesListsAndHealsPartitions) {
    const std::string pair = R"({"a":"us-east-1","b":"us-west-2","mode":"hold"})";
    AwsResponse created = route.respond(call_by("root", "POST", pair));
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.content_type, "application/json");
    EXPECT_TRUE(created.headers.empty());
    ASSERT_EQ(body(created)["partitions"].size(), 1u);
    EXPECT_EQ(body(created)["partitions"][0]["mode"], "hold");

    // The same pair in the same mode adds nothing, so the answer is 200 instead of 201; the later
    // count of three confirms that no duplicate was stored.
    EXPECT_EQ(route.respond(call_by("root", "POST", pair)).status, 200);
    const AwsResponse isolated =
        route.respond(call_by("root", "POST", R"({"isolate":"eu-west-1","mode":"drop"})"));
    EXPECT_EQ(isolated.status, 201);
    // Isolating a region cuts it off from each other one: three regions in the catalog give two
    // pairs. The reply holds these two only, not the us-east-1 and us-west-2 pair made earlier.
    EXPECT_EQ(body(isolated)["partitions"].size(), 2u);

    const AwsResponse listed = route.respond(call_by("root", "GET"));
    EXPECT_EQ(listed.status, 200);
    ASSERT_EQ(body(listed)["partitions"].size(), 3u);
    // This region's pairs were created last yet one is listed first, so the listing does not
    // follow creation order.
    EXPECT_EQ(body(listed)["partitions"][0]["a"], "eu-west-1");

    // The last of repeated parameters counts.
    const AwsResponse healed = route.respond(call_by(
        "root", "DELETE", "", {{"a", "eu-west-1"}, {"a", "us-east-1"}, {"b", "us-west-2"}}));
    EXPECT_EQ(healed.status, 200);
    // No work met the partition in this test, so there is nothing to count as dropped or released.
    EXPECT_EQ(healed.body.view(), R"({"dropped":0,"released":0})");
    EXPECT_EQ(route.respond(call_by("root", "DELETE", "", {{"isolate", "eu-west-1"}})).status, 200);
    // Zero also proves which "a" counted above. Had the first one won, eu-west-1 and us-west-2
    // would have been healed, the isolate call would still have found a pair, and the us-east-1
    // and us-west-2 pair would remain here.
    EXPECT_EQ(body(route.respond(call_by("root", "GET")))["partitions"].size(), 0u);
}

TEST_F(PartitionRouteTest, RefusesBadRequestsWithTheirOwnErrors) {
    // Gives the conflict case a pair to collide with. The table names that pair in reverse and
    // asks for "hold", so its 409 also shows that the order of a and b does not matter.
    route.respond(call_by("root", "POST", R"({"a":"us-east-1","b":"us-west-2","mode":"drop"})"));
    // One refused call and its exact error. A JSON null counts as supplied: a null mode is
    // InvalidMode, not MissingMode, and a null isolate is read as an unknown region with an empty
    // name.
    struct Case {
        std::string method;
        std::string body;
        models::request::Pairs query;
        std::uint16_t status;
        const char* code;
        const char* message;
    } cases[] = {
        {"POST", "", {}, 400, "MissingTarget", "The body must be a JSON object"},
        {"POST", "{", {}, 400, "MissingTarget", "The body must be a JSON object"},
        {"POST", "[]", {}, 400, "MissingTarget", "Supply isolate or both a and b"},
        {"POST",
         R"({"a":"us-east-1","mode":"drop"})",
         {},
         400,
         "MissingTarget",
         "Supply isolate or both a and b"},
        {"POST",
         R"({"isolate":"us-east-1","a":"us-west-2","mode":"drop"})",
         {},
         400,
         "AmbiguousTarget",
         "Use isolate or a and b"},
        {"POST",
         R"({"a":"us-east-1","b":"us-west-2"})",
         {},
         400,
         "MissingMode",
         "A mode is required"},
        {"POST",
         R"({"a":"us-east-1","b":"us-west-2","mode":"HOLD"})",
         {},
         400,
         "InvalidMode",
         "Mode must be hold or drop"},
        {"POST",
         R"({"a":"us-east-1","b":"us-west-2","mode":null})",
         {},
         400,
         "InvalidMode",
         "Mode must be hold or drop"},
        {"POST",
         R"({"isolate":null,"mode":"hold"})",
         {},
         400,
         "InvalidRegion",
         "The region '' is not enabled on this installation"},
        {"POST",
         R"({"a":"us-east-1","b":"us-east-1","mode":"hold"})",
         {},
         400,
         "SameRegion",
         "A partition requires two different regions"},
        {"POST",
         R"({"a":"us-west-2","b":"us-east-1","mode":"hold"})",
         {},
         409,
         "PartitionModeConflict",
         "Heal the partition before changing its mode"},
        {"DELETE", "", {}, 400, "MissingTarget", "Supply isolate or both a and b"},
        {"DELETE",
         "",
         {{"a", "us-east-1"}, {"b", "us-east-1"}},
         400,
         "SameRegion",
         "A partition requires two different regions"},
        {"DELETE",
         "",
         {{"a", "us-east-1"}, {"b", "mars-1"}},
         400,
         "InvalidRegion",
         "The region 'mars-1' is not enabled on this installation"},
        {"DELETE",
         "",
         {{"a", "us-east-1"}, {"b", "eu-west-1"}},
         404,
         "PartitionNotFound",
         "No matching partition exists"},
        {"DELETE",
         "",
         {{"isolate", "eu-west-1"}},
         404,
         "PartitionNotFound",
         "No matching partition exists"},
    };
    for (const auto& c : cases) {
        const AwsResponse response = route.respond(call_by("root", c.method, c.body, c.query));
        EXPECT_EQ(response.status, c.status) << c.body;
        // Compares the whole object, so an extra member in an error reply would fail too. The
        // method is printed because the DELETE cases have no body to tell them apart.
        EXPECT_EQ(body(response), (nlohmann::json{{"__type", c.code}, {"message", c.message}}))
            << c.method << " " << c.body;
    }
    // Nothing refused changed the registry.
    const auto partitions = registry->list();
    ASSERT_EQ(partitions.size(), 1u);
    // Still the seeded mode, so the conflicting "hold" request did not overwrite it.
    EXPECT_EQ(partitions[0].mode, models::partition::PartitionMode::Drop);
}

}  // namespace
}  // namespace quoravin::routes::partitions

/*
 * Checks the credential reader with tables of header and query pairs, each run through `parse` or
 * `named_service` with no signature computed. Accepted credentials are compared by region and
 * service, refused ones by the whole error, and the lenient reader by the service it still finds.
 */
#include "models/scope.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"

namespace quoravin::models::scope {
namespace {

using Opt = std::optional<std::string_view>;

TEST(CredentialScope, Accepted) {
    struct Case {
        Opt header, query;
        const char* region;
        const char* service;
    };
    // The rows end the credential in three ways: at a comma and space, at a bare comma, and at the
    // end of the header. The empty date in "AKID//eu-west-1" still counts as a component, and
    // "other" in fifth place shows that the last component's text is not examined.
    const Case cases[] = {
        {"AWS4-HMAC-SHA256 Credential=AKID/20261216/us-east-1/s3/aws4_request, "
         "SignedHeaders=host, Signature=abc",
         std::nullopt, "us-east-1", "s3"},
        {"AWS4-HMAC-SHA256 Credential=AKID/20261216/us-east-1/s3/aws4_request,SignedHeaders=host",
         std::nullopt, "us-east-1", "s3"},
        {"AWS4-HMAC-SHA256 Credential=AKID//eu-west-1/sqs/aws4_request", std::nullopt, "eu-west-1",
         "sqs"},
        {"AWS4-HMAC-SHA256 Credential=AKID/d/r/iam/other", std::nullopt, "r", "iam"},
        // The header wins over the query parameter when it holds a credential.
        {"AWS4-HMAC-SHA256 Credential=AKID/d/us-west-2/sns/aws4_request", "AKID/d/x/y/aws4_request",
         "us-west-2", "sns"},
        // A header of another scheme falls back to the query parameter.
        {"Bearer token", "AKID/d/us-east-1/route53/aws4_request", "us-east-1", "route53"},
        {std::nullopt, "AKID/d/us-east-1/s3/aws4_request", "us-east-1", "s3"},
    };
    for (const auto& c : cases) {
        auto scope = CredentialScope::parse(c.header, c.query);
        EXPECT_EQ(scope.region, c.region);
        EXPECT_EQ(scope.service, c.service);
    }
}

// Both sides of the exact count are covered, with six components and four. The empty credential
// splits into one empty component, so it is malformed rather than missing, and its message ends
// right after the colon and space.
TEST(CredentialScope, Refused) {
    struct Case {
        Opt header, query;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"AWS4-HMAC-SHA256 Credential=AKID/d/us-east-1/s3/aws4_request/x, Signature=a",
         std::nullopt, "IncompleteSignature",
         "Malformed credential scope: AKID/d/us-east-1/s3/aws4_request/x"},
        {"AWS4-HMAC-SHA256 Credential=AKID/d/us-east-1/s3", std::nullopt, "IncompleteSignature",
         "Malformed credential scope: AKID/d/us-east-1/s3"},
        // An empty credential in the header does not fall back to the query parameter.
        {"AWS4-HMAC-SHA256 Credential=, SignedHeaders=host", "AKID/d/r/s/aws4_request",
         "IncompleteSignature", "Malformed credential scope: "},
        {"Bearer token", std::nullopt, "MissingAuthenticationToken",
         "Request is missing a SigV4 Authorization header"},
        {std::nullopt, std::nullopt, "MissingAuthenticationToken",
         "Request is missing a SigV4 Authorization header"},
    };
    for (const auto& c : cases) {
        try {
            CredentialScope::parse(c.header, c.query);
            // Reached only when `parse` returns; without it, a credential accepted by mistake
            // would pass unnoticed, since the expectations are all in the handler.
            ADD_FAILURE() << "accepted " << c.header.value_or("(none)");
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(error.message, c.message);
            EXPECT_EQ(error.status, 403);
        }
    }
}

// What a refusal is written for: the service a credential names, even one it cannot parse.
TEST(CredentialScope, NamedServiceIsReadLeniently) {
    // The expected service is optional too, so one comparison covers both the name and its
    // absence. An empty fourth component must give none, not an empty name.
    const struct {
        Opt header, query;
        std::optional<std::string> service;
    } cases[] = {
        {"AWS4-HMAC-SHA256 Credential=AKID/d/us-east-1/s3/aws4_request, Signature=a", std::nullopt,
         "s3"},
        // Four components, and six: the fourth still names the service.
        {"AWS4-HMAC-SHA256 Credential=AKID/d/us-east-1/sqs, Signature=a", std::nullopt, "sqs"},
        {std::nullopt, "AKID/d/mars-1/dynamodb/aws4_request/x", "dynamodb"},
        {"AWS4-HMAC-SHA256 Credential=AKID/d/us-east-1, Signature=a", std::nullopt, std::nullopt},
        {"AWS4-HMAC-SHA256 Credential=AKID/d/us-east-1//aws4_request", std::nullopt, std::nullopt},
        {"AWS AKID:signature", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The row's inputs are printed on a mismatch, because the table has no case names.
        EXPECT_EQ(CredentialScope::named_service(c.header, c.query), c.service)
            << c.header.value_or("") << " " << c.query.value_or("");
    }
}

}  // namespace
}  // namespace quoravin::models::scope

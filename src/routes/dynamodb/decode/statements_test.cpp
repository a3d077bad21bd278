// The PartiQL request decoders: refusals and their order, and NextToken's round trip.
#include "routes/dynamodb/decode/statements.hpp"

#include <gtest/gtest.h>

#include "models/aws/paging.hpp"
#include "models/base64.hpp"
#include "routes/dynamodb/encode/statements.hpp"
#include "test_support/dynamo_outcome.hpp"

namespace quoravin::routes::dynamodb::decode::statements {
namespace statement_cases {

using test_support::dynamo_outcome;

// The NextToken of the key (or other JSON value) `json`.
std::string token_of(std::string_view json) {
    // Issued under the scope that token_key reads with, so a token with bad content still opens
    // and fails on the content itself.
    return models::aws::paging::issue({std::string(encode::statements::statement_token_scope)},
                                      nlohmann::json::parse(json));
}

// A NextToken of the earlier format: the standard base64 of the key's JSON.
std::string earlier_token(std::string_view json) { return models::base64::encode(json); }

// Runs each body through the decoder and compares the whole outcome text, so the wording, the
// number of violations and their order are all fixed.
TEST(PartiqlDecode, ExecuteStatementRefusals) {
    const auto execute = [](const DynamoInput& input) { (void)execute_statement(input); };
    const std::string invalid = "ValidationException: Invalid NextToken";
    // The body with three faults pins the order statement, parameters, limit. The token cases fail
    // at different depths: text that is no token, a list instead of an object, an unknown
    // attribute type Q, and the earlier format, which is refused even for {}. The last case shows
    // that a gathered violation wins over an unreadable token.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"Statement":"SELECT * FROM t"})", "ok"},
        {R"({})",
         "ValidationException: 1 validation error detected: Value null at 'statement' "
         "failed to satisfy constraint: Member must not be null"},
        {R"({"Statement":"","Parameters":[],"Limit":0})",
         "ValidationException: 3 validation errors detected: Value '' at 'statement' failed to "
         "satisfy constraint: Member must have length greater than or equal to 1; Value '[]' at "
         "'parameters' failed to satisfy constraint: Member must have length greater than or "
         "equal to 1; Value '0' at 'limit' failed to satisfy constraint: Member must have value "
         "greater than or equal to 1"},
        {R"({"Statement":"x","NextToken":"%%%"})", invalid},
        {R"({"Statement":"x","NextToken":")" + token_of("[1]") + R"("})", invalid},
        {R"({"Statement":"x","NextToken":")" + token_of("{\"k\":{\"Q\":\"a\"}}") + R"("})",
         invalid},
        {R"({"Statement":"x","NextToken":")" + earlier_token("{") + R"("})", invalid},
        {R"({"Statement":"x","NextToken":")" + token_of("{}") + R"("})", "ok"},
        {R"({"Statement":"x","NextToken":")" + earlier_token("{}") + R"("})", invalid},
        {R"({"Statement":"x","NextToken":"%%%","Limit":0})",
         "ValidationException: 1 validation error detected: Value '0' at 'limit' failed to "
         "satisfy constraint: Member must have value greater than or equal to 1"},
    };
    for (const auto& [body, expected] : cases) {
        // The body is streamed into the failure message, since the cases share one assertion.
        EXPECT_EQ(dynamo_outcome(body, execute), expected) << body;
    }
}

// Covers both list decoders: an empty list, a fault inside one element, a fault in a top-level
// member and a list that is too long.
TEST(PartiqlDecode, StatementListsAreCountedAndEachElementChecked) {
    const auto batch = [](const DynamoInput& input) { (void)batch_execute_statement(input); };
    const auto transaction = [](const DynamoInput& input) { (void)execute_transaction(input); };
    // Builds 101 statements, one more than a transaction may hold.
    std::string many = R"({"TransactStatements":[)";
    // The comma goes before every element but the first, so the JSON has no trailing comma.
    for (int i = 0; i < 101; ++i) many += std::string(i ? "," : "") + R"({"Statement":"x"})";
    many += "]}";
    EXPECT_EQ(dynamo_outcome(R"({"Statements":[]})", batch),
              "ValidationException: 1 validation error detected: Value '[]' at 'statements' "
              "failed to satisfy constraint: Member must have length greater than or equal to 1");
    // The first statement is good and the second empty, which proves that the path names the
    // failing element and counts from 1.
    EXPECT_EQ(dynamo_outcome(R"({"Statements":[{"Statement":"x"},{"Statement":""}]})", batch),
              "ValidationException: 1 validation error detected: Value '' at "
              "'statements.2.member.statement' failed to satisfy constraint: Member must have "
              "length greater than or equal to 1");
    // The statement itself is good, so the token's length is the only violation.
    EXPECT_EQ(dynamo_outcome(R"({"TransactStatements":[{"Statement":"x"}],
                                 "ClientRequestToken":""})", transaction),
              "ValidationException: 1 validation error detected: Value '' at "
              "'clientRequestToken' failed to satisfy constraint: Member must have length "
              "greater than or equal to 1");
    const std::string refused = dynamo_outcome(many, transaction);
    // A search from the end limited to position 0 can match only at the start, which makes this a
    // prefix test.
    EXPECT_EQ(refused.rfind("ValidationException: 1 validation error detected: Value "
                            "'[com.amazonaws.dynamodb.v20120810.ParameterizedStatement@10000001, ",
                            0),
              0u);
    // The numbers after the @ run in hexadecimal: the first element ends in 01 and the last in 65,
    // which is 101, so every statement is listed in the message.
    EXPECT_NE(refused.find("@10000065]' at 'transactStatements' failed to satisfy constraint: "
                           "Member must have length less than or equal to 100"),
              std::string::npos);
}

// A key must come back equal from its own token, while tokens that hold no key must give nothing
// and not throw.
TEST(PartiqlDecode, NextTokenRoundTrip) {
    // std::get throws if the literal did not parse to a Number, so a bad fixture fails here and
    // not in the comparison.
    const models::dynamodb::Item key{{"b", models::dynamodb::value::N{std::get<models::dynamodb::Number>(
                                                 models::dynamodb::Number::parse("1.50"))}},
                                     {"a", models::dynamodb::value::S{"x"}}};
    const std::string token = encode::statements::next_token(key);
    // Compares an optional with a plain key, so an empty result fails as well as a different key.
    EXPECT_EQ(token_key(token), key);
    // The earlier token, the standard base64 of the key's JSON, and a token of no key.
    EXPECT_EQ(token_key(models::base64::encode(R"({"a":{"S":"x"},"b":{"N":"1.5"}})")),
              std::nullopt);
    // The scope is right and the token opens, but its content is the JSON string "x", so the
    // object test in token_key turns it away.
    EXPECT_EQ(token_key(models::aws::paging::issue(
                  {std::string(encode::statements::statement_token_scope)}, "x")),
              std::nullopt);
}

}  // namespace statement_cases
}  // namespace quoravin::routes::dynamodb::decode::statements

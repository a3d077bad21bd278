/*
 * Turns the three PartiQL request bodies into statement records, gathering broken rules in a list
 * that is thrown as one refusal. One helper reads the text and parameters of a statement for all
 * three requests; the single request reports them under bare member names, the other two under the
 * path of each list element. The list decoders settle the count and the top-level members before
 * they look into an element, so a bad count hides a bad statement. A NextToken is opened only
 * after the gathered rules have passed.
 */
#include "routes/dynamodb/decode/statements.hpp"

#include <limits>
#include <utility>

#include "models/aws/paging.hpp"
#include "models/dynamodb/messages.hpp"
#include "models/violations.hpp"
#include "routes/dynamodb/decode/expressions.hpp"
#include "routes/dynamodb/decode/members.hpp"
#include "routes/dynamodb/decode/value.hpp"
#include "routes/dynamodb/encode/statements.hpp"

namespace quoravin::routes::dynamodb::decode::statements {

namespace records = models::dynamodb::statements;
using models::violations::Violations;

namespace {

// Both maxima are inclusive: 25 batch statements pass and 26 are refused.
constexpr std::size_t max_batch_statements = 25;
constexpr std::size_t max_transaction_statements = 100;

// The statement text and parameters of `input` at `path` ("" at the top, else "x.n.member.").
records::PartiqlStatement partiql_statement(const DynamoInput& input, const std::string& path,
                                            Violations& found) {
    records::PartiqlStatement out;
    std::optional<std::string> text = input.text("Statement");
    if (!text) {
        // Absent and empty are separate violations: a missing Statement is reported as null, while
        // "" goes on to the length rule and breaks its minimum of 1.
        found.push_back(models::violations::null(path + "statement"));
    } else {
        models::violations::add(found,
                                models::violations::length(*text, path + "statement", 1, 8192));
        out.text = std::move(*text);
    }
    // Parameters may be left out, but a list that is given must hold a value: [] is a violation.
    if (const nlohmann::json* parameters = input.find("Parameters")) {
        out.parameters = value::list_of(*parameters);
        if (out.parameters.empty()) {
            found.push_back(models::violations::violation(
                "[]", path + "parameters", "Member must have length greater than or equal to 1"));
        }
    }
    return out;
}

// The count rule of a statements list: absent or empty is a violation, past `maximum` refused
// at once.
void statement_count(const std::optional<std::vector<DynamoInput>>& elements, std::string_view path,
                     std::string_view element, std::size_t maximum, Violations& found) {
    // Absence has to be tested first, because the later branches dereference the optional.
    if (!elements) {
        found.push_back(models::violations::null(path));
    } else if (elements->empty()) {
        found.push_back(models::violations::violation(
            "[]", path, "Member must have length greater than or equal to 1"));
    } else if (elements->size() > maximum) {
        // Thrown instead of gathered, so the count is reported alone: a transaction of 101
        // statements with an empty ClientRequestToken is refused for its size only.
        throw models::dynamodb::messages::partiql::too_many_statements(path, element,
                                                                       elements->size(), maximum);
    }
}

// One element of a batch or transaction: its statement and its failure option, each refused
// under the element's own path.
template <class Statement>
Statement element_statement(const DynamoInput& element, const std::string& path) {
    // Each element has its own list and is rejected by itself, so the first bad element ends the
    // decoding. If statements 2 and 3 are both empty, only statements.2.member.statement is named.
    Violations own;
    Statement statement;
    statement.statement = partiql_statement(element, path, own);
    auto on_failure = expressions::on_failure(element);
    models::violations::add(own, std::move(on_failure.violations));
    models::violations::reject(own);
    statement.return_old_on_failure = on_failure.return_old;
    return statement;
}

}  // namespace

std::optional<Item> token_key(std::string_view token) {
    // The same error fills all four error slots of the read below; whichever is thrown ends as
    // nullopt in the catch, which also covers errors from decoding the attribute values.
    const AwsError invalid("ValidationException", "Invalid NextToken", 400);
    try {
        const auto parsed = models::aws::paging::read(
            token, {std::string(encode::statements::statement_token_scope)},
            {invalid, invalid, invalid, invalid});
        // A token can open properly and still hold other JSON, such as a list or a string; that is
        // turned away before the item decoder sees it.
        if (!parsed.is_object()) return std::nullopt;
        return value::item(parsed);
    } catch (const AwsError&) {
        return std::nullopt;
    }
}

StatementRequest execute_statement(const DynamoInput& input) {
    Violations found;
    StatementRequest out;
    out.statement = partiql_statement(input, "", found);
    const std::optional<std::string> token = input.text("NextToken");
    // Only the length is judged here. The token is opened after the reject, so an unreadable token
    // sent with a Limit of 0 is answered with the limit violation alone.
    if (token)
        models::violations::add(found, models::violations::length(*token, "nextToken", 1, 32768));
    if (const auto limit = input.long_integer("Limit")) {
        models::violations::add(found, models::violations::at_least(*limit, "limit", 1));
        // Keeps a limit already recorded as a violation away from the unsigned cast, where -1
        // would become 4294967295.
        if (*limit >= 1) {
            // The cap is applied in 64 bits, before narrowing: 5000000000 becomes 4294967295
            // instead of wrapping round.
            out.limit = static_cast<std::uint32_t>(
                std::min<std::int64_t>(*limit, std::numeric_limits<std::uint32_t>::max()));
        }
    }
    out.capacity = members::return_capacity(input, found);
    auto on_failure = expressions::on_failure(input);
    models::violations::add(found, std::move(on_failure.violations));
    out.return_old_on_failure = on_failure.return_old;
    models::violations::reject(found);
    out.consistent_read = input.boolean("ConsistentRead").value_or(false);
    if (token) {
        out.start_key = token_key(*token);
        // Tests whether there is a key, not whether it has attributes: a token of {} gives an
        // empty key and is accepted.
        if (!out.start_key) throw AwsError("ValidationException", "Invalid NextToken", 400);
    }
    return out;
}

BatchStatements batch_execute_statement(const DynamoInput& input) {
    const auto elements = input.structures("Statements", "BatchStatementRequest");
    BatchStatements out;
    // Capacity is read before the count is checked but reported after it, so its violations wait
    // in a list of their own.
    Violations capacity;
    out.capacity = members::return_capacity(input, capacity);
    Violations found;
    statement_count(elements, "statements", "BatchStatementRequest", max_batch_statements, found);
    models::violations::add(found, std::move(capacity));
    // An absent list has left a violation by now, so this throws, and the loop below may
    // dereference elements.
    models::violations::reject(found);
    for (std::size_t i = 0; i < elements->size(); ++i) {
        const DynamoInput& element = (*elements)[i];
        // Paths count from 1: index 0 gives "statements.1.member.".
        const std::string path = "statements." + std::to_string(i + 1) + ".member.";
        auto statement = element_statement<records::BatchStatement>(element, path);
        statement.consistent_read = element.boolean("ConsistentRead").value_or(false);
        out.statements.push_back(std::move(statement));
    }
    return out;
}

StatementTransaction execute_transaction(const DynamoInput& input) {
    const auto elements = input.structures("TransactStatements", "ParameterizedStatement");
    StatementTransaction out;
    out.token = input.text("ClientRequestToken");
    Violations capacity;
    out.capacity = members::return_capacity(input, capacity);
    Violations found;
    // Held apart to fix the order of the report: the list count first, then clientRequestToken,
    // then capacity.
    Violations token;
    if (out.token) token = models::violations::length(*out.token, "clientRequestToken", 1, 36);
    statement_count(elements, "transactStatements", "ParameterizedStatement",
                    max_transaction_statements, found);
    models::violations::add(found, std::move(token));
    models::violations::add(found, std::move(capacity));
    models::violations::reject(found);
    for (std::size_t i = 0; i < elements->size(); ++i) {
        const DynamoInput& element = (*elements)[i];
        const std::string path = "transactStatements." + std::to_string(i + 1) + ".member.";
        out.statements.push_back(element_statement<records::TransactStatement>(element, path));
    }
    return out;
}

}  // namespace quoravin::routes::dynamodb::decode::statements

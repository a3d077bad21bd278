// Planning and compiling: which plan a SELECT gets per WHERE shape and key schema, and which key
// and guard each write kind compiles to.
#include <gtest/gtest.h>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/partiql/compile.hpp"
#include "services/dynamodb/partiql/parser/parser.hpp"
#include "services/dynamodb/partiql/plan.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::partiql::plan {
namespace plan_cases {

// Each case goes through the real parser, then through the planner or the compiler, and the
// outcome is flattened to one line of text that is compared with the expected string. A thrown
// AwsError becomes text too, so refusals sit in the same tables as successful plans. Both table
// tests draw on the key schemas declared below, whose key types decide many of the outcomes. The
// last test parses nothing and checks only the text that a message builder produces.
ast::Statement parsed(const std::string& text) {
    return parser::parse(models::dynamodb::statements::PartiqlStatement{text, {}});
}

// Attributes come out in the iteration order of Item, and the expected strings depend on that
// order. The separator is added only once something has been written, so pk 'a' and sk 1 give
// "pk={S:a} sk={N:1}" with no stray space, and an empty key gives an empty string.
std::string keyed_text(const Item& key) {
    std::string out;
    for (const auto& [name, held] : key) out += (out.empty() ? "" : " ") + name + "=" + expr::rendered(held);
    return out;
}

// An absent condition prints as "none", so a case can tell a plan without a filter from one whose
// filter was not expected.
std::string optional_text(const std::optional<expr::Condition>& condition) {
    return condition ? expr::described(*condition) : std::string("none");
}

// Parsing happens inside the try as well, so a parser refusal that is an AwsError would also show
// up as "error: ..." text. The statement must be a SELECT: for another kind std::get throws
// std::bad_variant_access, which is not caught here and fails the test.
std::string planned(const std::string& statement, const KeySchema& schema) {
    try {
        const auto tree = parsed(statement);
        const auto chosen = read_plan(std::get<ast::Select>(tree.node), schema);
        if (const auto* lookup = std::get_if<Lookup>(&chosen)) {
            return "lookup " + keyed_text(lookup->key) + " filter " + optional_text(lookup->filter);
        }
        if (const auto* query = std::get_if<QueryPlan>(&chosen)) {
            return std::string(query->forward ? "query " : "query backward ") +
                   expr::described(query->key_condition) + " filter " + optional_text(query->filter);
        }
        // ReadPlan has three alternatives and two were ruled out above, so this std::get finds a
        // ScanPlan.
        return "scan filter " + optional_text(std::get<ScanPlan>(chosen).filter);
    } catch (const AwsError& error) {
        return "error: " + error.message;
    }
}

const KeySchema hash_only{{"k", ScalarType::S}, std::nullopt};
// The sort key is a number here and a string in text_sort. That difference is what the two
// begins_with cases turn on: over the number key it stays in the filter, over the string key it
// joins the key condition.
const KeySchema composite{{"pk", ScalarType::S}, models::dynamodb::key::KeyElement{"sk", ScalarType::N}};
const KeySchema text_sort{{"pk", ScalarType::S}, models::dynamodb::key::KeyElement{"sk", ScalarType::S}};

TEST(PartiqlPlan, ReadPlanPerWhereShapeAndSchema) {
    struct Case {
        const KeySchema* schema;
        std::string statement;
        std::string expected;
    };
    // An equality fixes a key only when the literal has the key's type, so k = 1 on a string key
    // is a scan. Nested ANDs are flattened, but OR and NOT are kept whole. Of two equalities on
    // the key the first becomes the key and the second stays as filter. Reading through an index
    // gives a query even when the whole key is fixed, and so does ORDER BY: pk = 'a' AND sk = 1 is
    // a lookup alone but a backward query with ORDER BY sk DESC.
    const std::vector<Case> cases = {
        {&hash_only, "SELECT * FROM t", "scan filter none"},
        {&hash_only, "SELECT * FROM t WHERE k = 'a'", "lookup k={S:a} filter none"},
        {&hash_only, "SELECT * FROM t WHERE 'a' = k AND x = 1", "lookup k={S:a} filter [x] = {N:1}"},
        {&hash_only, "SELECT * FROM t WHERE k = 1", "scan filter [k] = {N:1}"},
        {&hash_only, "SELECT * FROM t WHERE x = 1 AND (k = 'a' AND y = 2)",
         "lookup k={S:a} filter And([x] = {N:1}, [y] = {N:2})"},
        {&hash_only, "SELECT * FROM t WHERE k = 'a' OR k = 'b'",
         "scan filter Or([k] = {S:a}, [k] = {S:b})"},
        {&hash_only, "SELECT * FROM t WHERE NOT k <> 'a'", "scan filter Not([k] <> {S:a})"},
        {&hash_only, "SELECT * FROM t WHERE k = 'a' AND k = 'b'", "lookup k={S:a} filter [k] = {S:b}"},
        {&hash_only, "SELECT * FROM t WHERE k.x = 'a'", "scan filter [k, x] = {S:a}"},
        {&hash_only, "SELECT * FROM t.i WHERE k = 'a'", "query [k] = {S:a} filter none"},
        {&composite, "SELECT * FROM t WHERE pk = 'a' AND sk = 1", "lookup pk={S:a} sk={N:1} filter none"},
        {&composite, "SELECT * FROM t WHERE pk = 'a' AND sk > 1",
         "query And([pk] = {S:a}, [sk] > {N:1}) filter none"},
        {&composite, "SELECT * FROM t WHERE pk = 'a' AND sk BETWEEN 1 AND 5 AND x = 1",
         "query And([pk] = {S:a}, [sk] BETWEEN {N:1} AND {N:5}) filter [x] = {N:1}"},
        {&composite, "SELECT * FROM t WHERE pk = 'a' AND sk <> 1",
         "query [pk] = {S:a} filter [sk] <> {N:1}"},
        {&composite, "SELECT * FROM t WHERE sk = 1", "scan filter [sk] = {N:1}"},
        {&composite, "SELECT * FROM t WHERE pk = 'a' AND begins_with(sk, '1')",
         "query [pk] = {S:a} filter begins_with([sk], {S:1})"},
        {&text_sort, "SELECT * FROM t WHERE pk = 'a' AND begins_with(sk, 'x')",
         "query And([pk] = {S:a}, begins_with([sk], {S:x})) filter none"},
        {&composite, "SELECT * FROM t WHERE pk = 'a' AND sk = 1 ORDER BY sk DESC",
         "query backward And([pk] = {S:a}, [sk] = {N:1}) filter none"},
        {&composite, "SELECT * FROM t WHERE pk = 'a' ORDER BY sk", "query [pk] = {S:a} filter none"},
        {&composite, "SELECT * FROM t ORDER BY sk",
         "error: Must have WHERE clause in the statement when using ORDER BY clause."},
        {&composite, "SELECT * FROM t WHERE sk = 1 ORDER BY sk",
         "error: ORDER BY is only supported on the sort key of a query with an equality condition on the partition key"},
        {&composite, "SELECT * FROM t WHERE pk = 'a' ORDER BY x",
         "error: ORDER BY is only supported on the sort key of a query with an equality condition on the partition key"},
        {&hash_only, "SELECT * FROM t WHERE k = 'a' ORDER BY k",
         "error: ORDER BY is only supported on the sort key of a query with an equality condition on the partition key"},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the streamed statement tells
    // which case failed.
    for (const auto& c : cases) EXPECT_EQ(planned(c.statement, *c.schema), c.expected) << c.statement;
}

// The final argument asks for the old item on a failed guard. It is true for all statement kinds,
// yet the expected texts show " old" for UPDATE and DELETE only, so the INSERT case also pins that
// its guard leaves the request out.
std::string compiled_text(const std::string& statement, const KeySchema& schema) {
    try {
        const auto write = compile::compiled(parsed(statement), schema, true);
        const auto guard_text = [](const guards::ParsedGuard& guard) {
            return optional_text(guard.condition) + (guard.return_old_item ? " old" : "");
        };
        if (const auto* put = std::get_if<compile::Put>(&write)) {
            return "put " + keyed_text(put->item) + " guard " + guard_text(put->guard);
        }
        if (const auto* update = std::get_if<compile::Update>(&write)) {
            return "update " + keyed_text(update->key) + " " + expr::described(update->update) +
                   " guard " + guard_text(update->guard);
        }
        // Put and Update were handled above; if the write held anything but a Delete here,
        // std::get would throw.
        const auto& remove = std::get<compile::Delete>(write);
        return "delete " + keyed_text(remove.key) + " guard " + guard_text(remove.guard);
    } catch (const AwsError& error) {
        return "error: " + error.message;
    }
}

TEST(PartiqlCompile, GuardsPerStatementKind) {
    // Shared by the cases that leave part of the key open: no WHERE at all, no sort key, a range
    // on the sort key, and a partition key literal of the wrong type.
    const std::string missing = "error: Where clause does not contain a mandatory equality on all key attributes";
    // The existence guards name only pk, which is enough because each stored item carries its
    // partition key. INSERT demands that no item is there and UPDATE that one is, with leftover
    // conditions joined after that check: a < 5 gives And(attribute_exists([pk]), [a] < {N:5}).
    // DELETE adds no existence check, so without leftovers its guard is "none".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"INSERT INTO t VALUE {'pk':'a','sk':1}", "put pk={S:a} sk={N:1} guard attribute_not_exists([pk])"},
        {"INSERT INTO t VALUE [1]",
         "error: Unsupported operation: Can not insert a value of type L; the value must be a map"},
        {"UPDATE t SET a = 1 WHERE pk = 'a' AND sk = 1",
         "update pk={S:a} sk={N:1} SET [a] = {N:1} guard attribute_exists([pk]) old"},
        {"UPDATE t SET a = 1 WHERE pk = 'a' AND sk = 1 AND a < 5",
         "update pk={S:a} sk={N:1} SET [a] = {N:1} guard And(attribute_exists([pk]), [a] < {N:5}) old"},
        {"UPDATE t SET a = 1 WHERE pk = 'a'", missing},
        {"UPDATE t SET a = 1 WHERE pk = 'a' AND sk > 1", missing},
        {"UPDATE t SET a = 1 WHERE pk = 1 AND sk = 1", missing},
        {"UPDATE t SET a = 1", missing},
        {"UPDATE t SET a = 1, a.b = 2 WHERE pk = 'a' AND sk = 1",
         "error: Invalid UpdateExpression: Two document paths overlap with each other; must remove "
         "or rewrite one of these paths; path one: [a], path two: [a, b]"},
        {"DELETE FROM t WHERE pk = 'a' AND sk = 1", "delete pk={S:a} sk={N:1} guard none old"},
        {"DELETE FROM t WHERE sk = 1 AND pk = 'a' AND x = 2",
         "delete pk={S:a} sk={N:1} guard [x] = {N:2} old"},
        {"DELETE FROM t", missing},
    };
    for (const auto& [statement, expected] : cases) {
        EXPECT_EQ(compiled_text(statement, composite), expected) << statement;
    }
}

TEST(PartiqlMessages, TooManyStatementsListsEveryElement) {
    const auto error = models::dynamodb::messages::partiql::too_many_statements(
        "statements", "BatchStatementRequest", 26, 25);
    const std::string& text = error.message;
    EXPECT_EQ(error.code, "ValidationException");
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text has this prefix.
    EXPECT_EQ(text.rfind("1 validation error detected: Value '[com.amazonaws.dynamodb.v20120810."
                         "BatchStatementRequest@10000001, ",
                         0),
              0u);
    // The suffixes count up from 10000001 in hexadecimal, so the 26th element ends in 1a, which is
    // 16 + 10.
    EXPECT_NE(text.find("BatchStatementRequest@1000001a]' at 'statements' failed to satisfy "
                        "constraint: Member must have length less than or equal to 25"),
              std::string::npos);
    std::size_t elements = 0;
    // Each listed element holds one '@', so the count shows that none of the 26 was left out.
    // Moving on from at + 1 is needed, or find would return the same position forever.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) ++elements;
    EXPECT_EQ(elements, 26u);
}

}  // namespace plan_cases
}  // namespace quoravin::services::dynamodb::partiql::plan

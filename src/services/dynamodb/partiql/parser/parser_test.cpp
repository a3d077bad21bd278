// The PartiQL parser's edge cases: each statement (with its parameters) to its tree or its exact
// refusal, and the deepest statements on a thread with a request thread's smallest stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

#include "models/error.hpp"
#include "models/sanitizers.hpp"
#include "services/dynamodb/partiql/parser/parser.hpp"

namespace quoravin::services::dynamodb::partiql::parser {
namespace parser_cases {

namespace value = models::dynamodb::value;

// Gives the described tree, or "error: " and the refusal's message, so one string can hold either
// kind of result. Only an AwsError becomes a result; an exception of another type leaves this
// helper.
std::string outcome(const std::string& text, std::vector<AttributeValue> parameters = {}) {
    try {
        return ast::described(parse(PartiqlStatement{text, std::move(parameters)}));
    } catch (const AwsError& error) {
        return "error: " + error.message;
    }
}

// Nothing is put between the copies, so a separator has to be part of the piece: "NOT " carries
// its trailing space, and 63 copies make 252 characters.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

AttributeValue n(std::string_view text) { return number(text); }

// `expected` is the whole result when it begins with "error: " or ends with ")", and otherwise a
// prefix of it. It must not be empty, because the comparison reads its last character. A row
// without parameters can stop after two strings.
struct Case {
    std::string text;
    std::string expected;
    std::vector<AttributeValue> parameters = {};
};

// Pins the exact wording of refusals as well as the shape of trees. Trees are compared in the text
// form of ast::described, where a nested path prints as [a, b] and an index as [a, [0]], while a
// quoted "a.b" is a single name and prints as [a.b].
TEST(PartiqlParser, GoldenTable) {
    // The start shared by refusals of a statement's form. Refusals of a value, such as a duplicate
    // map key, a mixed set or a number out of range, do not carry it, so those rows spell out the
    // whole message.
    const std::string bad = "error: Statement wasn't well formed, can't be processed: ";
    // Several rows sit on either side of a limit. 33 nested lists are taken and 34 refused, which
    // is the document depth. The index 18446744073709551615, the largest 64-bit value, is taken
    // and one more is refused. 64 list_append calls around a name use all 64 levels, but the same
    // 64 around [1] fail, since the list literal needs a 65th. 64 set openers get as far as the
    // refusal of the set's members, while 65 are stopped by the nesting bound first. Changing a
    // bound moves these rows.
    const std::vector<Case> cases = {
        // Statement forms, keywords in any case, names kept.
        {"select * from Music", "Select(Music, *)"},
        {"SELECT * FROM \"select\"", "Select(select, *)"},
        {"SELECT * FROM select", bad + "Unexpected keyword: SELECT"},
        {"", bad + "Unexpected end of statement"},
        {"   ", bad + "Unexpected end of statement"},
        {"\"select\" * FROM t", bad + "Unexpected term: \"select\""},
        {"SELECT * FROM t x", bad + "Unexpected term: x"},
        {"SELECT * FROM t.idx", "Select(t.idx, *)"},
        {"SELECT * FROM \"t\".\"idx\"", "Select(t.idx, *)"},
        {"SELECT a, a.b, a FROM t", "Select(t, [a])"},
        {"SELECT a.b, a FROM t", "Select(t, [a])"},
        {"SELECT a.b, c, a[0], a[1] FROM t", "Select(t, [a, b], [c], [a, [0]], [a, [1]])"},
        {"SELECT * FROM t WHERE k = 1 ORDER BY a DESC", "Select(t, *, where [k] = {N:1}, order [a] desc)"},
        {"SELECT * FROM t WHERE k = 1 ORDER BY a", "Select(t, *, where [k] = {N:1}, order [a] asc)"},
        {"SELECT * FROM t WHERE k = 1 ORDER BY a, b", bad + "Unexpected term: ,"},
        {"SELECT * FROM t WHERE k = 1 ORDER a", bad + "Unexpected term: a"},
        {"EXISTS(SELECT * FROM t WHERE k = 1)", "Exists(Select(t, *, where [k] = {N:1}))"},
        {"EXISTS SELECT * FROM t", bad + "Unexpected keyword: SELECT"},
        {"INSERT INTO t VALUE {'k':'a','n':5}", "Insert(t, {M:{k={S:a}, n={N:5}}})"},
        {"INSERT INTO t VALUES {'k':'a'}", bad + "Unexpected keyword: VALUES"},
        {"INSERT INTO t VALUE 5", "Insert(t, {N:5})"},
        {"INSERT INTO t VALUE ?", "Insert(t, {S:x})", {value::S{"x"}}},
        {"INSERT INTO t VALUE {'k':'a'} RETURNING ALL OLD *", bad + "Unexpected keyword: RETURNING"},
        {"DELETE FROM t WHERE k = 'a' RETURNING ALL OLD *", "Delete(t, where [k] = {S:a}, returning ALL_OLD)"},
        {"delete from t", "Delete(t)"},
        // Parameters.
        {"SELECT * FROM t WHERE a = ? AND b = ?", "error: Number of parameters in request and statement don't match.", {value::S{"x"}}},
        {"SELECT * FROM t", "error: Number of parameters in request and statement don't match.", {value::S{"x"}}},
        {"SELECT * FROM t WHERE a[?] = 1", bad + "Unexpected term: ?", {n("1")}},
        // UPDATE clauses, set functions, list_append and RETURNING.
        {"UPDATE t WHERE k = 1", bad + "Unexpected keyword: WHERE"},
        {"UPDATE t SET a = 1 REMOVE b SET c = 2 WHERE k = 1",
         "Update(t, SET [a] = {N:1}, [c] = {N:2}; REMOVE [b], where [k] = {N:1})"},
        {"UPDATE t SET a = b + c WHERE k = 1", "Update(t, SET [a] = [b] + [c], where [k] = {N:1})"},
        {"UPDATE t SET a = b + c + d", bad + "Unexpected term: +"},
        {"UPDATE t SET a = set_add(a, <<1, 2>>)", "Update(t, ADD [a] {NS:[1, 2]})"},
        {"UPDATE t SET a = set_add(b, <<1>>)",
         "error: Unsupported operation: set_add must operate on the attribute being set"},
        {"UPDATE t SET a = SET_ADD(b, <<1>>)",
         "error: Unsupported operation: set_add must operate on the attribute being set"},
        {"UPDATE t SET a = set_delete(a, 'x')",
         "error: Invalid UpdateExpression: Incorrect operand type for operator or function; "
         "operator: DELETE, operand type: S, typeSet: ALLOWED_FOR_DELETE_OPERAND"},
        {"UPDATE t SET a = set_add", "Update(t, SET [a] = [set_add])"},
        {"UPDATE t SET a = TRUE", "Update(t, SET [a] = {BOOL:true})"},
        {"UPDATE t SET a = missing", bad + "Unexpected keyword: MISSING"},
        {"UPDATE t SET a = \"b\", c = 'b'", "Update(t, SET [a] = [b], [c] = {S:b})"},
        {"UPDATE t SET a = if_not_exists(a, 1)", bad + "Unexpected term: ("},
        {"UPDATE t SET a = list_append(a, [1])", "Update(t, SET [a] = list_append([a], {L:[{N:1}]}))"},
        {"UPDATE t SET a = 1 RETURNING ALL OLD *", "Update(t, SET [a] = {N:1}, returning ALL_OLD)"},
        {"UPDATE t SET a = 1 RETURNING MODIFIED NEW *", "Update(t, SET [a] = {N:1}, returning UPDATED_NEW)"},
        {"UPDATE t SET a = 1 RETURNING ALL OLD", bad + "Unexpected end of statement"},
        {"UPDATE t SET a = 1 RETURNING NEW *", bad + "Unexpected term: NEW"},
        // Literals.
        {"INSERT INTO t VALUE -5", "Insert(t, {N:-5})"},
        {"INSERT INTO t VALUE - 5", "Insert(t, {N:-5})"},
        {"INSERT INTO t VALUE -'a'", bad + "Unexpected term: -"},
        {"INSERT INTO t VALUE +5", bad + "Unexpected term: +"},
        {"UPDATE t SET a = true, b = True", "Update(t, SET [a] = {BOOL:true}, [b] = {BOOL:true})"},
        {"INSERT INTO t VALUE {'a':1,'a':2}", "error: Duplicate key in map literal: a"},
        {"INSERT INTO t VALUE {}", "Insert(t, {M:{}})"},
        {"INSERT INTO t VALUE {'a':[]}", "Insert(t, {M:{a={L:[]}}})"},
        {"INSERT INTO t VALUE {'a':1,}", bad + "Unexpected term: }"},
        {"INSERT INTO t VALUE {a:1}", bad + "Unexpected term: a"},
        {"INSERT INTO t VALUE [a]", bad + "Unexpected term: a"},
        {"INSERT INTO t VALUE <<>>",
         "error: Unsupported operation: A set must hold one or more distinct strings, numbers or binaries of one type"},
        {"INSERT INTO t VALUE <<'a', 1>>",
         "error: Unsupported operation: A set must hold one or more distinct strings, numbers or binaries of one type"},
        {"INSERT INTO t VALUE <<true>>",
         "error: Unsupported operation: A set must hold one or more distinct strings, numbers or binaries of one type"},
        {"INSERT INTO t VALUE <<1, 1.0>>",
         "error: One or more parameter values were invalid: Input collection [1, 1] contains duplicates."},
        {"INSERT INTO t VALUE <<1, 2", bad + "Unexpected end of statement"},
        {"INSERT INTO t VALUE 1e200",
         "error: Number overflow. Attempting to store a number with magnitude larger than supported range"},
        {"INSERT INTO t VALUE " + repeated("[", 33) + repeated("]", 33), "Insert(t, {L:[{L:[{L:["},
        {"INSERT INTO t VALUE " + repeated("[", 34) + repeated("]", 34),
         "error: Nesting Levels have exceeded supported limits"},
        // Paths.
        {"SELECT * FROM t WHERE value = 1", bad + "Unexpected keyword: VALUE"},
        {"SELECT * FROM t WHERE \"value\" = 1", "Select(t, *, where [value] = {N:1})"},
        {"SELECT * FROM t WHERE \"a.b\" = 1", "Select(t, *, where [a.b] = {N:1})"},
        {"SELECT * FROM t WHERE a[1.5] = 1", bad + "Unexpected term: 1.5"},
        {"SELECT * FROM t WHERE a[01] = 1", "Select(t, *, where [a, [1]] = {N:1})"},
        {"SELECT * FROM t WHERE a[18446744073709551616] = 1", bad + "Unexpected term: 18446744073709551616"},
        {"SELECT * FROM t WHERE a[18446744073709551615] = 1",
         "Select(t, *, where [a, [18446744073709551615]] = {N:1})"},
        // Conditions.
        {"SELECT * FROM t WHERE a = 1 OR b = 2 AND NOT c = 3",
         "Select(t, *, where Or([a] = {N:1}, And([b] = {N:2}, Not([c] = {N:3}))))"},
        {"SELECT * FROM t WHERE a BETWEEN 1 AND 2 AND b <> 3",
         "Select(t, *, where And([a] BETWEEN {N:1} AND {N:2}, [b] <> {N:3}))"},
        {"SELECT * FROM t WHERE a NOT BETWEEN 1 AND 2", "Select(t, *, where Not([a] BETWEEN {N:1} AND {N:2}))"},
        {"SELECT * FROM t WHERE a BETWEEN 1 2", bad + "Unexpected term: 2"},
        {"SELECT * FROM t WHERE a IN [1, 'x']", "Select(t, *, where [a] IN ({N:1}, {S:x}))"},
        {"SELECT * FROM t WHERE a NOT IN (1)", "Select(t, *, where Not([a] IN ({N:1})))"},
        {"SELECT * FROM t WHERE a IN ()", bad + "Unexpected term: )"},
        {"SELECT * FROM t WHERE a IN [1)", bad + "Unexpected term: )"},
        {"SELECT * FROM t WHERE a IS NULL",
         "Select(t, *, where Or(attribute_type([a], {S:NULL}), attribute_not_exists([a])))"},
        {"SELECT * FROM t WHERE a IS NOT MISSING", "Select(t, *, where Not(attribute_not_exists([a])))"},
        {"SELECT * FROM t WHERE size(a) IS NULL", bad + "Unexpected keyword: NULL"},
        {"SELECT * FROM t WHERE 1 IS MISSING", bad + "Unexpected keyword: MISSING"},
        {"SELECT * FROM t WHERE BEGINS_WITH(a, 'x')", "Select(t, *, where begins_with([a], {S:x}))"},
        {"SELECT * FROM t WHERE begins_with('a', 'x')", bad + "Unexpected term: 'a'"},
        {"SELECT * FROM t WHERE attribute_exists(a)", bad + "Unexpected term: ("},
        {"SELECT * FROM t WHERE size(a) > 2", "Select(t, *, where size([a]) > {N:2})"},
        {"SELECT * FROM t WHERE a", bad + "Unexpected end of statement"},
        {"SELECT * FROM t WHERE (a) = 1", bad + "Unexpected term: )"},
        {"SELECT * FROM t WHERE 'A' = k", "Select(t, *, where {S:A} = [k])"},
        // Nesting: WHERE counts one level, each NOT and group one more.
        {"SELECT * FROM t WHERE " + repeated("NOT ", 63) + "a = 1", "Select(t, *, where Not(Not("},
        {"SELECT * FROM t WHERE " + repeated("NOT ", 64) + "a = 1", bad + "Statement is nested too deeply"},
        {"UPDATE t SET a = " + repeated("list_append(", 64) + "a" + repeated(", b)", 64),
         "Update(t, SET [a] = list_append(list_append("},
        {"UPDATE t SET a = " + repeated("list_append(", 65) + "a" + repeated(", b)", 65),
         bad + "Statement is nested too deeply"},
        {"UPDATE t SET a = " + repeated("list_append(", 64) + "[1]" + repeated(", b)", 64),
         bad + "Statement is nested too deeply"},
        {"INSERT INTO t VALUE " + repeated("<<", 64) + "1" + repeated(">>", 64),
         "error: Unsupported operation: A set must hold one or more distinct strings, numbers or binaries of one type"},
        {"INSERT INTO t VALUE " + repeated("<<", 65), bad + "Statement is nested too deeply"},
    };
    for (const auto& c : cases) {
        const std::string got = outcome(c.text, c.parameters);
        // rfind from position 0 is a starts-with test. Refusals and finished trees, known by their
        // closing parenthesis, are compared whole. A row such as "Select(t, *, where Not(Not("
        // ends in an opening one and goes to the prefix check, which spares it the other 61
        // levels.
        if (c.expected.rfind("error: ", 0) == 0 || c.expected.back() == ')') {
            EXPECT_EQ(got, c.expected) << c.text;
        } else {
            // substr stops at the end of `got`, so a result shorter than the prefix fails as
            // unequal instead of throwing.
            EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.text;
        }
    }
}

// Runs `work` on a thread whose stack is 512 KiB, the least a request thread gets; four times
// that under AddressSanitizer, whose instrumented frames are that much larger.
void on_small_stack(const std::function<void()>& work) {
    // Comes to 524,288 bytes in a plain build and 2,097,152 under AddressSanitizer. std::thread
    // has no setting for the stack size, hence the pthread attributes.
    constexpr std::size_t stack = (quoravin::models::address_sanitized ? 4 : 1) * 512 * 1024;
    pthread_attr_t attributes;
    // A failed ASSERT returns from this helper alone, not from the test that called it, so `work`
    // may not have run when the call comes back. The caller has to check for its results, as the
    // test below does by counting them.
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack), 0);
    pthread_t thread;
    // pthread_create passes on a single void pointer, so the callable is copied to the heap and
    // handed to the new thread, which deletes it after the call.
    auto* task = new std::function<void()>(work);
    const auto run = [](void* argument) -> void* {
        auto* held = static_cast<std::function<void()>*>(argument);
        (*held)();
        delete held;
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, task), 0);
    // Waiting here keeps the caller's locals alive while `work` uses them by reference, and makes
    // what it wrote visible to the calling thread.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// The deepest accepted statements parse, copy, describe and destroy on that stack; the 8,192
// character runs of openers are refused there by the depth bound.
TEST(PartiqlParser, DeepestStatementsFitASmallStack) {
    // Each statement is at a bound or just short of it. 63 NOTs or groups and the WHERE make 64
    // levels. 31 pairs of NOT and group make 62, so 63 with the WHERE, and another pair would need
    // 65. 32 maps around one list make 33 document levels, the depth that the 33 lists inside IN
    // reach from within a condition.
    const std::vector<std::string> deepest = {
        "SELECT * FROM t WHERE " + repeated("NOT ", 63) + "a = 1",
        "SELECT * FROM t WHERE " + repeated("(", 63) + "a = 1" + repeated(")", 63),
        "SELECT * FROM t WHERE " + repeated("NOT (", 31) + "a = 1" + repeated(")", 31),
        "UPDATE t SET a = " + repeated("list_append(", 64) + "a" + repeated(", b)", 64),
        "INSERT INTO t VALUE " + repeated("{'a':", 32) + "[1]" + repeated("}", 32),
        "SELECT * FROM t WHERE a IN (" + repeated("[", 33) + repeated("]", 33) + ")",
    };
    // Each opener is tried both as a condition and as an inserted value. Where it does not belong
    // it may be refused before it gets deep, so the check asks for a refusal of any kind.
    const std::vector<std::string> openers = {"<<", "(", "NOT ", "[", "{'a':", "list_append("};
    std::vector<std::string> outcomes;
    on_small_stack([&] {
        for (const auto& text : deepest) {
            // Both trees are destroyed at the end of each pass, still on the small stack, so their
            // nested destructors are held to the same limit as the parse.
            const ast::Statement statement = parse(PartiqlStatement{text, {}});
            const ast::Statement copy = statement;
            outcomes.push_back(ast::described(copy));
        }
        for (const auto& opener : openers) {
            // Integer division keeps the openers whole: 8192 / 12 gives 682 copies of
            // list_append(, or 8,184 characters. The SET clause in front is needed because UPDATE
            // refuses a WHERE that comes first.
            std::string text = "UPDATE t SET a = 1 WHERE " + repeated(opener, 8192 / opener.size());
            outcomes.push_back(outcome(text));
            text = "INSERT INTO t VALUE " + repeated(opener, 8192 / opener.size());
            outcomes.push_back(outcome(text));
        }
    });
    // Six deepest statements and six openers make 6 + 2 * 6 = 18 entries. This also catches a
    // thread that could not be started, and it has to stop the test, because the loops below index
    // the vector by these counts.
    ASSERT_EQ(outcomes.size(), deepest.size() + 2 * openers.size());
    for (std::size_t i = 0; i < deepest.size(); ++i) EXPECT_EQ(outcomes[i].rfind("error", 0), std::string::npos) << outcomes[i];
    for (std::size_t i = deepest.size(); i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].rfind("error: ", 0), 0u) << outcomes[i];
    }
}

}  // namespace parser_cases
}  // namespace quoravin::services::dynamodb::partiql::parser

// Lexes, parses and plans arbitrary PartiQL statements. The first byte picks the mode: 0 takes the
// rest as the statement, with as many fixed parameter values as it has "?"; 1 to 6 put an
// 8,192-character run of one opener ("<<", "(", "NOT ", "[", "{'a':", "list_append(") after a
// statement head picked by the second byte, then the rest. Whatever parses is copied, described,
// planned against two key schemas, compiled when it writes, and its WHERE evaluated against a
// fixed item. Refusals must be AwsErrors; anything else is a finding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/dynamodb/value.hpp"
#include "services/dynamodb/partiql/compile.hpp"
#include "services/dynamodb/partiql/lexer.hpp"
#include "services/dynamodb/partiql/parser/parser.hpp"
#include "services/dynamodb/partiql/plan.hpp"

namespace {

namespace value = quoravin::models::dynamodb::value;
namespace partiql = quoravin::services::dynamodb::partiql;
using quoravin::models::dynamodb::Number;
using quoravin::models::dynamodb::key::KeyElement;
using quoravin::models::dynamodb::key::KeySchema;
using quoravin::models::dynamodb::key::ScalarType;

// The index wraps round the six values, so parameters 0 and 6 are both the string "a". Parameter 3
// is a map with a string k and a number s, the key attributes of the schemas in exercise, so it
// can stand for a whole item.
value::AttributeValue fixed_parameter(std::size_t i) {
    static const std::array<value::AttributeValue, 6> values{
        value::S{"a"}, value::N{std::get<Number>(Number::parse("1"))}, value::B{"\x00\xff"},
        value::M{{{"k", value::S{"a"}}, {"s", value::N{std::get<Number>(Number::parse("2"))}}}},
        value::SS{{"x"}}, value::L{{value::Null{}}}};
    return values[i % values.size()];
}

const value::Item& fixed_item() {
    static const value::Item item{{"k", value::S{"a"}},
                                  {"s", value::N{std::get<Number>(Number::parse("2"))}},
                                  {"a", value::L{{value::M{{{"b", value::Bool{true}}}}}}}};
    return item;
}

void exercise(const partiql::ast::Statement& statement) {
    // All later steps use the copy, so a node that copying loses or leaves dangling shows up in
    // them.
    const partiql::ast::Statement copy = statement;
    (void)partiql::ast::described(copy);
    const std::array<KeySchema, 2> schemas{
        KeySchema{{"k", ScalarType::S}, std::nullopt},
        KeySchema{{"k", ScalarType::S}, KeyElement{"s", ScalarType::N}}};
    // The handler sits inside the loop: a statement refused under the first schema, which has no
    // sort key, is still tried under the second.
    for (const auto& schema : schemas) {
        try {
            if (const auto* select = std::get_if<partiql::ast::Select>(&copy.node)) {
                (void)partiql::plan::read_plan(*select, schema);
                // A statement without WHERE has no condition, hence the test before the call. A
                // refusal by read_plan skips this step for the current schema.
                if (select->condition) (void)select->condition->matches(fixed_item());
                (void)partiql::plan::keyed(select->condition, schema);
            } else if (const auto* exists = std::get_if<partiql::ast::Exists>(&copy.node)) {
                (void)partiql::compile::present_key(exists->select.condition, schema, true);
            } else {
                // Any statement that is neither a Select nor an Exists is compiled as a write;
                // only an Update is then also run against the fixed item.
                const auto write = partiql::compile::compiled(copy, schema, false);
                if (const auto* update = std::get_if<partiql::compile::Update>(&write)) {
                    if (update->guard.condition) (void)update->guard.condition->matches(fixed_item());
                    try {
                        (void)update->update.apply(fixed_item());
                    } catch (const quoravin::AwsError&) {
                    }
                }
            }
        } catch (const quoravin::AwsError&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Bytes wrap modulo 7: 7 acts as 0, and 9 gives mode 2, whose opener is at index 1, "(".
    const unsigned mode = data[0] % 7;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string text;
    if (mode == 0) {
        text = rest;
    } else {
        static const std::array<std::string_view, 6> openers{"<<", "(", "NOT ", "[", "{'a':",
                                                             "list_append("};
        static const std::array<std::string_view, 4> heads{
            "SELECT * FROM t WHERE ", "INSERT INTO t VALUE ", "UPDATE t SET a = ",
            "UPDATE t SET a = 1 WHERE "};
        // The head byte is used up here and does not reach the text: 5 picks index 1, the INSERT
        // head. Without that byte the SELECT head is taken.
        const std::size_t head = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) % heads.size();
        if (!rest.empty()) rest.remove_prefix(1);
        const std::string_view opener = openers[mode - 1];
        // The head counts towards the 8,192 characters: after the 22 of the SELECT head, 4,085
        // copies of "<<" fit.
        text = heads[head];
        while (text.size() + opener.size() <= 8192) text += opener;
        // The rest comes after the limit, so the input can close the nesting or carry on from it.
        text += rest;
    }
    // Tokens are counted instead of "?" characters, so one inside a quoted string needs no value.
    // If the lexer refuses the text, the count so far stands and the parser still gets the
    // statement.
    std::size_t wanted = 0;
    try {
        for (const auto& token : partiql::lexer::tokens(text)) {
            if (token.kind() == partiql::lexer::TokenKind::Parameter) ++wanted;
        }
    } catch (const quoravin::AwsError&) {
    }
    quoravin::models::dynamodb::statements::PartiqlStatement statement{text, {}};
    // At most 64 values are given, so a statement with 100 parameters reaches the parser with 36
    // too few.
    for (std::size_t i = 0; i < wanted && i < 64; ++i) statement.parameters.push_back(fixed_parameter(i));
    try {
        exercise(partiql::parser::parse(statement));
    } catch (const quoravin::AwsError&) {
    }
    return 0;
}

// The expression level of the parser: WHERE conditions, operands, document paths and literal
// values (strings, numbers, booleans, NULL, maps, lists, sets and "?" parameters).
#include <charconv>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "models/base64.hpp"
#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/partiql/parser/parser.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::partiql::parser {

namespace messages = models::dynamodb::messages;
namespace value = models::dynamodb::value;

namespace {

expr::Value shared_value(AttributeValue value) {
    return std::make_shared<const AttributeValue>(std::move(value));
}

// Doesn't consume the token: an empty result lets predicate go on to try IS, BETWEEN and IN on the
// same one.
std::optional<expr::Comparator> comparator_of(const Token& token) {
    if (token.kind() != TokenKind::Symbol) return std::nullopt;
    const std::string_view text = token.text();
    if (text == "=") return expr::Comparator::Equal;
    if (text == "<>" || text == "!=") return expr::Comparator::NotEqual;
    if (text == "<") return expr::Comparator::Less;
    if (text == "<=") return expr::Comparator::LessOrEqual;
    if (text == ">") return expr::Comparator::Greater;
    if (text == ">=") return expr::Comparator::GreaterOrEqual;
    return std::nullopt;
}

// Requires the parenthesis as well as the word, so an attribute that is merely named `contains`
// can still be read as a path.
bool followed_by_call(const Token& token, const Token& next) {
    return token.kind() == TokenKind::Word && next.kind() == TokenKind::Symbol && next.text() == "(";
}

expr::Condition negated(expr::Condition condition) {
    return expr::Condition{expr::Not{std::move(condition)}};
}

}  // namespace

// The form a set member takes in the duplicate-members error. A type that can't be in a set gives
// just its type tag, and set_of refuses such members before the text is used.
std::string rendered_member(const AttributeValue& member) {
    if (const auto* s = std::get_if<value::S>(&member)) return s->value;
    if (const auto* n = std::get_if<value::N>(&member)) return n->value.render();
    if (const auto* b = std::get_if<value::B>(&member)) return models::base64::encode(b->value);
    return std::string(member.tag());
}

// Builds a string, number or binary set, with the type taken from the first member. Empty and
// mixed lists are refused first, then types that have no set form, and duplicates last.
AttributeValue set_of(const std::vector<AttributeValue>& members) {
    if (members.empty()) throw messages::partiql::set_members();
    const std::size_t kind = members.front().index();
    for (const auto& member : members) {
        if (member.index() != kind) throw messages::partiql::set_members();
    }
    std::vector<std::string> shown;
    shown.reserve(members.size());
    for (const auto& member : members) shown.push_back(rendered_member(member));
    AttributeValue out;
    // Counts what the set kept, since inserting an equal member adds nothing. For `<<'a', 'b',
    // 'a'>>` it is 2 against 3 members, so the statement is refused instead of quietly losing one.
    std::size_t held = 0;
    if (std::holds_alternative<value::S>(members.front())) {
        value::SS set;
        for (const auto& member : members) set.value.insert(std::get<value::S>(member).value);
        held = set.value.size();
        out = std::move(set);
    } else if (std::holds_alternative<value::N>(members.front())) {
        value::NS set;
        for (const auto& member : members) set.value.insert(std::get<value::N>(member).value);
        held = set.value.size();
        out = std::move(set);
    } else if (std::holds_alternative<value::B>(members.front())) {
        value::BS set;
        for (const auto& member : members) set.value.insert(std::get<value::B>(member).value);
        held = set.value.size();
        out = std::move(set);
    } else {
        throw messages::partiql::set_members();
    }
    if (held < members.size()) throw messages::duplicate_set_members(shown);
    return out;
}

AttributeValue number(std::string_view text) {
    auto parsed = Number::parse(text);
    if (const auto* error = std::get_if<models::dynamodb::number::NumberError>(&parsed)) {
        throw messages::invalid_number(*error, text);
    }
    return value::N{std::get<Number>(std::move(parsed))};
}

// The loosest level of the grammar: OR joins conjunctions, AND joins negations, and NOT applies to
// one predicate, so `a = 1 OR b = 2 AND c = 3` becomes Or(a, And(b, c)). Repeated operators group
// to the left.
expr::Condition Parser::condition() {
    // Parentheses lead back into this method, so the guard bounds how deep a statement can drive
    // the recursion.
    const Deeper deeper(*this);
    expr::Condition out = conjunction();
    // Braced initialisers are evaluated left to right, so the condition so far is moved into the
    // left side before the next one is parsed. The same rule keeps `?` parameters in statement
    // order wherever an operand is parsed inside braces.
    while (tokens_.eat_keyword("OR"))
        out = expr::Condition{expr::Or{std::move(out), conjunction()}};
    return out;
}

// The AND of a BETWEEN never reaches this loop, because predicate has already consumed it: `a
// BETWEEN 1 AND 5 AND b = 2` is a conjunction of two predicates.
expr::Condition Parser::conjunction() {
    expr::Condition out = negation();
    while (tokens_.eat_keyword("AND")) out = expr::Condition{expr::And{std::move(out), negation()}};
    return out;
}

expr::Condition Parser::negation() {
    if (!tokens_.eat_keyword("NOT")) return predicate();
    // A run of NOTs recurses without passing through condition, so it needs a guard of its own.
    const Deeper deeper(*this);
    return negated(negation());
}

expr::Condition Parser::predicate() {
    if (tokens_.eat_symbol("(")) {
        expr::Condition group = condition();
        tokens_.expect_symbol(")");
        return group;
    }
    if (followed_by_call(tokens_.current(), tokens_.next())) {
        const std::string_view function = tokens_.current().text();
        const bool begins = lexer::same_word(function, "begins_with");
        const bool contains = lexer::same_word(function, "contains");
        const bool typed = lexer::same_word(function, "attribute_type");
        // Other calls, such as `size(a) > 3`, aren't conditions by themselves; they fall through
        // and are read as the left operand.
        if (begins || contains || typed) {
            tokens_.advance();
            tokens_.expect_symbol("(");
            expr::Path subject = path();
            tokens_.expect_symbol(",");
            expr::Operand argument = operand();
            tokens_.expect_symbol(")");
            expr::ConditionFunction call =
                begins     ? expr::ConditionFunction{expr::BeginsWith{std::move(subject), std::move(argument)}}
                : contains ? expr::ConditionFunction{expr::Contains{std::move(subject), std::move(argument)}}
                           : expr::ConditionFunction{expr::AttributeType{std::move(subject), std::move(argument)}};
            return expr::Condition{std::move(call)};
        }
    }
    expr::Operand left = operand();
    if (const auto comparator = comparator_of(tokens_.current())) {
        tokens_.advance();
        return expr::Condition{expr::Compare{std::move(left), *comparator, operand()}};
    }
    if (tokens_.eat_keyword("IS")) {
        const auto* subject = std::get_if<expr::Path>(&left.node);
        // IS tests an attribute, so its left side must be a path; a literal or a size() call is
        // refused.
        if (subject == nullptr) throw tokens_.unexpected();
        const bool inverted = tokens_.eat_keyword("NOT");
        expr::Condition test;
        if (tokens_.eat_keyword("MISSING")) {
            test = expr::Condition{expr::ConditionFunction{expr::AttributeNotExists{*subject}}};
        } else if (tokens_.eat_keyword("NULL")) {
            // IS NULL holds for an attribute of type NULL and also for a missing one. IS NOT NULL
            // negates the whole Or, so it needs the attribute to exist with another type. The path
            // is copied because both halves hold it.
            expr::Condition typed{expr::ConditionFunction{expr::AttributeType{
                *subject, expr::Operand{shared_value(value::S{"NULL"})}}}};
            expr::Condition absent{expr::ConditionFunction{expr::AttributeNotExists{*subject}}};
            test = expr::Condition{expr::Or{std::move(typed), std::move(absent)}};
        } else {
            throw tokens_.unexpected();
        }
        return inverted ? negated(std::move(test)) : test;
    }
    // This NOT sits between the operand and its operator, as in `a NOT IN [1, 2]`, and must be
    // followed by BETWEEN or IN.
    const bool inverted = tokens_.eat_keyword("NOT");
    expr::Condition test;
    if (tokens_.eat_keyword("BETWEEN")) {
        expr::Operand low = operand();
        tokens_.expect_keyword("AND");
        test = expr::Condition{expr::Between{std::move(left), std::move(low), operand()}};
    } else if (tokens_.eat_keyword("IN")) {
        // Remembers which bracket closes the list, so `[1, 2)` is refused. At least one candidate
        // is required, as operand throws on a closing bracket.
        std::string_view closing;
        if (tokens_.eat_symbol("[")) {
            closing = "]";
        } else {
            tokens_.expect_symbol("(");
            closing = ")";
        }
        std::vector<expr::Operand> candidates;
        candidates.push_back(operand());
        while (tokens_.eat_symbol(",")) candidates.push_back(operand());
        tokens_.expect_symbol(closing);
        test = expr::Condition{expr::In{std::move(left), std::move(candidates)}};
    } else {
        throw tokens_.unexpected();
    }
    return inverted ? negated(std::move(test)) : test;
}

expr::Operand Parser::operand() {
    const Token& token = tokens_.current();
    if (token.kind() == TokenKind::QuotedName) return expr::Operand{path()};
    if (token.kind() == TokenKind::Word) {
        // Without a parenthesis after it, `size` isn't a call and goes on to the reserved-word
        // test like other words.
        if (lexer::same_word(token.text(), "size") && tokens_.next().kind() == TokenKind::Symbol &&
            tokens_.next().text() == "(") {
            tokens_.advance();
            tokens_.advance();
            expr::Path sized = path();
            tokens_.expect_symbol(")");
            return expr::Operand{expr::Size{std::move(sized)}};
        }
        // A reserved word can't start a bare path. It goes on to literal, which accepts TRUE,
        // FALSE and NULL and refuses the rest.
        if (!reserved(token.text())) return expr::Operand{path()};
    }
    return expr::Operand{shared_value(literal())};
}

std::string Parser::name() { return tokens_.identifier(); }

expr::Path Parser::path() {
    expr::Path out;
    out.elements.emplace_back(expr::Name{name()});
    for (;;) {
        if (tokens_.eat_symbol(".")) {
            out.elements.emplace_back(expr::Name{name()});
        } else if (tokens_.eat_symbol("[")) {
            const Token& token = tokens_.current();
            const std::string_view text = token.text();
            std::uint64_t index = 0;
            // A numeral token may carry a fraction or exponent, so `a[1.5]` and `a[1e3]` must be
            // turned away here. An index too large for 64 bits is refused through the from_chars
            // error.
            const bool digits_only = text.find_first_not_of("0123456789") == std::string_view::npos;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
            if (token.kind() != TokenKind::Numeral || !digits_only || error != std::errc() ||
                end != text.data() + text.size()) {
                throw tokens_.unexpected();
            }
            tokens_.advance();
            tokens_.expect_symbol("]");
            out.elements.emplace_back(expr::Index{index});
        } else {
            return out;
        }
    }
}

AttributeValue Parser::literal() {
    const Token& token = tokens_.current();
    switch (token.kind()) {
        case TokenKind::QuotedText: {
            AttributeValue out = value::S{std::string(token.text())};
            tokens_.advance();
            return out;
        }
        case TokenKind::Numeral: {
            AttributeValue out = number(token.text());
            tokens_.advance();
            return out;
        }
        case TokenKind::Parameter: {
            // Parameters bind by position, in the order the parser meets them, so each `?` must be
            // consumed exactly once and from left to right. parse has already matched the counts,
            // so the index stays in range.
            AttributeValue out = parameters_.at(next_parameter_++);
            tokens_.advance();
            return out;
        }
        case TokenKind::Word:
            if (lexer::same_word(token.text(), "TRUE") || lexer::same_word(token.text(), "FALSE")) {
                AttributeValue out = value::Bool{lexer::same_word(token.text(), "TRUE")};
                tokens_.advance();
                return out;
            }
            if (lexer::same_word(token.text(), "NULL")) {
                tokens_.advance();
                return value::Null{};
            }
            throw tokens_.unexpected();
        case TokenKind::Symbol:
            // The lexer gives the minus its own token, so `-5` arrives as two and is rejoined
            // before conversion. Only a numeral may follow, which makes `--5` an error.
            if (token.text() == "-" && tokens_.next().kind() == TokenKind::Numeral) {
                tokens_.advance();
                AttributeValue out = number("-" + std::string(tokens_.current().text()));
                tokens_.advance();
                return out;
            }
            if (token.text() == "{" || token.text() == "[") return document();
            if (token.text() == "<<") {
                // Sets count towards the statement's general nesting limit but not towards the
                // document depth, which only maps and lists raise.
                const Deeper deeper(*this);
                return set();
            }
            throw tokens_.unexpected();
        default:
            throw tokens_.unexpected();
    }
}

AttributeValue Parser::document() {
    const Deeper deeper(*this);
    // This counts maps and lists alone and has its own error, apart from the general limit above.
    // `[[1]]` reaches depth 2; the decrement below lets siblings such as `[[1], [2]]` share a
    // level.
    if (++document_depth_ > max_document_depth) throw messages::nesting_levels();
    AttributeValue out = tokens_.at_symbol("{") ? map() : list();
    --document_depth_;
    return out;
}

AttributeValue Parser::map() {
    tokens_.expect_symbol("{");
    value::M out;
    if (tokens_.eat_symbol("}")) return out;
    do {
        // Keys must be in single quotes, since double quotes make a name. The check runs again
        // after each comma, so a trailing comma is refused.
        if (tokens_.current().kind() != TokenKind::QuotedText) throw tokens_.unexpected();
        std::string key(tokens_.current().text());
        tokens_.advance();
        tokens_.expect_symbol(":");
        AttributeValue member = literal();
        // emplace keeps the first entry and reports false when the key is already there, so `{'a':
        // 1, 'a': 2}` is an error and not a silent overwrite.
        if (!out.value.emplace(key, std::move(member)).second) {
            throw messages::partiql::duplicate_map_key(key);
        }
    } while (tokens_.eat_symbol(","));
    tokens_.expect_symbol("}");
    return out;
}

// Elements may differ in type, and `[]` is a valid empty list. After a comma another value is
// required.
AttributeValue Parser::list() {
    tokens_.expect_symbol("[");
    value::L out;
    if (tokens_.eat_symbol("]")) return out;
    out.value.push_back(literal());
    while (tokens_.eat_symbol(",")) out.value.push_back(literal());
    tokens_.expect_symbol("]");
    return out;
}

AttributeValue Parser::set() {
    tokens_.expect_symbol("<<");
    std::vector<AttributeValue> members;
    // `<<>>` parses but leaves no members, and set_of then refuses it, since an empty set isn't a
    // value.
    if (!tokens_.eat_symbol(">>")) {
        members.push_back(literal());
        while (tokens_.eat_symbol(",")) members.push_back(literal());
        tokens_.expect_symbol(">>");
    }
    return set_of(members);
}

}  // namespace quoravin::services::dynamodb::partiql::parser

/*
 * Turns a token stream into a condition tree by operator precedence. Prefixes, one primary
 * condition, closing parentheses and a connective are read in turn, while two stacks hold the
 * operators still waiting and the conditions already built. Syntax errors are thrown at once, but
 * type and count errors are recorded in `Syntax` and parsing goes on. The tree can therefore hold
 * placeholder nodes, and it is handed out only after `finish` has returned without throwing.
 */
#include "services/dynamodb/expression/parser/condition.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/expression/functions.hpp"

namespace quoravin::services::dynamodb::expression::parser {

namespace messages = models::dynamodb::messages;
using lexer::TokenKind;

namespace {

// The values are compared as numbers in `Stacks::reduce`, so their order is the grammar's
// precedence: NOT binds tighter than AND, and AND tighter than OR. The parenthesis must stay below
// them all to act as a barrier.
constexpr std::uint8_t open_parenthesis = 0;
constexpr std::uint8_t or_operator = 1;
constexpr std::uint8_t and_operator = 2;
constexpr std::uint8_t not_operator = 3;

constexpr std::array<ast::Comparator, 6> comparators = {
    ast::Comparator::Equal,       ast::Comparator::NotEqual, ast::Comparator::Less,
    ast::Comparator::LessOrEqual, ast::Comparator::Greater,  ast::Comparator::GreaterOrEqual};

// Only looks at the current token; the caller advances past the comparator once it has decided to
// use it.
std::optional<ast::Comparator> comparator_at(const Syntax& syntax) {
    if (!syntax.at(TokenKind::Symbol)) return std::nullopt;
    for (const auto comparator : comparators) {
        if (syntax.current_text() == ast::text_of(comparator)) return comparator;
    }
    return std::nullopt;
}

// The result points into `operand`, so it must not be used after the operand has been moved into a
// node. Null means the operand is not a literal value and has no type to check while parsing.
const ast::AttributeValue* literal(const ast::Operand& operand) {
    const auto* value = std::get_if<ast::Value>(&operand.node);
    return value ? value->get() : nullptr;
}

bool orderable(std::string_view type) { return type == "S" || type == "N" || type == "B"; }

// Records the type error of the first literal operand that the ordering operators cannot order.
void check_ordered(Syntax& syntax, std::string_view operator_text,
                   std::initializer_list<const ast::Operand*> operands) {
    for (const auto* operand : operands) {
        const auto* value = literal(*operand);
        // Operands that are not literals are skipped, so `a < :v` is judged by `:v` alone.
        if (value == nullptr) continue;
        const std::string_view type = value->tag();
        if (!orderable(type)) {
            syntax.record(messages::operand_type(member_name(syntax.kind()), operator_text, type));
            return;
        }
    }
}

constexpr std::array<std::string_view, 10> type_names = {"S",  "N", "B", "SS",   "NS",
                                                         "BS", "M", "L", "NULL", "BOOL"};

// Stands in for a call that cannot be built, so that parsing can go on and still meet a syntax
// error further along.
ast::Condition filler() {
    return ast::Condition{ast::ConditionFunction{ast::AttributeExists{ast::Path::attribute("")}}};
}

// A call standing as a whole condition.
ast::Condition function_condition(Syntax& syntax, Call& call) {
    const std::string& name = call.name;
    // Key conditions accept only begins_with as a whole condition; the other functions fall
    // through to `misused` at the end.
    const bool key = syntax.key_condition();
    if (!key && (name == "attribute_exists" || name == "attribute_not_exists")) {
        std::vector<Term> arguments = syntax.arguments(call, 1);
        if (arguments.empty()) return filler();
        ast::Path path = syntax.path_argument(name, arguments[0]);
        if (name == "attribute_exists") {
            return ast::Condition{ast::ConditionFunction{ast::AttributeExists{std::move(path)}}};
        }
        return ast::Condition{ast::ConditionFunction{ast::AttributeNotExists{std::move(path)}}};
    }
    if (name == "begins_with" || (!key && (name == "contains" || name == "attribute_type"))) {
        std::vector<Term> arguments = syntax.arguments(call, 2);
        if (arguments.empty()) return filler();
        ast::Path path = syntax.path_argument(name, arguments[0]);
        ast::Operand operand = syntax.operand(std::move(arguments[1]));
        // Type checks apply to literal operands only. begins_with wants S or B, and attribute_type
        // wants an S whose text is one of `type_names`: "NULL" passes, "STRING" is recorded as an
        // invalid name, and a number is recorded as a wrong operand type. contains takes a literal
        // of any type.
        if (const auto* value = literal(operand)) {
            const std::string_view type = value->tag();
            const std::string_view member = member_name(syntax.kind());
            if (name == "begins_with" && type != "S" && type != "B") {
                syntax.record(messages::operand_type(member, name, type));
            } else if (name == "attribute_type") {
                const auto* text = std::get_if<models::dynamodb::value::S>(&value->variant());
                if (text == nullptr) {
                    syntax.record(messages::operand_type(member, name, type));
                } else if (std::find(type_names.begin(), type_names.end(), text->value) ==
                           type_names.end()) {
                    syntax.record(messages::invalid_type_name(member, text->value));
                }
            }
        }
        if (name == "begins_with") {
            return ast::Condition{
                ast::ConditionFunction{ast::BeginsWith{std::move(path), std::move(operand)}}};
        }
        if (name == "contains") {
            return ast::Condition{
                ast::ConditionFunction{ast::Contains{std::move(path), std::move(operand)}}};
        }
        return ast::Condition{
            ast::ConditionFunction{ast::AttributeType{std::move(path), std::move(operand)}}};
    }
    syntax.misused(name);
    return filler();
}

// Records the bounds error when both bounds are literals of one orderable type in the wrong order.
void check_bounds(Syntax& syntax, const ast::Operand& low, const ast::Operand& high) {
    const auto* low_value = literal(low);
    const auto* high_value = literal(high);
    if (low_value == nullptr || high_value == nullptr) return;
    // Only a strict `greater` is an error, so equal bounds pass. Bounds that cannot be ordered
    // against each other, such as {S:x} and {N:1}, pass as well.
    if (functions::ordering(*low_value, *high_value) == std::partial_ordering::greater) {
        syntax.record(messages::between_bounds(
            member_name(syntax.kind()), ast::rendered(*low_value), ast::rendered(*high_value)));
    }
}

// A comparison, BETWEEN, IN or function call.
ast::Condition primary(Syntax& syntax) {
    // The term is read before its role is known. It becomes an operand only once a comparator,
    // BETWEEN or IN follows; with none of these, a function call may still be a whole condition.
    Term term = syntax.term();
    if (const auto comparator = comparator_at(syntax)) {
        syntax.advance();
        // The left side is converted before the right side is read, so that whatever they record
        // stays in text order; `finish` throws the earliest entry.
        ast::Operand left = syntax.operand(std::move(term));
        ast::Operand right = syntax.operand(syntax.term());
        // Equality works on any type: `:x = :y` with two BOOL values is accepted, while `:x < :y`
        // records an operand type error.
        if (*comparator != ast::Comparator::Equal && *comparator != ast::Comparator::NotEqual) {
            check_ordered(syntax, ast::text_of(*comparator), {&left, &right});
        }
        return ast::Condition{ast::Compare{std::move(left), *comparator, std::move(right)}};
    }
    if (syntax.at_keyword("BETWEEN")) {
        syntax.advance();
        ast::Operand subject = syntax.operand(std::move(term));
        ast::Operand low = syntax.operand(syntax.term());
        // This AND belongs to BETWEEN and is consumed here, before the main loop could take it for
        // a connective. In `a BETWEEN :lo AND :hi AND b = :v` only the second AND joins two
        // conditions.
        if (!syntax.at_keyword("AND")) throw syntax.unexpected();
        syntax.advance();
        ast::Operand high = syntax.operand(syntax.term());
        // The type check runs before the bounds check, so a type error is the one reported if both
        // record something.
        check_ordered(syntax, "BETWEEN", {&subject, &low, &high});
        check_bounds(syntax, low, high);
        return ast::Condition{ast::Between{std::move(subject), std::move(low), std::move(high)}};
    }
    if (syntax.at_keyword("IN")) {
        syntax.advance();
        ast::Operand subject = syntax.operand(std::move(term));
        if (!syntax.at_symbol("(")) throw syntax.unexpected();
        syntax.advance();
        std::vector<ast::Operand> candidates;
        // Reading the first candidate outside the loop means the list needs at least one operand
        // and cannot end in a comma.
        candidates.push_back(syntax.operand(syntax.term()));
        while (syntax.at_symbol(",")) {
            syntax.advance();
            candidates.push_back(syntax.operand(syntax.term()));
        }
        if (!syntax.at_symbol(")")) throw syntax.unexpected();
        syntax.advance();
        // 100 candidates are accepted and 101 are not. The error is recorded rather than thrown,
        // so a syntax error later in the text still takes precedence.
        if (candidates.size() > 100) {
            syntax.record(
                messages::too_many_in_operands(member_name(syntax.kind()), candidates.size()));
        }
        return ast::Condition{ast::In{std::move(subject), std::move(candidates)}};
    }
    // A call may stand alone, but a bare path or value may not, and the error then names the token
    // after it.
    if (auto* call = std::get_if<Box<Call>>(&term.node)) return function_condition(syntax, **call);
    throw syntax.unexpected();
}

}  // namespace

// Stopping only below `priority` makes equal operators group to the left: in `a OR b OR c` the
// second OR first builds Or(a, b). In `a OR b AND c` the AND leaves the waiting OR in place, so
// the last reduction builds And(b, c) and then Or(a, And(b, c)). A NOT needs one condition on the
// stack and a connective two, which holds because the parser pushes a primary after each of them
// before reducing.
void Stacks::reduce(std::uint8_t priority) {
    while (!operators.empty() && operators.back() != open_parenthesis &&
           operators.back() >= priority) {
        const std::uint8_t op = operators.back();
        operators.pop_back();
        if (op == not_operator) {
            // NOT has one operand, so the top condition is replaced in place and the stack keeps
            // its size.
            ast::Condition negated = std::move(conditions.back());
            conditions.back() = ast::Condition{ast::Not{std::move(negated)}};
            continue;
        }
        // The right operand was pushed last and comes off first; taking them the other way round
        // would swap the sides of the node.
        ast::Condition right = std::move(conditions.back());
        conditions.pop_back();
        ast::Condition left = std::move(conditions.back());
        if (op == and_operator) {
            conditions.back() = ast::Condition{ast::And{std::move(left), std::move(right)}};
        } else {
            conditions.back() = ast::Condition{ast::Or{std::move(left), std::move(right)}};
        }
    }
}

Parsed<ast::Condition> condition(ExpressionKind kind, std::string_view text,
                                 const Substitutions& substitutions) {
    Syntax syntax = Syntax::open(kind, text, substitutions);
    Stacks stacks;
    for (;;) {
        for (;;) {
            // Parentheses and NOT may be mixed and repeated in front of a primary. They are pushed
            // without reducing, because their operand has not been read yet.
            if (syntax.at_symbol("(")) {
                stacks.operators.push_back(open_parenthesis);
                ++stacks.open_parentheses;
            } else if (syntax.at_keyword("NOT")) {
                stacks.operators.push_back(not_operator);
            } else {
                break;
            }
            syntax.advance();
        }
        stacks.conditions.push_back(primary(syntax));
        // A closing parenthesis with no open partner is left unread, and `finish` then rejects it
        // as an unexpected token.
        while (syntax.at_symbol(")") && stacks.open_parentheses > 0) {
            syntax.advance();
            // The reduction stops at the matching parenthesis, which is then popped. For `NOT (a =
            // :v OR b = :w)` the Or node is built here, while the NOT below the parenthesis waits
            // and later wraps the whole group.
            stacks.reduce(or_operator);
            stacks.operators.pop_back();
            --stacks.open_parentheses;
        }
        if (syntax.at_keyword("OR") || syntax.at_keyword("AND")) {
            const std::uint8_t op = syntax.at_keyword("OR") ? or_operator : and_operator;
            syntax.advance();
            // Operators that bind at least as tightly must be built before the new one is pushed,
            // otherwise `a AND b OR c` would group as a AND (b OR c).
            stacks.reduce(op);
            stacks.operators.push_back(op);
            continue;
        }
        break;
    }
    stacks.reduce(or_operator);
    // A parenthesis still open here stopped the reduction above, so the stacks do not hold one
    // finished tree.
    if (stacks.open_parentheses > 0 || stacks.conditions.size() != 1) throw syntax.unexpected();
    // `finish` must run before the tree is returned: it rejects leftover tokens and throws
    // recorded errors, which keeps placeholder nodes from reaching the caller.
    References references = syntax.finish();
    return {std::move(stacks.conditions.back()), std::move(references)};
}

}  // namespace quoravin::services::dynamodb::expression::parser

#include "services/dynamodb/expression/parser/update.hpp"

#include <array>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/expression/overlap.hpp"
#include "services/dynamodb/expression/parser/mod.hpp"

namespace quoravin::services::dynamodb::expression::parser {

namespace messages = models::dynamodb::messages;
using lexer::TokenKind;

namespace {

enum Section : std::size_t { SetSection, RemoveSection, AddSection, DeleteSection };
constexpr std::array<std::string_view, 4> section_words = {"SET", "REMOVE", "ADD", "DELETE"};

const ast::AttributeValue* literal(const ast::UpdateOperand& operand) {
    const auto* value = std::get_if<ast::Value>(&operand.node);
    return value ? value->get() : nullptr;
}

// Records the operand-type error when a literal operand is not of type `wanted`.
void check_type(Syntax& syntax, std::string_view operator_text, const ast::UpdateOperand& operand,
                std::string_view wanted) {
    const auto* value = literal(operand);
    if (value == nullptr) return;
    const std::string_view type = value->tag();
    if (type != wanted) {
        syntax.record(messages::operand_type(member_name(syntax.kind()), operator_text, type));
    }
}

// The type names of the ADD and DELETE messages.
std::string_view long_type_name(std::string_view type) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> names = {{
        {"S", "STRING"},
        {"N", "NUMBER"},
        {"B", "BINARY"},
        {"BOOL", "BOOLEAN"},
        {"NULL", "NULL"},
        {"L", "LIST"},
        {"M", "MAP"},
        {"SS", "STRING_SET"},
        {"NS", "NUMBER_SET"},
        {"BS", "BINARY_SET"},
    }};
    for (const auto& [short_name, long_name] : names) {
        if (short_name == type) return long_name;
    }
    return type;
}

bool is_set(std::string_view type) { return type == "SS" || type == "NS" || type == "BS"; }

ast::UpdateOperand update_operand(Syntax& syntax, Term term) {
    if (auto* path = std::get_if<ast::Path>(&term.node)) {
        return ast::UpdateOperand{std::move(*path)};
    }
    if (auto* value = std::get_if<ast::Value>(&term.node)) {
        return ast::UpdateOperand{std::move(*value)};
    }
    Call& call = *std::get<Box<Call>>(term.node);
    if (call.name == "if_not_exists") {
        std::vector<Term> arguments = syntax.arguments(call, 2);
        if (arguments.empty()) return ast::UpdateOperand{ast::null_value()};
        ast::Path path = syntax.path_argument("if_not_exists", arguments[0]);
        ast::UpdateOperand fallback = update_operand(syntax, std::move(arguments[1]));
        return ast::UpdateOperand{ast::IfNotExists{std::move(path), std::move(fallback)}};
    }
    if (call.name == "list_append") {
        std::vector<Term> arguments = syntax.arguments(call, 2);
        if (arguments.empty()) return ast::UpdateOperand{ast::null_value()};
        ast::UpdateOperand first = update_operand(syntax, std::move(arguments[0]));
        ast::UpdateOperand second = update_operand(syntax, std::move(arguments[1]));
        check_type(syntax, "list_append", first, "L");
        check_type(syntax, "list_append", second, "L");
        return ast::UpdateOperand{ast::ListAppend{std::move(first), std::move(second)}};
    }
    syntax.misused(call.name);
    return ast::UpdateOperand{ast::null_value()};
}

ast::Assignment assignment(Syntax& syntax) {
    ast::Path target = syntax.path();
    if (!syntax.at_symbol("=")) throw syntax.unexpected();
    syntax.advance();
    ast::UpdateOperand first = update_operand(syntax, syntax.term());
    if (syntax.at_symbol("+") || syntax.at_symbol("-")) {
        const bool plus = syntax.at_symbol("+");
        syntax.advance();
        ast::UpdateOperand second = update_operand(syntax, syntax.term());
        check_type(syntax, plus ? "+" : "-", first, "N");
        check_type(syntax, plus ? "+" : "-", second, "N");
        if (plus) return {std::move(target), ast::Plus{std::move(first), std::move(second)}};
        return {std::move(target), ast::Minus{std::move(first), std::move(second)}};
    }
    return {std::move(target), std::move(first)};
}

// One ADD or DELETE action; ADD takes a number or a set, DELETE a set.
ast::SetChange set_change(Syntax& syntax, Section section) {
    ast::Path target = syntax.path();
    if (!syntax.at(TokenKind::ValuePlaceholder)) throw syntax.unexpected();
    const std::string_view placeholder = syntax.current_text();
    syntax.advance();
    ast::Value value = syntax.value(placeholder);
    const std::string_view type = value->tag();
    const bool accepted = is_set(type) || (section == AddSection && type == "N");
    if (!accepted) {
        syntax.record(messages::action_operand_type(section_words[section], long_type_name(type)));
    }
    return {std::move(target), std::move(value)};
}

}  // namespace

Parsed<ast::UpdateExpression> update(std::string_view text, const Substitutions& substitutions) {
    Syntax syntax = Syntax::open(ExpressionKind::Update, text, substitutions);
    ast::UpdateExpression update;
    std::array<bool, 4> seen{};
    do {
        std::size_t section = section_words.size();
        for (std::size_t i = 0; i < section_words.size(); ++i) {
            if (syntax.at_keyword(section_words[i])) section = i;
        }
        if (section == section_words.size()) throw syntax.unexpected();
        syntax.advance();
        if (seen[section]) syntax.record(messages::section_repeated(section_words[section]));
        seen[section] = true;
        for (;;) {
            switch (static_cast<Section>(section)) {
                case SetSection:
                    update.set.push_back(assignment(syntax));
                    break;
                case RemoveSection:
                    update.remove.push_back(syntax.path());
                    break;
                case AddSection:
                    update.add.push_back(set_change(syntax, AddSection));
                    break;
                case DeleteSection:
                    update.delete_.push_back(set_change(syntax, DeleteSection));
                    break;
            }
            if (!syntax.at_symbol(",")) break;
            syntax.advance();
        }
    } while (!syntax.at_end());
    References references = syntax.finish();
    disjoint_update(update);
    return {std::move(update), std::move(references)};
}

}  // namespace quoravin::services::dynamodb::expression::parser

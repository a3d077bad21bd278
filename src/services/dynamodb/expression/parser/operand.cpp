// Names, document paths, placeholders, calls and condition operands: the pieces every grammar
// shares. Semantic problems here are recorded and replaced by fillers (the empty name, the path of
// the empty name, the NULL literal); only malformed text throws.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "models/decimal.hpp"
#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/reserved.hpp"
#include "services/dynamodb/expression/parser/mod.hpp"

namespace quoravin::services::dynamodb::expression::parser {

namespace messages = models::dynamodb::messages;
using lexer::TokenKind;

namespace {

// Words of the grammars themselves; never attribute names.
constexpr std::array<std::string_view, 9> keywords = {"AND", "OR",     "NOT", "BETWEEN", "IN",
                                                      "SET", "REMOVE", "ADD", "DELETE"};

// The expression functions; compared case-sensitively.
constexpr std::array<std::string_view, 8> function_names = {
    "attribute_exists", "attribute_not_exists", "attribute_type", "begins_with", "contains", "size",
    "if_not_exists",    "list_append"};

bool is_keyword(std::string_view word) {
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](std::string_view keyword) { return lexer::same_word(word, keyword); });
}

}  // namespace

std::string Syntax::name_element() {
    if (at(TokenKind::Identifier)) {
        const std::string_view text = current_text();
        if (is_keyword(text)) throw unexpected();
        if (models::dynamodb::reserved::is_reserved(text)) {
            record(fmt::format("Attribute name is a reserved keyword; reserved keyword: {}", text));
        }
        advance();
        return std::string(text);
    }
    if (at(TokenKind::NamePlaceholder)) {
        const std::string_view key = current_text();
        used_.names.emplace(key);
        std::string name;
        if (const auto found = substitutions_->names.find(key);
            found != substitutions_->names.end()) {
            name = found->second;
        } else {
            record(fmt::format(
                "An expression attribute name used in the document path is not defined; "
                "attribute name: {}",
                key));
        }
        advance();
        return name;
    }
    throw unexpected();
}

ast::Path Syntax::path() {
    ast::Path path;
    path.elements.emplace_back(ast::Name{name_element()});
    for (;;) {
        if (at_symbol(".")) {
            advance();
            path.elements.emplace_back(ast::Name{name_element()});
        } else if (at_symbol("[")) {
            advance();
            if (!at(TokenKind::Digits)) throw unexpected();
            const auto index = models::decimal::parse_unsigned(current_text());
            if (!index) throw unexpected();
            advance();
            if (!at_symbol("]")) throw unexpected();
            advance();
            path.elements.emplace_back(ast::Index{*index});
        } else {
            return path;
        }
    }
}

Term Syntax::term() {
    if (at(TokenKind::ValuePlaceholder)) {
        const std::string_view placeholder = current_text();
        advance();
        return Term{value(placeholder)};
    }
    if (at(TokenKind::Identifier) && next().kind == TokenKind::Symbol &&
        next().text(text_) == "(") {
        Call call{std::string(current_text()), {}};
        advance();
        advance();
        call.arguments.push_back(term());
        while (at_symbol(",")) {
            advance();
            call.arguments.push_back(term());
        }
        if (!at_symbol(")")) throw unexpected();
        advance();
        return Term{Box<Call>(std::move(call))};
    }
    return Term{path()};
}

ast::Value Syntax::value(std::string_view placeholder) {
    used_.values.emplace(placeholder);
    if (const auto found = substitutions_->values.find(placeholder);
        found != substitutions_->values.end()) {
        return found->second;
    }
    record(fmt::format(
        "An expression attribute value used in expression is not defined; attribute value: {}",
        placeholder));
    return ast::null_value();
}

std::vector<Term> Syntax::arguments(Call& call, std::size_t n) {
    if (call.arguments.size() == n) return std::move(call.arguments);
    record(messages::operand_count(member_name(kind_), call.name, call.arguments.size()));
    return {};
}

ast::Path Syntax::path_argument(std::string_view function, Term& term) {
    if (auto* path = std::get_if<ast::Path>(&term.node)) return std::move(*path);
    record(fmt::format("Operator or function requires a document path; operator or function: {}",
                       function));
    return ast::Path::attribute("");
}

void Syntax::misused(std::string_view function) {
    const bool known =
        std::find(function_names.begin(), function_names.end(), function) != function_names.end();
    record(known ? fmt::format("The function is not allowed to be used this way in an expression; "
                               "function: {}",
                               function)
                 : fmt::format("Invalid function name; function: {}", function));
}

ast::Operand Syntax::operand(Term term) {
    if (auto* path = std::get_if<ast::Path>(&term.node)) return ast::Operand{std::move(*path)};
    if (auto* value = std::get_if<ast::Value>(&term.node)) return ast::Operand{std::move(*value)};
    Call& call = *std::get<Box<Call>>(term.node);
    if (call.name == "size" && !key_condition()) {
        std::vector<Term> arguments = this->arguments(call, 1);
        if (arguments.size() != 1) return ast::Operand{ast::null_value()};
        return ast::Operand{ast::Size{path_argument("size", arguments.front())}};
    }
    misused(call.name);
    return ast::Operand{ast::null_value()};
}

}  // namespace quoravin::services::dynamodb::expression::parser

#include "services/dynamodb/partiql/parser/parser.hpp"

#include <array>
#include <utility>

#include "models/dynamodb/messages.hpp"

namespace quoravin::services::dynamodb::partiql::parser {

namespace messages = models::dynamodb::messages;

namespace {

constexpr std::array<std::string_view, 28> reserved_words{
    "SELECT", "FROM",   "WHERE",  "AND",    "OR",     "NOT",   "BETWEEN",   "IN",
    "IS",     "MISSING", "NULL",  "TRUE",   "FALSE",  "INSERT", "INTO",     "VALUE",
    "VALUES", "UPDATE", "SET",    "REMOVE", "DELETE", "RETURNING", "ORDER", "BY",
    "ASC",    "DESC",   "EXISTS", "ALL"};

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// `prefix` is `path` or a proper prefix of it.
bool covers(const expr::Path& prefix, const expr::Path& path) {
    if (prefix.elements.size() > path.elements.size()) return false;
    for (std::size_t i = 0; i < prefix.elements.size(); ++i) {
        if (!(prefix.elements[i] == path.elements[i])) return false;
    }
    return true;
}

}  // namespace

bool reserved(std::string_view word) {
    for (const auto candidate : reserved_words) {
        if (lexer::same_word(word, candidate)) return true;
    }
    return false;
}

expr::Projection projection(const std::vector<expr::Path>& paths) {
    expr::Projection out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        bool dropped = false;
        for (std::size_t j = 0; j < paths.size() && !dropped; ++j) {
            dropped = j != i && paths[j].elements.size() < paths[i].elements.size() &&
                      covers(paths[j], paths[i]);
        }
        for (const auto& kept : out.paths) dropped = dropped || kept == paths[i];
        if (!dropped) out.paths.push_back(paths[i]);
    }
    return out;
}

ast::Statement parse(const PartiqlStatement& statement) {
    const std::vector<Token> tokens = lexer::tokens(statement.text);
    std::size_t parameters = 0;
    for (const auto& token : tokens) {
        if (token.kind() == TokenKind::Parameter) ++parameters;
    }
    if (parameters != statement.parameters.size()) throw messages::partiql::parameter_count();
    Parser parser(tokens, statement.parameters);
    ast::Statement out = parser.statement();
    if (parser.current().kind() != TokenKind::End) throw parser.unexpected();
    return out;
}

const Token& Parser::next() const {
    return position_ + 1 < tokens_.size() ? tokens_[position_ + 1] : tokens_.back();
}

void Parser::advance() {
    if (current().kind() != TokenKind::End) ++position_;
}

bool Parser::at_keyword(std::string_view keyword) const {
    return current().kind() == TokenKind::Word && lexer::same_word(current().text(), keyword);
}

bool Parser::at_symbol(std::string_view symbol) const {
    return current().kind() == TokenKind::Symbol && current().text() == symbol;
}

bool Parser::eat_keyword(std::string_view keyword) {
    if (!at_keyword(keyword)) return false;
    advance();
    return true;
}

bool Parser::eat_symbol(std::string_view symbol) {
    if (!at_symbol(symbol)) return false;
    advance();
    return true;
}

void Parser::expect_keyword(std::string_view keyword) {
    if (!eat_keyword(keyword)) throw unexpected();
}

void Parser::expect_symbol(std::string_view symbol) {
    if (!eat_symbol(symbol)) throw unexpected();
}

std::string Parser::identifier() {
    const Token& token = current();
    if ((token.kind() == TokenKind::Word && !reserved(token.text())) ||
        token.kind() == TokenKind::QuotedName) {
        std::string out(token.text());
        advance();
        return out;
    }
    throw unexpected();
}

AwsError Parser::unexpected() const {
    const Token& token = current();
    switch (token.kind()) {
        case TokenKind::End:
            return messages::partiql::malformed_statement("Unexpected end of statement");
        case TokenKind::Word:
            if (reserved(token.text())) {
                return messages::partiql::malformed_statement("Unexpected keyword: " + upper(token.text()));
            }
            break;
        case TokenKind::QuotedText:
            return messages::partiql::malformed_statement("Unexpected term: '" + std::string(token.text()) +
                                                 "'");
        case TokenKind::QuotedName:
            return messages::partiql::malformed_statement("Unexpected term: \"" + std::string(token.text()) +
                                                 "\"");
        default:
            break;
    }
    return messages::partiql::malformed_statement("Unexpected term: " + std::string(token.text()));
}

Parser::Deeper::Deeper(Parser& parser) : parser_(parser) {
    if (++parser_.nesting_ > max_nesting) {
        --parser_.nesting_;
        throw messages::partiql::malformed_statement("Statement is nested too deeply");
    }
}

}  // namespace quoravin::services::dynamodb::partiql::parser

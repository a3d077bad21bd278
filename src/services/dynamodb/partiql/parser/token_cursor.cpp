/*
 * Moves one position over a token list that ends in an End token, and turns the token it stands on
 * into a refusal when a rule can't use it. The position stops at End, which keeps reads of the
 * current and the following token in range. A successful match moves it by one token and a failed
 * one leaves it in place, so the message names the offending token. Keywords match unquoted words
 * alone, so a quoted name can't act as one.
 */
#include "services/dynamodb/partiql/parser/token_cursor.hpp"

#include <array>

#include "models/dynamodb/messages.hpp"

namespace quoravin::services::dynamodb::partiql::parser {

namespace messages = models::dynamodb::messages;
using lexer::Token;
using lexer::TokenKind;

namespace {

constexpr std::array<std::string_view, 28> reserved_words{
    "SELECT",    "FROM",  "WHERE",   "AND",    "OR",   "NOT",    "BETWEEN",
    "IN",        "IS",    "MISSING", "NULL",   "TRUE", "FALSE",  "INSERT",
    "INTO",      "VALUE", "VALUES",  "UPDATE", "SET",  "REMOVE", "DELETE",
    "RETURNING", "ORDER", "BY",      "ASC",    "DESC", "EXISTS", "ALL"};

// Changes a to z and leaves other bytes as they are, whatever the locale.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

bool reserved(std::string_view word) {
    for (const auto candidate : reserved_words) {
        if (lexer::same_word(word, candidate)) return true;
    }
    return false;
}

// At the last token this gives End again, so looking one token ahead needs no bounds check by the
// caller.
const Token& TokenCursor::next() const {
    return position_ + 1 < tokens_.size() ? tokens_[position_ + 1] : tokens_.back();
}

void TokenCursor::advance() {
    if (current().kind() != TokenKind::End) ++position_;
}

bool TokenCursor::at_keyword(std::string_view keyword) const {
    return current().kind() == TokenKind::Word && lexer::same_word(current().text(), keyword);
}

bool TokenCursor::at_symbol(std::string_view symbol) const {
    return current().kind() == TokenKind::Symbol && current().text() == symbol;
}

bool TokenCursor::eat_keyword(std::string_view keyword) {
    if (!at_keyword(keyword)) return false;
    advance();
    return true;
}

bool TokenCursor::eat_symbol(std::string_view symbol) {
    if (!at_symbol(symbol)) return false;
    advance();
    return true;
}

void TokenCursor::expect_keyword(std::string_view keyword) {
    if (!eat_keyword(keyword)) throw unexpected();
}

void TokenCursor::expect_symbol(std::string_view symbol) {
    if (!eat_symbol(symbol)) throw unexpected();
}

// A quoted name is taken even when its text is a reserved word, which is how a table called
// "select" can be read.
std::string TokenCursor::identifier() {
    const Token& token = current();
    if ((token.kind() == TokenKind::Word && !reserved(token.text())) ||
        token.kind() == TokenKind::QuotedName) {
        std::string out(token.text());
        advance();
        return out;
    }
    throw unexpected();
}

// Builds the error but leaves the throw to the caller. A reserved word is reported in capitals, so
// value gives "Unexpected keyword: VALUE"; other terms keep their spelling, with the quotes put
// back around quoted ones.
AwsError TokenCursor::unexpected() const {
    const Token& token = current();
    switch (token.kind()) {
        case TokenKind::End:
            return messages::partiql::malformed_statement("Unexpected end of statement");
        case TokenKind::Word:
            if (reserved(token.text())) {
                return messages::partiql::malformed_statement("Unexpected keyword: " +
                                                              upper(token.text()));
            }
            break;
        case TokenKind::QuotedText:
            return messages::partiql::malformed_statement("Unexpected term: '" +
                                                          std::string(token.text()) + "'");
        case TokenKind::QuotedName:
            return messages::partiql::malformed_statement("Unexpected term: \"" +
                                                          std::string(token.text()) + "\"");
        default:
            break;
    }
    return messages::partiql::malformed_statement("Unexpected term: " + std::string(token.text()));
}

}  // namespace quoravin::services::dynamodb::partiql::parser

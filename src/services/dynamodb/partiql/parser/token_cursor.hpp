// TokenCursor: the place of the PartiQL parser (parser.hpp) in one statement's tokens, and the
// steps every grammar rule takes over them: looking at the current token, consuming a keyword or
// symbol, reading an identifier, refusing the current token. Reads the caller's tokens, which
// outlive it; owned by its parser and not shared between threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "services/dynamodb/partiql/lexer.hpp"

namespace quoravin::services::dynamodb::partiql::parser {

// Whether the word is one of the 28 reserved words, ignoring ASCII case.
bool reserved(std::string_view word);

class TokenCursor {
  public:
    // `tokens` ends with an End token.
    explicit TokenCursor(const std::vector<lexer::Token>& tokens) : tokens_(tokens) {}
    TokenCursor(const TokenCursor&) = delete;
    TokenCursor& operator=(const TokenCursor&) = delete;

    const lexer::Token& current() const { return tokens_[position_]; }
    const lexer::Token& next() const;
    void advance();
    bool at_keyword(std::string_view keyword) const;
    bool at_symbol(std::string_view symbol) const;
    bool eat_keyword(std::string_view keyword);
    bool eat_symbol(std::string_view symbol);
    void expect_keyword(std::string_view keyword);
    void expect_symbol(std::string_view symbol);
    // A word that is not reserved, or a quoted name.
    std::string identifier();
    // The refusal of the current token.
    models::error::AwsError unexpected() const;

  private:
    const std::vector<lexer::Token>& tokens_;
    std::size_t position_ = 0;
};

}  // namespace quoravin::services::dynamodb::partiql::parser

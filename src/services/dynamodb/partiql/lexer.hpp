// The tokens of one PartiQL statement, found in one left-to-right pass over its UTF-8 text. A
// token's text is a view into the statement, except a quoted token whose doubled quotes were
// collapsed, which owns its text; the statement must outlive the tokens. Keywords are the
// parser's business: a word keeps its case. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/dynamodb/expression/lexer.hpp"

namespace quoravin::services::dynamodb::partiql::lexer {

enum class TokenKind : std::uint8_t {
    Word = 0,        // letters, digits, "_" and "$", starting with a letter or "_"
    QuotedName = 1,  // "..." content, doubled quotes collapsed
    QuotedText = 2,  // '...' content, doubled quotes collapsed
    Numeral = 3,     // digits, an optional fraction and exponent, as written
    Parameter = 4,   // ?
    Symbol = 5,      // one of = < > ( ) [ ] { } , . : * + - or << >> <= >= <> !=
    End = 6,         // empty; the last token of every list
};

class Token {
  public:
    Token(TokenKind kind, std::string_view text) : kind_(kind), view_(text) {}
    Token(TokenKind kind, std::string owned)
        : kind_(kind), owned_(std::move(owned)), owns_(true) {}

    TokenKind kind() const { return kind_; }
    std::string_view text() const { return owns_ ? std::string_view(owned_) : view_; }

  private:
    TokenKind kind_;
    std::string_view view_;
    std::string owned_;
    bool owns_ = false;
};

// The tokens, ending with one End. Throws the malformed-statement AwsError of the first
// character no rule accepts ("Unexpected character: " and that whole character) or of a quote
// left open ("Unterminated quoted text").
std::vector<Token> tokens(std::string_view text);

// Keywords match as in the expression language: equal ignoring the case of ASCII letters.
using expression::lexer::same_word;

}  // namespace quoravin::services::dynamodb::partiql::lexer

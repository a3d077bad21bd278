// The tokens of a DynamoDB expression text: spans into the text, found in one left-to-right pass.
// Pure functions over the caller's text, safe from any thread; tokens do not own the text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quoravin::services::dynamodb::expression::lexer {

enum class TokenKind : std::uint8_t {
    Identifier = 0,        // a letter or "_", then letters, digits and "_"
    NamePlaceholder = 1,   // "#" and one or more letters, digits or "_"
    ValuePlaceholder = 2,  // ":" and one or more letters, digits or "_"
    Digits = 3,            // one or more decimal digits
    Symbol = 4,            // ( ) + , - . = [ ] < <= <> > >=
    End = 5,               // the empty token after the last byte
};

struct Token {
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // exclusive
    TokenKind kind = TokenKind::End;

    std::string_view text(std::string_view whole) const { return whole.substr(start, end - start); }
};

// What the lexer found: the tokens up to the first character that starts no token, and that
// character's whole UTF-8 encoding as a byte span when there is one. Without a bad character the
// list ends with exactly one End token.
struct Lexed {
    std::vector<Token> tokens;
    bool failed = false;
    std::uint32_t bad_start = 0;
    std::uint32_t bad_end = 0;
};

// True when the words are equal ignoring the case of ASCII letters (how keywords are matched).
bool same_word(std::string_view a, std::string_view b);

// Callers bound the text to the expression size limit before calling (offsets are 32-bit).
Lexed tokens(std::string_view text);

}  // namespace quoravin::services::dynamodb::expression::lexer

/*
 * Splits a statement into tokens with one loop that picks a branch by the current character:
 * blanks, quotes, parameters, numerals, words, then symbols. Each branch moves the position past
 * what it consumed, and a character that fits none of them ends the pass with an exception.
 * Nothing here knows the grammar, so sequences such as `--` pass as tokens and are left to the
 * parser.
 */
#include "services/dynamodb/partiql/lexer.hpp"

#include <array>

#include "models/dynamodb/messages.hpp"

namespace quoravin::services::dynamodb::partiql::lexer {

namespace messages = models::dynamodb::messages::partiql;

namespace {

// Plain ASCII ranges keep the result independent of the locale, and bytes of multi-byte characters
// never count as digits or letters.
bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Tried before the single symbols so that the longer match wins: `<=>` becomes `<=` and `>`, not
// three tokens.
constexpr std::array<std::string_view, 6> pairs{"<<", ">>", "<=", ">=", "<>", "!="};
constexpr std::string_view singles = "=<>()[]{},.:*+-";

// The bytes of the UTF-8 character at `at`: its lead byte's length, cut at the end of the text
// (a broken sequence is shown as far as it goes).
std::string_view character_at(std::string_view text, std::size_t at) {
    // Where char is signed, a byte of 0x80 or more would be negative and fail the comparisons
    // below, hence the cast.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    return text.substr(at, length);
}

// The end of the numeral starting at `at`.
std::size_t numeral_end(std::string_view text, std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && digit(text[i])) ++i;
    // The point belongs to the numeral only when a digit follows: `1.5` is one token, while `1.`
    // is the numeral `1` and a symbol.
    if (i + 1 < text.size() && text[i] == '.' && digit(text[i + 1])) {
        i += 2;
        while (i < text.size() && digit(text[i])) ++i;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // A second position looks ahead, and the end moves only once an exponent digit is found.
        // For `2e+` it stays after the `2`, leaving `e` and `+` as tokens of their own.
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && digit(text[j])) {
            while (j < text.size() && digit(text[j])) ++j;
            i = j;
        }
    }
    return i;
}

}  // namespace

std::vector<Token> tokens(std::string_view text) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (blank(c)) {
            ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            const std::size_t start = i + 1;
            std::size_t j = start;
            bool doubled = false;
            for (;;) {
                const std::size_t close = text.find(c, j);
                if (close == std::string_view::npos) {
                    throw messages::malformed_statement("Unterminated quoted text");
                }
                // A doubled quote is content, so the search resumes after the pair. In `'it''s'`
                // the quote at 3 is followed by one at 4, the search goes on from 5, and the quote
                // at 6 closes the text.
                if (close + 1 < text.size() && text[close + 1] == c) {
                    doubled = true;
                    j = close + 2;
                    continue;
                }
                j = close;
                break;
            }
            const TokenKind kind = c == '"' ? TokenKind::QuotedName : TokenKind::QuotedText;
            const std::string_view inside = text.substr(start, j - start);
            if (doubled) {
                std::string collapsed;
                collapsed.reserve(inside.size());
                for (std::size_t k = 0; k < inside.size(); ++k) {
                    collapsed += inside[k];
                    if (inside[k] == c) ++k;  // the second quote of a pair
                }
                out.emplace_back(kind, std::move(collapsed));
            } else {
                out.emplace_back(kind, inside);
            }
            i = j + 1;
            continue;
        }
        if (c == '?') {
            out.emplace_back(TokenKind::Parameter, text.substr(i, 1));
            ++i;
            continue;
        }
        // A sign is never part of a numeral; Parser::literal joins a minus to the number after it.
        if (digit(c)) {
            const std::size_t end = numeral_end(text, i);
            out.emplace_back(TokenKind::Numeral, text.substr(i, end - i));
            i = end;
            continue;
        }
        if (letter(c) || c == '_') {
            std::size_t j = i + 1;
            while (j < text.size() && (letter(text[j]) || digit(text[j]) || text[j] == '_' ||
                                       text[j] == '$')) {
                ++j;
            }
            out.emplace_back(TokenKind::Word, text.substr(i, j - i));
            i = j;
            continue;
        }
        if (i + 1 < text.size()) {
            const std::string_view two = text.substr(i, 2);
            bool paired = false;
            for (const auto pair : pairs) paired = paired || two == pair;
            if (paired) {
                out.emplace_back(TokenKind::Symbol, two);
                i += 2;
                continue;
            }
        }
        if (singles.find(c) != std::string_view::npos) {
            out.emplace_back(TokenKind::Symbol, text.substr(i, 1));
            ++i;
            continue;
        }
        // Quoting the whole character keeps a multi-byte one from being cut in the message.
        throw messages::unexpected_character(character_at(text, i));
    }
    // Even an empty statement yields this token, so a parser can look at the current one without
    // checking for an empty list.
    out.emplace_back(TokenKind::End, std::string_view{});
    return out;
}

}  // namespace quoravin::services::dynamodb::partiql::lexer

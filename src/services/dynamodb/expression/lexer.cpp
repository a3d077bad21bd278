/*
 * Splits an expression text into tokens in one pass, choosing the kind of each token by its first
 * byte. Tokens hold offsets, so the text must outlive any use of them. Keywords come out as plain
 * identifiers, and same_word() compares such words without regard to case. The first byte that
 * fits no token ends the pass, with the span of the bad character in the result instead of an
 * exception.
 */
#include "services/dynamodb/expression/lexer.hpp"

namespace quoravin::services::dynamodb::expression::lexer {
namespace {

// Plain ranges instead of <cctype>, so the locale has no say and bytes from 0x80 up are never
// letters.
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_word(unsigned char c) { return is_letter(c) || is_digit(c) || c == '_'; }

bool is_blank(unsigned char c) {
    // Vertical tab is deliberately not one of them.
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// "<" and ">" are left out because tokens() must first look at the byte after them.
bool is_single_symbol(unsigned char c) {
    switch (c) {
        case '(':
        case ')':
        case '+':
        case ',':
        case '-':
        case '.':
        case '=':
        case '[':
        case ']':
            return true;
        default:
            return false;
    }
}

// The length of the character at `at`: its whole UTF-8 encoding, never cut inside it, and never
// past a byte that cannot continue it.
std::size_t character_length(std::string_view text, std::size_t at) {
    // The lead byte tells how many bytes to expect: 0xC3 wants two, 0xE2 three. A stray
    // continuation byte, or one above 0xF7, counts as one.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t wanted = 1;
    if (lead >= 0xF0 && lead <= 0xF7) {
        wanted = 4;
    } else if (lead >= 0xE0) {
        wanted = lead <= 0xEF ? 3 : 1;
    } else if (lead >= 0xC0) {
        wanted = 2;
    }
    std::size_t length = 1;
    // Stops early at the end of the text or at a byte that is no continuation. 0xE2 0x82 at the
    // very end gives 2, not 3.
    while (length < wanted && at + length < text.size() &&
           (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) {
        ++length;
    }
    return length;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool same_word(std::string_view a, std::string_view b) {
    // Equal sizes also keep b[i] in range below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

Lexed tokens(std::string_view text) {
    Lexed out;
    const std::size_t size = text.size();
    std::size_t at = 0;
    auto push = [&](std::size_t start, std::size_t end, TokenKind kind) {
        out.tokens.push_back(
            Token{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end), kind});
    };
    // Returns `from` itself when no word byte stands there, which is how a bare "#" or ":" is
    // noticed.
    auto word_end = [&](std::size_t from) {
        while (from < size && is_word(static_cast<unsigned char>(text[from]))) ++from;
        return from;
    };
    while (at < size) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (is_blank(c)) {
            ++at;
        } else if (c == '#' || c == ':') {
            const std::size_t end = word_end(at + 1);
            if (end == at + 1) {
                out.failed = true;
                out.bad_start = static_cast<std::uint32_t>(at);
                out.bad_end = static_cast<std::uint32_t>(at + 1);
                return out;
            }
            push(at, end, c == '#' ? TokenKind::NamePlaceholder : TokenKind::ValuePlaceholder);
            at = end;
        } else if (is_digit(c)) {
            // Digits stop at the first other byte, so "12ab" becomes Digits "12" and Identifier
            // "ab".
            std::size_t end = at + 1;
            while (end < size && is_digit(static_cast<unsigned char>(text[end]))) ++end;
            push(at, end, TokenKind::Digits);
            at = end;
        } else if (is_letter(c) || c == '_') {
            const std::size_t end = word_end(at + 1);
            push(at, end, TokenKind::Identifier);
            at = end;
        } else if (is_single_symbol(c)) {
            push(at, at + 1, TokenKind::Symbol);
            ++at;
        } else if (c == '<' || c == '>') {
            // At the end of the text the zero byte stands in and forms no pair. "<>" is one token,
            // but "><" is two.
            const char next = at + 1 < size ? text[at + 1] : '\0';
            const bool pair = next == '=' || (c == '<' && next == '>');
            push(at, at + (pair ? 2 : 1), TokenKind::Symbol);
            at += pair ? 2 : 1;
        } else {
            out.failed = true;
            out.bad_start = static_cast<std::uint32_t>(at);
            out.bad_end = static_cast<std::uint32_t>(at + character_length(text, at));
            return out;
        }
    }
    // Reached only without a bad character, so a failed result has no End token.
    push(size, size, TokenKind::End);
    return out;
}

}  // namespace quoravin::services::dynamodb::expression::lexer

/*
 * Gives the expression parsers a cursor over the tokens of one text, together with its error
 * handling. `open` rejects blank, oversized and unreadable texts before any grammar runs; a parser
 * then tests the current token, advances, and throws `unexpected` where the grammar breaks.
 * Problems that are not syntax errors are recorded and parsing continues. `finish` comes last: it
 * requires the end of the text, throws the first recorded error, or hands over the collected
 * references.
 */
#include "services/dynamodb/expression/parser/mod.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "models/dynamodb/messages.hpp"

namespace quoravin::services::dynamodb::expression::parser {

namespace messages = models::dynamodb::messages;

namespace {

// The 25 code points with the Unicode White_Space property.
constexpr std::array<char32_t, 25> white_space = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// The code point at `at` and its length, or nothing for a byte that starts no well-formed
// character (such a text is not blank).
bool next_code_point(std::string_view text, std::size_t at, char32_t& point, std::size_t& length) {
    // The cast is needed because plain char may be signed, and bytes from 0x80 up would then
    // compare as negative numbers.
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        point = lead;
        length = 1;
        return true;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else {
        // No White_Space code point needs four bytes.
        return false;
    }
    if (at + length > text.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if ((byte & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits. For E3 80 80 the lead gives 0x3, the next byte
        // makes it 0xC0 and the last one 0x3000, which is in the table.
        point = (point << 6) | (byte & 0x3F);
    }
    return true;
}

// An empty text counts as blank, since the loop never runs.
bool blank(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t point = 0;
        std::size_t length = 0;
        if (!next_code_point(text, at, point, length)) return false;
        if (std::find(white_space.begin(), white_space.end(), point) == white_space.end()) {
            return false;
        }
        at += length;
    }
    return true;
}

}  // namespace

// Only the address of `substitutions` is kept, so the caller's object must outlive the `Syntax`.
Syntax::Syntax(ExpressionKind kind, std::string_view text, const Substitutions& substitutions,
               std::vector<lexer::Token> tokens)
    : kind_(kind), text_(text), substitutions_(&substitutions), tokens_(std::move(tokens)) {}

Syntax Syntax::open(ExpressionKind kind, std::string_view text,
                    const Substitutions& substitutions) {
    // Built without tokens at first, so that `failure` can already name the kind of expression;
    // the tokens are filled in once lexing has succeeded.
    Syntax syntax(kind, text, substitutions, {});
    // Blankness is tested before size, so a text of nothing but spaces is reported as empty
    // however long it is. The size limit counts bytes, not characters.
    if (blank(text)) throw syntax.failure("The expression can not be empty;");
    if (text.size() > maximum_text_size) {
        throw syntax.failure(fmt::format(
            "Expression size has exceeded the maximum allowed size; expression size: {}",
            text.size()));
    }
    lexer::Lexed lexed = lexer::tokens(text);
    if (lexed.failed) {
        // The near text starts at the last token before the bad character, if there is one.
        const std::uint32_t near =
            lexed.tokens.empty() ? lexed.bad_start : lexed.tokens.back().start;
        throw messages::syntax_error(member_name(kind),
                                     text.substr(lexed.bad_start, lexed.bad_end - lexed.bad_start),
                                     text.substr(near, lexed.bad_end - near));
    }
    syntax.tokens_ = std::move(lexed.tokens);
    return syntax;
}

bool Syntax::at_keyword(std::string_view word) const {
    return at(lexer::TokenKind::Identifier) && lexer::same_word(current_text(), word);
}

bool Syntax::at_symbol(std::string_view text) const {
    return at(lexer::TokenKind::Symbol) && current_text() == text;
}

// At the last token this returns that same token instead of reading past the end. The list must
// not be empty, or `size() - 1` would wrap around.
const lexer::Token& Syntax::next() const {
    return tokens_[std::min(position_ + 1, tokens_.size() - 1)];
}

// Stays on the end token, so `current` remains valid however often a parser advances.
void Syntax::advance() {
    if (!at_end()) ++position_;
}

// The near text runs from the token before the current one to the token after it, as far as they
// exist. For `a BETWEEN :lo :hi` stopped at `:hi`, only the end follows, so it is ":lo :hi". For
// `a = :v AND` the token shown is <EOF> and the near text is "AND".
AwsError Syntax::unexpected() const {
    const lexer::Token& token = current();
    const std::string_view shown =
        token.kind == lexer::TokenKind::End ? std::string_view("<EOF>") : token.text(text_);
    const std::uint32_t near_start = position_ > 0 ? tokens_[position_ - 1].start : token.start;
    std::uint32_t near_end = token.end;
    if (position_ + 1 < tokens_.size() && tokens_[position_ + 1].kind != lexer::TokenKind::End) {
        near_end = tokens_[position_ + 1].end;
    } else if (token.kind == lexer::TokenKind::End) {
        near_end = static_cast<std::uint32_t>(text_.size());
    }
    return messages::syntax_error(member_name(kind_), shown,
                                  text_.substr(near_start, near_end - near_start));
}

AwsError Syntax::failure(std::string_view detail) const {
    return messages::invalid_expression(member_name(kind_), detail);
}

void Syntax::record(std::string_view detail) { errors_.push_back(failure(detail)); }

void Syntax::record(AwsError error) { errors_.push_back(std::move(error)); }

References Syntax::finish() {
    // Leftover tokens are checked first, so a syntax error wins over problems recorded earlier in
    // the text.
    if (!at_end()) throw unexpected();
    if (!errors_.empty()) throw errors_.front();
    // The references are moved out, so `finish` is meant to be the last call on the object.
    return std::move(used_);
}

}  // namespace quoravin::services::dynamodb::expression::parser

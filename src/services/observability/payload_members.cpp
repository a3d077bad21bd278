/*
 * Picks chosen string members out of a JSON object in one forward pass, building no tree. A
 * scanner moves a single position through the text; the main function reads key, colon and value
 * in turn, copies the strings asked for and skips the rest. Any step that fails ends the whole
 * call with no result, so a caller never gets a partly filled list.
 */
#include "services/observability/payload_members.hpp"

#include "models/json/reader.hpp"

#include <nlohmann/json.hpp>

namespace quoravin::services::observability {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Holds a view, not a copy, so the text must outlive the scanner and the tokens it returns. The
// position only moves forward.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool done() const { return at_ >= text_.size(); }
    // The '\0' at the end equals none of the characters the callers test for, so they need no
    // bounds check of their own.
    char peek() const { return done() ? '\0' : text_[at_]; }
    void skip_blank() {
        while (!done() && blank(text_[at_])) ++at_;
    }
    // Leading blanks are consumed even when the answer is false, but the character that did not
    // match stays for the next call.
    bool take(char c) {
        skip_blank();
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    // A string token, quotes included, with whether it holds an escape; none when malformed.
    std::optional<std::string_view> string_token(bool& escaped) {
        skip_blank();
        if (peek() != '"') return std::nullopt;
        const auto start = at_++;
        escaped = false;
        while (!done()) {
            const char c = text_[at_++];
            if (c == '\\') {
                escaped = true;
                if (done()) return std::nullopt;
                // Steps over the escaped character, so the quote in \" does not end the token.
                ++at_;
            } else if (c == '"') {
                // Unsigned, because where char is signed the bytes of UTF-8 text are negative and
                // would count as control characters.
                return text_.substr(start, at_ - start);
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    // Skips one value that is not a string: an object or array by counting brackets (strings
    // inside skipped whole), a scalar up to the next delimiter. False when malformed.
    bool skip_value() {
        skip_blank();
        const char first = peek();
        if (first != '{' && first != '[') {
            const auto start = at_;
            while (!done() && text_[at_] != ',' && text_[at_] != '}' && !blank(text_[at_])) ++at_;
            return at_ > start;
        }
        // The first character is an opening bracket, so depth is at least 1 before any closing one
        // is met and the decrement cannot wrap below zero.
        std::size_t depth = 0;
        while (!done()) {
            const char c = text_[at_];
            if (c == '"') {
                bool escaped = false;
                if (!string_token(escaped)) return false;
                // The string token has already moved the position past its closing quote;
                // advancing again would lose a character.
                continue;
            }
            ++at_;
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return true;
            }
        }
        return false;
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// The text of a string token (quotes included).
std::optional<std::string> decoded(std::string_view token, bool escaped) {
    // Without escapes the text between the quotes is the value, so the JSON parser is needed only
    // for tokens with a backslash.
    if (!escaped) return std::string(token.substr(1, token.size() - 2));
    const auto value = models::json::parse_if(token);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace

std::optional<std::vector<std::optional<std::string>>> top_level_strings(
    std::string_view text, std::span<const std::string_view> names) {
    std::vector<std::optional<std::string>> found(names.size());
    // A byte order mark leads the text as JSON parsers take it.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Scanner scan(text);
    if (!scan.take('{')) return std::nullopt;
    if (!scan.take('}')) {
        do {
            bool escaped = false;
            const auto key_token = scan.string_token(escaped);
            if (!key_token) return std::nullopt;
            const auto key = decoded(*key_token, escaped);
            if (!key || !scan.take(':')) return std::nullopt;
            scan.skip_blank();
            std::optional<std::size_t> wanted;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (names[i] == *key) wanted = i;
            }
            if (scan.peek() == '"') {
                const auto value = scan.string_token(escaped);
                if (!value) return std::nullopt;
                if (wanted) {
                    found[*wanted] = decoded(*value, escaped);
                    if (!found[*wanted]) return std::nullopt;
                }
            } else {
                if (!scan.skip_value()) return std::nullopt;
                // A later member of the same name wins even when it is no string:
                // {"a":"x","a":[1]} first stores x, then clears it.
                if (wanted) found[*wanted].reset();
            }
        } while (scan.take(','));
        if (!scan.take('}')) return std::nullopt;
    }
    scan.skip_blank();
    if (!scan.done()) return std::nullopt;
    return found;
}

}  // namespace quoravin::services::observability

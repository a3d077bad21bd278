/*
 * Turns a filter pattern into a Filter and tests log messages against it. `parse` trims the
 * pattern and picks a form by its outer characters: %...% is a regular expression, a leading brace
 * is a comparison on one JSON member, and other text is a list of terms; a pattern it cannot read
 * is refused with an exception. `matches` then switches on that form and reads only the members
 * `parse` filled for it. The JSON form ends in `compare`, which works on plain JSON values and
 * needs no Filter.
 */
#include "services/logs/filter.hpp"

#include <re2/re2.h>

#include <cstdint>
#include <optional>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/utf8.hpp"
#include "services/logs/names.hpp"

namespace quoravin::services::logs {

namespace {

// A pattern's program may take this much memory; past it the pattern is refused.
constexpr std::int64_t regex_memory = 8 << 20;

// The code point at `at` and its length in bytes; an ill-formed byte reads as one replacement.
std::pair<char32_t, std::size_t> code_point(std::string_view text, std::size_t at) {
    // Made unsigned first: where char is signed, a byte from 0x80 up would be negative and pass
    // for ASCII.
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte tells the length: 0xE2, for example, begins a sequence of 3 bytes. A byte from
    // 0x80 to 0xBF only continues a sequence, so it gets 0 and is treated as ill-formed.
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 0;
    // The reported length is never 0, so loops that add it to their position always move forward.
    // `at` itself must lie inside the text.
    if (length == 0 || at + length > text.size()) return {models::utf8::replacement, 1};
    if (length == 1) return {lead, 1};
    const auto decoded = models::utf8::decode_lossy(text.substr(at, length));
    // A well-formed sequence decodes to exactly one code point. 0xC3 followed by 'A' gives two, so
    // only the first byte is consumed and the 'A' is still read on its own.
    if (decoded.size() != 1) return {models::utf8::replacement, 1};
    return {decoded[0], length};
}

bool space_at(std::string_view text, std::size_t at) {
    return models::utf8::white_space(code_point(text, at).first);
}

// The place after the white space that begins at `at`.
std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const auto [c, length] = code_point(text, at);
        if (!models::utf8::white_space(c)) break;
        at += length;
    }
    return at;
}

// Empty text counts as blank, which lets two terms touch with nothing between them.
bool blank(std::string_view text) { return skip_space(text, 0) == text.size(); }

// One match of the term expression ([?-]?)(?:"([^"]*)"|([^\s"]+)).
struct TermMatch {
    std::size_t end;
    // '?' or '-' as written before the term, or '+' when there is neither.
    char kind;
    // Without the quotes and the kind character. It is a view into the scanned pattern, so it must
    // be copied to outlive it.
    std::string_view text;
};

class TermScanner {
  public:
    explicit TermScanner(std::string_view text) : text_(text) {}

    // The leftmost match at or after `from`.
    std::optional<std::pair<std::size_t, TermMatch>> next(std::size_t from) {
        // Steps by whole code points, so a match never starts in the middle of a character.
        for (std::size_t at = from; at < text_.size(); at += code_point(text_, at).second) {
            if (auto found = match_at(at)) return std::pair{at, *found};
        }
        return std::nullopt;
    }

  private:
    // The kind character taken when the rest matches; else the match without it.
    std::optional<TermMatch> match_at(std::size_t at) {
        // A kind character with no word after it is itself read as a word: "- x" gives the
        // required terms "-" and "x", while "-x" gives one excluded term.
        const char first = text_[at];
        if ((first == '?' || first == '-') && at + 1 < text_.size()) {
            if (auto rest = word_at(at + 1)) return TermMatch{rest->end, first, rest->text};
        }
        if (auto word = word_at(at)) return TermMatch{word->end, '+', word->text};
        return std::nullopt;
    }

    // A quoted phrase or a bare word at `at`.
    std::optional<TermMatch> word_at(std::size_t at) {
        if (text_[at] == '"') {
            const auto close = closing_quote(at + 1);
            // An unclosed quote is no match. `next` then moves past it, and `parse` refuses the
            // pattern because the skipped text is not blank.
            if (close == std::string_view::npos) return std::nullopt;
            return TermMatch{close + 1, '+', text_.substr(at + 1, close - at - 1)};
        }
        std::size_t end = at;
        // A quote also ends a bare word, so a"b c" is read as the two terms a and b c.
        while (end < text_.size() && text_[end] != '"') {
            const auto [c, length] = code_point(text_, end);
            if (models::utf8::white_space(c)) break;
            end += length;
        }
        if (end == at) return std::nullopt;
        return TermMatch{end, '+', text_.substr(at, end - at)};
    }

    // The next double quote from `at`; remembers where none follows, so that a pattern of many
    // unclosed quotes is scanned once.
    std::size_t closing_quote(std::size_t at) {
        // Once a search has failed, every later start must fail too. Without this check each
        // unclosed quote would scan the rest of the pattern again.
        if (at >= no_quote_from_) return std::string_view::npos;
        const auto found = text_.find('"', at);
        if (found == std::string_view::npos) no_quote_from_ = at;
        return found;
    }

    std::string_view text_;
    std::size_t no_quote_from_ = std::string_view::npos;
};

bool path_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// Dots are accepted here, so a.b is taken as one path, which `parse` later splits into its
// segments.
bool path_character(char c) { return path_start(c) || (c >= '0' && c <= '9') || c == '.'; }

// The parts of ^\{\s*\$\.(path)\s*(op)\s*(.*?)\s*\}$ in `text`, none when it does not match.
struct Comparison {
    std::string_view path, op, value;
};
std::optional<Comparison> comparison_of(std::string_view text) {
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
    // Drops the closing brace but keeps the opening one, so scanning starts at position 1.
    const auto body = text.substr(0, text.size() - 1);
    auto at = skip_space(body, 1);
    if (body.substr(at, 2) != "$.") return std::nullopt;
    at += 2;
    const auto path_begin = at;
    if (at >= body.size() || !path_start(body[at])) return std::nullopt;
    while (at < body.size() && path_character(body[at])) ++at;
    const auto path = body.substr(path_begin, at - path_begin);
    at = skip_space(body, at);
    std::string_view op;
    // Tried in the expression's order: the first that fits is the one taken.
    for (const std::string_view each : {"=", "!=", ">=", "<=", ">", "<"}) {
        // The two-character operators come before ">" and "<", or ">= 5" would be read as ">" with
        // the value "= 5". For "==" the single "=" wins, and the value that then begins with "="
        // is refused because it is not JSON.
        if (body.substr(at, each.size()) == each) {
            op = each;
            break;
        }
    }
    if (op.empty()) return std::nullopt;
    at = skip_space(body, at + op.size());
    auto value = body.substr(at);
    // The value ends before the white space that precedes the closing brace.
    auto end = value.size();
    // Trims from the end by whole characters. The inner loop steps back over continuation bytes,
    // so a three-byte space such as U+3000 is recognized and removed as one.
    while (end > 0) {
        auto start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(value[start]) & 0xC0) == 0x80) --start;
        if (!space_at(value, start)) break;
        end = start;
    }
    value = value.substr(0, end);
    // "." matches no line break.
    if (value.find('\n') != std::string_view::npos) return std::nullopt;
    return Comparison{path, op, value};
}

// An integer never equals a floating-point number here, so 1 and 1.0 differ. Integers are compared
// as integers, because a double would round large ones.
bool same_number(const nlohmann::json& a, const nlohmann::json& b) {
    const bool a_integer = a.is_number_integer();
    if (a_integer != b.is_number_integer()) return false;
    if (!a_integer) return a.get<double>() == b.get<double>();
    // The unsigned check comes first, because an unsigned value of 2^63 or more would turn
    // negative when read as signed.
    const bool a_negative = !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
    const bool b_negative = !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
    // Signs are compared before values: read as unsigned, -1 would equal
    // 18,446,744,073,709,551,615.
    if (a_negative != b_negative) return false;
    if (a_negative) return a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
}

bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
    // Comes before the type check, because the JSON library gives signed and unsigned integers
    // different types although both can hold the same number.
    if (a.is_number() && b.is_number()) return same_number(a, b);
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_value(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        // With equal sizes, finding each member of `a` in `b` is enough to show that `b` has no
        // others.
        if (a.size() != b.size()) return false;
        for (const auto& [name, member] : a.items()) {
            const auto other = b.find(name);
            if (other == b.end() || !same_value(member, *other)) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

Filter Filter::parse(std::string_view pattern) {
    const auto text = models::utf8::trim_white_space(pattern);
    Filter filter;
    if (text.empty()) return filter;
    // The length check keeps a lone "%" from serving as both ends. It falls through to the grammar
    // refusal further down.
    if (text.size() >= 2 && text.front() == '%' && text.back() == '%') {
        RE2::Options options;
        // A bad expression is reported to the caller by the exception below, so RE2 need not log
        // it as well.
        options.set_log_errors(false);
        options.set_max_mem(regex_memory);
        // RE2's \d, \w and \s are ASCII classes; non-ASCII digits, letters and white space do
        // not match them.
        auto regex = std::make_shared<const RE2>(text.substr(1, text.size() - 2),
                                                 options);
        if (!regex->ok()) throw invalid_parameter("Invalid filter regular expression");
        filter.form_ = Form::regex;
        filter.regex_ = std::move(regex);
        return filter;
    }
    if (text.front() == '{') {
        const auto comparison = comparison_of(text);
        if (!comparison) {
            throw unsupported_operation(
                "Supported JSON filter: { $.field OP scalar }; compound filters are not "
                "implemented");
        }
        nlohmann::json value;
        try {
            // The value must be complete JSON: { $.a = x } is refused, while "x" in quotes is a
            // valid string.
            value = models::json::parse(comparison->value);
        } catch (const std::exception&) {
            throw invalid_parameter("JSON filter requires a JSON scalar");
        }
        if (value.is_array() || value.is_object())
            throw invalid_parameter("Filter value must be scalar");
        filter.form_ = Form::json;
        std::string_view path = comparison->path;
        // Splits the path at its dots: a.b becomes a and b. Two dots in a row, or one at the end,
        // give an empty segment, which looks for a member with an empty name.
        for (;;) {
            const auto dot = path.find('.');
            filter.path_.emplace_back(path.substr(0, dot));
            if (dot == std::string_view::npos) break;
            path.remove_prefix(dot + 1);
        }
        filter.operator_ = std::string(comparison->op);
        filter.value_ = std::move(value);
        return filter;
    }
    // These characters are refused anywhere in a term pattern, even inside a quoted phrase.
    if (text.find_first_of("%[{]}") != std::string_view::npos) {
        throw unsupported_operation("Unsupported filter pattern grammar");
    }
    TermScanner scanner(text);
    std::size_t end = 0;
    while (auto found = scanner.next(end)) {
        const auto& [start, match] = *found;
        // The scanner skips whatever it cannot match, so the text between two matches has to be
        // checked here. Anything but white space there, such as an unclosed quote, refuses the
        // pattern.
        if (!blank(text.substr(end, start - end))) throw invalid_parameter("Malformed filter pattern");
        if (match.text.empty()) throw invalid_parameter("Empty filter term");
        filter.terms_.push_back({match.kind, std::string(match.text)});
        filter.optional_terms_ = filter.optional_terms_ || match.kind == '?';
        end = match.end;
    }
    // The same check for the text after the last match.
    if (!blank(text.substr(end)) || filter.terms_.empty()) {
        throw invalid_parameter("Malformed filter pattern");
    }
    filter.form_ = Form::terms;
    return filter;
}

bool Filter::matches(std::string_view message) const {
    switch (form_) {
        case Form::all:
            return true;
        case Form::regex:
            // Finds the expression anywhere in the message; it need not cover all of it.
            return RE2::PartialMatch(message, *regex_);
        case Form::terms: {
            bool optional_found = false;
            for (const auto& term : terms_) {
                if (term.kind == '?') {
                    optional_found =
                        optional_found || message.find(term.text) != std::string_view::npos;
                    continue;
                }
                const bool found = message.find(term.text) != std::string_view::npos;
                // Rejects a '+' term that is missing and a '-' term that is present. The '?' terms
                // are only noted above: if there are any, at least one must be found, so "a ?b ?c
                // -d" needs a, needs b or c, and forbids d.
                if (found != (term.kind == '+')) return false;
            }
            return !optional_terms_ || optional_found;
        }
        case Form::json: {
            nlohmann::json document;
            try {
                document = models::json::parse(message);
            } catch (const std::exception&) {
                // A message that is not JSON simply does not match. Groups can mix plain and JSON
                // messages, so this is no error.
                return false;
            }
            // Stands in for a member that is absent or lies below something other than an object.
            // Such a member is thus treated like an explicit null: "= null" matches it, and a
            // comparison with any other value does not.
            static const nlohmann::json null;
            const nlohmann::json* found = &document;
            for (const auto& segment : path_) {
                const auto member = found->is_object() ? found->find(segment) : found->end();
                if (!found->is_object() || member == found->end()) {
                    found = &null;
                    break;
                }
                found = &*member;
            }
            return compare(*found, operator_, value_);
        }
    }
    return false;
}

// A string is given without quotes and anything else as its JSON text, so the string "1" and the
// number 1 give the same text.
std::string value_text(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Returns -1, 0 or 1. Only two numbers are compared by value; any other pair is compared as text,
// so the string "10" comes before the number 9.
int compare_values(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.is_number() && b.is_number()) {
        const auto x = a.get<double>();
        const auto y = b.get<double>();
        return x < y ? -1 : y < x ? 1 : 0;
    }
    const auto order = value_text(a).compare(value_text(b));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool compare(const nlohmann::json& found, std::string_view op, const nlohmann::json& value) {
    // A null or missing member fails every comparison with a non-null value, even "!=". Without
    // this line { $.a != 1 } would match messages that have no such member.
    if (found.is_null() && !value.is_null()) return false;
    if (op == "=" || op == "==") return same_value(found, value);
    if (op == "!=") return !same_value(found, value);
    if (op == "<") return compare_values(found, value) < 0;
    if (op == ">") return compare_values(found, value) > 0;
    if (op == "<=") return compare_values(found, value) <= 0;
    if (op == ">=") return compare_values(found, value) >= 0;
    // An unknown operator matches nothing.
    return false;
}

// Calls itself for nested objects and adds one name per level: {"b":{"c":1}} under the name a sets
// "a.b.c" to 1. Arrays are stored whole, an empty object adds nothing, and an existing member of
// the same name is replaced.
void flatten(nlohmann::json& target, const std::string& name, const nlohmann::json& value) {
    if (!value.is_object()) {
        target[name] = value;
        return;
    }
    for (const auto& [member, inner] : value.items()) flatten(target, name + "." + member, inner);
}

}  // namespace quoravin::services::logs

/*
 * Turns policy text and request values into strings of 32-bit units, matches wildcard patterns
 * over them and fills in "${...}" variables from the request context. Both sides pass through
 * next_scalar, so pattern and value split into units by the same rules. Pattern holds the units
 * with its wildcards as special markers. PatternText cuts a text at its variables once, and
 * resolve() then joins the pieces with the values of one request. The only state shared between
 * calls is a locale created on first use.
 */
#include "services/policy/matching.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "models/error.hpp"

namespace quoravin::services::policy::matching {
namespace {

// Pattern units above every decoded unit (scalar values and stray bytes stay below 0x110100).
constexpr char32_t kAnyRun = 0xFFFFFFFF;
// Wildcards are stored as these markers and not as the characters, so a '*' that arrives in a
// substituted value stays 0x2A and matches only itself.
constexpr char32_t kAnyOne = 0xFFFFFFFE;
// One past the last Unicode code point, 0x10FFFF. A stray byte 0xFF becomes 0x1100FF, which no
// scalar value can equal.
constexpr char32_t kStrayByte = 0x110000;

// `length` is the number of bytes read, from 1 to 4. It is never 0, so the loops that advance by
// it come to an end.
struct Scalar {
    char32_t unit;
    std::size_t length;
};

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// One unit at `at`: a scalar value of well-formed UTF-8, or the single byte as a stray unit.
Scalar next_scalar(std::string_view text, std::size_t at) {
    // Gives 0 past the end of the text. 0 is no continuation byte, so a sequence cut off at the
    // end fails the checks below without reading out of bounds.
    const auto byte = [&](std::size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
    };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};
    // 0xC0 and 0xC1 are excluded because they could only begin overlong forms of ASCII. The bytes
    // C3 A9 give 0x03 << 6 | 0x29 = 0xE9.
    if (b0 >= 0xC2 && b0 <= 0xDF && continuation(byte(1))) {
        return {static_cast<char32_t>((b0 & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
    }
    // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F would
    // encode a surrogate. Both are refused, so one character has one spelling.
    if (b0 >= 0xE0 && b0 <= 0xEF && continuation(byte(1)) && continuation(byte(2)) &&
        !(b0 == 0xE0 && byte(1) < 0xA0) && !(b0 == 0xED && byte(1) > 0x9F)) {
        return {static_cast<char32_t>((b0 & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F)),
                3};
    }
    // The same care for four bytes: F0 needs a second byte of at least 90 to avoid an overlong
    // form, and F4 one of at most 8F to stay within 0x10FFFF.
    if (b0 >= 0xF0 && b0 <= 0xF4 && continuation(byte(1)) && continuation(byte(2)) &&
        continuation(byte(3)) && !(b0 == 0xF0 && byte(1) < 0x90) &&
        !(b0 == 0xF4 && byte(1) > 0x8F)) {
        return {static_cast<char32_t>((b0 & 0x07) << 18 | (byte(1) & 0x3F) << 12 |
                                      (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F)),
                4};
    }
    // Only one byte is consumed, so reading resumes at the very next one. E2 82 followed by 'A'
    // gives 0x1100E2, 0x110082 and 'A'.
    return {kStrayByte + b0, 1};
}

// Created once, on first use, and never freed; initialisation of a local static is thread-safe.
// Naming the locale keeps lower-casing independent of the process's own. The result is null where
// the system has no "C.UTF-8".
locale_t unicode_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

// Maps one unit to one unit, so lower-casing never changes how many units a "?" has to cover.
// ASCII needs no locale. Stray bytes are returned as they are, and so are other non-ASCII units
// when the locale is missing.
char32_t lower(char32_t unit) {
    if (unit < 0x80) return unit >= 'A' && unit <= 'Z' ? unit + 32 : unit;
    if (unit >= kStrayByte) return unit;
    const locale_t locale = unicode_locale();
    return locale ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(unit), locale)) : unit;
}

bool unicode_space(char32_t unit) {
    return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0x85 || unit == 0xA0 ||
           unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 ||
           unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000;
}

std::string_view trim_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Scalar s = next_scalar(text, begin);
        if (!unicode_space(s.unit)) break;
        begin += s.length;
    }
    // Scan forward, remembering where the last non-space unit ends.
    std::size_t end = begin;
    // Inner spaces survive because `end` moves only after a non-space unit: for " a b " it goes
    // from 1 to 2 to 4, which leaves "a b". A text of spaces only gives an empty view.
    for (std::size_t at = begin; at < text.size();) {
        const Scalar s = next_scalar(text, at);
        at += s.length;
        if (!unicode_space(s.unit)) end = at;
    }
    return text.substr(begin, end - begin);
}

// Strings are taken first because dump() would put quotes around them and escape their content.
std::string scalar_text(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    // Integers in decimal; other numbers in their shortest round-trip form with ".0" kept.
    return value.dump();
}

bool scalar(const nlohmann::json& value) {
    return value.is_string() || value.is_boolean() || value.is_number();
}

}  // namespace

// A lone scalar counts as a list of one, so 5 gives {"5"}. An empty array gives an empty list, and
// one unsuitable element refuses the whole value.
std::vector<std::string> strings(const nlohmann::json& value) {
    if (scalar(value)) return {scalar_text(value)};
    if (!value.is_array()) {
        throw AwsError::client("InvalidInput", "Expected a policy string or string list");
    }
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const auto& element : value) {
        if (!scalar(element))
            throw AwsError::client("InvalidInput", "Expected scalar policy values");
        texts.push_back(scalar_text(element));
    }
    return texts;
}

std::u32string decode(std::string_view text, bool lower_case) {
    std::u32string units;
    // The byte count is an upper bound, since each unit uses at least one byte.
    units.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Scalar s = next_scalar(text, at);
        units.push_back(lower_case ? lower(s.unit) : s.unit);
        at += s.length;
    }
    return units;
}

// Only neighbouring stars merge: "a**?" becomes 'a', one run marker and one single marker, while
// "*?*" keeps all three.
void Pattern::append_pattern(std::string_view text, bool ignore_case) {
    for (std::size_t at = 0; at < text.size();) {
        const Scalar s = next_scalar(text, at);
        at += s.length;
        if (s.unit == '*') {
            wildcards_ = true;
            // A run of stars means what one star means; keeping one keeps matching linear.
            if (units_.empty() || units_.back() != kAnyRun) units_.push_back(kAnyRun);
        } else if (s.unit == '?') {
            wildcards_ = true;
            units_.push_back(kAnyOne);
        } else {
            units_.push_back(ignore_case ? lower(s.unit) : s.unit);
        }
    }
}

// Leaves wildcards_ alone, because a '*' or '?' in this text is stored as an ordinary unit.
void Pattern::append_literal(std::string_view text, bool ignore_case) {
    units_ += decode(text, ignore_case);
}

// Drops the leading star of `other` when this pattern already ends in one, so "a*" and "*b" join
// to "a*b". Both must have been built with the same case flag, as the units are not lowered again.
void Pattern::append(const Pattern& other) {
    std::u32string_view units = other.units_;
    if (!units.empty() && units.front() == kAnyRun && !units_.empty() && units_.back() == kAnyRun) {
        units.remove_prefix(1);
    }
    units_ += units;
    wildcards_ = wildcards_ || other.wildcards_;
}

void Pattern::clear() {
    units_.clear();
    wildcards_ = false;
}

// For "a*bc" against "abbc", the star first takes nothing and 'b' matches, but 'c' then meets the
// second 'b'. The scan goes back behind the star, lets it take one unit, and "bc" matches the
// rest.
bool Pattern::matches(std::u32string_view value) const {
    const std::u32string_view pattern = units_;
    if (!wildcards_) return pattern == value;
    // Greedy scan that returns to the latest star on a mismatch; a later star supersedes an
    // earlier one, so no state is revisited more than once per star.
    std::size_t p = 0;
    std::size_t v = 0;
    std::size_t star = std::u32string_view::npos;
    std::size_t resume = 0;
    while (v < value.size()) {
        // A run marker can never equal a value unit, since decoded units stay far below it, so a
        // star always reaches the next branch.
        if (p < pattern.size() && (pattern[p] == kAnyOne || pattern[p] == value[v])) {
            ++p;
            ++v;
        } else if (p < pattern.size() && pattern[p] == kAnyRun) {
            star = p++;
            resume = v;
        } else if (star != std::u32string_view::npos) {
            p = star + 1;
            v = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == kAnyRun) ++p;
    // The value is used up, so only stars may remain. An empty value thus matches "*" and the
    // empty pattern, but not "?".
    return p == pattern.size();
}

namespace {

// The places of `pattern` that some reading of `prefix` can stop at (each star also stood for
// nothing), with the star before a place counted as reachable from it.
std::vector<bool> places_after(std::u32string_view pattern, std::u32string_view prefix) {
    const std::size_t size = pattern.size();
    // at[p] means that the first p pattern units can account for the prefix read so far; the extra
    // place stands for the end of the pattern. For "s3:*" and the prefix "s3:G", places 3 and 4
    // remain.
    std::vector<bool> at(size + 1, false);
    auto close = [&](std::vector<bool>& places) {
        // Ascending order matters: a place opened by one star is seen later in the same pass.
        for (std::size_t p = 0; p < size; ++p) {
            if (places[p] && pattern[p] == kAnyRun) places[p + 1] = true;
        }
    };
    at[0] = true;
    close(at);
    std::vector<bool> next(size + 1);
    for (const char32_t unit : prefix) {
        std::fill(next.begin(), next.end(), false);
        bool any = false;
        for (std::size_t p = 0; p < size; ++p) {
            if (!at[p]) continue;
            if (pattern[p] == kAnyRun) {
                // A star takes the unit and stays where it is; other pattern units move on by one.
                // The end place takes nothing, so it drops out if more of the prefix follows.
                next[p] = any = true;
            } else if (pattern[p] == kAnyOne || pattern[p] == unit) {
                next[p + 1] = any = true;
            }
        }
        // An empty result means that no reading fits. Both callers then find no place and answer
        // false.
        if (!any) return {};
        close(next);
        at.swap(next);
    }
    return at;
}

}  // namespace

bool Pattern::matches_some_with(std::u32string_view prefix) const {
    // Without wildcards the pattern matches exactly one value, itself, so it only has to begin
    // with the prefix.
    if (!wildcards_) return std::u32string_view(units_).starts_with(prefix);
    // Once the prefix is read, whatever is left of the pattern matches some rest.
    const auto at = places_after(units_, prefix);
    return std::find(at.begin(), at.end(), true) != at.end();
}

bool Pattern::matches_every_with(std::u32string_view prefix) const {
    // A literal matches a single value, while endlessly many begin with any prefix.
    if (!wildcards_) return false;
    // Every rest matches where the prefix can end before a pattern's last run of stars only.
    const auto at = places_after(units_, prefix);
    // The end place is left out, because a pattern that is used up matches the prefix alone and
    // nothing longer. For the prefix "a", "a*" leaves only a star and gives true, while "a*b"
    // still asks for a 'b' and gives false.
    for (std::size_t p = 0; p < at.size() && p < units_.size(); ++p) {
        if (!at[p]) continue;
        const auto rest = std::u32string_view(units_).substr(p);
        if (rest.find_first_not_of(kAnyRun) == std::u32string_view::npos) return true;
    }
    return false;
}

bool wildcard(std::string_view pattern, std::string_view value, bool ignore_case) {
    return Pattern(pattern, ignore_case).matches(decode(value, ignore_case));
}

// The result points into `context` and is valid only as long as that entry is. Non-ASCII bytes
// have to be equal as they stand.
const std::vector<std::string>* context_value(const Context& context, std::string_view key) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (const auto& [name, values] : context) {
        if (name.size() != key.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i) same = fold(name[i]) == fold(key[i]);
        if (same) return &values;
    }
    return nullptr;
}

// "k, 'x y'" gives the name "k" and the default "x y"; "k," gives an empty default, which still
// counts as one. Spaces are trimmed before the quotes, so those inside the quotes stay. Without a
// comma the name is taken untrimmed.
Variable variable(std::string_view inner) {
    const std::size_t comma = inner.find(',');
    if (comma == std::string_view::npos) return {std::string(inner), std::nullopt};
    std::string_view fallback = trim_space(inner.substr(comma + 1));
    while (!fallback.empty() && fallback.front() == '\'') fallback.remove_prefix(1);
    while (!fallback.empty() && fallback.back() == '\'') fallback.remove_suffix(1);
    return {std::string(trim_space(inner.substr(0, comma))), std::string(fallback)};
}

bool has_variables(std::string_view text) { return text.find("${") != std::string_view::npos; }

// Scanning goes on after the closing brace in `text`, never inside what was inserted, so a "${" in
// a context value is copied as plain text.
std::optional<std::string> expand(std::string_view text, const Context& context,
                                  MissingSet& missing) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = text.find("${", at);
        if (open == std::string_view::npos) return out.append(text.substr(at));
        out.append(text.substr(at, open - at));
        const std::size_t close = text.find('}', open + 2);
        if (close == std::string_view::npos) return std::nullopt;
        const Variable var = variable(text.substr(open + 2, close - open - 2));
        const auto* values = context_value(context, var.name);
        // A key with no values or with several counts as unresolved, just like an absent key, and
        // falls back to the default.
        if (values && values->size() == 1) {
            out.append(values->front());
        } else if (var.fallback) {
            out.append(*var.fallback);
        } else {
            // Stops at the first variable that fails, so later ones in the same text are not
            // recorded.
            missing.insert(var.name);
            return std::nullopt;
        }
        at = close + 1;
    }
}

std::optional<Pattern> expand_pattern(std::string_view text, bool ignore_case,
                                      const Context& context, MissingSet& missing) {
    Pattern scratch;
    const Pattern* pattern = PatternText(text, ignore_case).resolve(context, missing, scratch);
    if (pattern == nullptr) return std::nullopt;
    return *pattern;
}

// Lists names without looking at a request, so variables that have a default are included too.
void variable_keys(std::string_view text, std::set<std::string>& keys) {
    std::size_t at = 0;
    while (true) {
        const std::size_t open = text.find("${", at);
        if (open == std::string_view::npos) return;
        const std::size_t close = text.find('}', open + 2);
        if (close == std::string_view::npos) return;
        keys.insert(variable(text.substr(open + 2, close - open - 2)).name);
        at = close + 1;
    }
}

// "a*${k}b" becomes one piece, the pattern "a*" with variable k, and the tail "b".
PatternText::PatternText(std::string_view text, bool ignore_case) : ignore_case_(ignore_case) {
    std::size_t at = 0;
    while (true) {
        const std::size_t open = text.find("${", at);
        if (open == std::string_view::npos) break;
        Piece piece;
        piece.text.append_pattern(text.substr(at, open - at), ignore_case);
        const std::size_t close = text.find('}', open + 2);
        if (close == std::string_view::npos) {
            // This piece has no value, which makes resolve() return null for each request. Because
            // pieces_ is not empty, plain() returns null as well.
            pieces_.push_back(std::move(piece));
            return;
        }
        piece.value = variable(text.substr(open + 2, close - open - 2));
        pieces_.push_back(std::move(piece));
        at = close + 1;
    }
    tail_.append_pattern(text.substr(at), ignore_case);
}

const Pattern* PatternText::resolve(const Context& context, MissingSet& missing,
                                    Pattern& scratch) const {
    // Without variables the ready pattern is handed out directly, with no copying, and `scratch`
    // stays untouched.
    if (pieces_.empty()) return &tail_;
    scratch.clear();
    for (const Piece& piece : pieces_) {
        scratch.append(piece.text);
        if (!piece.value) return nullptr;
        const auto* values = context_value(context, piece.value->name);
        if (values && values->size() == 1) {
            // Appended as literal units: for "a*${k}b" with k = "x*", the first star is a wildcard
            // and the second matches only a '*'.
            scratch.append_literal(values->front(), ignore_case_);
        } else if (piece.value->fallback) {
            scratch.append_literal(*piece.value->fallback, ignore_case_);
        } else {
            missing.insert(piece.value->name);
            // `scratch` is left half built here; the clear() above makes it fit for the next use.
            return nullptr;
        }
    }
    scratch.append(tail_);
    return &scratch;
}

}  // namespace quoravin::services::policy::matching

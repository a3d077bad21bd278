/*
 * Parses intrinsic calls into a tree and evaluates that tree against the state input and the
 * context object. Parsing is recursive descent: expression picks a literal, a call or a bare token
 * by the first characters, and each parser hands back the unread rest for its caller to check.
 * Evaluation computes arguments first and passes them to apply, which selects the function by
 * name, count and type. States.Format takes its own route because it needs its template with the
 * escapes still in place. Argument and result sizes are checked along the way, so oversized values
 * stop the evaluation.
 */
#include "services/states/intrinsic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "models/base64.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"
#include "models/utf8.hpp"
#include "services/states/json_equal.hpp"
#include "services/states/payload.hpp"

namespace quoravin::services::states::intrinsic {
namespace {

using nlohmann::json;

// The byte length of the Unicode white-space character at the front of `text`, or 0. Only the
// front is decoded, so skipping blanks before each argument stays linear in the call text.
std::size_t space_at_front(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(0);
    if ((first >= 0x09 && first <= 0x0D) || first == 0x20) return 1;
    // U+0085 and U+00A0 are the two-byte blanks, encoded as C2 85 and C2 A0.
    if (first == 0xC2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (text.size() < 3) return 0;
    // Three-byte decoding: E3 80 80 gives 0x3000, the ideographic space. The point is computed
    // before the bytes are known to be well formed, so it counts only together with the checks
    // below, which also refuse overlong forms (points under 0x800).
    const char32_t point =
        (char32_t(first & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | char32_t(byte(2) & 0x3F);
    const bool three_bytes = (first & 0xF0) == 0xE0 && (byte(1) & 0xC0) == 0x80 &&
                             (byte(2) & 0xC0) == 0x80 && point >= 0x800;
    return three_bytes && models::utf8::white_space(point) ? 3 : 0;
}

// The byte length of the white-space character at the end of `text`, or 0.
std::size_t space_at_back(std::string_view text) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        // The match must cover the whole suffix. For " a" the two-byte suffix starts with a blank
        // of length 1, which is not 2, so the blank before the letter isn't mistaken for one at
        // the end.
        if (space_at_front(text.substr(text.size() - length)) == length) return length;
    }
    return 0;
}

std::string_view skip_space(std::string_view text) {
    while (const std::size_t length = space_at_front(text)) text.remove_prefix(length);
    return text;
}

std::string_view trim(std::string_view text) {
    text = skip_space(text);
    while (const std::size_t length = space_at_back(text)) text.remove_suffix(length);
    return text;
}

[[noreturn]] void not_supported(std::string_view name, const std::vector<json>& values) {
    throw Error(
        fmt::format("{} is not supported with arguments {}", name, payload::compact(json(values))));
}

Parsed text_literal(std::string_view text) {
    // Starts after the opening quote. A backslash skips the character behind it, so an escaped
    // quote doesn't close the literal: in 'it\'s' the quote at index 4 is passed over, the one at
    // index 6 closes, and raw is the five characters between, backslash included.
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '\'') {
            return {Expr{Text{std::string(text.substr(1, i - 1))}}, text.substr(i + 1)};
        }
    }
    throw Error("unterminated string literal");
}

Parsed call(std::string_view text, std::size_t depth) {
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos) throw Error(fmt::format("missing '(' in '{}'", text));
    // The outermost call has depth 0, so the 128th nested call arrives with 127 and passes, and
    // the 129th arrives with 128 and is refused. Checking before the arguments are parsed is what
    // bounds the recursion.
    if (depth >= max_depth) {
        throw Error(fmt::format("intrinsic function calls nest deeper than {}", max_depth));
    }
    Call parsed{std::string(trim(text.substr(0, open))), {}};
    std::string_view rest = skip_space(text.substr(open + 1));
    // An empty argument list is accepted only here. After a comma the loop always expects an
    // expression, so "States.Array(1,)" fails with an unexpected argument ''.
    if (rest.starts_with(')')) return {Expr{std::move(parsed)}, rest.substr(1)};
    while (true) {
        Parsed argument = expression(rest, depth + 1);
        parsed.args.push_back(std::move(argument.expr));
        rest = skip_space(argument.rest);
        if (rest.starts_with(',')) {
            rest.remove_prefix(1);
        } else if (rest.starts_with(')')) {
            return {Expr{std::move(parsed)}, rest.substr(1)};
        } else {
            throw Error("expected ',' or ')' in intrinsic arguments");
        }
    }
}

Parsed token(std::string_view text) {
    // Without a delimiter find_first_of returns npos, which min turns into the end of the text.
    // The delimiter itself stays in rest, since call has to see it to decide whether another
    // argument follows.
    const std::size_t end = std::min(text.find_first_of(",)"), text.size());
    const std::string_view word = trim(text.substr(0, end));
    const std::string_view rest = text.substr(end);
    if (word.starts_with('$')) {
        try {
            return {Expr{Lookup{json_path::JsonPath::parse(word)}}, rest};
        } catch (const json_path::Error& error) {
            throw Error(error.what());
        }
    }
    const auto unexpected = [&] { return Error(fmt::format("unexpected argument '{}'", word)); };
    json value;
    try {
        value = models::json::parse(word);
    } catch (const models::json::SyntaxError&) {
        throw unexpected();
    }
    // The JSON reader also accepts strings, arrays and objects, which are not bare literals here:
    // "a" in double quotes and [1] both parse and are then refused.
    if (!value.is_null() && !value.is_boolean() && !value.is_number()) throw unexpected();
    return {Expr{Scalar{std::move(value)}}, rest};
}

// The text of a literal with its escapes resolved.
std::string unescape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\') {
            // A raw text from text_literal can't end this way, because the backslash would have
            // skipped the closing quote. Any other escaped character stands for itself, so \q
            // becomes q and \n becomes the letter n.
            if (++i == raw.size()) break;  // a trailing backslash is dropped
        }
        out.push_back(raw[i]);
    }
    return out;
}

json format_call(const Call& call, const json& state_input, const json& context) {
    // The template has to be a literal in the call itself. A path is refused even if it would find
    // a string, and it is refused before any lookup takes place.
    const Text* pattern = call.args.empty() ? nullptr : std::get_if<Text>(&call.args[0].node);
    if (pattern == nullptr)
        throw Error("States.Format needs a string template as its first argument");
    std::vector<json> values;
    // The subtraction can't wrap, since a non-null pattern means there is at least one argument.
    values.reserve(call.args.size() - 1);
    payload::Budget budget;
    for (std::size_t i = 1; i < call.args.size(); ++i) {
        values.push_back(evaluate(call.args[i], state_input, context));
        if (!budget.charge(values.back())) throw payload::exceeded("The value of States.Format");
    }
    std::vector<std::string> texts;
    texts.reserve(values.size());
    // Every argument is turned into text before the template is read, so an array or object
    // argument is reported ahead of a wrong number of placeholders.
    for (const json& value : values) texts.push_back(format_piece(value));
    const std::string_view raw = pattern->raw;
    std::string out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Escapes are resolved in the same pass that finds placeholders; done earlier, \{} would
        // turn into a placeholder. Here the backslash emits "{" and steps past it, and the "}"
        // that follows is copied as plain text.
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            out.push_back(raw[++i]);
        } else if (raw[i] == '{' && i + 1 < raw.size() && raw[i + 1] == '}') {
            if (used == texts.size())
                throw Error("States.Format has more placeholders than arguments");
            out += texts[used++];
            ++i;
        } else {
            out.push_back(raw[i]);
        }
    }
    if (used < texts.size()) throw Error("States.Format has more arguments than placeholders");
    json result(std::move(out));
    // The budget above counted the arguments alone; this check covers the finished string,
    // template text included.
    if (!payload::fits(result)) throw payload::exceeded("The value of States.Format");
    return result;
}

// A JSON integer >= 0, as an unsigned value.
std::optional<std::uint64_t> index_of(const json& value) {
    // Tested first because nlohmann also reports unsigned numbers as integers, and reading one
    // above the signed maximum as int64 would turn it negative.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

}  // namespace

Parsed expression(std::string_view text, std::size_t depth) {
    text = skip_space(text);
    if (text.starts_with('\'')) return text_literal(text);
    if (text.size() >= 7 && text.starts_with("States.")) return call(text, depth);
    return token(text);
}

Intrinsic Intrinsic::parse(std::string_view text) {
    Parsed parsed = expression(text);
    // Something other than blanks after the closing parenthesis is refused too: "States.Array() x"
    // parses as a call but leaves " x".
    if (!std::holds_alternative<Call>(parsed.expr.node) || !trim(parsed.rest).empty()) {
        throw Error(fmt::format("'{}' is not a valid intrinsic function call", text));
    }
    return Intrinsic(std::move(parsed.expr));
}

json Intrinsic::evaluate(const json& state_input, const json& context) const {
    return intrinsic::evaluate(expr_, state_input, context);
}

json evaluate(const Expr& expr, const json& state_input, const json& context) {
    if (const auto* text = std::get_if<Text>(&expr.node)) return json(unescape(text->raw));
    if (const auto* scalar = std::get_if<Scalar>(&expr.node)) return scalar->value;
    if (const auto* lookup = std::get_if<Lookup>(&expr.node)) {
        const json* found =
            find_at(lookup->path.context ? context : state_input, lookup->path.steps);
        // Null means the path found nothing. A JSON null stored at the path is a found value and
        // is returned as such.
        if (found == nullptr) {
            throw Error(fmt::format("The JSONPath '{}' could not be found", lookup->path.source));
        }
        return *found;
    }
    const Call& call = std::get<Call>(expr.node);
    if (call.name == "States.Format") return format_call(call, state_input, context);
    // Arguments and result are held to the payload bound as they come, so that a call which
    // would build a value past it (States.Array of many large arguments) stops at once.
    const auto exceeded = [&] { return payload::exceeded("The value of " + call.name); };
    std::vector<json> values;
    values.reserve(call.args.size());
    payload::Budget budget;
    for (const Expr& argument : call.args) {
        // Evaluated from left to right before the name is looked at, so a missing path is reported
        // even when the function doesn't exist or the count is wrong.
        values.push_back(evaluate(argument, state_input, context));
        if (!budget.charge(values.back())) throw exceeded();
    }
    json result = intrinsic::apply(call.name, std::move(values));
    if (!payload::fits(result)) throw exceeded();
    return result;
}

// Each branch tests the count before it looks at a value, which keeps string_at and values[0]
// within bounds. A call that fits no branch falls through to not_supported, whether the name, the
// count or the type was wrong.
json apply(std::string_view name, std::vector<json> values) {
    const auto arguments = [&](std::size_t count) { return values.size() == count; };
    const auto string_at = [&](std::size_t i) { return values[i].is_string(); };
    if (name == "States.Array") return json(std::move(values));
    // Only the count is checked here; math_add judges the types. So MathAdd(1) is "not supported",
    // while MathAdd('1', 2) gets the message about integers.
    if (name == "States.MathAdd" && arguments(2)) return math_add(values[0], values[1]);
    if (name == "States.ArrayLength" && arguments(1) && values[0].is_array()) {
        return json(static_cast<std::uint64_t>(values[0].size()));
    }
    if (name == "States.StringSplit" && arguments(2) && string_at(0) && string_at(1)) {
        return split(values[0].get_ref<const std::string&>(),
                     values[1].get_ref<const std::string&>());
    }
    if (name == "States.JsonToString" && arguments(1)) return json(payload::compact(values[0]));
    if (name == "States.StringToJson" && arguments(1) && string_at(0)) {
        try {
            return models::json::parse(values[0].get_ref<const std::string&>());
        } catch (const models::json::SyntaxError& error) {
            throw Error(error.what());
        }
    }
    if (name == "States.ArrayGetItem" && arguments(2) && values[0].is_array()) {
        return array_item(values[0], values[1]);
    }
    if (name == "States.Base64Encode" && arguments(1) && string_at(0)) {
        return json(models::base64::encode(values[0].get_ref<const std::string&>()));
    }
    if (name == "States.Base64Decode" && arguments(1) && string_at(0)) {
        return json(base64_decode(values[0].get_ref<const std::string&>()));
    }
    if (name == "States.ArrayContains" && arguments(2) && values[0].is_array()) {
        const auto& array = values[0];
        return json(std::any_of(array.begin(), array.end(), [&](const json& element) {
            // nlohmann's own == treats 3 and 3.0 as equal, so it can't replace json_equal here,
            // which has to tell them apart.
            return json_equal(element, values[1]);
        }));
    }
    not_supported(name, values);
}

std::string format_piece(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array() || value.is_object())
        throw Error("States.Format arguments must be scalars");
    return payload::compact(value);
}

json array_item(const json& array, const json& index) {
    const auto position = index_of(index);
    if (!position) throw Error("States.ArrayGetItem index must be a non-negative integer");
    if (*position >= array.size()) throw Error(fmt::format("index {} is out of bounds", *position));
    return array[*position];
}

std::string base64_decode(std::string_view text) {
    auto bytes = models::base64::decode(text);
    if (!bytes) {
        throw Error(
            "the text is not standard base64: its length must be a multiple of 4 and its "
            "'=' padding canonical");
    }
    // A JSON string has to hold UTF-8; by default nlohmann's dump throws on other bytes, so they
    // are refused here, where the message can say why.
    if (!models::utf8::valid(*bytes)) throw Error("the decoded bytes are not valid UTF-8");
    return std::move(*bytes);
}

json split(std::string_view text, std::string_view delimiters) {
    std::u32string cuts = models::utf8::decode_lossy(delimiters);
    // binary_search needs sorted input. Working on code points instead of bytes keeps characters
    // that share a byte apart: é is C3 A9 and ã is C3 A3, and cutting at é leaves ã whole.
    std::sort(cuts.begin(), cuts.end());
    json segments = json::array();
    std::string segment;
    for (const char32_t point : models::utf8::decode_lossy(text)) {
        if (std::binary_search(cuts.begin(), cuts.end(), point)) {
            // Empty segments are skipped, so "a,,b;c" cut at ",;" gives a, b and c. The clear that
            // follows puts the moved-from string back into a known state.
            if (!segment.empty()) segments.push_back(std::move(segment));
            segment.clear();
        } else {
            models::utf8::append(segment, point);
        }
    }
    // The text after the last cut has no delimiter behind it to push it.
    if (!segment.empty()) segments.push_back(std::move(segment));
    return segments;
}

json math_add(const json& a, const json& b) {
    // integer_of also refuses integers beyond the signed range, such as 9223372036854775808, so
    // the int64 reads below can't wrap.
    if (!models::json::integer_of(a) || !models::json::integer_of(b))
        throw Error("States.MathAdd arguments must be integers");
    const __int128 sum = __int128{a.get<std::int64_t>()} + __int128{b.get<std::int64_t>()};
    if (sum >= 0) {
        // Two signed 64-bit values add up to at most 2^64 - 2, which an unsigned integer holds.
        return json(static_cast<std::uint64_t>(sum));
    }
    // Only the lower bound needs a test, as a sum that isn't negative has already returned. The
    // lowest int64 plus -1 ends here.
    if (sum < std::numeric_limits<std::int64_t>::min()) {
        throw Error("States.MathAdd result is out of range");
    }
    return json(static_cast<std::int64_t>(sum));
}

}  // namespace quoravin::services::states::intrinsic

/*
 * Applies a list of patch operations to one JSON record, all or nothing. `apply` passes them in
 * order to `apply_one`, which works on a copy, so a throw halfway discards everything done before
 * it. `apply_one` splits the path with `location`, checks the member and then the operation, and
 * treats the target as a whole member, a map entry or a media type. Text for a whole member goes
 * through `scalar`, which picks the stored type; map values are stored as they came.
 */
#include "services/apigateway/patch.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "services/apigateway/apis.hpp"

namespace quoravin::services::apigateway::patch {

using nlohmann::json;

namespace {

// The names matter when the path has a key. Without one, a replace of "/variables" stores plain
// text like any other member.
constexpr std::array<std::string_view, 8> map_members = {
    "variables",         "requestModels",     "responseModels",     "requestTemplates",
    "requestParameters", "responseTemplates", "responseParameters", "accessLogSettings"};

// Gives the type of a member that the record does not hold yet, or holds with another type.
constexpr std::array<std::string_view, 4> boolean_members = {
    "apiKeyRequired", "tracingEnabled", "cacheClusterEnabled", "disableExecuteApiEndpoint"};

constexpr std::array<std::string_view, 2> integer_members = {"timeoutInMillis",
                                                             "minimumCompressionSize"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// `text` with every `from` replaced by `to`, left to right.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    // The search continues behind the match in the source text, so inserted text is not scanned
    // again. `from` must not be empty, or `start` would not advance.
    for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start)).append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

// "~1" to "/", then "~0" to "~", as JSON Pointer unescapes.
std::string unescape(std::string_view key) {
    // The order matters: "a~01" contains no "~1", so it becomes "a~1". The reverse order would
    // turn it into "a/".
    return replace_all(replace_all(key, "~1", "/"), "~0", "~");
}

// A signed decimal within 64 bits: an optional sign and at least one digit, nothing else.
std::optional<std::int64_t> integer(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Also catches a sign with no digits after it.
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range holds the minimum.
    std::int64_t value = 0;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // The division rounds toward zero, which gives the smallest value that can still take this
        // digit. For digit 8 the bound is -922337203685477580, which leads exactly to the minimum;
        // for 9 it is -922337203685477579, so the same prefix is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so "9223372036854775808" without a minus is
        // refused before the negation could overflow.
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

// The text of an operation's member; 400 "Missing {name}" without one.
const std::string& text(const std::optional<std::string>& member, std::string_view name) {
    if (!member) throw bad_request("Missing " + std::string(name));
    return *member;
}

// May change `working` before it throws, so the caller must discard the copy on failure.
void apply_one(json& working, const PatchOperation& operation,
               const std::vector<std::string_view>& allowed) {
    const auto [member, key] = location(text(operation.path, "path"));
    if (std::find(allowed.begin(), allowed.end(), member) == allowed.end()) {
        throw bad_request("Unsupported patch path");
    }
    const auto& op = text(operation.op, "op");
    if (op != "add" && op != "replace" && op != "remove") {
        throw bad_request("Unsupported patch operation");
    }
    const bool remove = op == "remove";
    if (key.empty()) {
        if (remove) {
            working.erase(member);
            return;
        }
        // A JSON true or number is treated like an absent value here; whole members take text.
        const auto* value = operation.value && operation.value->is_string()
                                ? &operation.value->get_ref<const std::string&>()
                                : nullptr;
        if (value == nullptr) throw bad_request("Missing value");
        // The type comes from the working copy, so earlier operations count: after removing a
        // `description` of 3, replacing it with "12" stores text, not a number.
        working[member] = scalar(working, member, *value);
        return;
    }
    if (among(map_members, member)) {
        // Indexing creates an absent member, so removing a key from a missing map leaves an empty
        // map behind.
        auto& map = working[member];
        if (!map.is_object()) map = json::object();
        if (remove) {
            map.erase(key);
            return;
        }
        if (!operation.value) throw bad_request("Missing patch value");
        map[key] = *operation.value;
        return;
    }
    // The key itself is the media type and the operation's value is ignored, so replace acts like
    // add.
    if (member == "binaryMediaTypes") {
        auto types = json::array();
        if (const auto current = working.find(member);
            current != working.end() && current->is_array()) {
            types = *current;
        }
        const json entry = key;
        if (remove) {
            types.erase(std::remove(types.begin(), types.end(), entry), types.end());
        } else if (std::find(types.begin(), types.end(), entry) == types.end()) {
            types.push_back(entry);
        }
        working[member] = std::move(types);
        return;
    }
    throw bad_request("Unsupported patch path");
}

}  // namespace

Location location(std::string_view path) {
    if (path.empty() || path.front() != '/') throw bad_request("Invalid patch path");
    const auto rest = path.substr(1);
    const auto cut = rest.find('/');
    // Later slashes stay in the key: "/variables/a/b" gives the key "a/b".
    const auto raw_key = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    return {std::string(rest.substr(0, cut)), unescape(raw_key)};
}

void apply(json& record, const PatchOperations& operations,
           const std::vector<std::string_view>& allowed) {
    if (!operations) throw bad_request("Missing patchOperations");
    auto working = record;
    for (const auto& operation : *operations) apply_one(working, operation, allowed);
    record = std::move(working);
}

json scalar(const json& record, std::string_view member, std::string_view value) {
    const auto found = record.is_object() ? record.find(member) : record.end();
    const json* current = found == record.end() ? nullptr : &*found;
    // Tested before the number case, so a member listed as boolean is read as one even while it
    // holds a number.
    if ((current != nullptr && current->is_boolean()) || among(boolean_members, member)) {
        if (value == "true") return true;
        if (value == "false") return false;
        throw bad_request("Invalid boolean");
    }
    // A fractional number also selects this branch, but the new text must be an integer: over 1.5,
    // "7" is stored and "7.5" is refused.
    if ((current != nullptr && current->is_number()) || among(integer_members, member)) {
        if (auto parsed = integer(value)) return *parsed;
        throw bad_request("Invalid number");
    }
    return std::string(value);
}

}  // namespace quoravin::services::apigateway::patch

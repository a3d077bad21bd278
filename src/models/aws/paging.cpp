/*
 * Issues page tokens that carry a position with a digest over scope, position and expiry, and
 * reads them by computing that digest again. `window` runs a whole request: `page_size` judges the
 * size, `offset` gets the start through `read`, and `cut` checks it against the listing and calls
 * `issue` when items remain. Issuing and reading both go through `compact` and `check_of`, so a
 * change to either makes tokens already handed out fail their check.
 */
#include "models/aws/paging.hpp"

#include <algorithm>
#include <limits>

#include "models/base64.hpp"
#include "models/decimal.hpp"
#include "models/digest.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"

namespace quoravin::models::aws::paging {

namespace {

using nlohmann::json;

// Names this format in every check; a later format changes it, and every older token then
// fails its check instead of being read another way.
constexpr std::string_view format_tag = "page1";

// Longer texts are refused before they are decoded. Most tokens are a few hundred bytes; the
// longest a service issues holds a 1,024-byte object key whose every byte JSON writes as a
// six-byte escape, some 8.3 KB once encoded.
constexpr std::size_t largest_token = 16384;

// Digests are taken over this text, so it must be the same for equal values: no whitespace, and
// members in the library's name order. The `replace` handler matters because `dump` otherwise
// throws on invalid UTF-8.
std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Serializing an array, not joined strings, keeps the borders between the parts unambiguous, and a
// null expiry still fills its place.
std::string check_of(const Scope& scope, const json& position, const json& expires) {
    const auto text = compact(json::array({format_tag, scope.text, position, expires}));
    if (scope.key.empty()) return digest::sha256_hex(text);
    return digest::hex(digest::hmac(scope.key, text));
}

}  // namespace

std::string scope_of(const json& parts) { return compact(parts); }

json without(json members, std::initializer_list<std::string_view> names) {
    if (members.is_object()) {
        // Erasing a name that is not there does nothing, so `{"NextToken":"t","Name":"n"}` and
        // `{"Name":"n"}` give the same result.
        for (const auto name : names) members.erase(std::string(name));
    }
    return members;
}

std::string issue(const Scope& scope, const json& position) {
    json expires = nullptr;
    if (scope.lifetime_ms > 0) {
        // Compares by subtraction because the sum itself could overflow; a time too near the limit
        // is held at the maximum. With now 1000 and lifetime 500 the token expires at 1500.
        expires = scope.now_ms > std::numeric_limits<std::int64_t>::max() - scope.lifetime_ms
                      ? std::numeric_limits<std::int64_t>::max()
                      : scope.now_ms + scope.lifetime_ms;
    }
    json token = {{"at", position}, {"check", check_of(scope, position, expires)}};
    if (!expires.is_null()) token["expires"] = expires;
    return base64::encode_url(compact(token));
}

json read(std::string_view token, const Scope& scope, const Refusals& refusals) {
    if (token.size() > largest_token) throw refusals.malformed;
    const auto bytes = base64::decode_url(token);
    if (!bytes) throw refusals.malformed;
    json fields;
    try {
        // `models::json` is the project's own parser, not the `json` alias used elsewhere here.
        fields = models::json::parse(*bytes, {.max_depth = 32});
    } catch (const models::json::SyntaxError&) {
        throw refusals.malformed;
    }
    // Chosen once for every shape fault below. `{"offset":2,"scope":"abc"}` is `foreign` with the
    // flag set and `malformed` without; text that is not JSON has already been refused.
    const auto& unshaped = refusals.foreign_json ? refusals.foreign : refusals.malformed;
    if (!fields.is_object()) throw unshaped;
    const auto at = fields.find("at");
    const auto check = fields.find("check");
    if (at == fields.end() || check == fields.end() || !check->is_string()) throw unshaped;
    // The digest covers no other members, so one added to a token would otherwise go unnoticed.
    for (const auto& [name, value] : fields.items()) {
        if (name != "at" && name != "check" && name != "expires") throw unshaped;
    }
    // Stays null when the scope has no lifetime, even if the token has an "expires"; the digest
    // then differs and the token is refused as foreign.
    json expires = nullptr;
    if (scope.lifetime_ms > 0) {
        const auto found = fields.find("expires");
        // Also guarantees the integer that the expiry comparison below dereferences.
        if (found == fields.end() || !models::json::integer_of(*found)) throw refusals.foreign;
        expires = *found;
    }
    if (!digest::same_text(check->get_ref<const std::string&>(), check_of(scope, *at, expires))) {
        throw refusals.foreign;
    }
    // A token is still good in its last millisecond: one expiring at 1500 is read at 1500 and
    // refused at 1501.
    if (scope.lifetime_ms > 0 && *models::json::integer_of(expires) < scope.now_ms) {
        throw refusals.foreign;
    }
    return *at;
}

std::uint64_t page_size(std::optional<std::int64_t> asked, const Limits& limits,
                        const Refusals& refusals) {
    if (!asked) return limits.default_size;
    // The sign is tested before the casts, which would turn -1 into 18446744073709551615.
    if (*asked < 0 || static_cast<std::uint64_t>(*asked) < limits.smallest ||
        static_cast<std::uint64_t>(*asked) > limits.largest) {
        throw refusals.size;
    }
    return static_cast<std::uint64_t>(*asked);
}

std::uint64_t offset(const std::optional<std::string>& token, const Scope& scope,
                     const Refusals& refusals) {
    if (!token) return 0;
    const auto position = read(*token, scope, refusals);
    // A token can pass its check and still hold a key or -1, and `get` would convert the negative
    // number without complaint.
    if (!position.is_number_unsigned()) throw refusals.malformed;
    return position.get<std::uint64_t>();
}

Window cut(std::uint64_t count, std::uint64_t offset, std::uint64_t size, const Scope& scope,
           const Refusals& refusals) {
    // Must come first: it keeps `count - offset` below from wrapping around.
    if (offset > count) throw refusals.past_end;
    Window window{offset, size, std::nullopt};
    // Comparing with what remains avoids overflow in `offset + size`, which is computed only when
    // it is below `count`. Of 11 items at size 3, offset 6 gives a token for 9, and offset 9 gives
    // none.
    if (size < count - offset) window.next = issue(scope, offset + size);
    return window;
}

Window window(std::uint64_t count, std::optional<std::int64_t> asked,
              const std::optional<std::string>& token, const Scope& scope, const Limits& limits,
              const Refusals& refusals) {
    const auto size = page_size(asked, limits, refusals);
    const auto start = offset(token, scope, refusals);
    return cut(count, start, size, scope, refusals);
}

std::string decimal_token(std::uint64_t offset) { return std::to_string(offset); }

std::optional<std::uint64_t> decimal_offset(std::string_view token) {
    return decimal::parse_unsigned(token);
}

std::uint64_t decimal_offset(std::string_view token, std::uint64_t count, const AwsError& invalid) {
    const auto offset = decimal_offset(token);
    // An offset equal to `count` passes: of 7 items "7" is accepted, while "8" and unreadable text
    // get the same error.
    if (!offset || *offset > count) throw invalid;
    return *offset;
}

}  // namespace quoravin::models::aws::paging

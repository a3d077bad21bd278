// The paging tokens of every JSON and query listing, and the window a request asks of a listing.
// A token is the unpadded base64url of the compact JSON {"at": position, "check": digest} (and
// "expires": milliseconds, when the service's tokens expire). The position is the offset of the
// next page's first item, or any JSON value a service resumes from (the last key of the page
// before); the check is the lower-case hex SHA-256 of the compact JSON ["page1", scope, position,
// expires or null] (HMAC-SHA256 under the service's key when it has one), so a token is read
// only by the request it was issued for and an edited token is refused. Nothing is stored on the
// server: a later page is cut afresh from the current listing, and a token survives a restart
// (a keyed one only as long as its key). Each service supplies what differs: the scope, the page
// limits and its refusal texts. Pure functions; safe from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"

namespace quoravin::models::aws::paging {

// What a service answers for each fault of a paged request; fixed per service.
struct Refusals {
    AwsError malformed;  // a text that is not a token of this format (an older format too)
    AwsError foreign;    // a token issued for another request, altered, or expired
    AwsError past_end;   // an offset past the end of the listing as it is now
    AwsError size;       // a page size outside the service's limits
    // A JSON text that is not a token of this format is `foreign` rather than `malformed`: for
    // services whose earlier tokens were JSON bound to a scope, so that one still held reads as
    // issued elsewhere.
    bool foreign_json = false;
};

// The page sizes a listing takes: `default_size` when the request names none, else
// `smallest`..`largest` (smallest 0 where an empty page may be asked for).
struct Limits {
    std::uint64_t default_size = 100;
    std::uint64_t largest = 100;
    std::uint64_t smallest = 1;
};

// What a token is bound to. `text` is the service's own scope (build it with `scope_of`); `key`,
// when not empty, seals the check with HMAC-SHA256 (viewed: the caller keeps it alive);
// `lifetime_ms` > 0 makes tokens expire that long after `now_ms`, the time of the request.
struct Scope {
    std::string text;
    std::string_view key = {};
    std::int64_t now_ms = 0;
    std::int64_t lifetime_ms = 0;
};

// The scope text of a request from its parts (region, operation, the members that select the
// listing ...): their compact JSON, object members ordered by name, bad UTF-8 replaced.
std::string scope_of(const nlohmann::json& parts);
// `members` without the named top-level members (the paging ones); any other value as it is.
nlohmann::json without(nlohmann::json members, std::initializer_list<std::string_view> names);

// The token that resumes at `position` under `scope`.
std::string issue(const Scope& scope, const nlohmann::json& position);
// The position `token` carries. Throws `refusals.malformed` for a text that is not a token of
// this format (but see `foreign_json`), and `refusals.foreign` for one whose check fails under
// `scope` or that expired.
nlohmann::json read(std::string_view token, const Scope& scope, const Refusals& refusals);

// The page size `asked` names (default_size when none); else `refusals.size`.
std::uint64_t page_size(std::optional<std::int64_t> asked, const Limits& limits,
                        const Refusals& refusals);
// The offset `token` resumes at: 0 without one; `read`'s refusals, and `refusals.malformed`
// for a position that is not an unsigned integer. Not yet judged against the listing's end.
std::uint64_t offset(const std::optional<std::string>& token, const Scope& scope,
                     const Refusals& refusals);

// One page of a listing: items [offset, offset + size), fewer at the end, and the token of the
// next page when items follow.
struct Window {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::optional<std::string> next;

    // The end of the page in a listing of `count` items.
    std::uint64_t end(std::uint64_t count) const {
        return size > count - std::min(offset, count) ? count : offset + size;
    }
};

// The window at `offset` of `size` over `count` items; `refusals.past_end` for an offset past
// the end (an offset at the end is an empty last page).
Window cut(std::uint64_t count, std::uint64_t offset, std::uint64_t size, const Scope& scope,
           const Refusals& refusals);
// page_size, then offset, then cut: the usual order of the checks.
Window window(std::uint64_t count, std::optional<std::int64_t> asked,
              const std::optional<std::string>& token, const Scope& scope, const Limits& limits,
              const Refusals& refusals);

// The listings whose tokens have always been the plain decimal offset of the next page's first
// item ("2"), a form their clients hold and compare, bound to no request: the token of `offset`.
std::string decimal_token(std::uint64_t offset);
// The offset such a token names: decimal digits after at most one "+", within 64 bits; else none.
std::optional<std::uint64_t> decimal_offset(std::string_view token);
// That offset when it is at most `count`; else `invalid`.
std::uint64_t decimal_offset(std::string_view token, std::uint64_t count, const AwsError& invalid);

// The window's items of the whole listing `items`.
template <class T>
std::vector<T> slice(std::vector<T> items, const Window& window) {
    const auto first = items.begin() + static_cast<std::ptrdiff_t>(
                                           std::min<std::uint64_t>(window.offset, items.size()));
    const auto last = items.begin() + static_cast<std::ptrdiff_t>(window.end(items.size()));
    return std::vector<T>(std::make_move_iterator(first), std::make_move_iterator(last));
}

}  // namespace quoravin::models::aws::paging

// Stateless Marker paging of IAM listings. A marker is the shared paging token
// (models/aws/paging.hpp) of the next page's offset, bound to the listing (the action) and its
// filtering parameters, so that only the listing that issued it accepts it; nothing is stored on
// the server. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"

namespace quoravin::services::iam::paging {

// The marker of `offset` in the listing of `scope` and `filter`.
std::string encode(std::uint64_t offset, std::string_view scope, std::string_view filter);

// The offset that `marker` carries when it was issued for this scope and filter; else
// "InvalidInput" (400) "Invalid IAM pagination marker".
std::uint64_t decode(std::string_view marker, std::string_view scope, std::string_view filter);

// Where one page lies in a listing of `count` items.
struct Window {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::optional<std::string> next_marker;
};

// The window of the page that `marker` and `max_items` (100 when absent) ask for. Throws
// "ValidationError" (400) "MaxItems must be between 1 and 1000" before looking at the marker,
// then the errors of `decode`, and "Invalid IAM pagination marker" for an offset past the end.
Window window(std::size_t count, std::string_view scope, std::string_view filter,
              const std::optional<std::string>& marker, std::optional<std::int64_t> max_items);

// The offset and the size of the page that `marker` and `max_items` ask for, with the checks of
// `window` that need not know the listing's end.
struct Request {
    std::size_t offset = 0;
    std::size_t size = 0;
};
Request request(std::string_view scope, std::string_view filter,
                const std::optional<std::string>& marker, std::optional<std::int64_t> max_items);

template <class T>
struct Page {
    std::vector<T> items;
    std::optional<std::string> next_marker;
};

// One page of the complete listing `items`, with the marker of the next page when items follow.
template <class T>
Page<T> paginate(std::vector<T> items, std::string_view scope, std::string_view filter,
                 const std::optional<std::string>& marker, std::optional<std::int64_t> max_items) {
    auto cut = window(items.size(), scope, filter, marker, max_items);
    Page<T> page;
    page.next_marker = std::move(cut.next_marker);
    const auto first = items.begin() + static_cast<std::ptrdiff_t>(cut.offset);
    page.items.assign(std::make_move_iterator(first),
                      std::make_move_iterator(first + static_cast<std::ptrdiff_t>(cut.size)));
    return page;
}

// The same page of a listing that can be entered at any position, so that a page costs the same
// wherever it lies and however long the listing is. `walk(offset, visit)` offers the items from
// position `offset` on, in listing order, each as a function that makes it, stops once `visit`
// returns false, and answers whether the listing holds at least `offset` items; only the page's
// items are made.
template <class T, class Walk>
Page<T> paginate_from(Walk&& walk, std::string_view scope, std::string_view filter,
                      const std::optional<std::string>& marker,
                      std::optional<std::int64_t> max_items) {
    const auto asked = request(scope, filter, marker, max_items);
    Page<T> page;
    page.items.reserve(asked.size);
    bool more = false;
    const bool reached = walk(asked.offset, [&](auto&& make) {
        if (page.items.size() == asked.size) {
            more = true;
            return false;
        }
        page.items.push_back(make());
        return true;
    });
    if (!reached) throw AwsError("InvalidInput", "Invalid IAM pagination marker", 400);
    if (more) page.next_marker = encode(asked.offset + asked.size, scope, filter);
    return page;
}

// The same page of a listing that is walked in order from its start instead of built whole, so
// that a page near the start costs the same however long the listing is. `walk(visit)` offers
// the items in listing order, each as a function that makes it, and stops once `visit` returns
// false; the items before the page cost a step each, and only the page's items are made.
template <class T, class Walk>
Page<T> paginate_walk(Walk&& walk, std::string_view scope, std::string_view filter,
                      const std::optional<std::string>& marker,
                      std::optional<std::int64_t> max_items) {
    const auto from_start = [&](std::size_t offset, auto&& visit) {
        std::size_t seen = 0;
        walk([&](auto&& make) {
            if (seen < offset) {
                ++seen;
                return true;
            }
            return visit(make);
        });
        return seen == offset;
    };
    return paginate_from<T>(from_start, scope, filter, marker, max_items);
}

}  // namespace quoravin::services::iam::paging

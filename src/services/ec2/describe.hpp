// The describe engine over a region's EC2 state: the requested identifiers and filters of a
// describe request, answered one page at a time. When every filter name is known for the kind,
// candidates come in key order from the narrowest source (the requested identifiers, or an index
// for a filter with literal values or one trailing "*") and the walk stops once the page and the
// fact that more follow are known; every filter is still applied to every candidate, so a page
// holds exactly what the full listing holds at that offset. With an unknown filter name the full
// listing is made, in its own order, since which candidate meets the unknown name first decides
// the error. Runs inside a ledger view; holds no state.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ec2/catalog.hpp"
#include "models/error.hpp"
#include "services/ec2/filters.hpp"
#include "services/ec2/ledger/state.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::describe {

using ledger::Ec2State;
using ledger::Kind;
using ledger::Stored;

// A filter value an index can answer: a literal, or a literal followed by one "*" (a prefix).
struct Literal {
    std::string_view text;
    bool prefix = false;

    bool matches(std::string_view value) const {
        return prefix ? value.substr(0, text.size()) == text : value == text;
    }
};

// The filter's values as literals, or nothing when one of them has any other wildcard. The
// literals view the filter's texts.
std::optional<std::vector<Literal>> literals(const DescribeFilter& filter);

// The kind's not-found error for one requested identifier ("InvalidVpcID.NotFound" …).
AwsError not_found(Kind kind, std::string_view id);

// Calls `visit` with the keys of the narrowest index source among `filters` for `kind`, in
// ascending order without repeats, until it returns false; false when no filter can narrow.
bool walk_narrowest(const Ec2State& state, Kind kind, const std::vector<DescribeFilter>& filters,
                    const std::function<bool(std::string_view)>& visit);

// Takes the matches of a walk in order and keeps those of the requested page; tells the walk to
// stop once the page is full and one more match shows that another page follows.
template <class Item>
class PageCollector {
  public:
    explicit PageCollector(const PageRequest& page)
        : offset_(page.offset()), size_(page.max_results) {
        if (size_ && offset_ < UINT64_MAX && *size_ < UINT64_MAX - offset_) {
            stop_after_ = offset_ + *size_ + 1;
        }
    }

    // False once the walk can stop.
    bool offer(const Item& item) {
        if (++matches_ > offset_ && (!size_ || page_.items.size() < *size_)) {
            page_.items.push_back(item);
        }
        return matches_ < stop_after_;
    }

    Page<Item> finish() && {
        // As slicing the whole listing gives it: a token when matches remain past the page.
        if (size_ && *size_ <= UINT64_MAX - offset_ && offset_ + *size_ < matches_) {
            page_.next_token = PageRequest::token(offset_ + *size_);
        }
        return std::move(page_);
    }

  private:
    std::uint64_t offset_;
    std::optional<std::uint64_t> size_;
    std::uint64_t stop_after_ = UINT64_MAX;
    std::uint64_t matches_ = 0;
    Page<Item> page_;
};

// How a describe shows a stored record: as it is, unless the kind reads live figures into it
// (subnets their free addresses) before the filters see it.
struct AsStored {
    template <class T>
    const Stored<T>& operator()(const Stored<T>& record) const {
        return record;
    }
};

// One page of the records of kind T that `selection` picks, in key order. Throws the kind's
// not-found error for the first requested identifier (in request order) that names no record,
// "InvalidParameterValue" for an unknown filter name that a candidate reaches, and the paging
// errors of PageRequest. `view` shows each candidate before the filters see it.
template <class T, class View = AsStored>
Page<Stored<T>> page(const Ec2State& state, const Selection& selection,
                     const PageRequest& request, const View& view = {}) {
    constexpr Kind kind = ledger::KindOf<T>::kind;
    const auto& map = ledger::KindOf<T>::map(state);
    for (const auto& id : selection.ids) {
        if (!map.contains(id)) throw not_found(kind, id);
    }
    std::vector<std::string_view> ids(selection.ids.begin(), selection.ids.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const auto& wanted = selection.filters;
    const bool all_known = std::all_of(wanted.begin(), wanted.end(), [](const DescribeFilter& f) {
        return filters::known<T>(f.name);
    });
    if (!all_known) {
        // The whole walk in key order, as the first candidate to reach an unknown name decides
        // the error.
        std::vector<Stored<T>> all;
        for (const auto& entry : map) {
            if (!ids.empty() && !std::binary_search(ids.begin(), ids.end(), entry.first)) continue;
            Stored<T> shown = view(entry.second);
            if (filters::passes(*shown, wanted)) all.push_back(std::move(shown));
        }
        return request.slice(all);
    }
    PageCollector<Stored<T>> collector(request);
    const auto offer_key = [&](std::string_view key) {
        const Stored<T>* stored = map.find(key);
        if (stored == nullptr) return true;
        Stored<T> shown = view(*stored);
        return !filters::passes(*shown, wanted) || collector.offer(shown);
    };
    if (!ids.empty()) {
        for (const auto id : ids) {
            if (!offer_key(id)) break;
        }
        return std::move(collector).finish();
    }
    if (walk_narrowest(state, kind, wanted, offer_key)) return std::move(collector).finish();
    if (wanted.empty()) {
        // Every record matches: the page starts at its offset in the map.
        const std::uint64_t offset = request.offset();
        Page<Stored<T>> page;
        if (offset >= map.size()) return page;
        const std::uint64_t size = request.max_results.value_or(map.size());
        const std::uint64_t end = size > map.size() - offset ? map.size() : offset + size;
        auto it = map.nth(offset);
        for (std::uint64_t n = offset; n < end; ++n, ++it) page.items.push_back(view(it->second));
        if (end < map.size()) page.next_token = PageRequest::token(end);
        return page;
    }
    for (const auto& entry : map) {
        Stored<T> shown = view(entry.second);
        if (filters::passes(*shown, wanted) && !collector.offer(shown)) break;
    }
    return std::move(collector).finish();
}

}  // namespace quoravin::services::ec2::describe

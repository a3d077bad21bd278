// The compiled selection patterns of integration responses, kept by their text in a bounded
// cache that drops the least recently used. One per service, shared between request threads:
// every member is safe to call concurrently. A compiled pattern is immutable and may be used
// after the cache dropped it.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace re2 {
class RE2;
}

namespace quoravin::services::apigateway::mapping {

// Whether a stored selection pattern may be kept: it compiles on its own and in the whole-text
// form that selection uses, within the memory one compiled pattern may take.
bool valid_selection_pattern(std::string_view pattern);

class SelectionPatterns {
  public:
    explicit SelectionPatterns(std::size_t capacity = 1024);
    ~SelectionPatterns();
    SelectionPatterns(const SelectionPatterns&) = delete;
    SelectionPatterns& operator=(const SelectionPatterns&) = delete;

    // Whether `pattern` matches the whole of `text`. A pattern that does not compile matches
    // nothing; it is remembered like any other.
    bool matches(std::string_view pattern, std::string_view text);

    // How many patterns are kept now (at most the capacity), and whether this one is.
    std::size_t size() const;
    bool holds(std::string_view pattern) const;

  private:
    struct Entry;
    std::shared_ptr<const re2::RE2> compiled(std::string_view pattern);

    std::size_t capacity_;
    mutable std::mutex mutex_;
    // Most recently used first; the map points into the list.
    std::list<Entry> order_;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace quoravin::services::apigateway::mapping

// Section: one section of the IAM state, entries keyed by text in byte order of their keys. The
// entries are shared immutable values held in a persistent map, so copying a section costs
// O(1), a change O(log n), and telling what changed between a state and one copied from it costs
// about the changes, not the size. A plain value; a section no one changes any more can be read
// from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "models/persistent_map.hpp"

namespace quoravin::services::iam::catalog {

template <class T>
class Section {
  public:
    using Entry = T;
    using Entries = models::PersistentMap<std::string, std::shared_ptr<const T>>;
    // Key order; each element is (key, shared pointer to the entry).
    using const_iterator = typename Entries::const_iterator;

    // The entry under exactly this key, or null.
    const T* find(std::string_view key) const {
        const auto* found = entries_.find(key);
        return found == nullptr ? nullptr : found->get();
    }
    bool contains(std::string_view key) const { return entries_.contains(key); }
    // The entry under exactly this key, open for change, or null: a private copy replaces the
    // shared entry, so other states keep theirs. The pointer is valid until the entry is next
    // edited, replaced or erased.
    T* edit(std::string_view key) {
        const T* current = find(key);
        if (current == nullptr) return nullptr;
        auto copy = std::make_shared<T>(*current);
        T* out = copy.get();
        entries_.insert_or_assign(std::string(key), std::move(copy));
        return out;
    }
    // Adds the entry, or replaces the one under the same key.
    void put(std::string key, T value) {
        entries_.insert_or_assign(std::move(key), std::make_shared<const T>(std::move(value)));
    }
    // True when an entry was removed.
    bool erase(std::string_view key) { return entries_.erase(key); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The first entry whose key is not less than `key`.
    const_iterator lower_bound(std::string_view key) const { return entries_.lower_bound(key); }
    // The entry at position `index` in key order, or end(); O(log n).
    const_iterator nth(std::size_t index) const { return entries_.nth(index); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    // Calls `changed(key, now)` for every key whose entry is not the very one `before` holds,
    // in key order; `now` is this section's entry, null when it holds none. Skips what both
    // share, so a section and a copy it became by k changes cost about k steps.
    template <class Changed>
    void changes_since(const Section& before, Changed&& changed) const {
        Entries::diff(before.entries_, entries_,
                      [&](const std::string& key, const std::shared_ptr<const T>*,
                          const std::shared_ptr<const T>* now) {
                          changed(key, now == nullptr ? std::shared_ptr<const T>() : *now);
                      });
    }

    bool operator==(const Section& other) const {
        if (size() != other.size()) return false;
        bool same = true;
        Entries::diff(other.entries_, entries_,
                      [&](const std::string&, const std::shared_ptr<const T>* then,
                          const std::shared_ptr<const T>* now) {
                          if (then == nullptr || now == nullptr || !(**then == **now)) same = false;
                      });
        return same;
    }

  private:
    Entries entries_;
};

}  // namespace quoravin::services::iam::catalog

// Section: one section of the IAM state, entries keyed by text in byte order of their keys. The
// entries are shared immutable values, and so is the bulk of the map: a section is a shared map
// from an earlier state plus the keys changed since (a removal noted as a null entry), folded
// into a new shared map, when asked, once they pass about the square root of the size. Copying a section, and
// telling what changed between a state and one copied from it, costs about that square root, not
// the size. A plain value; a section no one changes any more can be read from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quoravin::services::iam::catalog {

template <class T>
class Section {
  public:
    using Entry = T;
    using Entries = std::map<std::string, std::shared_ptr<const T>, std::less<>>;

    // Key order over the shared map and the changes, skipping removed keys; each element is
    // (key, shared pointer to the entry).
    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = typename Entries::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return from_changes_ ? *change_ : *held_; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            if (from_changes_) {
                if (held_ != held_end_ && held_->first == change_->first) ++held_;
                ++change_;
            } else {
                ++held_;
            }
            settle();
            return *this;
        }
        const_iterator operator++(int) {
            auto before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const {
            return held_ == other.held_ && change_ == other.change_;
        }

      private:
        friend class Section;
        using Iterator = typename Entries::const_iterator;
        const_iterator(Iterator held, Iterator held_end, Iterator change, Iterator change_end)
            : held_(held), held_end_(held_end), change_(change), change_end_(change_end) {
            settle();
        }
        // Points at the smaller key of the two, the change on a tie; steps over removals.
        void settle() {
            for (;;) {
                if (change_ == change_end_) {
                    from_changes_ = false;
                    return;
                }
                if (held_ != held_end_ && held_->first < change_->first) {
                    from_changes_ = false;
                    return;
                }
                if (change_->second) {
                    from_changes_ = true;
                    return;
                }
                if (held_ != held_end_ && held_->first == change_->first) ++held_;
                ++change_;
            }
        }

        Iterator held_, held_end_, change_, change_end_;
        bool from_changes_ = false;
    };

    Section() : held_(empty_entries()) {}

    // The entry under exactly this key, or null.
    const T* find(std::string_view key) const { return shared(key).get(); }
    // The shared entry under exactly this key, or null.
    std::shared_ptr<const T> shared(std::string_view key) const {
        if (const auto found = changes_.find(key); found != changes_.end()) return found->second;
        const auto found = held_->find(key);
        return found == held_->end() ? nullptr : found->second;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // The entry under exactly this key, open for change, or null: a private copy replaces the
    // shared entry, so other states keep theirs. The pointer is valid until the entry is next
    // edited, replaced or erased.
    T* edit(std::string_view key) {
        const T* current = find(key);
        if (current == nullptr) return nullptr;
        auto copy = std::make_shared<T>(*current);
        T* out = copy.get();
        changes_.insert_or_assign(std::string(key), std::move(copy));
        return out;
    }
    // Adds the entry, or replaces the one under the same key.
    void put(std::string key, T value) {
        put_shared(std::move(key), std::make_shared<const T>(std::move(value)));
    }
    void put_shared(std::string key, std::shared_ptr<const T> value) {
        if (!contains(key)) ++size_;
        changes_.insert_or_assign(std::move(key), std::move(value));
    }
    // True when an entry was removed.
    bool erase(std::string_view key) {
        if (!contains(key)) return false;
        --size_;
        if (held_->find(key) == held_->end()) {
            changes_.erase(changes_.find(key));
        } else {
            changes_.insert_or_assign(std::string(key), nullptr);
        }
        return true;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const {
        return const_iterator(held_->begin(), held_->end(), changes_.begin(), changes_.end());
    }
    const_iterator end() const {
        return const_iterator(held_->end(), held_->end(), changes_.end(), changes_.end());
    }

    // Calls `changed(key, now)` for every key whose entry is not the very one `before` holds,
    // in key order; `now` is this section's entry, null when it holds none. Walks only the
    // changes when both sections share their map, which holds for a copy and what it became.
    template <class Changed>
    void changes_since(const Section& before, Changed&& changed) const {
        if (held_ != before.held_) {
            walk(before.begin(), before.end(), begin(), end(), changed);
            return;
        }
        auto mine = changes_.begin();
        auto theirs = before.changes_.begin();
        while (mine != changes_.end() || theirs != before.changes_.end()) {
            std::string_view key;
            if (theirs == before.changes_.end() ||
                (mine != changes_.end() && mine->first < theirs->first)) {
                key = (mine++)->first;
            } else if (mine == changes_.end() || theirs->first < mine->first) {
                key = (theirs++)->first;
            } else {
                key = mine->first;
                ++mine;
                ++theirs;
            }
            auto now = shared(key);
            if (now != before.shared(key)) changed(std::string(key), now);
        }
    }

    bool operator==(const Section& other) const {
        if (size_ != other.size_) return false;
        bool same = true;
        changes_since(other, [&](const std::string& key, const std::shared_ptr<const T>& now) {
            const T* then = other.find(key);
            if (!now || then == nullptr || !(*now == *then)) same = false;
        });
        return same;
    }

  private:
    static const std::shared_ptr<const Entries>& empty_entries() {
        static const auto empty = std::make_shared<const Entries>();
        return empty;
    }

    template <class Changed>
    static void walk(const_iterator old, const_iterator old_end, const_iterator now,
                     const_iterator now_end, Changed& changed) {
        while (old != old_end || now != now_end) {
            if (now == now_end || (old != old_end && old->first < now->first)) {
                changed(old->first, nullptr);
                ++old;
            } else if (old == old_end || now->first < old->first) {
                changed(now->first, now->second);
                ++now;
            } else {
                if (old->second != now->second) changed(now->first, now->second);
                ++old;
                ++now;
            }
        }
    }

  public:
    // Folds the changes into a new shared map once they pass about the square root of the size,
    // so that a copy stays small and a fold's cost spreads over as many changes. Changing a
    // section never folds it, so its iterators stay valid across puts, edits and erasures.
    void fold_when_due() {
        std::size_t most = 32;
        while (most * most < size_) most *= 2;
        if (changes_.size() <= most) return;
        auto folded = std::make_shared<Entries>();
        for (auto entry = begin(); entry != end(); ++entry) {
            folded->emplace_hint(folded->end(), entry->first, entry->second);
        }
        held_ = std::move(folded);
        changes_.clear();
    }

  private:

    std::shared_ptr<const Entries> held_;
    Entries changes_;  // a null entry: removed
    std::size_t size_ = 0;
};

}  // namespace quoravin::services::iam::catalog

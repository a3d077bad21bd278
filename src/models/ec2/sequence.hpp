// Sequence: a list of plain values that a record can hold by value and still copy cheaply. It is
// a persistent map from an ordinal (given when the element is appended, increasing along the
// list) to the element, so a copy costs O(1), an append or the removal of one element by its
// ordinal O(log n), and two versions differ in what `difference` reports without a walk of the
// parts they share. Equality compares the elements in order, not the ordinals.
// A value type: copies are independent; one object is not safe to change from two threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "models/persistent_map.hpp"

namespace quoravin::models::ec2 {

template <class T>
class Sequence {
    using Map = PersistentMap<std::uint64_t, T>;

  public:
    using Ordinal = std::uint64_t;
    using value_type = T;
    using size_type = std::size_t;
    using reference = const T&;
    using const_reference = const T&;

    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return at_->second; }
        pointer operator->() const { return &at_->second; }
        Ordinal ordinal() const { return at_->first; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

      private:
        friend class Sequence;
        explicit const_iterator(typename Map::const_iterator at) : at_(std::move(at)) {}
        typename Map::const_iterator at_;
    };
    using iterator = const_iterator;

    Sequence() = default;
    Sequence(std::initializer_list<T> values) {
        for (const T& value : values) push_back(value);
    }

    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    const_iterator begin() const { return const_iterator(map_.begin()); }
    const_iterator end() const { return const_iterator(map_.end()); }

    // The element at `index` in list order. Throws std::out_of_range.
    const T& at(std::size_t index) const {
        if (index >= map_.size()) throw std::out_of_range("Sequence::at");
        return map_.nth(index)->second;
    }
    const T& operator[](std::size_t index) const { return at(index); }

    // Appends `value` and returns its ordinal.
    Ordinal push_back(T value) {
        const Ordinal ordinal = next_++;
        map_.insert_or_assign(ordinal, std::move(value));
        return ordinal;
    }

    // The element appended with `ordinal`, or null when it is gone.
    const T* find(Ordinal ordinal) const { return map_.find(ordinal); }

    // Removes the element appended with `ordinal`; false when there is none.
    bool erase(Ordinal ordinal) { return map_.erase(ordinal); }

    // Removes every element for which `pred` holds (a walk) and returns how many went; the others
    // keep their order and ordinals.
    template <class Pred>
    friend std::size_t erase_if(Sequence& sequence, Pred pred) {
        std::vector<Ordinal> gone;
        for (const auto& entry : sequence.map_) {
            if (pred(entry.second)) gone.push_back(entry.first);
        }
        for (const Ordinal ordinal : gone) sequence.map_.erase(ordinal);
        return gone.size();
    }

    // Calls `gone(ordinal, value)` for every element only `before` holds and `came(ordinal,
    // value)` for every element only `after` holds (an element replaced under one ordinal counts
    // as both), skipping what the two versions share.
    template <class Gone, class Came>
    static void difference(const Sequence& before, const Sequence& after, Gone&& gone,
                           Came&& came) {
        Map::diff(before.map_, after.map_, [&](Ordinal ordinal, const T* old, const T* now) {
            if (old != nullptr) gone(ordinal, *old);
            if (now != nullptr) came(ordinal, *now);
        });
    }

    friend bool operator==(const Sequence& a, const Sequence& b) {
        if (a.size() != b.size()) return false;
        if (a.next_ == b.next_ && a.map_ == b.map_) return true;
        auto y = b.begin();
        for (auto x = a.begin(); x != a.end(); ++x, ++y) {
            if (!(*x == *y)) return false;
        }
        return true;
    }

  private:
    Map map_;
    Ordinal next_ = 0;
};

}  // namespace quoravin::models::ec2

// Sequence: a list of plain values that a record can hold by value and still copy cheaply. Its
// elements sit in shared immutable chunks; a copy shares them all, and a change copies only the
// chunk it touches, so copying or editing a list of n elements costs about n / chunk_size, not n.
// Each element keeps the ordinal it was appended with (increasing along the list), by which it is
// found or erased without a walk. Equality compares the elements in order, not the ordinals.
// A value type: copies are independent; not safe to change from two threads at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quoravin::models::ec2 {

template <class T>
class Sequence {
  public:
    static constexpr std::size_t chunk_size = 32;
    using Ordinal = std::uint64_t;
    using value_type = T;
    using size_type = std::size_t;
    using reference = const T&;
    using const_reference = const T&;

    struct Slot {
        Ordinal ordinal = 0;
        T value;
    };

    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return slot().value; }
        pointer operator->() const { return &slot().value; }
        Ordinal ordinal() const { return slot().ordinal; }
        const_iterator& operator++() {
            if (++slot_ == (*chunks_)[chunk_]->size()) {
                ++chunk_;
                slot_ = 0;
            }
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const {
            return chunk_ == other.chunk_ && slot_ == other.slot_;
        }

      private:
        friend class Sequence;
        const_iterator(const std::vector<std::shared_ptr<const std::vector<Slot>>>* chunks,
                       std::size_t chunk, std::size_t slot)
            : chunks_(chunks), chunk_(chunk), slot_(slot) {}
        const Slot& slot() const { return (*(*chunks_)[chunk_])[slot_]; }

        const std::vector<std::shared_ptr<const std::vector<Slot>>>* chunks_ = nullptr;
        std::size_t chunk_ = 0;
        std::size_t slot_ = 0;
    };
    using iterator = const_iterator;

    Sequence() = default;
    Sequence(std::initializer_list<T> values) {
        for (const T& value : values) push_back(value);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return {&chunks_, 0, 0}; }
    const_iterator end() const { return {&chunks_, chunks_.size(), 0}; }

    // The element at `index` in list order; a walk over the chunks. Throws std::out_of_range.
    const T& at(std::size_t index) const {
        for (const auto& chunk : chunks_) {
            if (index < chunk->size()) return (*chunk)[index].value;
            index -= chunk->size();
        }
        throw std::out_of_range("Sequence::at");
    }
    const T& operator[](std::size_t index) const { return at(index); }

    // Appends `value` and returns its ordinal.
    Ordinal push_back(T value) {
        const Ordinal ordinal = next_++;
        if (chunks_.empty() || chunks_.back()->size() >= chunk_size) {
            auto chunk = std::make_shared<std::vector<Slot>>();
            chunk->reserve(chunk_size);
            chunk->push_back(Slot{ordinal, std::move(value)});
            chunks_.push_back(std::move(chunk));
        } else {
            auto chunk = std::make_shared<std::vector<Slot>>();
            chunk->reserve(chunk_size);
            *chunk = *chunks_.back();
            chunk->push_back(Slot{ordinal, std::move(value)});
            chunks_.back() = std::move(chunk);
        }
        ++size_;
        return ordinal;
    }

    // The element appended with `ordinal`, or null when it is gone.
    const T* find(Ordinal ordinal) const {
        const auto located = locate(ordinal);
        return located.first == nullptr ? nullptr : &located.first->value;
    }

    // Removes the element appended with `ordinal`; false when there is none.
    bool erase(Ordinal ordinal) {
        const auto located = locate(ordinal);
        if (located.first == nullptr) return false;
        rebuild(located.second, [&](const Slot& slot) { return slot.ordinal == ordinal; });
        return true;
    }

    // Removes every element for which `pred` holds (a walk) and returns how many went; the others
    // keep their order and ordinals.
    template <class Pred>
    friend std::size_t erase_if(Sequence& sequence, Pred pred) {
        std::size_t removed = 0;
        std::size_t i = 0;
        while (i < sequence.chunks_.size()) {
            const auto& chunk = *sequence.chunks_[i];
            const bool hit = std::any_of(chunk.begin(), chunk.end(),
                                         [&](const Slot& slot) { return pred(slot.value); });
            if (!hit) {
                ++i;
                continue;
            }
            const std::size_t before = chunk.size();
            const bool kept = sequence.rebuild(i, [&](const Slot& slot) { return pred(slot.value); });
            removed += before - (kept ? sequence.chunks_[i]->size() : 0);
            if (kept) ++i;
        }
        return removed;
    }

    // Calls `gone(ordinal, value)` for every element of `before` and then `came(ordinal, value)`
    // for every element of `after` that do not sit in a chunk the two share, in time proportional
    // to the chunk count plus the unshared elements. For a list and an edited copy of it, that is
    // what the edit removed and added (and perhaps some elements on both sides).
    template <class Gone, class Came>
    static void difference(const Sequence& before, const Sequence& after, Gone&& gone,
                           Came&& came) {
        const auto span = shared_ends(before, after);
        for (std::size_t i = span.first; i + span.second < before.chunks_.size(); ++i) {
            for (const Slot& slot : *before.chunks_[i]) gone(slot.ordinal, slot.value);
        }
        for (std::size_t i = span.first; i + span.second < after.chunks_.size(); ++i) {
            for (const Slot& slot : *after.chunks_[i]) came(slot.ordinal, slot.value);
        }
    }

    friend bool operator==(const Sequence& a, const Sequence& b) { return equal(a, b); }

  private:
    using Chunk = std::vector<Slot>;

    static bool equal(const Sequence& a, const Sequence& b) {
        if (a.size_ != b.size_) return false;
        const auto span = shared_ends(a, b);
        // Shared chunks at both ends hold the same number of elements on each side, so the
        // elements between them line up one to one.
        const_iterator x{&a.chunks_, span.first, 0};
        const_iterator x_end{&a.chunks_, a.chunks_.size() - span.second, 0};
        const_iterator y{&b.chunks_, span.first, 0};
        for (; x != x_end; ++x, ++y) {
            if (!(*x == *y)) return false;
        }
        return true;
    }

    // How many leading and trailing chunks the two share (never overlapping).
    static std::pair<std::size_t, std::size_t> shared_ends(const Sequence& a, const Sequence& b) {
        const std::size_t limit = std::min(a.chunks_.size(), b.chunks_.size());
        std::size_t front = 0;
        while (front < limit && a.chunks_[front] == b.chunks_[front]) ++front;
        std::size_t back = 0;
        while (back < limit - front &&
               a.chunks_[a.chunks_.size() - 1 - back] == b.chunks_[b.chunks_.size() - 1 - back]) {
            ++back;
        }
        return {front, back};
    }

    // The slot of `ordinal` and the index of its chunk, or null.
    std::pair<const Slot*, std::size_t> locate(Ordinal ordinal) const {
        const auto after = std::upper_bound(
            chunks_.begin(), chunks_.end(), ordinal,
            [](Ordinal o, const std::shared_ptr<const Chunk>& c) { return o < c->front().ordinal; });
        if (after == chunks_.begin()) return {nullptr, 0};
        const std::size_t index = static_cast<std::size_t>(after - chunks_.begin()) - 1;
        const Chunk& chunk = *chunks_[index];
        const auto slot = std::lower_bound(
            chunk.begin(), chunk.end(), ordinal,
            [](const Slot& s, Ordinal o) { return s.ordinal < o; });
        if (slot == chunk.end() || slot->ordinal != ordinal) return {nullptr, 0};
        return {&*slot, index};
    }

    // Replaces chunk `index` by a copy without the slots `drop` names, or removes it when none
    // would be left; true when the chunk stays.
    template <class Drop>
    bool rebuild(std::size_t index, Drop&& drop) {
        auto chunk = std::make_shared<Chunk>();
        chunk->reserve(chunk_size);
        for (const Slot& slot : *chunks_[index]) {
            if (!drop(slot)) chunk->push_back(slot);
        }
        size_ -= chunks_[index]->size() - chunk->size();
        if (chunk->empty()) {
            chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(index));
            return false;
        }
        chunks_[index] = std::move(chunk);
        return true;
    }

    std::vector<std::shared_ptr<const Chunk>> chunks_;
    std::size_t size_ = 0;
    Ordinal next_ = 0;
};

}  // namespace quoravin::models::ec2

// IdIndex: the journal's map from record ids to sequences, in one flat table of (id hash,
// sequence) pairs with linear probing. The table keeps no ids: a caller that finds a candidate
// confirms it through `id_of(sequence)`, which the journal answers from its records. So a look-up
// for an id the journal does not hold (every new record's) reads one or two cache lines and
// confirms nothing, and an insertion allocates nothing but the table's own growth.
// Not thread-safe: guarded by the journal's state lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace quoravin::services::observability::journal {

class IdIndex {
public:
    static std::uint64_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

    // The sequence held for `id` (`id_of` gives the id of a held sequence).
    template <class IdOf>
    std::optional<std::uint64_t> find(std::string_view id, const IdOf& id_of) const {
        if (slots_.empty()) return std::nullopt;
        const auto hash = hash_of(id);
        for (auto at = hash & mask(); slots_[at].sequence != 0; at = (at + 1) & mask()) {
            if (slots_[at].hash == hash && id_of(slots_[at].sequence) == id) {
                return slots_[at].sequence;
            }
        }
        return std::nullopt;
    }

    // Holds `sequence` for `id` unless the id is held already: then answers the held sequence
    // and false.
    template <class IdOf>
    std::pair<std::uint64_t, bool> try_emplace(std::string_view id, std::uint64_t sequence,
                                               const IdOf& id_of) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const auto hash = hash_of(id);
        auto at = hash & mask();
        for (; slots_[at].sequence != 0; at = (at + 1) & mask()) {
            if (slots_[at].hash == hash && id_of(slots_[at].sequence) == id) {
                return {slots_[at].sequence, false};
            }
        }
        slots_[at] = Slot{hash, sequence};
        ++count_;
        return {sequence, true};
    }

    // Points the entry of `id` that holds `from` at `to`; false when there is none.
    bool move(std::string_view id, std::uint64_t from, std::uint64_t to) {
        const auto at = locate(hash_of(id), from);
        if (!at) return false;
        slots_[*at].sequence = to;
        return true;
    }

    // Removes the entry of `id` that holds `sequence`; false when there is none.
    bool erase(std::string_view id, std::uint64_t sequence) {
        const auto found = locate(hash_of(id), sequence);
        if (!found) return false;
        // Backward-shift deletion: later entries of the run move up so that no probe stops early.
        auto hole = *found;
        for (auto next = (hole + 1) & mask(); slots_[next].sequence != 0; next = (next + 1) & mask()) {
            const auto home = slots_[next].hash & mask();
            const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (stays) continue;
            slots_[hole] = slots_[next];
            hole = next;
        }
        slots_[hole] = Slot{};
        --count_;
        return true;
    }

    void clear() {
        slots_.clear();
        count_ = 0;
    }
    std::size_t size() const { return count_; }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint64_t sequence = 0;  // 0: empty (sequences begin at 1)
    };

    std::size_t mask() const { return slots_.size() - 1; }

    std::optional<std::size_t> locate(std::uint64_t hash, std::uint64_t sequence) const {
        if (slots_.empty()) return std::nullopt;
        for (auto at = hash & mask(); slots_[at].sequence != 0; at = (at + 1) & mask()) {
            if (slots_[at].hash == hash && slots_[at].sequence == sequence) return at;
        }
        return std::nullopt;
    }

    void grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
        std::swap(old, slots_);
        for (const auto& slot : old) {
            if (slot.sequence == 0) continue;
            auto at = slot.hash & mask();
            while (slots_[at].sequence != 0) at = (at + 1) & mask();
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace quoravin::services::observability::journal

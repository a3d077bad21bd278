// OwnerShares: what the records of each owner (the principal whose call made them) hold in one
// catalog, in bytes of its text, as a book keeps it beside the catalog's length, and the check
// that no owner's records grow past their share of the catalog, so that one principal never
// fills it for every other. Records that name no owner are counted to nobody. A value, changed
// only under its book's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace quoravin::services::engine {

class OwnerShares {
  public:
    // What a change gained (or, negative, lost) per owner.
    using Gains = std::map<std::string, std::int64_t>;

    // Adds `bytes` (taken away when `gone`) to what `owner` gained; nothing for no owner.
    static void owe(Gains& gains, const std::string& owner, std::size_t bytes, bool gone = false) {
        if (owner.empty()) return;
        const auto signed_bytes = static_cast<std::int64_t>(bytes);
        gains[owner] += gone ? -signed_bytes : signed_bytes;
    }

    // Whether an owner that gains in `gains` would hold more than `share`.
    bool past(const Gains& gains, std::size_t share) const {
        for (const auto& [owner, gained] : gains) {
            if (gained <= 0) continue;
            const auto found = held_.find(owner);
            const std::size_t before = found == held_.end() ? 0 : found->second;
            if (before + static_cast<std::size_t>(gained) > share) return true;
        }
        return false;
    }

    // Applies what a refreshed change gained.
    void apply(const Gains& gains) {
        for (const auto& [owner, gained] : gains) {
            auto& held = held_[owner];
            held = static_cast<std::size_t>(static_cast<std::int64_t>(held) + gained);
            if (held == 0) held_.erase(owner);
        }
    }

    // For a count from the whole state: nothing held, then `bytes` added to `owner`'s.
    void clear() { held_.clear(); }
    void add(const std::string& owner, std::size_t bytes) {
        if (!owner.empty()) held_[owner] += bytes;
    }

  private:
    std::map<std::string, std::size_t> held_;
};

}  // namespace quoravin::services::engine

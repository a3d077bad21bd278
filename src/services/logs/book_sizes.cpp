// The exact compact size of the Logs document, kept member by member as changes are made.
#include "services/logs/book.hpp"

#include "services/logs/book_parts.hpp"

namespace quoravin::services::logs {

using namespace book_parts;
using models::logs::member_bytes;

// Keeps sum_ equal to the total of the sizes in of_, so a held key's old size comes off before it
// is erased or overwritten. A nullopt for a key not held changes nothing.
void MemberBytes::set(const std::string& key, std::optional<std::size_t> bytes) {
    const auto found = of_.find(key);
    if (found != of_.end()) {
        sum_ -= found->second;
        if (!bytes) {
            of_.erase(found);
            return;
        }
        found->second = *bytes;
        sum_ += *bytes;
        return;
    }
    if (!bytes) return;
    of_.emplace(key, *bytes);
    sum_ += *bytes;
}

// Answers the size after the changes while leaving the members as they are. With a at 10 and b at
// 20, setting a to 15 and removing an unknown c gives 30 - 10 + 15 = 35 over two members, since c
// takes nothing off.
std::size_t MemberBytes::bytes_with(
    const std::map<std::string, std::optional<std::size_t>>& changes) const {
    std::size_t sum = sum_;
    std::size_t count = of_.size();
    for (const auto& [key, bytes] : changes) {
        if (const auto found = of_.find(key); found != of_.end()) {
            sum -= found->second;
            --count;
        }
        if (bytes) {
            sum += *bytes;
            ++count;
        }
    }
    return framed(sum, count);
}

// The state is read as the change left it, and the new sizes are laid over those the book already
// keeps, so just the replaced members are measured again and not their whole region. A nullopt in
// the result stands for something the state does not hold.
Book::Sizes Book::measure(const State& state, const Replaced& replaced) const {
    Sizes sizes;
    for (const auto& slot : replaced.slots) {
        const auto& [region, name] = slot.key;
        if (slot.policy) {
            std::optional<std::size_t> bytes;
            if (const auto found = state.policies.find(region); found != state.policies.end()) {
                if (const auto policy = found->second.find(name); policy != found->second.end()) {
                    bytes = member_bytes(name) + models::logs::json_bytes(*policy->second);
                }
            }
            sizes.policies[region][name] = bytes;
            continue;
        }
        std::optional<std::size_t> bytes;
        if (const auto found = state.regions.find(region); found != state.regions.end()) {
            if (const auto group = found->second.find(name); group != found->second.end()) {
                bytes = member_bytes(name) + group_document_bytes(*group->second);
            }
        }
        sizes.groups[region][name] = bytes;
    }
    static const MemberBytes none;
    for (const auto& [region, changes] : sizes.groups) {
        if (!state.regions.contains(region)) {
            // A region gone from the state drops out whole, its key included, whatever its members
            // were counted at.
            sizes.group_regions[region] = std::nullopt;
            continue;
        }
        // A region the book has not counted yet starts from an empty set of members.
        const auto known = group_bytes_.find(region);
        const auto& members = known == group_bytes_.end() ? none : known->second;
        sizes.group_regions[region] = member_bytes(region) + members.bytes_with(changes);
    }
    for (const auto& [region, changes] : sizes.policies) {
        if (!state.policies.contains(region)) {
            sizes.policy_regions[region] = std::nullopt;
            continue;
        }
        const auto known = policy_bytes_.find(region);
        const auto& members = known == policy_bytes_.end() ? none : known->second;
        sizes.policy_regions[region] = member_bytes(region) + members.bytes_with(changes);
    }
    for (const auto& entry : replaced.entries) {
        const auto& entries = entries_of(state, entry.map);
        const auto found = entries.find(entry.key);
        sizes.entries[entry.map][entry.key] =
            found == entries.end()
                ? std::nullopt
                : std::optional<std::size_t>(member_bytes(entry.key) +
                                             models::logs::json_bytes(*found->second));
    }
    return sizes;
}

std::size_t Book::total(std::size_t rest, std::size_t regions, std::size_t policies) const {
    return rest + member_bytes("regions") + regions + member_bytes("policies") + policies;
}

std::size_t Book::entries_size() const {
    std::size_t bytes = 0;
    for (const auto map : entry_maps) {
        const auto found = entry_bytes_.find(map);
        // The 2 taken off each map's size is taken off in the same way in size_with, which relies
        // on finding this very term in the sum.
        if (found != entry_bytes_.end()) bytes += found->second.bytes() - 2;
    }
    return bytes;
}

std::size_t Book::size() const {
    return total(rest_ + entries_size() + digits(next_order_) +
                     producers_size(producer_bytes_, producer_count_),
                 regions_.bytes(), policies_.bytes());
}

std::size_t Book::size_with(const State& state, const Replaced& replaced) const {
    const auto sizes = measure(state, replaced);
    auto entries = entries_size();
    for (const auto& [map, changes] : sizes.entries) {
        const auto found = entry_bytes_.find(map);
        static const MemberBytes none;
        const auto& members = found == entry_bytes_.end() ? none : found->second;
        // The old term goes before the new one is added. For a map the book knows it lies within
        // the running sum, so the unsigned value does not wrap.
        entries = entries - (members.bytes() - 2) + (members.bytes_with(changes) - 2);
    }
    auto bytes = producer_bytes_;
    auto count = producer_count_;
    // Bytes and count move together: a new key has no before, a removed one no after, and a moved
    // one has both, which leaves the count where it was.
    for (const auto& producer : replaced.producers) {
        if (producer.before) {
            bytes -= producer_bytes(producer.key_bytes, *producer.before);
            --count;
        }
        if (producer.after) {
            bytes += producer_bytes(producer.key_bytes, *producer.after);
            ++count;
        }
    }
    // The counter is taken from the changed state because its printed length is part of the
    // document: going from 999 to 1000 adds a byte.
    return total(rest_ + entries + digits(state.next_order) + producers_size(bytes, count),
                 regions_.bytes_with(sizes.group_regions),
                 policies_.bytes_with(sizes.policy_regions));
}

}  // namespace quoravin::services::logs

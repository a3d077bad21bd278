// What the files of the Logs book share: saturating time arithmetic, the slots of groups in a
// state, the byte counts of the document's members, the names of the entry records and the
// identifiers that end in their order. Functions over values the caller owns; safe from any
// thread as those values are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/logs/records.hpp"
#include "services/logs/entry_maps.hpp"

namespace quoravin::services::logs::book_parts {

using models::logs::GroupPtr;

std::int64_t saturated_add(std::int64_t a, std::int64_t b);
std::int64_t saturated_sub(std::int64_t a, std::int64_t b);

// The groups of a region, for change; made when `create`.
std::map<std::string, GroupPtr>* groups_of(LogsState& state, const std::string& region);
GroupPtr* group_slot(LogsState& state, const std::string& region, const std::string& name);

// The group with `stream` replaced by what `change` makes of it; nothing when the group or the
// stream is not there.
template <class Change>
void change_stream(LogsState& state, const std::string& region, const std::string& group,
                   const std::string& name, Change change) {
    auto* slot = group_slot(state, region, group);
    if (slot == nullptr) return;
    const auto found = (*slot)->streams.find(name);
    if (found == (*slot)->streams.end()) return;
    auto next = change(found->second);
    if (next == found->second) return;
    auto copy = std::make_shared<models::logs::LogGroup>(**slot);
    copy->streams[name] = std::move(next);
    *slot = std::move(copy);
}

std::size_t group_document_bytes(const models::logs::LogGroup& group);
std::size_t digits(std::uint64_t value);
// The bytes of one member of "producer_ids": its name and colon (member_bytes), and its time.
std::size_t producer_bytes(std::size_t key_bytes, std::int64_t time);
// The optional time of a producer record's pair.
std::optional<std::int64_t> producer_time(const nlohmann::json& value);
// The document's members other than "regions" and "policies", with its braces and commas, but
// for the digits of next_order and the members of the entry maps and of "producer_ids".
std::size_t rest_bytes(const LogsState& state);
std::string_view entry_record(EntryMap map);
std::optional<EntryMap> entry_map_named(std::string_view kind);
// Whether the identifier ends in "-" and the order, as those PutLogEvents makes do.
bool ordered_id(std::string_view id, std::uint64_t order);

}  // namespace quoravin::services::logs::book_parts

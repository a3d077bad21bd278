// What the files of the Logs book share.
#include "services/logs/book_parts.hpp"

#include <limits>
#include <stdexcept>

namespace quoravin::services::logs::book_parts {

using models::logs::LogGroup;
using models::logs::member_bytes;

std::int64_t saturated_add(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return a + b;
}

std::int64_t saturated_sub(std::int64_t a, std::int64_t b) {
    if (b > 0 && a < std::numeric_limits<std::int64_t>::min() + b) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return a - b;
}

std::map<std::string, GroupPtr>* groups_of(LogsState& state, const std::string& region) {
    const auto found = state.regions.find(region);
    return found == state.regions.end() ? nullptr : &found->second;
}

GroupPtr* group_slot(LogsState& state, const std::string& region, const std::string& name) {
    auto* groups = groups_of(state, region);
    if (groups == nullptr) return nullptr;
    const auto found = groups->find(name);
    return found == groups->end() ? nullptr : &found->second;
}

std::size_t group_document_bytes(const LogGroup& group) {
    auto settings = models::logs::settings_json(group.settings);
    settings["streams"] = nlohmann::json::object();
    std::size_t bytes = models::logs::json_bytes(settings);
    for (const auto& [name, stream] : group.streams) {
        bytes += member_bytes(name) + stream->document_bytes + 1;
    }
    return bytes - (group.streams.empty() ? 0 : 1);
}

std::size_t digits(std::uint64_t value) { return std::to_string(value).size(); }

// The bytes of one member of "producer_ids": its name and colon, and its time.
std::size_t producer_bytes(std::size_t key_bytes, std::int64_t time) {
    return key_bytes + (time < 0 ? 1 + digits(0 - static_cast<std::uint64_t>(time))
                                 : digits(static_cast<std::uint64_t>(time)));
}

// The optional time of a producer record's pair.
std::optional<std::int64_t> producer_time(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_number_integer()) throw std::runtime_error("a producer time is not an integer");
    return value.get<std::int64_t>();
}

// The document's members other than "regions" and "policies", with its braces and commas, but
// for the digits of next_order and the members of the entry maps and of "producer_ids".
std::size_t rest_bytes(const LogsState& state) {
    LogsState rest;
    rest.next_order = state.next_order;
    return models::logs::json_bytes(models::logs::document(rest)) - 4 - member_bytes("regions") -
           member_bytes("policies") - digits(state.next_order);
}

std::string_view entry_record(EntryMap map) {
    switch (map) {
        case EntryMap::query:
            return "query";
        case EntryMap::metric_filter:
            return "metric_filter";
        case EntryMap::metric_minute:
            return "metric_minute";
        case EntryMap::metric_work:
            return "metric_work";
    }
    return "";
}

std::optional<EntryMap> entry_map_named(std::string_view kind) {
    for (const auto map : entry_maps) {
        if (entry_record(map) == kind) return map;
    }
    return std::nullopt;
}

// Whether the identifier ends in "-" and the order, as those PutLogEvents makes do.
bool ordered_id(std::string_view id, std::uint64_t order) {
    const auto digits = std::to_string(order);
    return id.size() > digits.size() && id.ends_with(digits) &&
           id[id.size() - digits.size() - 1] == '-';
}


}  // namespace quoravin::services::logs::book_parts

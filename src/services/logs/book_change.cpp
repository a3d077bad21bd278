// The writes of a Logs change: each a keyed record, applied at once and kept for the log.
#include "services/logs/book.hpp"

#include "services/logs/book_parts.hpp"

namespace quoravin::services::logs {

using namespace book_parts;
using models::logs::GroupSettings;

void Book::Change::write(nlohmann::json record, bool configuration) {
    const auto& kind = record.begin().key();
    const auto& values = record.begin().value();
    if (kind == "queries") {
        const auto cutoff = values.get<std::int64_t>();
        for (const auto& [id, query] : state_.queries) {
            if (query->at("created").get<std::int64_t>() < cutoff) {
                replaced_.entries.push_back({EntryMap::query, id, query});
            }
        }
    } else if (kind == "producers") {
        for (const auto& pair : values) {
            const auto& key = pair[0].get_ref<const std::string&>();
            replaced_.producers.push_back(
                {key, state_.producer_ids.find(key), producer_time(pair[1])});
        }
    } else if (const auto map = entry_map_named(kind)) {
        const auto& key = values[0].get_ref<const std::string&>();
        const auto& entries = entries_of(state_, *map);
        const auto found = entries.find(key);
        if (found == entries.end() && values[1].is_null()) return;
        replaced_.entries.push_back(
            {*map, key,
             found == entries.end() ? std::nullopt
                                    : std::optional<models::logs::EntryPtr>(found->second)});
    } else {
        // A record that would change nothing is not written: replayed onto a later state, where
        // its group may exist again, it could.
        const auto& region = values[0].get_ref<const std::string&>();
        const auto& name = values[1].get_ref<const std::string&>();
        if (kind == "policy") {
            const auto found = state_.policies.find(region);
            if (values[2].is_null() &&
                (found == state_.policies.end() || !found->second.contains(name))) {
                return;
            }
        } else if (group_slot(state_, region, name) == nullptr &&
                   (kind != "group" || values[2].is_null())) {
            return;
        }
        if (kind == "events" && !replaced_.next_order) replaced_.next_order = state_.next_order;
        Replaced::Slot slot;
        slot.policy = kind == "policy";
        slot.key = {values[0].get<std::string>(), values[1].get<std::string>()};
        if (slot.policy) {
            const auto region = state_.policies.find(slot.key.first);
            slot.region_created = region == state_.policies.end();
            if (!slot.region_created) {
                if (const auto found = region->second.find(slot.key.second);
                    found != region->second.end()) {
                    slot.policy_value = found->second;
                }
            }
        } else {
            const auto region = state_.regions.find(slot.key.first);
            slot.region_created = region == state_.regions.end();
            if (!slot.region_created) {
                if (const auto found = region->second.find(slot.key.second);
                    found != region->second.end()) {
                    slot.group = found->second;
                }
            }
        }
        replaced_.slots.push_back(std::move(slot));
    }
    Book::apply(state_, record);
    records_.push_back(std::move(record));
    configuration_ = configuration_ || configuration;
}

void Book::Change::set_group(const std::string& region, const GroupSettings& settings) {
    write({{"group", {region, settings.name, models::logs::settings_json(settings)}}}, true);
}

void Book::Change::remove_group(const std::string& region, const std::string& name) {
    write({{"group", {region, name, nullptr}}}, true);
}

void Book::Change::create_stream(const std::string& region, const std::string& group,
                                 const std::string& stream, std::int64_t created) {
    write({{"stream", {region, group, stream, created}}}, true);
}

void Book::Change::remove_stream(const std::string& region, const std::string& group,
                                 const std::string& stream) {
    write({{"stream", {region, group, stream, nullptr}}}, true);
}

void Book::Change::cut(const std::string& region, const std::string& group,
                       const std::string& stream, std::int64_t cutoff) {
    write({{"cut", {region, group, stream, cutoff}}}, false);
}

void Book::Change::put_events(const std::string& region, const std::string& group,
                              const std::string& stream,
                              const std::vector<models::logs::StoredLogEvent>& events) {
    // Written only into a stream that exists: replayed onto a later state, where a stream of
    // that name may exist again, it would store what it never stored.
    const auto* slot = group_slot(state_, region, group);
    if (events.empty() || slot == nullptr) return;
    const auto found = (*slot)->streams.find(stream);
    if (found == (*slot)->streams.end()) return;
    auto values = nlohmann::json::array();
    for (const auto& event : events) {
        values.push_back({event.timestamp, event.message, event.ingestion_time, event.event_id,
                          event.order});
    }
    const auto written = records_.size();
    // With the stream's creation time: replayed onto a stream made again since, it adds
    // nothing.
    write({{"events",
            {region, group, stream,
             {{"created", found->second->created}, {"events", std::move(values)}}}}},
          false);
    if (records_.size() == written) return;
    // Runs of consecutive orders, as the index keeps them.
    for (std::size_t at = 0; at < events.size();) {
        if (!ordered_id(events[at].event_id, events[at].order)) {
            replaced_.named.push_back(
                {events[at].event_id, Run{events[at].order, region, group, stream}});
            ++at;
            continue;
        }
        auto end = at + 1;
        while (end < events.size() && events[end].order == events[end - 1].order + 1 &&
               ordered_id(events[end].event_id, events[end].order)) {
            ++end;
        }
        replaced_.runs.push_back({events[at].order, Run{events[end - 1].order, region, group, stream}});
        at = end;
    }
}

void Book::Change::evict(const std::string& region, const std::string& group,
                         const std::string& stream, std::uint64_t through) {
    write({{"evict", {region, group, stream, through}}}, false);
}

void Book::Change::put_policy(const std::string& region, const std::string& name,
                              PolicyPtr policy) {
    write({{"policy", {region, name, *policy}}}, true);
}

void Book::Change::remove_policy(const std::string& region, const std::string& name) {
    write({{"policy", {region, name, nullptr}}}, true);
}

void Book::Change::cut_queries(std::int64_t cutoff) { write({{"queries", cutoff}}, false); }

void Book::Change::put_producers(const std::map<std::string, std::optional<std::int64_t>>& keys) {
    if (keys.empty()) return;
    auto pairs = nlohmann::json::array();
    for (const auto& [key, time] : keys) {
        pairs.push_back({key, time ? nlohmann::json(*time) : nlohmann::json()});
    }
    write({{"producers", std::move(pairs)}}, false);
}

void Book::Change::put_entry(EntryMap map, const std::string& key,
                             const models::logs::EntryPtr& value) {
    write({{std::string(entry_record(map)), {key, value ? *value : nlohmann::json()}}},
          map == EntryMap::metric_filter);
}

}  // namespace quoravin::services::logs

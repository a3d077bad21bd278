#include "services/logs/book.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "services/logs/chunks.hpp"

namespace quoravin::services::logs {

using models::logs::Chunk;
using models::logs::ChunkPtr;
using models::logs::GroupSettings;
using models::logs::LogGroup;
using models::logs::LogStream;
using models::logs::member_bytes;

namespace {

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

// The stream with the events for which `removed` holds taken out; whole chunks are kept or
// dropped by their bounds, `inside` cuts the others.
template <class Whole, class None, class Removed>
StreamPtr without(const StreamPtr& stream, Whole whole, None none, Removed removed) {
    std::vector<ChunkPtr> chunks;
    bool changed = false;
    for (const auto& chunk : stream->chunks) {
        if (none(*chunk)) {
            chunks.push_back(chunk);
            continue;
        }
        changed = true;
        if (whole(*chunk)) continue;
        std::vector<models::logs::StoredLogEvent> kept;
        for (const auto& event : chunk->events) {
            if (!removed(event)) kept.push_back(event);
        }
        if (auto rest = Chunk::of(std::move(kept))) chunks.push_back(std::move(rest));
    }
    if (!changed) return stream;
    return LogStream::make(stream->created, std::move(chunks));
}

// The groups of a region, for change; made when `create`.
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
    auto copy = std::make_shared<LogGroup>(**slot);
    copy->streams[name] = std::move(next);
    *slot = std::move(copy);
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

// The bytes of one member of "producer_ids": its name, colon and time.
std::size_t producer_bytes(const std::string& key, std::int64_t time) {
    return member_bytes(key) + std::to_string(time).size();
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

// Whether the stream holds the event (the same order, hence the same key).
bool holds(const LogStream& stream, const models::logs::StoredLogEvent& event) {
    if (!stream.sorted) {
        for (const auto& chunk : stream.chunks) {
            if (event.order < chunk->min_order || event.order > chunk->max_order) continue;
            for (const auto& each : chunk->events) {
                if (each.order == event.order) return true;
            }
        }
        return false;
    }
    const auto key = models::logs::key_of(event);
    const auto place = place_of(stream, key, false);
    return !at_end(stream, place) && models::logs::key_of(at(stream, place)) == key;
}

models::logs::StoredLogEvent event_of(const nlohmann::json& values) {
    if (!values.is_array() || values.size() != 5) throw std::runtime_error("an event is not a list");
    return {values[0].get<std::int64_t>(), values[1].get<std::string>(),
            values[2].get<std::int64_t>(), values[3].get<std::string>(),
            values[4].get<std::uint64_t>()};
}

const std::string& text_at(const nlohmann::json& values, std::size_t place) {
    return values.at(place).get_ref<const std::string&>();
}

}  // namespace

StreamPtr cut_stream(const StreamPtr& stream, std::int64_t cutoff) {
    return without(
        stream, [&](const Chunk& chunk) { return chunk.max_timestamp < cutoff; },
        [&](const Chunk& chunk) { return chunk.min_timestamp >= cutoff; },
        [&](const models::logs::StoredLogEvent& event) { return event.timestamp < cutoff; });
}

StreamPtr evict_stream(const StreamPtr& stream, std::uint64_t through) {
    return without(
        stream, [&](const Chunk& chunk) { return chunk.max_order <= through; },
        [&](const Chunk& chunk) { return chunk.min_order > through; },
        [&](const models::logs::StoredLogEvent& event) { return event.order <= through; });
}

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

models::logs::Entries& entries_of(LogsState& state, EntryMap map) {
    switch (map) {
        case EntryMap::query:
            return state.queries;
        case EntryMap::metric_filter:
            return state.metric_filters;
        case EntryMap::metric_minute:
            return state.metric_minutes;
        case EntryMap::metric_work:
            break;
    }
    return state.metric_work;
}

const models::logs::Entries& entries_of(const LogsState& state, EntryMap map) {
    return entries_of(const_cast<LogsState&>(state), map);
}

void Book::apply(State& state, const nlohmann::json& record) {
    if (!record.is_object() || record.size() != 1) throw std::runtime_error("not a record");
    const auto& kind = record.begin().key();
    const auto& values = record.begin().value();
    if (kind == "queries") {
        const auto cutoff = values.get<std::int64_t>();
        std::erase_if(state.queries, [&](const auto& query) {
            return query.second->at("created").template get<std::int64_t>() < cutoff;
        });
        return;
    }
    if (kind == "producers") {
        if (!values.is_array()) throw std::runtime_error("producers are not a list");
        for (const auto& pair : values) {
            if (!pair.is_array() || pair.size() != 2) throw std::runtime_error("not a producer");
            state.producer_ids.set(text_at(pair, 0), producer_time(pair.at(1)));
        }
        return;
    }
    if (const auto map = entry_map_named(kind)) {
        if (!values.is_array() || values.size() != 2) throw std::runtime_error("not an entry record");
        const auto& key = text_at(values, 0);
        const auto& value = values.at(1);
        auto& entries = entries_of(state, *map);
        if (value.is_null()) {
            entries.erase(key);
            return;
        }
        if (!value.is_object()) throw std::runtime_error("an entry is not an object");
        if (*map == EntryMap::query &&
            (!value.contains("created") || !value.at("created").is_number_integer())) {
            throw std::runtime_error("a query without its creation time");
        }
        entries[key] = std::make_shared<const nlohmann::json>(value);
        return;
    }
    if (!values.is_array() || (values.size() != 3 && values.size() != 4)) {
        throw std::runtime_error("a record's values are not a list");
    }
    const auto& region = text_at(values, 0);
    const auto& name = text_at(values, 1);
    if (kind == "group") {
        const auto& value = values.at(2);
        if (value.is_null()) {
            if (auto* groups = groups_of(state, region)) groups->erase(name);
            return;
        }
        auto settings = models::logs::settings_from(value);
        if (settings.name != name) throw std::runtime_error("a group under another name");
        auto& slot = state.regions[region][name];
        auto group = std::make_shared<LogGroup>();
        group->settings = std::move(settings);
        if (slot) group->streams = slot->streams;
        slot = std::move(group);
        return;
    }
    if (kind == "policy") {
        const auto& value = values.at(2);
        if (value.is_null()) {
            if (const auto found = state.policies.find(region); found != state.policies.end()) {
                found->second.erase(name);
            }
            return;
        }
        if (!value.is_object()) throw std::runtime_error("a policy is not an object");
        state.policies[region][name] = std::make_shared<const nlohmann::json>(value);
        return;
    }
    if (values.size() != 4) throw std::runtime_error("a stream record has three values");
    const auto& stream = text_at(values, 2);
    const auto& value = values.at(3);
    if (kind == "stream") {
        auto* slot = group_slot(state, region, name);
        if (slot == nullptr) return;
        auto copy = std::make_shared<LogGroup>(**slot);
        if (value.is_null()) {
            copy->streams.erase(stream);
        } else {
            const auto created = value.get<std::int64_t>();
            auto& kept = copy->streams[stream];
            // A stream already there with this creation time is the one this record made.
            if (!kept || kept->created != created) kept = LogStream::make(created, {});
        }
        *slot = std::move(copy);
        return;
    }
    if (kind == "cut") {
        const auto cutoff = value.get<std::int64_t>();
        change_stream(state, region, name, stream,
                      [&](const StreamPtr& each) { return cut_stream(each, cutoff); });
        return;
    }
    if (kind == "events") {
        const auto& batch = value.at("events");
        if (!batch.is_array() || batch.empty()) throw std::runtime_error("no events");
        const auto created = value.at("created").get<std::int64_t>();
        // Orders rise in the order events are stored: one above the counter is new. One at or
        // below it is replayed again (the log may repeat what a checkpoint holds) and is added
        // only when the stream lacks it: a later record that removed it is replayed after.
        const auto counter = state.next_order;
        const LogStream* existing = nullptr;
        if (auto* slot = group_slot(state, region, name)) {
            if (const auto found = (*slot)->streams.find(stream);
                found != (*slot)->streams.end() && found->second->created == created) {
                existing = found->second.get();
            }
        }
        std::vector<models::logs::StoredLogEvent> events;
        events.reserve(batch.size());
        for (const auto& each : batch) {
            auto event = event_of(each);
            state.next_order = std::max(state.next_order, event.order);
            if (event.order <= counter && (existing == nullptr || holds(*existing, event))) continue;
            events.push_back(std::move(event));
        }
        if (existing == nullptr) return;
        change_stream(state, region, name, stream, [&](const StreamPtr& each) {
            return with_events(each, std::move(events));
        });
        return;
    }
    if (kind == "evict") {
        const auto through = value.get<std::uint64_t>();
        change_stream(state, region, name, stream,
                      [&](const StreamPtr& each) { return evict_stream(each, through); });
        return;
    }
    throw std::runtime_error("unknown record " + kind);
}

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

void Book::undo(State& state, const Replaced& replaced) {
    for (auto producer = replaced.producers.rbegin(); producer != replaced.producers.rend();
         ++producer) {
        state.producer_ids.set(producer->key, producer->before);
    }
    for (auto entry = replaced.entries.rbegin(); entry != replaced.entries.rend(); ++entry) {
        auto& entries = entries_of(state, entry->map);
        if (entry->before) {
            entries[entry->key] = *entry->before;
        } else {
            entries.erase(entry->key);
        }
    }
    if (replaced.next_order) state.next_order = *replaced.next_order;
    for (auto slot = replaced.slots.rbegin(); slot != replaced.slots.rend(); ++slot) {
        const auto& [region, name] = slot->key;
        if (slot->policy) {
            if (slot->policy_value) {
                state.policies[region][name] = *slot->policy_value;
            } else if (const auto found = state.policies.find(region);
                       found != state.policies.end()) {
                found->second.erase(name);
            }
            if (slot->region_created) state.policies.erase(region);
            continue;
        }
        if (slot->group) {
            state.regions[region][name] = *slot->group;
        } else if (const auto found = state.regions.find(region); found != state.regions.end()) {
            found->second.erase(name);
        }
        if (slot->region_created) state.regions.erase(region);
    }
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

void Book::index_producer(const std::string& key, std::optional<std::int64_t> from,
                          std::optional<std::int64_t> to) {
    if (from) {
        const auto at = producers_by_time_.find(*from);
        if (at != producers_by_time_.end() && at->second.erase(key) > 0) {
            if (at->second.empty()) producers_by_time_.erase(at);
            producer_bytes_ -= producer_bytes(key, *from);
            --producer_count_;
        }
    }
    if (to && producers_by_time_[*to].insert(key).second) {
        producer_bytes_ += producer_bytes(key, *to);
        ++producer_count_;
    }
}

std::vector<std::string> Book::stale_producers(
    std::int64_t cutoff, std::size_t adding, std::size_t limit,
    const std::set<std::string, std::less<>>& kept) const {
    std::vector<std::string> stale;
    std::size_t count = producer_count_ + adding;
    for (const auto& [time, keys] : producers_by_time_) {
        for (const auto& key : keys) {
            if (time >= cutoff && count <= limit) return stale;
            if (kept.contains(key)) continue;
            stale.push_back(key);
            --count;
        }
    }
    return stale;
}

void Book::Change::put_entry(EntryMap map, const std::string& key,
                             const models::logs::EntryPtr& value) {
    write({{std::string(entry_record(map)), {key, value ? *value : nlohmann::json()}}},
          map == EntryMap::metric_filter);
}

std::shared_ptr<const metric_filters::Pattern> Book::pattern(const std::string& filter,
                                                             const std::string& generation) const {
    const auto found = patterns_.find(filter);
    if (found == patterns_.end() || found->second.first != generation) return nullptr;
    return found->second.second;
}

void Book::keep_pattern(const std::string& filter, const std::string& generation,
                        std::shared_ptr<const metric_filters::Pattern> pattern) const {
    patterns_[filter] = {generation, std::move(pattern)};
}

const std::set<std::string>* Book::counted_series(const std::string& filter) const {
    const auto found = series_.find(filter);
    return found == series_.end() ? nullptr : &found->second;
}

bool Book::queries_due(std::int64_t now) const {
    return !queries_by_created_.empty() &&
           saturated_add(saturated_add(queries_by_created_.begin()->first, query_lifetime_ms), 1) <=
               now;
}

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
            sizes.group_regions[region] = std::nullopt;
            continue;
        }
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
        entries = entries - (members.bytes() - 2) + (members.bytes_with(changes) - 2);
    }
    auto bytes = producer_bytes_;
    auto count = producer_count_;
    for (const auto& producer : replaced.producers) {
        if (producer.before) {
            bytes -= producer_bytes(producer.key, *producer.before);
            --count;
        }
        if (producer.after) {
            bytes += producer_bytes(producer.key, *producer.after);
            ++count;
        }
    }
    return total(rest_ + entries + digits(state.next_order) + producers_size(bytes, count),
                 regions_.bytes_with(sizes.group_regions),
                 policies_.bytes_with(sizes.policy_regions));
}

std::vector<std::pair<const Book::Location*, std::uint64_t>> Book::locate(
    std::string_view event_id) const {
    std::vector<std::pair<const Location*, std::uint64_t>> places;
    const auto dash = event_id.rfind('-');
    std::uint64_t order = 0;
    if (dash != std::string_view::npos && dash + 1 < event_id.size()) {
        const auto* end = event_id.data() + event_id.size();
        if (std::from_chars(event_id.data() + dash + 1, end, order).ptr == end) {
            auto found = runs_.upper_bound(order);
            if (found != runs_.begin() && order <= (--found)->second.last) {
                places.emplace_back(found->second.where, order);
            }
        }
    }
    if (const auto found = named_.find(event_id); found != named_.end()) {
        places.emplace_back(found->second.where, found->second.last);
    }
    return places;
}

const Book::Location* Book::intern(const Run& run) {
    return &*locations_.insert(Location{run.region, run.group, run.stream}).first;
}

void Book::add_named(const std::string& id, Run run) {
    remove_named(id);
    group_named_[{run.region, run.group}].insert(id);
    named_.emplace(id, Indexed{run.last, intern(run)});
}

void Book::remove_named(const std::string& id) {
    const auto found = named_.find(id);
    if (found == named_.end()) return;
    const Key group{found->second.where->region, found->second.where->group};
    if (const auto ids = group_named_.find(group); ids != group_named_.end()) {
        ids->second.erase(id);
        if (ids->second.empty()) group_named_.erase(ids);
    }
    named_.erase(found);
}

void Book::add_run(std::uint64_t first, Run run) {
    remove_run(first);
    group_runs_[{run.region, run.group}].insert(first);
    runs_.emplace(first, Indexed{run.last, intern(run)});
}

void Book::remove_run(std::uint64_t first) {
    const auto found = runs_.find(first);
    if (found == runs_.end()) return;
    const Key group{found->second.where->region, found->second.where->group};
    if (const auto runs = group_runs_.find(group); runs != group_runs_.end()) {
        runs->second.erase(first);
        if (runs->second.empty()) group_runs_.erase(runs);
    }
    runs_.erase(found);
}

void Book::prune_runs(const State& state, const Key& key) {
    const auto runs = group_runs_.find(key);
    const models::logs::LogGroup* group = nullptr;
    if (const auto region = state.regions.find(key.first); region != state.regions.end()) {
        if (const auto found = region->second.find(key.second); found != region->second.end()) {
            group = found->second.get();
        }
    }
    const auto lost = [&](const Indexed& run) {
        return group == nullptr || !group->streams.contains(run.where->stream);
    };
    std::vector<std::uint64_t> gone;
    if (runs != group_runs_.end()) {
        for (const auto first : runs->second) {
            if (lost(runs_.at(first))) gone.push_back(first);
        }
    }
    for (const auto first : gone) remove_run(first);
    std::vector<std::string> gone_ids;
    if (const auto ids = group_named_.find(key); ids != group_named_.end()) {
        for (const auto& id : ids->second) {
            if (lost(named_.at(id))) gone_ids.push_back(id);
        }
    }
    for (const auto& id : gone_ids) remove_named(id);
    // The streams no run names any longer.
    auto location = locations_.lower_bound(Location{key.first, key.second, ""});
    while (location != locations_.end() && location->region == key.first &&
           location->group == key.second) {
        if (group == nullptr || !group->streams.contains(location->stream)) {
            location = locations_.erase(location);
        } else {
            ++location;
        }
    }
}

void Book::restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes) {
    undo(state, replaced);
    for (const auto& [first, run] : replaced.runs) remove_run(first);
    for (const auto& [id, run] : replaced.named) remove_named(id);
    for (auto producer = replaced.producers.rbegin(); producer != replaced.producers.rend();
         ++producer) {
        index_producer(producer->key, producer->after, producer->before);
    }
    refresh(state, replaced, sizes, false);
}

void Book::index(const State& state, const Key& key) {
    if (const auto known = due_of_.find(key); known != due_of_.end()) {
        due_.erase({known->second, key});
        due_of_.erase(known);
    }
    own_.erase(key);
    const auto region = state.regions.find(key.first);
    if (region == state.regions.end()) return;
    const auto found = region->second.find(key.second);
    if (found == region->second.end()) return;
    const auto& group = *found->second;
    const auto oldest = group.oldest_timestamp();
    if (!oldest) return;
    if (group.settings.name.starts_with(own_group_prefix)) own_.insert(key);
    if (!group.settings.retention) return;
    // The oldest event goes once it is older than the retention: at this instant.
    const auto due =
        saturated_add(saturated_add(*oldest, *group.settings.retention * day_ms), 1);
    due_.insert({due, key});
    due_of_[key] = due;
}

void Book::refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes,
                   bool add_runs) {
    const auto measured = measure(state, replaced);
    next_order_ = state.next_order;
    if (add_runs) {
        for (const auto& [first, run] : replaced.runs) add_run(first, run);
        for (const auto& [id, run] : replaced.named) add_named(id, run);
    }
    if (add_runs) {
        for (const auto& producer : replaced.producers) {
            index_producer(producer.key, producer.before, producer.after);
        }
    }
    for (const auto& slot : replaced.slots) {
        // A group or stream removed takes its runs with it; a stream's count only falls so.
        if (slot.policy || !slot.group) continue;
        const models::logs::LogGroup* now = nullptr;
        if (const auto region = state.regions.find(slot.key.first);
            region != state.regions.end()) {
            if (const auto found = region->second.find(slot.key.second);
                found != region->second.end()) {
                now = found->second.get();
            }
        }
        if (now == nullptr || now->streams.size() < (*slot.group)->streams.size()) {
            prune_runs(state, slot.key);
        }
    }
    for (const auto& [region, changes] : measured.groups) {
        auto& members = group_bytes_[region];
        for (const auto& [name, bytes] : changes) {
            members.set(name, bytes);
            index(state, {region, name});
        }
        if (!state.regions.contains(region)) group_bytes_.erase(region);
    }
    for (const auto& [region, bytes] : measured.group_regions) regions_.set(region, bytes);
    for (const auto& [region, changes] : measured.policies) {
        auto& members = policy_bytes_[region];
        for (const auto& [name, bytes] : changes) members.set(name, bytes);
        if (!state.policies.contains(region)) policy_bytes_.erase(region);
    }
    for (const auto& [region, bytes] : measured.policy_regions) policies_.set(region, bytes);
    for (const auto& [map, changes] : measured.entries) {
        auto& members = entry_bytes_[map];
        for (const auto& [key, bytes] : changes) {
            members.set(key, bytes);
            index_entry(state, map, key);
        }
    }
    if (sizes != nullptr) sizes->set("document", size());
}

void Book::reset(const State& state, engine::DocumentSizes* sizes) {
    *this = Book();
    Replaced all;
    rest_ = rest_bytes(state);
    state.producer_ids.for_each(
        [&](const std::string& key, std::int64_t time) { index_producer(key, std::nullopt, time); });
    for (const auto map : entry_maps) {
        for (const auto& [key, value] : entries_of(state, map)) {
            all.entries.push_back({map, key, std::nullopt});
        }
    }
    for (const auto& [region, groups] : state.regions) {
        regions_.set(region, member_bytes(region) + 2);
        for (const auto& [name, group] : groups) {
            all.slots.push_back({false, {region, name}, {}, {}, false});
            for (const auto& [stream_name, stream] : group->streams) {
                for (const auto& chunk : stream->chunks) {
                    for (const auto& event : chunk->events) {
                        if (!ordered_id(event.event_id, event.order)) {
                            all.named.push_back(
                                {event.event_id, Run{event.order, region, name, stream_name}});
                            continue;
                        }
                        if (!all.runs.empty() && all.runs.back().second.last + 1 == event.order &&
                            all.runs.back().second.stream == stream_name &&
                            all.runs.back().second.group == name &&
                            all.runs.back().second.region == region) {
                            all.runs.back().second.last = event.order;
                            continue;
                        }
                        all.runs.push_back({event.order, Run{event.order, region, name, stream_name}});
                    }
                }
            }
        }
    }
    for (const auto& [region, named] : state.policies) {
        policies_.set(region, member_bytes(region) + 2);
        for (const auto& [name, policy] : named) all.slots.push_back({true, {region, name}, {}, {}, false});
    }
    refresh(state, all, sizes);
}

void Book::index_entry(const State& state, EntryMap map, const std::string& key) {
    const auto& entries = entries_of(state, map);
    const auto found = entries.find(key);
    const nlohmann::json* value = found == entries.end() ? nullptr : found->second.get();
    if (map == EntryMap::query) {
        if (const auto known = query_created_.find(key); known != query_created_.end()) {
            queries_by_created_.erase({known->second, key});
            query_created_.erase(known);
        }
        if (value != nullptr) {
            const auto created = value->at("created").get<std::int64_t>();
            query_created_[key] = created;
            queries_by_created_.insert({created, key});
        }
    } else if (map == EntryMap::metric_minute) {
        if (const auto known = minute_time_.find(key); known != minute_time_.end()) {
            minutes_by_time_.erase({known->second, key});
            closable_.erase({known->second, key});
            minute_time_.erase(known);
        }
        if (value != nullptr) {
            const auto stamp = value->find("timestamp");
            const std::int64_t minute =
                stamp != value->end() && stamp->is_number_integer() ? stamp->get<std::int64_t>() : 0;
            minute_time_[key] = minute;
            minutes_by_time_.insert({minute, key});
            const auto series = value->find("series");
            const auto queued = value->find("defaultQueued");
            const auto transformation = value->find("transformation");
            if ((series == value->end() || !series->is_object() || series->empty()) &&
                (queued == value->end() || *queued != true) && transformation != value->end() &&
                transformation->is_object() && transformation->contains("defaultValue")) {
                closable_.insert({minute, key});
            }
        }
    } else if (map == EntryMap::metric_filter) {
        series_.erase(key);
        if (value == nullptr) patterns_.erase(key);
        if (value != nullptr) {
            const auto counted = value->find("_cardinality");
            if (counted != value->end() && counted->is_array() && !counted->empty()) {
                auto& keys = series_[key];
                for (const auto& each : *counted) {
                    if (each.is_string()) keys.insert(each.get<std::string>());
                }
            }
        }
    }
}

std::vector<Key> Book::due_groups(std::int64_t now) const {
    std::vector<Key> due;
    for (const auto& [instant, key] : due_) {
        if (instant > now) break;
        due.push_back(key);
    }
    return due;
}

LogsState Book::load(const nlohmann::json& document) {
    try {
        return models::logs::load(document);
    } catch (const std::exception&) {
        throw AwsError("InternalFailure", "Invalid CloudWatch Logs catalog", 500);
    }
}

void Book::replay(State& state, const nlohmann::json& record) {
    try {
        if (!record.is_array()) throw std::runtime_error("not a list of records");
        for (const auto& each : record) apply(state, each);
    } catch (const std::exception& error) {
        throw invalid(error.what());
    }
}

AwsError Book::invalid(const std::string& what) {
    return AwsError("InternalFailure", "Invalid CloudWatch Logs change log: " + what, 500);
}

AwsError Book::storage_full() {
    return AwsError("LimitExceededException",
                    "CloudWatch Logs storage is full; delete log groups or shorten retention", 400);
}

void expire(LogsState& state, std::int64_t now) {
    for (auto& [region, groups] : state.regions) {
        for (auto& [name, group] : groups) {
            if (!group->settings.retention) continue;
            const auto cutoff = saturated_sub(now, *group->settings.retention * day_ms);
            auto copy = std::make_shared<LogGroup>(*group);
            for (auto& [stream_name, stream] : copy->streams) stream = cut_stream(stream, cutoff);
            group = std::move(copy);
        }
    }
    const auto cutoff = saturated_sub(now, query_lifetime_ms);
    std::erase_if(state.queries, [&](const auto& query) {
        return query.second->at("created").template get<std::int64_t>() < cutoff;
    });
}

}  // namespace quoravin::services::logs

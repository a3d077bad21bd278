// The one road of a Logs change: applying a record to the state, live and on replay, and taking
// a change back.
#include "services/logs/book.hpp"

#include <algorithm>
#include <stdexcept>

#include "models/logs/document_text.hpp"
#include "services/engine/put_or_erase.hpp"
#include "services/logs/book_parts.hpp"
#include "services/logs/chunks.hpp"

namespace quoravin::services::logs {

using namespace book_parts;
using models::logs::LogGroup;
using models::logs::LogStream;

namespace {

// Whether the stream holds the event (the same order, hence the same key).
bool holds(const LogStream& stream, const models::logs::StoredLogEvent& event) {
    // An unsorted stream cannot be searched by key, so its chunks are scanned. The order range
    // spares most of the work: a chunk with orders 10 to 20 is skipped for an event of order 25.
    if (!stream.sorted) {
        for (const auto& chunk : stream.chunks) {
            if (event.order < chunk->min_order || event.order > chunk->max_order) continue;
            for (const auto& each : chunk->events) {
                if (each.order == event.order) return true;
            }
        }
        return false;
    }
    // A sorted stream is searched by key; a place at the end, or one with another key, means the
    // event is absent.
    const auto key = models::logs::key_of(event);
    const auto place = place_of(stream, key, false);
    return !at_end(stream, place) && models::logs::key_of(at(stream, place)) == key;
}

// Reads one event of an "events" record. A list of five values is read as if a sixth, false,
// followed. Text where a number belongs, or the reverse, makes the JSON library throw, which
// replay reports.
models::logs::StoredLogEvent event_of(const nlohmann::json& values) {
    if (!values.is_array() || (values.size() != 5 && values.size() != 6)) {
        throw std::runtime_error("an event is not a list");
    }
    return {values[0].get<std::int64_t>(), values[1].get<std::string>(),
            values[2].get<std::int64_t>(), values[3].get<std::string>(),
            values[4].get<std::uint64_t>(), 0, values.size() == 6 && values[5].get<bool>()};
}

// The reference points into `values` and lives no longer than it does. A missing place or a value
// that is not a string throws.
const std::string& text_at(const nlohmann::json& values, std::size_t place) {
    return values.at(place).get_ref<const std::string&>();
}

}  // namespace

// The record's single member names the kind and holds its arguments. The branches go by the shape
// of those arguments: one number, a list of pairs, two values, then three or four. Each shape
// check therefore covers the kinds below it, and a new kind has to be placed accordingly.
void Book::apply(State& state, const nlohmann::json& record) {
    if (!record.is_object() || record.size() != 1) throw std::runtime_error("not a record");
    const auto& kind = record.begin().key();
    const auto& values = record.begin().value();
    if (kind == "queries") {
        // The comparison is strict: with a cutoff of 1000, a query created at 999 goes and one
        // created at 1000 stays.
        const auto cutoff = values.get<std::int64_t>();
        std::erase_if(state.queries, [&](const auto& query) {
            return query.second->at("created").template get<std::int64_t>() < cutoff;
        });
        return;
    }
    if (kind == "producers") {
        if (!values.is_array()) throw std::runtime_error("producers are not a list");
        // Set shard by shard, as the change that wrote the record set them; a key named twice
        // takes its last time.
        std::map<std::string, std::optional<std::int64_t>> keys;
        // Every pair is read before any key is set, so a malformed pair throws with the state
        // untouched.
        for (const auto& pair : values) {
            if (!pair.is_array() || pair.size() != 2) throw std::runtime_error("not a producer");
            keys[text_at(pair, 0)] = producer_time(pair.at(1));
        }
        std::vector<models::logs::ProducerIds::Setting> settings;
        settings.reserve(keys.size());
        for (auto& [key, time] : keys) settings.push_back({key, time});
        state.producer_ids.set_many(settings);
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
        // The "queries" branch reads this member of every stored query, so a query without it
        // would make a later removal throw.
        if (*map == EntryMap::query &&
            (!value.contains("created") || !value.at("created").is_number_integer())) {
            throw std::runtime_error("a query without its creation time");
        }
        // The pointer is replaced and not the value behind it, so whoever still holds the old
        // value sees it unchanged.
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
        // The map key and the name inside the settings must agree, since the group is found by the
        // one and described by the other.
        if (settings.name != name) throw std::runtime_error("a group under another name");
        // Indexing creates the region and an empty slot when they are missing, so it comes after
        // the checks that may throw.
        auto& slot = state.regions[region][name];
        auto group = std::make_shared<LogGroup>();
        group->settings = std::move(settings);
        // New settings for an existing group keep its streams; a new group starts with none.
        if (slot) group->streams = slot->streams;
        slot = std::move(group);
        return;
    }
    if (kind == "policy") {
        const auto& value = values.at(2);
        if (value.is_null()) {
            // Looked up with find, so that removing a policy from an unknown region does not
            // create that region.
            if (const auto found = state.policies.find(region); found != state.policies.end()) {
                found->second.erase(name);
            }
            return;
        }
        if (!value.is_object()) throw std::runtime_error("a policy is not an object");
        state.policies[region][name] = std::make_shared<const nlohmann::json>(value);
        return;
    }
    // From here on the values are region, group, stream and the kind's own value.
    if (values.size() != 4) throw std::runtime_error("a stream record has three values");
    const auto& stream = text_at(values, 2);
    const auto& value = values.at(3);
    if (kind == "stream") {
        auto* slot = group_slot(state, region, name);
        // A stream record whose group is not there is passed over without an error, since replay
        // may start before a point at which the group was already gone.
        if (slot == nullptr) return;
        // The group is copied, changed and swapped in, so a holder of the old pointer keeps a
        // consistent view.
        auto copy = std::make_shared<LogGroup>(**slot);
        if (value.is_null()) {
            copy->streams.erase(stream);
        } else {
            // Over a stream created at 100, a record of 100 leaves the stream and its events
            // alone, while one of 200 puts a new empty stream in its place.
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
        // The creation time travels with the events, so that a batch meant for an earlier stream
        // of this name does not land in a later one.
        const auto& batch = value.at("events");
        if (!batch.is_array() || batch.empty()) throw std::runtime_error("no events");
        std::vector<models::logs::StoredLogEvent> events;
        events.reserve(batch.size());
        // The whole batch is parsed before the state changes, so one bad event leaves nothing half
        // stored.
        for (const auto& each : batch) events.push_back(event_of(each));
        apply_events(state, region, name, stream, value.at("created").get<std::int64_t>(),
                     std::move(events));
        return;
    }
    if (kind == "evict") {
        // The order evicted through, or [through, through for lasting events].
        const auto through = value.is_array() ? value.at(0).get<std::uint64_t>()
                                              : value.get<std::uint64_t>();
        // A single number serves as both bounds. With [40, 10], ordinary events go through order
        // 40 and lasting ones only through 10.
        const auto lasting = value.is_array() ? value.at(1).get<std::uint64_t>() : through;
        change_stream(state, region, name, stream, [&](const StreamPtr& each) {
            return evict_stream(each, through, lasting);
        });
        return;
    }
    throw std::runtime_error("unknown record " + kind);
}

void Book::apply_events(State& state, const std::string& region, const std::string& name,
                        const std::string& stream, std::int64_t created,
                        std::vector<models::logs::StoredLogEvent> batch) {
    // Orders rise in the order events are stored: one above the counter is new. One at or
    // below it is replayed again (the log may repeat what a checkpoint holds) and is added
    // only when the stream lacks it: a later record that removed it is replayed after.
    const auto counter = state.next_order;
    // Stays null when the group or stream is missing, or when the stream there has another
    // creation time.
    const LogStream* existing = nullptr;
    if (auto* slot = group_slot(state, region, name)) {
        if (const auto found = (*slot)->streams.find(stream);
            found != (*slot)->streams.end() && found->second->created == created) {
            existing = found->second.get();
        }
    }
    std::vector<models::logs::StoredLogEvent> events;
    events.reserve(batch.size());
    // The comparison uses the counter from before the batch, not the rising next_order. With
    // next_order at 10 and a batch of 10, 11 and 12, event 10 is added only if the stream lacks
    // it, 11 and 12 go in without a search, and next_order ends at 12.
    for (auto& event : batch) {
        state.next_order = std::max(state.next_order, event.order);
        if (event.order <= counter && (existing == nullptr || holds(*existing, event))) continue;
        events.push_back(std::move(event));
    }
    // Leaves only after the loop, so the orders of a batch whose stream is gone still count as
    // used.
    if (existing == nullptr) return;
    // The function moves the events out, so it must not be called more than once.
    change_stream(state, region, name, stream, [&](const StreamPtr& each) {
        return with_events(each, std::move(events));
    });
}

// Each list is walked backwards, so that something written twice ends at its value before the
// first write. For a producer time that went from 1 to 2 to 3, the values before are 1 and 2;
// undoing sets 2, then 1.
void Book::undo(State& state, const Replaced& replaced) {
    for (auto producer = replaced.producers.rbegin(); producer != replaced.producers.rend();
         ++producer) {
        state.producer_ids.set(producer->key, producer->before);
    }
    for (auto entry = replaced.entries.rbegin(); entry != replaced.entries.rend(); ++entry) {
        engine::put_or_erase(entries_of(state, entry->map), entry->key, entry->before);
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
            // The write that created the region is undone after the later writes to it, so nothing
            // the region held before the change can be lost here.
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

// Any failure to read the document becomes one fixed error with status 500; the reason itself is
// not passed on.
LogsState Book::load(const nlohmann::json& document) {
    try {
        return models::logs::load(document);
    } catch (const std::exception&) {
        throw AwsError("InternalFailure", "Invalid CloudWatch Logs catalog", 500);
    }
}

LogsState Book::load(const nlohmann::json& document, clients::catalog::SnapshotStore& store) {
    try {
        return pieces_->load(document, store);
    } catch (const AwsError&) {
        // This handler stands before the general one so that such an error keeps its own code and
        // message.
        throw;  // the store's
    } catch (const std::exception&) {
        throw AwsError("InternalFailure", "Invalid CloudWatch Logs catalog", 500);
    }
}

std::uint64_t Book::checkpoint(const State& state, clients::catalog::SnapshotStore& store) {
    try {
        return pieces_->checkpoint(state, store);
    } catch (const AwsError&) {
        throw;  // the store's
    } catch (const std::exception&) {
        throw AwsError::internal("Cannot encode catalog");
    }
}

// An exception thrown by the sink meets the same handlers: an AwsError goes on unchanged, another
// standard exception becomes the encoding error.
void Book::document_text(const State& state, const std::function<void(std::string_view)>& sink) {
    try {
        models::logs::document_text(state, sink);
    } catch (const AwsError&) {
        throw;  // the store's
    } catch (const std::exception&) {
        throw AwsError::internal("Cannot encode catalog");
    }
}

// Applies the records in list order. When one throws, those before it stay applied, so after an
// error the state is only partly replayed and is not put back here.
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

// Status 400, unlike the 500 of the load and replay errors, since the caller can act on it. The
// engine gets it through over_limit.
AwsError Book::storage_full() {
    return AwsError("LimitExceededException",
                    "CloudWatch Logs storage is full; delete log groups or shorten retention", 400);
}

}  // namespace quoravin::services::logs

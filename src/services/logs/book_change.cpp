// The writes of a Logs change: each a keyed record, applied at once and kept for the log.
#include "services/logs/book.hpp"

#include "models/json/writer.hpp"
#include "services/logs/book_parts.hpp"

namespace quoravin::services::logs {

using namespace book_parts;

namespace {

// Appends `text` as a JSON string, as the compact dump writes it; text that is not UTF-8 is
// refused as the dump refuses it.
void append_text(std::string& out, std::string_view text) {
    // The text is written here when it is UTF-8. On a false return the next statement runs a full
    // dump only for its exception: with its default error handler the library throws on bytes that
    // are not UTF-8.
    if (models::json::append_utf8_string(out, text)) return;
    (void)nlohmann::json(std::string(text)).dump();
    // Reached only when the library's own dump accepted the text.
    models::json::append_string(out, text);
}

}  // namespace
using models::logs::GroupSettings;

// Gives the text that append_text would write for this message, so that it can be made once and
// reused; a message that is not UTF-8 gives nullopt here instead of an exception.
std::optional<std::string> message_text(std::string_view message) {
    std::string text;
    if (!models::json::append_utf8_string(text, message)) return std::nullopt;
    return text;
}

// Takes an object with a single member, whose key is the kind of record. It first saves in
// replaced_ what the record is about to replace, then applies it to state_, then keeps its dump.
// The order matters: once applied, the earlier values can no longer be read from state_.
void Book::Change::write(nlohmann::json record, bool configuration) {
    const auto& kind = record.begin().key();
    const auto& values = record.begin().value();
    if (kind == "queries") {
        const auto cutoff = values.get<std::int64_t>();
        for (const auto& [id, query] : state_.queries) {
            // The cutoff is exclusive: with a cutoff of 1000, a query created at 999 is saved and
            // one created at 1000 is not.
            if (query->at("created").get<std::int64_t>() < cutoff) {
                replaced_.entries.push_back({EntryMap::query, id, query});
            }
        }
    } else if (kind == "producers") {
        // Each key is kept with the time it had before and the time it gets. The index needs both,
        // to move the key forward in refresh and back again in restore.
        for (const auto& pair : values) {
            const auto& key = pair[0].get_ref<const std::string&>();
            replaced_.producers.push_back({key, state_.producer_ids.find(key),
                                           producer_time(pair[1]),
                                           models::logs::member_bytes(key)});
        }
    } else if (const auto map = entry_map_named(kind)) {
        const auto& key = values[0].get_ref<const std::string&>();
        const auto& entries = entries_of(state_, *map);
        const auto found = entries.find(key);
        // Removing an entry that is not there leaves no record.
        if (found == entries.end() && values[1].is_null()) return;
        // A nullopt value means the key had no entry before this write, as opposed to an entry
        // that was replaced.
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
            // Only the removal of a missing policy stops here; setting a policy goes on even when
            // its region has none yet.
            if (values[2].is_null() &&
                (found == state_.policies.end() || !found->second.contains(name))) {
                return;
            }
        } else if (group_slot(state_, region, name) == nullptr &&
                   (kind != "group" || values[2].is_null())) {
            // With no such group, only a "group" record that carries settings goes on, as it
            // creates the group. Stream, cut and evict records for a missing group end here
            // without a trace, and so does a second removal of the group.
            return;
        }
        // Kept once per change, at the first write of events. If the state's next order is 10
        // before that write and 15 before the second, 10 stays, which is the value from before the
        // whole change.
        if (kind == "events" && !replaced_.next_order) replaced_.next_order = state_.next_order;
        Replaced::Slot slot;
        slot.policy = kind == "policy";
        slot.key = {values[0].get<std::string>(), values[1].get<std::string>()};
        if (slot.policy) {
            const auto region = state_.policies.find(slot.key.first);
            // Tells a region that appears with this write from one that was there without the
            // policy; in the second case policy_value stays empty and this flag is false.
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
                    // The slot shares the group instead of copying it, so it holds the earlier
                    // value only as long as applying a record puts a new group in place and leaves
                    // this one unedited.
                    slot.group = found->second;
                }
            }
        }
        replaced_.slots.push_back(std::move(slot));
    }
    // The earlier values are stored by now, so if this or the dump throws, replaced_ already
    // covers the write although records_ does not list it.
    Book::apply(state_, record);
    records_.push_back(record.dump());
    // Once a write has set the flag, later writes of the same change cannot clear it.
    configuration_ = configuration_ || configuration;
}

std::string Book::Change::record_text() const {
    // As the compact dump writes the array of the records.
    std::size_t bytes = 2 + records_.size();
    for (const auto& record : records_) bytes += record.size();
    std::string text;
    text.reserve(bytes);
    text += '[';
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (i > 0) text += ',';
        text += records_[i];
    }
    text += ']';
    return text;
}

// Creates the group or replaces its settings; the name in the settings is the key it is filed
// under.
void Book::Change::set_group(const std::string& region, const GroupSettings& settings) {
    write({{"group", {region, settings.name, models::logs::settings_json(settings)}}}, true);
}

// The null in the third place is what marks a removal, both here and for policies.
void Book::Change::remove_group(const std::string& region, const std::string& name) {
    write({{"group", {region, name, nullptr}}}, true);
}

// The group must exist already, or write() drops the record. The fourth value is the creation
// time, where remove_stream puts null.
void Book::Change::create_stream(const std::string& region, const std::string& group,
                                 const std::string& stream, std::int64_t created) {
    write({{"stream", {region, group, stream, created}}}, true);
}

void Book::Change::remove_stream(const std::string& region, const std::string& group,
                                 const std::string& stream) {
    write({{"stream", {region, group, stream, nullptr}}}, true);
}

// Returns the very pointer the state holds, not a copy, because note_removal compares pointers to
// see whether a write replaced the stream.
StreamPtr Book::Change::stream_of(const std::string& region, const std::string& group,
                                   const std::string& stream) const {
    auto* slot = group_slot(state_, region, group);
    if (slot == nullptr) return nullptr;
    const auto found = (*slot)->streams.find(stream);
    return found == (*slot)->streams.end() ? nullptr : found->second;
}

void Book::Change::note_removal(const std::string& region, const std::string& group,
                                const std::string& stream, const StreamPtr& before,
                                Replaced::Removal removal) {
    // An unchanged pointer means the write took nothing out, so nothing is noted. The earlier
    // stream is kept alive by the removal, since the index walks its events to find which
    // identifiers leave, and which come back on a restore.
    if (!before || stream_of(region, group, stream) == before) return;
    removal.where = Run{0, region, group, stream};
    removal.before = before;
    replaced_.removals.push_back(std::move(removal));
}

void Book::Change::cut(const std::string& region, const std::string& group,
                       const std::string& stream, std::int64_t cutoff) {
    // Has to be read before the write, which may put another stream in its place.
    const auto before = stream_of(region, group, stream);
    write({{"cut", {region, group, stream, cutoff}}}, false);
    Replaced::Removal removal;
    // Events are judged by time, below the cutoff: at 5000, an event of 4999 goes and one of 5000
    // stays.
    removal.by_time = true;
    removal.cutoff = cutoff;
    note_removal(region, group, stream, before, std::move(removal));
}

// Does the work of write() for events without building a JSON value. When given, `escaped` must
// have an element per event, as it is indexed without a check; a null element means the message is
// escaped here. A given text is copied as it stands, so it must include its quotes.
void Book::Change::put_events(const std::string& region, const std::string& group,
                              const std::string& stream,
                              std::vector<models::logs::StoredLogEvent> events,
                              const std::vector<const std::string*>* escaped) {
    // Written only into a stream that exists: replayed onto a later state, where a stream of
    // that name may exist again, it would store what it never stored.
    auto* slot = group_slot(state_, region, group);
    if (events.empty() || slot == nullptr) return;
    const auto found = (*slot)->streams.find(stream);
    if (found == (*slot)->streams.end()) return;
    // With the stream's creation time: replayed onto a stream made again since, it adds
    // nothing. The text is what the compact dump writes for
    // {"events": [region, group, stream, {"created": …, "events": [[timestamp, message,
    // ingestion time, identifier, order], …]}]}.
    const auto created = found->second->created;
    // An estimate for the reservation only; a text that outgrows it costs a reallocation, not
    // correctness.
    std::size_t bytes = 64 + region.size() + group.size() + stream.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
        // A message given already escaped is longer than its text (a backslash per quote).
        const auto* written = escaped != nullptr ? (*escaped)[i] : nullptr;
        bytes += 80 + (written != nullptr ? written->size() : events[i].message().size()) +
                 events[i].event_id().size();
    }
    // The whole text is built before replaced_ or the state is touched, so a string refused by
    // append_text leaves the change as it was.
    std::string text;
    text.reserve(bytes);
    text += R"({"events":[)";
    append_text(text, region);
    text += ',';
    append_text(text, group);
    text += ',';
    append_text(text, stream);
    text += R"(,{"created":)";
    text += std::to_string(created);
    text += R"(,"events":[)";
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& event = events[i];
        if (i > 0) text += ',';
        text += '[';
        text += std::to_string(event.timestamp);
        text += ',';
        if (escaped != nullptr && (*escaped)[i] != nullptr) {
            text += *(*escaped)[i];
        } else {
            append_text(text, event.message());
        }
        text += ',';
        text += std::to_string(event.ingestion_time);
        text += ',';
        append_text(text, event.event_id());
        text += ',';
        text += std::to_string(event.order);
        // The sixth element appears only for lasting events; the others have five.
        if (event.lasting) text += ",true";
        text += ']';
    }
    text += "]}]}";
    // Runs of consecutive orders, as the index keeps them.
    std::optional<std::size_t> place;
    // With ordered identifiers, orders 7, 8, 9, 12 give the runs 7 to 9 and 12 to 12. If the
    // identifier of 8 is not an ordered one, the runs are 7 to 7, 9 to 9 and 12 to 12, and 8 is
    // listed by name.
    for (std::size_t at = 0; at < events.size();) {
        if (!ordered_id(events[at].event_id(), events[at].order)) {
            // One place serves all the named events of this call. It is held as a position in the
            // vector, which stays valid when the vector grows.
            if (!place) {
                place = replaced_.named_places.size();
                replaced_.named_places.push_back(Run{0, region, group, stream});
            }
            replaced_.named.push_back(
                {std::string(events[at].event_id()), events[at].order, *place});
            ++at;
            continue;
        }
        auto end = at + 1;
        while (end < events.size() && events[end].order == events[end - 1].order + 1 &&
               ordered_id(events[end].event_id(), events[end].order)) {
            ++end;
        }
        replaced_.runs.push_back({events[at].order, Run{events[end - 1].order, region, group, stream}});
        at = end;
    }
    // What write() keeps of an "events" record.
    if (!replaced_.next_order) replaced_.next_order = state_.next_order;
    Replaced::Slot replaced;
    replaced.key = {region, group};
    // Copied before the events are applied, while the slot still holds the group as it was.
    replaced.group = *slot;
    replaced_.slots.push_back(std::move(replaced));
    // The events are moved away here, so the text and the runs must be finished first.
    Book::apply_events(state_, region, group, stream, created, std::move(events));
    records_.push_back(std::move(text));
}

// Removes events up to and including an order, with a separate bound for lasting ones. With 20 and
// 15, an ordinary event of order 18 goes, a lasting one of order 18 stays and a lasting one of
// order 15 goes. Without a second bound, both kinds share the first.
void Book::Change::evict(const std::string& region, const std::string& group,
                         const std::string& stream, std::uint64_t through,
                         std::optional<std::uint64_t> lasting_through) {
    const auto before = stream_of(region, group, stream);
    const auto lasting = lasting_through.value_or(through);
    // Equal bounds are written as a single number, different ones as a pair.
    if (lasting == through) {
        write({{"evict", {region, group, stream, through}}}, false);
    } else {
        write({{"evict", {region, group, stream, {through, lasting}}}}, false);
    }
    Replaced::Removal removal;
    removal.through = through;
    removal.lasting_through = lasting;
    note_removal(region, group, stream, before, std::move(removal));
}

void Book::Change::put_policy(const std::string& region, const std::string& name,
                              PolicyPtr policy) {
    // The policy is dereferenced, so it must not be null; remove_policy is the way to take one
    // out.
    write({{"policy", {region, name, *policy}}}, true);
}

void Book::Change::remove_policy(const std::string& region, const std::string& name) {
    write({{"policy", {region, name, nullptr}}}, true);
}

void Book::Change::cut_queries(std::int64_t cutoff) { write({{"queries", cutoff}}, false); }

void Book::Change::put_producers(std::vector<models::logs::ProducerIds::Setting> keys) {
    if (keys.empty()) return;
    // As write() does for {"producers": [[key, time or null], …]}, without the JSON value.
    std::string text = R"({"producers":[)";
    bool first = true;
    for (const auto& [key, time] : keys) {
        if (!first) text += ',';
        first = false;
        text += '[';
        append_text(text, key);
        text += ',';
        text += time ? std::to_string(*time) : std::string("null");
        text += ']';
    }
    text += "]}";
    std::vector<std::optional<std::int64_t>> before;
    // Comes after the text, so that a key refused there changes no state. The earlier times come
    // back in the order of the keys, which the loop below relies on as it steps through both.
    state_.producer_ids.set_many(keys, &before);
    auto was = before.begin();
    // The shards hold copies: the keys move into what the change replaced.
    replaced_.producers.reserve(replaced_.producers.size() + keys.size());
    for (auto& [key, time] : keys) {
        // Measured before the key is moved from in the next statement.
        const auto bytes = models::logs::member_bytes(key);
        replaced_.producers.push_back({std::move(key), *was++, time, bytes});
    }
    records_.push_back(std::move(text));
}

// A null value becomes a JSON null and so removes the entry. Of the entry maps, only metric
// filters count as configuration.
void Book::Change::put_entry(EntryMap map, const std::string& key,
                             const models::logs::EntryPtr& value) {
    write({{std::string(entry_record(map)), {key, value ? *value : nlohmann::json()}}},
          map == EntryMap::metric_filter);
}

}  // namespace quoravin::services::logs

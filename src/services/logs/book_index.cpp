// The indexes of the Logs book: producer keys by time, the event index, due expiry and the
// entry maps, kept in step with every change.
#include "services/logs/book.hpp"

#include <charconv>

#include "services/logs/book_parts.hpp"

namespace quoravin::services::logs {

using namespace book_parts;
using models::logs::member_bytes;

namespace {
// How many keys past those surely removed a removal brings in ahead.
constexpr std::size_t warm_ahead = 512;
}  // namespace

void Book::index_producer(const std::string& key, std::size_t key_bytes,
                          std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
    const auto hash = models::logs::ProducerIds::hash_of(key);
    if (from) {
        const auto at = producers_by_time_.find({*from, hash});
        if (at != producers_by_time_.end()) {
            producers_by_time_.erase(at);
            producer_bytes_ -= producer_bytes(key_bytes, *from);
            --producer_count_;
        }
    }
    if (to) {
        producers_by_time_.insert({*to, hash});
        producer_bytes_ += producer_bytes(key_bytes, *to);
        ++producer_count_;
    }
}

std::vector<std::string> Book::stale_producers(const State& state, std::int64_t cutoff,
                                               std::size_t adding, std::size_t limit,
                                               const std::vector<std::string_view>& kept) const {
    std::vector<std::string> stale;
    std::size_t count = producer_count_ + adding;
    // The keys this removes are the oldest: their shards are brought in together first, for as
    // many as the count leaves over the limit and those past the cutoff (up to a batch's worth
    // beyond it, a hint only).
    {
        std::vector<std::uint64_t> oldest;
        const auto over = count > limit ? count - limit : 0;
        for (auto at = producers_by_time_.begin();
             at != producers_by_time_.end() && (oldest.size() < over || at->first < cutoff) &&
             oldest.size() < over + warm_ahead;
             ++at) {
            oldest.push_back(at->second);
        }
        state.producer_ids.warm(oldest);
    }
    // A kept key is found by its hash first: its text is compared only then.
    std::vector<std::uint64_t> kept_hashes;
    kept_hashes.reserve(kept.size());
    for (const auto key : kept) kept_hashes.push_back(models::logs::ProducerIds::hash_of(key));
    std::sort(kept_hashes.begin(), kept_hashes.end());
    for (auto at = producers_by_time_.begin(); at != producers_by_time_.end();) {
        // Named copies, not a structured binding: the lambda below reads them.
        const std::int64_t time = at->first;
        const auto hash = at->second;
        if (time >= cutoff && count <= limit) return stale;
        // The keys of this time and hash, each once however many entries they have.
        bool done = false;
        state.producer_ids.for_each_of(hash, [&](const std::string& key, std::int64_t held) {
            if (done || held != time) return;
            if (time >= cutoff && count <= limit) {
                done = true;
                return;
            }
            if (std::binary_search(kept_hashes.begin(), kept_hashes.end(), hash) &&
                std::binary_search(kept.begin(), kept.end(), std::string_view(key))) {
                return;
            }
            stale.push_back(key);
            --count;
        });
        if (done) return stale;
        while (at != producers_by_time_.end() && *at == std::pair{time, hash}) ++at;
    }
    return stale;
}

std::vector<std::pair<const Book::Location*, std::uint64_t>> Book::locate(
    std::string_view event_id, std::optional<std::uint64_t> hash) const {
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
    named_.each_of(hash ? *hash : Named::hash_of(event_id), [&](const Named::Entry& entry) {
        places.emplace_back(entry.where, entry.last);
    });
    return places;
}

const Book::Location* Book::intern(const Run& run) {
    return &*locations_.insert(Location{run.region, run.group, run.stream}).first;
}

Book::Named::Entry* Book::Named::find(std::uint64_t hash, std::uint64_t order) {
    if (slots_.empty()) return nullptr;
    for (auto at = hash & mask(); slots_[at].where != nullptr; at = (at + 1) & mask()) {
        if (slots_[at].hash == hash && slots_[at].last == order) return &slots_[at];
    }
    return nullptr;
}

void Book::Named::insert(const Entry& entry) {
    if ((size_ + 1) * 8 > slots_.size() * 7) {
        std::vector<Entry> old(std::max<std::size_t>(16, slots_.size() * 2));
        old.swap(slots_);
        for (const auto& each : old) {
            if (each.where == nullptr) continue;
            auto at = each.hash & mask();
            while (slots_[at].where != nullptr) at = (at + 1) & mask();
            slots_[at] = each;
        }
    }
    auto at = entry.hash & mask();
    while (slots_[at].where != nullptr) at = (at + 1) & mask();
    slots_[at] = entry;
    ++size_;
}

void Book::Named::erase(Entry* entry) {
    // Backward shift: each entry after the hole whose probe began at or before it moves in, so
    // that no probe meets a free slot before its entry.
    auto hole = static_cast<std::size_t>(entry - slots_.data());
    for (auto at = (hole + 1) & mask(); slots_[at].where != nullptr; at = (at + 1) & mask()) {
        const auto home = slots_[at].hash & mask();
        if (((at - home) & mask()) >= ((at - hole) & mask())) {
            slots_[hole] = slots_[at];
            hole = at;
        }
    }
    slots_[hole] = Entry{};
    --size_;
}

void Book::set_named(std::uint64_t hash, std::uint64_t order, const Location* where) {
    ++where->uses;
    if (auto* found = named_.find(hash, order)) {
        --found->where->uses;
        found->where = where;
        return;
    }
    named_.insert({hash, order, where});
}

void Book::erase_named(Named::Entry* entry) {
    --entry->where->uses;
    named_.erase(entry);
}

void Book::add_named(std::string_view id, Run run) {
    set_named(Named::hash_of(id), run.last, intern(run));
}

void Book::remove_named(const std::string& id, std::uint64_t order) {
    if (auto* found = named_.find(Named::hash_of(id), order)) erase_named(found);
}

void Book::add_run(std::uint64_t first, Run run) {
    remove_run(first);
    group_runs_[{run.region, run.group}].insert(first);
    const auto* where = intern(run);
    ++where->uses;
    runs_.emplace(first, Indexed{run.last, where});
}

void Book::remove_run(std::uint64_t first) {
    const auto found = runs_.find(first);
    if (found == runs_.end()) return;
    const Key group{found->second.where->region, found->second.where->group};
    if (const auto runs = group_runs_.find(group); runs != group_runs_.end()) {
        runs->second.erase(first);
        if (runs->second.empty()) group_runs_.erase(runs);
    }
    --found->second.where->uses;
    runs_.erase(found);
}

void Book::prune_runs(const State& state, const Key& key, const models::logs::LogGroup& before,
                      const Replaced& replaced) {
    const auto runs = group_runs_.find(key);
    const models::logs::LogGroup* group = nullptr;
    if (const auto region = state.regions.find(key.first); region != state.regions.end()) {
        if (const auto found = region->second.find(key.second); found != region->second.end()) {
            group = found->second.get();
        }
    }
    const auto lost_stream = [&](const std::string& stream) {
        return group == nullptr || !group->streams.contains(stream);
    };
    std::vector<std::uint64_t> gone;
    if (runs != group_runs_.end()) {
        for (const auto first : runs->second) {
            if (lost_stream(runs_.at(first).where->stream)) gone.push_back(first);
        }
    }
    for (const auto first : gone) remove_run(first);
    // An entry names an event its stream holds (cuts and evictions take theirs out): those of a
    // lost stream are among the events it held before the change and those the change stored.
    const auto drop = [&](std::string_view id, std::uint64_t order, const Location* place) {
        auto* found = named_.find(Named::hash_of(id), order);
        if (found != nullptr && found->where == place) erase_named(found);
    };
    const auto place_of = [&](const std::string& stream) -> const Location* {
        const auto place = locations_.find(Location{key.first, key.second, stream});
        return place == locations_.end() ? nullptr : &*place;
    };
    for (const auto& [name, stream] : before.streams) {
        if (!lost_stream(name)) continue;
        const auto* place = place_of(name);
        if (place == nullptr) continue;
        for (const auto& chunk : stream->chunks) {
            for (const auto& event : chunk->events) {
                if (!ordered_id(event.event_id(), event.order)) {
                    drop(event.event_id(), event.order, place);
                }
            }
        }
    }
    for (const auto& named : replaced.named) {
        const auto& run = replaced.named_places[named.place];
        if (run.region != key.first || run.group != key.second || !lost_stream(run.stream)) {
            continue;
        }
        if (const auto* place = place_of(run.stream)) drop(named.id, named.order, place);
    }
    // The streams no entry names any longer.
    auto location = locations_.lower_bound(Location{key.first, key.second, ""});
    while (location != locations_.end() && location->region == key.first &&
           location->group == key.second) {
        if (location->uses == 0 && lost_stream(location->stream)) {
            location = locations_.erase(location);
        } else {
            ++location;
        }
    }
}

template <class Removed>
void Book::removed_named(const Replaced::Removal& removal, Removed removed) {
    const auto& before = *removal.before;
    // In a sorted stream the chunks past the cut keep all their events, and so do those past
    // the eviction when its orders ascend.
    const bool ends = removal.by_time ? before.sorted : before.sorted && before.orders_ascending;
    const auto highest = std::max(removal.through, removal.lasting_through);
    for (const auto& chunk : before.chunks) {
        if (removal.by_time ? chunk->min_timestamp >= removal.cutoff
                            : chunk->min_order > highest) {
            if (ends) break;
            continue;
        }
        for (const auto& event : chunk->events) {
            const bool gone =
                removal.by_time
                    ? event.timestamp < removal.cutoff
                    : event.order <= (event.lasting ? removal.lasting_through : removal.through);
            if (gone && !ordered_id(event.event_id(), event.order)) removed(event);
        }
    }
}

void Book::restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes) {
    undo(state, replaced);
    // The identifiers that the change's cuts and evictions took out of the index come back
    // (those of its own new events leave below).
    for (auto removal = replaced.removals.rbegin(); removal != replaced.removals.rend();
         ++removal) {
        removed_named(*removal, [&](const models::logs::StoredLogEvent& event) {
            if (named_.find(Named::hash_of(event.event_id()), event.order) != nullptr) return;
            auto run = removal->where;
            run.last = event.order;
            add_named(event.event_id(), std::move(run));
        });
    }
    for (const auto& [first, run] : replaced.runs) remove_run(first);
    for (const auto& named : replaced.named) remove_named(named.id, named.order);
    for (auto producer = replaced.producers.rbegin();
         replaced.producers_indexed && producer != replaced.producers.rend(); ++producer) {
        index_producer(producer->key, producer->key_bytes, producer->after, producer->before);
    }
    replaced.producers_indexed = false;
    refresh(state, replaced, sizes, false);
}

void Book::index(const State& state, const Key& key) {
    index_own(state, key);
    due_.set_group(key, std::nullopt);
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
    due_.set_group(key,
                   saturated_add(saturated_add(*oldest, *group.settings.retention * day_ms), 1));
}

void Book::refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes,
                   bool add_runs) {
    const auto measured = measure(state, replaced);
    next_order_ = state.next_order;
    if (add_runs) {
        for (const auto& [first, run] : replaced.runs) add_run(first, run);
        // The index misses the cache for nearly every identifier: the slots of all of them
        // are brought in first, here and for the removals below.
        std::vector<std::uint64_t> hashes;
        hashes.reserve(replaced.named.size());
        for (const auto& named : replaced.named) hashes.push_back(Named::hash_of(named.id));
        named_.warm(hashes);
        // A change stores its events a stream at a time: the stream's place is looked up once
        // for a run of them, not once an event.
        std::vector<const Location*> places;
        places.reserve(replaced.named_places.size());
        for (const auto& run : replaced.named_places) places.push_back(intern(run));
        auto hash = hashes.begin();
        for (const auto& named : replaced.named) {
            // Indexed already: it moves.
            set_named(*hash++, named.order, places[named.place]);
        }
        hashes.clear();
        for (const auto& removal : replaced.removals) {
            removed_named(removal, [&](const models::logs::StoredLogEvent& event) {
                hashes.push_back(Named::hash_of(event.event_id()));
            });
        }
        named_.warm(hashes);
        hash = hashes.begin();
        // Events that cuts and evictions removed leave the index, which would otherwise keep
        // an entry for every event the group ever held.
        for (const auto& removal : replaced.removals) {
            // Places are interned: the removal's stream is the one an entry names when the
            // entry points at the same place.
            const auto place = locations_.find(
                Location{removal.where.region, removal.where.group, removal.where.stream});
            if (place == locations_.end()) {
                removed_named(removal, [&](const models::logs::StoredLogEvent&) { ++hash; });
                continue;
            }
            removed_named(removal, [&](const models::logs::StoredLogEvent& event) {
                auto* found = named_.find(*hash++, event.order);
                if (found == nullptr || found->where != &*place) return;
                erase_named(found);
            });
        }
    }
    if (add_runs) {
        for (const auto& producer : replaced.producers) {
            index_producer(producer.key, producer.key_bytes, producer.before, producer.after);
        }
        replaced.producers_indexed = true;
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
            prune_runs(state, slot.key, **slot.group, replaced);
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
    // The pieces stay: they know what the store holds (the load filled them), so that the next
    // checkpoint writes none under a name the durable document still uses.
    auto pieces = std::move(pieces_);
    *this = Book();
    pieces_ = std::move(pieces);
    Replaced all;
    rest_ = rest_bytes(state);
    state.producer_ids.for_each(
        [&](const std::string& key, std::int64_t time) {
            index_producer(key, member_bytes(key), std::nullopt, time);
        });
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
                        if (!ordered_id(event.event_id(), event.order)) {
                            if (all.named_places.empty() ||
                                all.named_places.back().stream != stream_name ||
                                all.named_places.back().group != name ||
                                all.named_places.back().region != region) {
                                all.named_places.push_back(Run{0, region, name, stream_name});
                            }
                            all.named.push_back({std::string(event.event_id()), event.order,
                                                 all.named_places.size() - 1});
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
        due_.set_query(key, value == nullptr
                                ? std::nullopt
                                : std::optional(value->at("created").get<std::int64_t>()));
    } else if (map == EntryMap::metric_minute) {
        metrics_.index_minute(key, value);
    } else if (map == EntryMap::metric_filter) {
        metrics_.index_filter(key, value);
    }
}

}  // namespace quoravin::services::logs

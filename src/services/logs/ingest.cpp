// What other services write into CloudWatch Logs: captured output and records under producer
// identifiers.
#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

#include "services/logs/dispatch.hpp"
#include "services/logs/logs.hpp"
#include "services/logs/metric_filters.hpp"
#include "services/logs/names.hpp"

namespace quoravin::services::logs {

namespace {

constexpr std::size_t max_id_bytes = 256;
constexpr std::size_t max_message_bytes = 1'048'550;
// How long a producer key is remembered, and how many are at most.
constexpr std::int64_t producer_window_ms = 1'296'000'000;
constexpr std::size_t producer_limit = 100'000;

std::string producer_key(const StructuredEntry& entry) {
    return logs::producer_key(entry.region, entry.group, entry.id);
}

// Whether the entry was taken in already: its key is `known` and its group still there, or an
// event stored under its id is still in the group (a key pruned from the bounded set).
bool taken_in(const Book& book, const LogsState& state, const StructuredEntry& entry,
              bool known, std::uint64_t id_hash) {
    const auto groups = state.regions.find(entry.region);
    if (groups == state.regions.end() || !groups->second.contains(entry.group)) return false;
    return known ||
           locate_event(book, state, entry.region, entry.id, &entry.group, id_hash).has_value();
}

}  // namespace

std::vector<std::optional<AwsError>> CloudWatchLogs::ingest_structured_many(
    std::vector<StructuredEntry> entries, std::optional<std::int64_t> retention) {
    std::vector<std::optional<AwsError>> outcomes(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        try {
            validate_group(entry.group);
            validate_stream(entry.stream);
            if (entry.id.empty() || entry.id.size() > max_id_bytes ||
                entry.message.size() > max_message_bytes) {
                throw invalid_parameter("Internal event exceeds bounds");
            }
        } catch (const AwsError& refused) {
            outcomes[i] = refused;
        }
    }
    // The messages' JSON text and the producer keys, made before the lock: the write under it
    // only copies them. An entry whose key an earlier entry of the batch has is a repeat.
    std::vector<std::optional<std::string>> texts(entries.size());
    std::vector<std::string> keys(entries.size());
    std::vector<std::size_t> by_key;  // the entries to take in, by key, then in entry order
    // The hashes the indexes look keys and identifiers up by, made here too.
    std::vector<std::uint64_t> key_hashes(entries.size());
    std::vector<std::uint64_t> id_hashes(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (outcomes[i]) continue;
        texts[i] = message_text(entries[i].message);
        keys[i] = producer_key(entries[i]);
        key_hashes[i] = models::logs::ProducerIds::hash_of(keys[i]);
        id_hashes[i] = event_id_hash(entries[i].id);
        by_key.push_back(i);
    }
    std::stable_sort(by_key.begin(), by_key.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<char> repeat(entries.size(), 0);
    for (std::size_t at = 1; at < by_key.size(); ++at) {
        if (keys[by_key[at]] == keys[by_key[at - 1]]) repeat[by_key[at]] = 1;
    }
    try {
        if (retention && !accepted_retention(*retention)) {
            throw invalid_parameter("Unsupported retention");
        }
        state_.commit(
            [&](Book& book, Book::Change& change, std::int64_t now) {
                expire_due_groups(book, change, now);
                // The entries taken in, and how many of their keys are new.
                std::vector<char> taken(entries.size(), 0);
                std::size_t adding = 0;
                // The entries to store by stream, and each stream's first entry, in entry order.
                std::map<std::tuple<std::string_view, std::string_view, std::string_view>,
                         std::vector<StructuredEntry*>>
                    by_stream;
                std::vector<StructuredEntry*>* last_stream = nullptr;
                std::vector<const StructuredEntry*> streams;
                // The lookups below miss the cache for nearly every key: their memory is
                // brought in for all of them first.
                change.state().producer_ids.warm(key_hashes);
                book.warm_ids(id_hashes);
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    if (outcomes[i] || repeat[i]) continue;
                    auto& entry = entries[i];
                    const bool known =
                        change.state().producer_ids.find(keys[i], key_hashes[i]).has_value();
                    if (taken_in(book, change.state(), entry, known, id_hashes[i])) continue;
                    if (!known) ++adding;
                    taken[i] = 1;
                    // Entries of one stream mostly come together.
                    if (last_stream != nullptr) {
                        const auto* first = last_stream->front();
                        if (first->stream == entry.stream && first->group == entry.group &&
                            first->region == entry.region) {
                            last_stream->push_back(&entry);
                            continue;
                        }
                    }
                    const auto& state = change.state();
                    const auto groups = state.regions.find(entry.region);
                    const models::logs::LogGroup* found = nullptr;
                    if (groups != state.regions.end()) {
                        const auto named = groups->second.find(entry.group);
                        if (named != groups->second.end()) found = named->second.get();
                    }
                    if (found == nullptr) {
                        models::logs::GroupSettings settings;
                        settings.name = entry.group;
                        settings.arn = arn(entry.region, entry.group);
                        settings.created = now;
                        settings.retention = retention;
                        change.set_group(entry.region, settings);
                    }
                    if (found == nullptr || !found->streams.contains(entry.stream)) {
                        change.create_stream(entry.region, entry.group, entry.stream, now);
                    }
                    auto& events = by_stream[{entry.region, entry.group, entry.stream}];
                    if (events.empty()) streams.push_back(&entry);
                    events.push_back(&entry);
                    last_stream = &events;
                }
                // One write per stream: a stream copies its list of chunks once per batch.
                for (const auto* first : streams) {
                    std::vector<models::logs::StoredLogEvent> stored;
                    std::vector<const std::string*> escaped;
                    // The work runs once: the messages move into the state.
                    for (auto* entry : by_stream[{first->region, first->group, first->stream}]) {
                        const auto& text = texts[static_cast<std::size_t>(entry - entries.data())];
                        escaped.push_back(text ? &*text : nullptr);
                        // Measured by the escaped text: the message is not read again.
                        const auto quoted =
                            text && text->size() <= std::numeric_limits<std::uint32_t>::max()
                                ? static_cast<std::uint32_t>(text->size())
                                : 0;
                        stored.push_back({now, std::move(entry->message), now, entry->id,
                                          change.state().next_order + stored.size() + 1, quoted,
                                          entry->lasting});
                    }
                    metric_filters::count_events(book, change, first->region, first->group, stored);
                    change.put_events(first->region, first->group, first->stream, std::move(stored),
                                      &escaped);
                }
                // The keys taken in, after those past the window or beyond the newest.
                std::vector<std::string_view> kept;
                for (const auto i : by_key) {
                    if (taken[i]) kept.push_back(keys[i]);
                }
                if (!kept.empty()) {
                    std::vector<models::logs::ProducerIds::Setting> settings;
                    for (auto& key :
                         book.stale_producers(change.state(), now - producer_window_ms, adding,
                                              producer_limit, kept)) {
                        settings.push_back({std::move(key), std::nullopt});
                    }
                    settings.reserve(settings.size() + kept.size());
                    for (const auto key : kept) settings.push_back({std::string(key), now});
                    change.put_producers(std::move(settings));
                }
                metric_filters::settle(book, change, now);
                bound(book, change);
            },
            // A batch whose entries were all taken in already (a retried delivery) answers once
            // what took them in is durable: its caller records them as delivered.
            engine::Settle::record_or_reads);
    } catch (const AwsError& failure) {
        for (auto& outcome : outcomes) {
            if (!outcome) outcome = failure;
        }
    }
    return outcomes;
}

void CloudWatchLogs::capture(std::string_view region, const std::string& group,
                             const std::string& stream, std::int64_t timestamp_ms,
                             std::string_view message) {
    if (delivery_only(group)) throw delivery_only_refusal(group);
    const auto [has_group, has_stream] = state_.read([&](const LogsState& state, const Book&) {
        const auto groups = state.regions.find(std::string(region));
        if (groups == state.regions.end()) return std::pair{false, false};
        const auto found = groups->second.find(group);
        if (found == groups->second.end()) return std::pair{false, false};
        return std::pair{true, found->second->streams.contains(stream)};
    });
    // Another caller may create them meanwhile.
    const auto create = [&](Request input) {
        try {
            request(region, std::move(input));
        } catch (const AwsError& error) {
            if (error.code != "ResourceAlreadyExistsException") throw;
        }
    };
    if (!has_group) create(CreateLogGroup{.log_group_name = group});
    if (!has_stream) create(CreateLogStream{group, stream});
    while (!message.empty()) {
        auto cut = std::min(message.size(), max_message_bytes);
        // Never inside a character: back up over continuation bytes.
        while (cut < message.size() && cut > 0 &&
               (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        if (cut == 0) cut = std::min(message.size(), max_message_bytes);
        models::logs::StoredLogEvent event;
        event.timestamp = timestamp_ms;
        event.set_message(message.substr(0, cut));
        PutLogEvents input{.log_group_name = group, .log_stream_name = stream};
        input.log_events = std::vector{std::move(event)};
        const auto reply = request(region, std::move(input));
        if (reply.contains("rejectedLogEventsInfo")) {
            throw invalid_parameter("Captured event is outside the ingestion time window");
        }
        message.remove_prefix(cut);
    }
}

void CloudWatchLogs::ingest_structured(StructuredEntry entry,
                                       std::optional<std::int64_t> retention) {
    auto outcome = ingest_structured_many({std::move(entry)}, retention).front();
    if (outcome) throw *outcome;
}

}  // namespace quoravin::services::logs

// Log events: PutLogEvents stores a batch, GetLogEvents pages through one stream either way,
// FilterLogEvents merges several streams forward under a filter pattern, GetLogRecord finds one
// event through the event index. Reads never gather a group: each stream is entered by binary
// search at the cursor and the streams are merged by a heap until the page is full.
#include "services/logs/events.hpp"

#include <algorithm>
#include <limits>
#include <queue>
#include <set>
#include <type_traits>
#include <vector>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/logs/chunks.hpp"
#include "services/logs/dispatch.hpp"
#include "services/logs/filter.hpp"
#include "services/logs/metric_filters.hpp"
#include "services/logs/names.hpp"
#include "services/logs/paging.hpp"

namespace quoravin::services::logs {

using models::logs::key_of;
using models::logs::LogStream;
using models::logs::StreamPtr;

namespace {

constexpr std::size_t batch_events = 10'000;
// With the 26 bytes of overhead the largest message comes to exactly 1,048,576, so it fits alone
// in a batch and in a page. An accepted event can therefore never block a read by being too big
// for an empty page.
constexpr std::size_t message_bytes = 1'048'550;
// Added to each message's size in both the batch and the page limit: a message of 100 bytes counts
// as 126.
constexpr std::size_t event_overhead = 26;
constexpr std::size_t batch_bytes = 1'048'576;
// In milliseconds: 14 days back, 2 hours ahead, and 24 hours between the first and last accepted
// event.
constexpr std::int64_t too_old_ms = 1'209'600'000;
constexpr std::int64_t too_new_ms = 7'200'000;
constexpr std::int64_t span_ms = 86'400'000;
constexpr std::uint64_t page_events = 10'000;
constexpr std::size_t page_bytes = 1'048'576;
constexpr std::size_t stream_names = 100;

constexpr std::int64_t int_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int_max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t order_max = std::numeric_limits<std::uint64_t>::max();

// The order of the three parts is the one in which read_events unpacks decode_key's result; change
// both together.
nlohmann::json key_json(const EventKey& key) {
    return nlohmann::json::array({key.timestamp, key.ingestion_time, key.order});
}

// One stream as a read walks it, in one direction, within the time range.
struct Source {
    StreamPtr stream;  // sorted
    const std::string* name;
    Place place;
};

// Both pointers lead into data held elsewhere, the event into a Source's stream, so the sources
// must outlive the page.
struct Taken {
    const StoredLogEvent* event;
    const std::string* stream;
};

// A page of a read: the events in the order taken, and whether a further event matched.
struct Page {
    std::vector<Taken> events;
    bool more = false;
};

// The events of `sources` in key order (descending when `backward`) that `filter` accepts and
// whose timestamp lies in [start, end] (end excluded unless `end_included`), up to `limit`
// events and page_bytes. `more` only when `look_further`: reading on past a full page.
Page walk(std::vector<Source>& sources, bool backward, const Filter& filter, std::int64_t start,
          std::int64_t end, bool end_included, std::uint64_t limit, bool look_further) {
    // Tests only the far end of the range, since first_place has already settled the near end.
    // Events come in key order, so the first one out of range ends its stream.
    const auto in_range = [&](const StoredLogEvent& event) {
        return backward ? event.timestamp >= start
                        : (end_included ? event.timestamp <= end : event.timestamp < end);
    };
    const auto current = [&](std::size_t index) -> const StoredLogEvent& {
        return at(*sources[index].stream, sources[index].place);
    };
    // The heap's top is the next event in reading order.
    const auto later = [&](std::size_t a, std::size_t b) {
        // A priority_queue puts its greatest element on top, so the comparison is turned round:
        // reading forward, the stream with the smallest current key ranks highest.
        return backward ? key_of(current(a)) < key_of(current(b))
                        : key_of(current(b)) < key_of(current(a));
    };
    // The heap holds indexes, and the comparison reads each source's current place. A place may
    // therefore move only while its index is out of the heap, which is why the loop pops, steps
    // and then pushes again.
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!at_end(*sources[i].stream, sources[i].place) && in_range(current(i))) heap.push(i);
    }
    Page page;
    std::size_t bytes = 0;
    while (!heap.empty()) {
        const auto index = heap.top();
        heap.pop();
        auto& source = sources[index];
        const auto& event = current(index);
        if (filter.matches(event.message())) {
            const auto size = event.message().size() + event_overhead;
            // Tested before the event is added, and only for events the filter accepts, so `more`
            // proves that another match exists. With a limit of 2 and exactly 2 matches, a read
            // that looks further runs to the end and leaves it false.
            if (page.events.size() == limit || bytes + size > page_bytes) {
                page.more = true;
                break;
            }
            page.events.push_back({&event, source.name});
            bytes += size;
            if (page.events.size() == limit && !look_further) break;
        }
        if (backward) {
            step_backward(*source.stream, source.place);
        } else {
            step_forward(*source.stream, source.place);
        }
        if (!at_end(*source.stream, source.place) && in_range(current(index))) heap.push(index);
    }
    return page;
}

// The stream's first place to read: forward the first event at or after `start` and after the
// cursor; backward the last event before `end` (or at it when `end_included`) and before the
// cursor. The end place when there is none.
Place first_place(const LogStream& stream, bool backward, std::int64_t start, std::int64_t end,
                  bool end_included, const std::optional<EventKey>& cursor) {
    // One past the last chunk, so it compares later than any real place.
    const Place none{stream.chunks.size(), 0};
    const auto earlier = [](const Place& a, const Place& b) {
        return std::pair(a.chunk, a.event) < std::pair(b.chunk, b.event);
    };
    if (!backward) {
        // The smallest key with this timestamp, so that no event at `start` is skipped whatever
        // its ingestion time and order.
        auto place = place_of(stream, {start, int_min, 0}, false);
        if (cursor) {
            // The cursor is the last event already returned, so reading resumes strictly after it;
            // otherwise each page would repeat one event. The later of the two bounds wins.
            const auto after = place_of(stream, *cursor, true);
            if (earlier(place, after)) place = after;
        }
        return place;
    }
    // The last place below a bound: the one before the first place at or above it.
    const auto before = [&](Place place) {
        if (place == Place{0, 0}) return none;
        step_backward(stream, place);
        return place;
    };
    // An included end uses the largest key with that timestamp as its bound, an excluded one the
    // smallest, so events sharing the end timestamp are all in or all out.
    auto place = end_included ? before(place_of(stream, {end, int_max, order_max}, true))
                              : before(place_of(stream, {end, int_min, 0}, false));
    if (cursor) {
        const auto below = before(place_of(stream, *cursor, false));
        // The earlier place wins, but the end place compares as the latest, so it needs its own
        // tests: nothing below either bound means nothing to read.
        if (below == none || (place != none && earlier(below, place))) place = below;
    }
    return place;
}

// GetLogEvents and FilterLogEvents.
template <class Input>
nlohmann::json read_events(Call& call, const Input& input) {
    constexpr bool filtering = std::is_same_v<Input, FilterLogEvents>;
    const auto& found =
        group(call.change.state(), call.region, group_name(input.group.log_group_name));
    // The order of these reads and checks decides which refusal a request with several faults
    // receives.
    const auto start = millis(input.start_time).value_or(0);
    const auto end = millis(input.end_time).value_or(int_max);
    if (end < start) throw invalid_parameter("startTime must not exceed endTime");
    std::vector<std::string> names;
    if constexpr (filtering) {
        static_cast<void>(*input.interleaved);  // read only for its type
        names = input.log_stream_names->value_or(std::vector<std::string>());
    } else {
        names.push_back(*input.log_stream_name);
    }
    const auto& prefix = *input.log_stream_name_prefix;
    if (filtering && (names.size() > stream_names || (!names.empty() && prefix))) {
        throw invalid_parameter("Invalid stream selection");
    }
    // A named stream that does not exist refuses the whole request, whereas a prefix that matches
    // none gives an empty page.
    for (const auto& name : names) {
        if (!found.streams.contains(name)) throw not_found();
    }
    const auto filter = Filter::parse(input.filter_pattern->value_or(""));
    if (input.unmask->value_or(false)) {
        throw AwsError::client("UnsupportedOperationException",
                               "Unmasking requires data protection support");
    }
    const auto limit = input.limit->value_or(page_events);
    if (limit < 1 || limit > page_events) throw invalid_parameter("limit must be 1 to 10000");
    // The given token is decoded against the same listing under which the new tokens are made, so
    // one page's token fits the next call.
    const auto listing =
        scope(call.region, filtering ? "FilterLogEvents" : "GetLogEvents", selecting(input));
    const auto& given = *input.next_token;
    std::optional<nlohmann::json> token;
    if (given) token = decode_token(*given, listing, call.now);

    bool backward = false;
    if constexpr (!filtering) {
        const auto& from_head = *input.start_from_head;
        // The default iterator is never compared, because the test below looks at `token` first.
        const auto direction = token ? token->find("backward") : nlohmann::json::iterator{};
        if (token && direction != token->end() && direction->is_boolean()) {
            // A token carries its own direction, which overrides startFromHead for backward
            // reading; a forward token still demands startFromHead=true. Without a direction from
            // a token, a missing startFromHead means reading from the newest event.
            backward = direction->get<bool>();
            if (!backward && !from_head.value_or(false)) {
                throw invalid_parameter("Forward pagination requires startFromHead=true");
            }
        } else {
            backward = !from_head.value_or(false);
        }
    }
    std::optional<EventKey> cursor;
    if (token) {
        const auto member = token->find("cursor");
        const auto [timestamp, ingestion, order] =
            decode_key(member == token->end() ? nlohmann::json() : *member);
        cursor = EventKey{timestamp, ingestion, order};
    }

    // The streams named, or all (under the prefix), each entered at its first place.
    const std::set<std::string> named(names.begin(), names.end());
    std::vector<Source> sources;
    // Names with a common prefix are neighbours in the ordered map, so the walk starts at the
    // first of them and stops at the first name without it.
    auto each = prefix ? found.streams.lower_bound(*prefix) : found.streams.begin();
    for (; each != found.streams.end(); ++each) {
        if (prefix && !each->first.starts_with(*prefix)) break;
        // Looping over the group's streams rather than the given names reads a stream once even if
        // it was named twice.
        if (!named.empty() && !named.contains(each->first)) continue;
        if (!each->second->has_events()) continue;
        auto stream = sorted(each->second);
        const auto place = first_place(*stream, backward, start, end, filtering, cursor);
        sources.push_back({std::move(stream), &each->first, place});
    }
    // `filtering` serves as two arguments: FilterLogEvents includes endTime and must know whether
    // another match follows, while GetLogEvents does neither. An event at 5000 with endTime 5000
    // is returned by the first only.
    auto page = walk(sources, backward, filter, start, end, filtering, limit, filtering);
    // A backward walk collects the newest event first. The reply lists the oldest first, and the
    // tokens below rely on that: front is the oldest, back the newest.
    if (backward) std::reverse(page.events.begin(), page.events.end());

    auto events = nlohmann::json::array();
    for (const auto& [event, stream] : page.events) {
        if (filtering) {
            events.push_back({{"eventId", event->event_id()},
                              {"ingestionTime", event->ingestion_time},
                              {"logStreamName", *stream},
                              {"message", event->message()},
                              {"timestamp", event->timestamp}});
        } else {
            events.push_back({{"ingestionTime", event->ingestion_time},
                              {"message", event->message()},
                              {"timestamp", event->timestamp}});
        }
    }
    nlohmann::json reply = {{"events", std::move(events)}};
    if (filtering) {
        reply["searchedLogStreams"] = nlohmann::json::array();
        // The cursor names the last event returned, and the next page starts after it. No token is
        // given once no further match exists, which ends the caller's loop.
        if (!page.events.empty() && page.more) {
            reply["nextToken"] = make_token(
                listing,
                {{"cursor", key_json(key_of(*page.events.back().event))}, {"backward", false}},
                call.now);
        }
        return reply;
    }
    const bool empty = page.events.empty();
    // An empty page keeps the cursor it was given. With no cursor either, the extreme keys stand
    // in, so that neither token excludes any event.
    const EventKey forward =
        !empty ? key_of(*page.events.back().event) : cursor.value_or(EventKey{int_min, int_min, 0});
    const EventKey back = !empty ? key_of(*page.events.front().event)
                                 : cursor.value_or(EventKey{int_max, int_max, order_max});
    // An empty page hands back the token it was given for the direction being read, so a caller
    // sees the same token twice and knows it has reached the end. The other direction gets a new
    // token.
    reply["nextForwardToken"] =
        empty && !backward && given
            ? *given
            : make_token(listing, {{"cursor", key_json(forward)}, {"backward", false}}, call.now);
    reply["nextBackwardToken"] =
        empty && backward && given
            ? *given
            : make_token(listing, {{"cursor", key_json(back)}, {"backward", true}}, call.now);
    return reply;
}

}  // namespace

std::optional<std::int64_t> millis(const Count& member) {
    const auto& value = *member;
    if (!value) return std::nullopt;
    // A larger value would turn negative in the cast below.
    if (*value > static_cast<std::uint64_t>(int_max)) throw invalid_parameter("Time is too large");
    return static_cast<std::int64_t>(*value);
}

nlohmann::json record(const std::string& group, const std::string& stream,
                      const StoredLogEvent& event) {
    nlohmann::json view = {{"@timestamp", event.timestamp},
                           {"@message", event.message()},
                           {"@ingestionTime", event.ingestion_time},
                           {"@logStream", stream},
                           {"@log", group},
                           {"@ptr", event.event_id()}};
    nlohmann::json message;
    // A message need not be JSON: plain text keeps just the fields above, as does JSON that is not
    // an object, such as a number or an array.
    try {
        message = models::json::parse(event.message());
    } catch (const std::exception&) {
        return view;
    }
    if (!message.is_object()) return view;
    for (const auto& [name, value] : message.items()) flatten(view, name, value);
    return view;
}

// Leaves `uuids` empty. The PutLogEvents handler reads them by the event's index in the batch, so
// the caller must fill in one per event before running it.
Batch read_batch(const PutLogEvents& input) {
    Batch batch;
    batch.group = group_name(input.log_group_name);
    batch.stream = *input.log_stream_name;
    static_cast<void>(*input.sequence_token);  // read only for its type
    batch.events = *input.log_events;
    if (batch.events.empty() || batch.events.size() > batch_events) {
        throw invalid_parameter("A batch must contain 1 to 10000 events");
    }
    for (const auto& event : batch.events) {
        if (event.timestamp < 0 || event.message().empty() || event.message().size() > message_bytes) {
            throw invalid_parameter("Invalid timestamp or event message size");
        }
    }
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < batch.events.size(); ++i) {
        bytes += batch.events[i].message().size() + event_overhead;
        // Equal neighbouring timestamps pass. Overhead can tip the size: ten messages of 104,832
        // bytes make 1,048,320, but with 26 added to each the sum is 1,048,580 and the batch is
        // refused.
        if (bytes > batch_bytes ||
            (i > 0 && batch.events[i].timestamp < batch.events[i - 1].timestamp)) {
            throw invalid_parameter("Batch exceeds 1 MiB or is not chronologically ordered");
        }
    }
    return batch;
}

nlohmann::json run(Call& call, const PutLogEvents&) {
    const auto& batch = *call.batch;
    const auto& found = group(call.change.state(), call.region, batch.group);
    if (!found.streams.contains(batch.stream)) throw not_found();
    const auto retention = found.settings.retention;
    // The batch is in time order, so old events sit at its front and future ones at its back: the
    // last old index and the first new one describe both runs. If events 0 and 1 of five are too
    // old and 4 is too new, the reply says 1 and 4, and 2 and 3 are kept.
    std::optional<std::size_t> too_old, expired, too_new;
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < batch.events.size(); ++i) {
        const auto timestamp = batch.events[i].timestamp;
        bool rejected = false;
        if (timestamp < call.now - too_old_ms) {
            too_old = i;
            rejected = true;
        }
        // Independent of the test above: with a retention of 7 days, an event 15 days old sets
        // both indexes.
        if (retention && timestamp < call.now - *retention * day_ms) {
            expired = i;
            rejected = true;
        }
        if (timestamp > call.now + too_new_ms) {
            if (!too_new) too_new = i;
            rejected = true;
        }
        if (!rejected) kept.push_back(i);
    }
    // Measured on the kept events alone, so a rejected one cannot cause this refusal. `kept` rises
    // in batch order, which makes its ends the earliest and latest timestamps.
    if (!kept.empty() &&
        batch.events[kept.back()].timestamp - batch.events[kept.front()].timestamp > span_ms) {
        throw invalid_parameter("Valid events cannot span more than 24 hours");
    }
    // Incremented before use: from 41, three kept events get 42, 43 and 44, and the reply's token
    // is "44". Rejected events use up no number.
    auto order = call.change.state().next_order;
    std::vector<StoredLogEvent> events;
    events.reserve(kept.size());
    for (const auto index : kept) {
        auto event = batch.events[index];
        event.ingestion_time = call.now;
        event.order = ++order;
        // The UUID goes by the index in the batch, not by the position among the kept events.
        event.set_event_id(batch.uuids[index] + "-" + std::to_string(event.order));
        events.push_back(std::move(event));
    }
    // If every event was rejected, this and the metric steps still run on an empty list, and the
    // reply reports the rejections.
    call.change.put_events(std::string(call.region), batch.group, batch.stream, events);
    metric_filters::count_events(*call.book, call.change, std::string(call.region), batch.group,
                                 events);
    metric_filters::settle(*call.book, call.change, call.now);
    nlohmann::json reply = {{"nextSequenceToken", std::to_string(order)}};
    if (too_old || expired || too_new) {
        auto& rejected = reply["rejectedLogEventsInfo"] = nlohmann::json::object();
        if (too_old) rejected["tooOldLogEventEndIndex"] = *too_old;
        if (expired) rejected["expiredLogEventEndIndex"] = *expired;
        if (too_new) rejected["tooNewLogEventStartIndex"] = *too_new;
    }
    return reply;
}

nlohmann::json run(Call& call, const GetLogEvents& input) { return read_events(call, input); }

nlohmann::json run(Call& call, const FilterLogEvents& input) { return read_events(call, input); }

std::optional<Located> locate_event(const Book& book, const LogsState& state,
                                    std::string_view region, std::string_view event_id,
                                    const std::string* group_name,
                                    std::optional<std::uint64_t> id_hash) {
    // The index only proposes candidates; each is looked up again in the state, because its group,
    // stream or event may be gone. A candidate that fails moves on to the next.
    for (const auto& [run, order] : book.locate(event_id, id_hash)) {
        if (run->region != region || (group_name && run->group != *group_name)) continue;
        const auto groups = state.regions.find(run->region);
        if (groups == state.regions.end()) continue;
        const auto found = groups->second.find(run->group);
        if (found == groups->second.end()) continue;
        const auto stream = found->second->streams.find(run->stream);
        if (stream == found->second->streams.end()) continue;
        for (const auto& chunk : stream->second->chunks) {
            // Skips whole chunks by their range of order numbers, so only a chunk that could hold
            // the event is scanned.
            if (order < chunk->min_order || order > chunk->max_order) continue;
            for (const auto& event : chunk->events) {
                // The full identifier is compared as well, so a matching order number alone never
                // suffices.
                if (event.order != order || event.event_id() != event_id) continue;
                return Located{found->second.get(), &stream->first, &event};
            }
        }
    }
    return std::nullopt;
}

nlohmann::json run(Call& call, const GetLogRecord& input) {
    const auto& pointer = *input.log_record_pointer;
    // No group name is passed, so the pointer is searched for in the whole region.
    const auto found =
        locate_event(*call.book, call.change.state(), call.region, pointer, nullptr);
    if (!found) throw not_found();
    // The group's ARN, not its name, becomes "@log" here.
    const auto view = record(found->group->settings.arn, *found->stream, *found->event);
    auto out = nlohmann::json::object();
    for (const auto& [name, value] : view.items()) out[name] = value_text(value);
    return {{"logRecord", std::move(out)}};
}

}  // namespace quoravin::services::logs

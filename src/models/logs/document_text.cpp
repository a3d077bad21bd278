/*
 * Writes the state as JSON by hand, through a buffer that passes its text to the sink whenever
 * enough has gathered. Because no JSON object sorts the members here, the literals must name them
 * in byte order, the order in which nlohmann's default object dumps them. One writer serves both
 * document forms, and a null pieces pointer selects the one that holds events and producer keys
 * inline. Chunks and producer keys can also be written alone, with the same helpers, so their text
 * has the same shape.
 */
#include "models/logs/document_text.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "models/json/writer.hpp"

namespace quoravin::models::logs {

namespace {

// The text gathered before the sink hears of it.
constexpr std::size_t text_piece = std::size_t{1} << 20;

// Gathers text and hands it on in pieces. Only some methods check the size, so loops that append
// through the others call spill themselves, and finish must come last or the remaining text is
// lost. It keeps a reference to the sink, which must outlive it.
class TextOut {
  public:
    explicit TextOut(const std::function<void(std::string_view)>& sink) : sink_(sink) {
        // The extra quarter lets the text run past the threshold before the next spill, usually
        // without a reallocation.
        text_.reserve(text_piece + text_piece / 4);
    }
    TextOut& operator<<(std::string_view raw) {
        text_ += raw;
        return *this;
    }
    TextOut& operator<<(char raw) {
        text_ += raw;
        return *this;
    }
    template <class Integer>
    TextOut& number(Integer value) {
        text_ += std::to_string(value);
        return *this;
    }
    // A JSON string, as the compact dump escapes it.
    TextOut& quoted(std::string_view value) {
        // By the time this throws, the sink may already have received earlier pieces, so a caller
        // must discard what it has taken.
        if (!json::append_utf8_string(text_, value)) {
            throw std::runtime_error("a document string is not UTF-8");
        }
        spill();
        return *this;
    }
    // A JSON value, as the compact dump writes it.
    TextOut& value(const nlohmann::json& value) {
        // Builds the dump of this one value in memory before appending it, so a single large value
        // can make a piece much longer than the threshold.
        text_ += value.dump();
        spill();
        return *this;
    }
    // A member's name and colon, after a comma unless `first`.
    TextOut& member(std::string_view name, bool& first) {
        // The caller keeps one flag for each object it opens; sharing a flag between nested
        // objects would misplace the commas.
        if (!first) text_ += ',';
        first = false;
        quoted(name);
        text_ += ':';
        return *this;
    }
    void spill() {
        if (text_.size() < text_piece) return;
        // The sink gets a view of the buffer, which is cleared right afterwards, so it must use or
        // copy the bytes before it returns.
        sink_(text_);
        text_.clear();
    }
    void finish() {
        // The check keeps the sink from getting an empty piece when the last spill took
        // everything.
        if (!text_.empty()) sink_(text_);
        text_.clear();
    }

  private:
    const std::function<void(std::string_view)>& sink_;
    std::string text_;
};

void write_entries(TextOut& out, const Entries& entries) {
    out << '{';
    bool first = true;
    for (const auto& [key, value] : entries) out.member(key, first).value(*value);
    out << '}';
}

void write_event(TextOut& out, const StoredLogEvent& event) {
    out << R"({"event_id":)";
    out.quoted(event.event_id()) << R"(,"ingestion_time":)";
    out.number(event.ingestion_time);
    // Written only when true; an event without the member is one that is not lasting.
    if (event.lasting) out << R"(,"lasting":true)";
    out << R"(,"message":)";
    out.quoted(event.message()) << R"(,"order":)";
    out.number(event.order) << R"(,"timestamp":)";
    out.number(event.timestamp) << '}';
}

void write_group(TextOut& out, const LogGroup& group, const DocumentPieces* pieces) {
    // The settings' members in byte order, with "streams" between "retention" and "tags".
    auto settings = settings_json(group.settings);
    // Tags are taken out because they sort after "streams" and have to be written behind it.
    const auto tags = std::move(settings["tags"]);
    settings.erase("tags");
    auto head = settings.dump();
    // Drops the closing brace so that the object can go on: {"a":1} becomes {"a":1 and then takes
    // ,"streams":{. The comma is right only while another setting remains in head.
    head.pop_back();
    out << head << R"(,"streams":{)";
    bool first = true;
    for (const auto& [name, stream] : group.streams) {
        if (pieces != nullptr) {
            out.member(name, first) << R"({"chunks":[)";
            bool first_chunk = true;
            for (const auto& chunk : stream->chunks) {
                // A chunk becomes a pair such as ["p",2], its piece and its place there, and its
                // events are not visited.
                const auto [piece, place] = pieces->chunk(*chunk);
                if (!first_chunk) out << ',';
                first_chunk = false;
                out << '[';
                out.quoted(piece) << ',';
                out.number(place) << ']';
            }
            out << R"(],"created":)";
            out.number(stream->created) << '}';
            out.spill();
            continue;
        }
        out.member(name, first) << R"({"created":)";
        out.number(stream->created) << R"(,"events":[)";
        bool first_event = true;
        for (const auto& chunk : stream->chunks) {
            for (const auto& event : chunk->events) {
                if (!first_event) out << ',';
                first_event = false;
                write_event(out, event);
            }
            // Checked once for each chunk, besides the checks made while its strings are written.
            out.spill();
        }
        out << "]}";
    }
    out << R"(},"tags":)";
    out.value(tags) << '}';
}

using ProducerKeys = std::vector<std::pair<std::string_view, std::int64_t>>;

// {key:time,…}, in the order given.
void write_producer_keys(TextOut& out, const ProducerKeys& keys) {
    out << '{';
    bool first = true;
    for (const auto& [key, time] : keys) {
        out.member(key, first).number(time);
        out.spill();
    }
    out << '}';
}

void write_producers(TextOut& out, const ProducerIds& ids) {
    // Kept in shards; the document has them in key order.
    ProducerKeys keys;
    keys.reserve(ids.size());
    ids.for_each([&](const std::string& key, std::int64_t time) { keys.emplace_back(key, time); });
    // Sorting the pairs compares keys first, byte by byte, which gives the order a JSON object
    // would have.
    std::sort(keys.begin(), keys.end());
    write_producer_keys(out, keys);
}

void write_document(const LogsState& state, const std::function<void(std::string_view)>& sink,
                    const DocumentPieces* pieces) {
    TextOut out(sink);
    out << R"({"metric_filters":)";
    write_entries(out, state.metric_filters);
    out << R"(,"metric_minutes":)";
    write_entries(out, state.metric_minutes);
    out << R"(,"metric_work":)";
    write_entries(out, state.metric_work);
    out << R"(,"next_order":)";
    out.number(state.next_order) << R"(,"policies":{)";
    bool first = true;
    for (const auto& [region, named] : state.policies) {
        out.member(region, first) << '{';
        bool first_policy = true;
        for (const auto& [name, policy] : named) out.member(name, first_policy).value(*policy);
        out << '}';
    }
    // Either member name sorts between "policies" and "queries", so both forms can use the same
    // position. Both literals also begin with the brace that closes the policies.
    if (pieces != nullptr) {
        out << R"(},"producer_pieces":[)";
        bool first_piece = true;
        for (const auto& [piece, least] : pieces->producers) {
            if (!first_piece) out << ',';
            first_piece = false;
            out << '[';
            out.quoted(piece) << ',';
            out.number(least) << ']';
        }
        out << ']';
    } else {
        out << R"(},"producer_ids":)";
        write_producers(out, state.producer_ids);
    }
    out << R"(,"queries":)";
    write_entries(out, state.queries);
    out << R"(,"regions":{)";
    // The flag is reused from the policies, so it must be reset or the first region would get a
    // leading comma.
    first = true;
    for (const auto& [region, groups] : state.regions) {
        out.member(region, first) << '{';
        bool first_group = true;
        for (const auto& [name, group] : groups) {
            out.member(name, first_group);
            write_group(out, *group, pieces);
        }
        out << '}';
    }
    // Closes the regions and then the document itself.
    out << "}}";
    out.finish();
}

}  // namespace

void document_text(const LogsState& state, const std::function<void(std::string_view)>& sink) {
    write_document(state, sink, nullptr);
}

void document_text(const LogsState& state, const std::function<void(std::string_view)>& sink,
                   const DocumentPieces& pieces) {
    write_document(state, sink, &pieces);
}

void chunks_text(const std::vector<const Chunk*>& chunks,
                 const std::function<void(std::string_view)>& sink) {
    TextOut out(sink);
    out << '[';
    bool first_chunk = true;
    for (const auto* chunk : chunks) {
        if (!first_chunk) out << ',';
        first_chunk = false;
        out << '[';
        bool first_event = true;
        for (const auto& event : chunk->events) {
            if (!first_event) out << ',';
            first_event = false;
            write_event(out, event);
        }
        // A chunk without events still writes [], so the places of the chunks after it do not
        // shift.
        out << ']';
        out.spill();
    }
    out << ']';
    out.finish();
}

void producers_text(const ProducerKeys& keys, const std::function<void(std::string_view)>& sink) {
    TextOut out(sink);
    // Nothing is sorted here, so a caller that wants key order has to pass the keys sorted.
    write_producer_keys(out, keys);
    out.finish();
}

}  // namespace quoravin::models::logs

/*
 * Turns raw batches of guest log bytes into one journal record per line and remembers how far each
 * source has been taken. create loads the cursor table before it hands the collector out, start
 * runs pass once per period, and pass calls poll for each source of the instances it admits. poll
 * works on a copy of the stored cursor and commits it last, after the appends. A failure before
 * that makes the same lines come again, and since their ids are built from position, not from time
 * or text, they come out the same.
 */
#include "services/observability/guest/collector.hpp"

#include <re2/re2.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "models/date_time.hpp"
#include "models/digest.hpp"
#include "models/ec2/record.hpp"
#include "models/utf8.hpp"
#include "services/loops/round.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::observability::guest {

namespace {

constexpr std::size_t max_journal_cursor_bytes = 512;
constexpr const char* oversized_line = "[OVERSIZED LOG LINE OMITTED]";

// Compiles on each poll and keeps the configured order, because a later mask sees the output of an
// earlier one. One bad pattern fails the whole batch, so no line goes out with a mask left off.
std::vector<std::unique_ptr<RE2>> compiled_masks(const GuestSource& source) {
    std::vector<std::unique_ptr<RE2>> masks;
    for (const auto& text : source.masks) {
        RE2::Options options;
        options.set_log_errors(false);
        auto mask = std::make_unique<RE2>(text, options);
        if (!mask->ok()) throw collection_failure();
        masks.push_back(std::move(mask));
    }
    return masks;
}

// Must run before poll uses the chunk. The limits themselves pass: a key may start at data.size(),
// and a journal cursor may have 512 bytes but not 513.
void check_chunk(const GuestChunk& chunk, const std::string& generation, std::uint64_t limit) {
    if (chunk.generation != generation || chunk.data.size() > limit) throw collection_failure();
    for (const auto& key : chunk.keys) {
        if (key.first > chunk.data.size() || key.second.size() > max_journal_cursor_bytes) {
            throw collection_failure();
        }
    }
}

// The journal cursor and the position within its entry of the line at `position`: the last key
// that starts at or before it.
std::pair<std::string, std::uint64_t> entry_of(const GuestChunk& chunk, std::size_t position) {
    // Walking from the back needs keys in ascending start order. With keys {0, c1} and {8, c2},
    // position 4 gives {c1, 4} and position 8 gives {c2, 0}.
    for (auto key = chunk.keys.rbegin(); key != chunk.keys.rend(); ++key) {
        if (key->first <= position) return {key->second, position - key->first};
    }
    throw collection_failure();
}

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    bool first = true;
    for (const auto part : parts) {
        if (!first) text += '|';
        first = false;
        text += part;
    }
    return text;
}

std::string launch_generation(const models::date_time::Instant& launched) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(launched.time_since_epoch()).count());
}

}  // namespace

// state_ takes the clock from hub_, so hub_ must be declared before it; the parameter hub is
// already moved from by then.
GuestCollector::GuestCollector(GuestLogConfig settings, std::shared_ptr<const Observability> hub,
                               std::shared_ptr<GuestReader> reader, std::string name_space)
    : settings_(std::move(settings)),
      hub_(std::move(hub)),
      reader_(std::move(reader)),
      state_(hub_->clock(), Book{}, {"Guest log cursors", std::move(name_space), 2}) {}

std::shared_ptr<GuestCollector> GuestCollector::create(
    GuestLogConfig settings, std::shared_ptr<const Observability> hub,
    std::shared_ptr<GuestReader> reader, std::shared_ptr<clients::catalog::SnapshotStore> store,
    std::shared_ptr<clients::catalog::ChangeLog> log, std::string name_space) {
    std::shared_ptr<GuestCollector> collector(new GuestCollector(
        std::move(settings), std::move(hub), std::move(reader), std::move(name_space)));
    collector->state_.start(std::move(store), std::move(log));
    return collector;
}

void GuestCollector::start(const std::shared_ptr<GuestCollector>& collector,
                           std::shared_ptr<clients::machines::Machines> machines,
                           clients::machines::MachineOwner owner, background::Background& runner,
                           loops::PaceHandle pace) {
    const auto period = std::chrono::seconds(collector->settings_.poll_seconds);
    runner.submit([weak = std::weak_ptr<GuestCollector>(collector), machines = std::move(machines),
                   owner = std::move(owner), pace = std::move(pace), period] {
        for (;;) {
            const auto alive = weak.lock();
            if (!alive) return;
            // The wait ends at once when the process stops.
            if (!pace->wait_for(period)) return;
            if (!alive->settings_.enabled) return;
            alive->pass(*machines, owner);
        }
    });
}

void GuestCollector::pass(clients::machines::Machines& machines,
                          const clients::machines::MachineOwner& owner) {
    std::vector<clients::machines::OwnedMachine> listed;
    try {
        listed = machines.owned(owner);
    } catch (const std::exception& error) {
        spdlog::warn("Guest inventory unavailable: {}", error.what());
        return;
    }
    const auto& instances = settings_.instances;
    for (const auto& machine : listed) {
        const auto& name = machine.info.name;
        if (machine.info.state != clients::machines::MachineState::Running) continue;
        if (std::find(instances.begin(), instances.end(), name) == instances.end()) continue;
        models::ec2::record::InstanceRecord record;
        try {
            record = models::ec2::record::InstanceRecord::parse(machine.record);
        } catch (const std::exception&) {
            continue;
        }
        // A record that names another instance would give a foreign launch time and region, so the
        // machine is skipped, like one whose record does not parse.
        if (record.instance.id != name) continue;
        const auto generation = launch_generation(record.instance.launched);
        for (const auto& source : settings_.sources) {
            loops::run_round({"Guest log collection failed", true, std::nullopt},
                             [&] { poll(name, generation, record.region, source); });
        }
    }
}

Cursor GuestCollector::cursor(const std::string& instance_id, const std::string& source_name) {
    const auto key = instance_id + "/" + source_name;
    return state_.read([&](const Book::State& state, const Book&) {
        const auto found = state.find(key);
        return found == state.end() ? Cursor{} : found->second;
    });
}

void GuestCollector::poll(const std::string& instance_id, const std::string& generation,
                          const std::string& region, const GuestSource& source) {
    const auto& instances = settings_.instances;
    const auto& sources = settings_.sources;
    // Sources are compared whole: one with a configured name but other masks is turned away before
    // any read.
    if (!hub_->config().enabled || !settings_.enabled ||
        std::find(instances.begin(), instances.end(), instance_id) == instances.end() ||
        std::find(sources.begin(), sources.end(), source) == sources.end()) {
        return;
    }
    // Taken before the cursor is read and held through the commit; otherwise two polls could start
    // from one position and the later commit undo the earlier.
    std::lock_guard poll_lock(poll_lock_);
    const auto key = instance_id + "/" + source.name;
    const auto stored = cursor(instance_id, source.name);
    Cursor next = stored;
    // A relaunch counts as a gap only if a generation was stored before. Clearing the identity
    // keeps the gap flag off the first records, unless the reader itself reports a gap.
    if (next.generation != generation) {
        if (!next.generation.empty()) ++next.gaps;
        next = Cursor{generation, "", 0, std::nullopt, false, next.gaps};
    }

    const auto limit = settings_.batch_bytes;
    const auto chunk = reader_->read(instance_id, generation, source, next, limit);
    check_chunk(chunk, generation, limit);

    const bool file = source.path.has_value();
    // For a file, chunk.offset is the position after the data, so an end of 2 against a stored 4
    // means the file got shorter. Must be worked out before next.identity is overwritten.
    const bool reset = chunk.identity != next.identity || (file && chunk.offset < next.offset);
    const bool gap = chunk.gap || (reset && !next.identity.empty());
    if (gap) {
        ++next.gaps;
        next.dropping_line = false;
    }
    next.identity = chunk.identity;

    const auto& data = chunk.data;
    // File position of the first byte: an end of 7 with 4 bytes gives 3. An end smaller than the
    // data would wrap the unsigned subtraction, hence the 0.
    const std::uint64_t base = chunk.offset > data.size() ? chunk.offset - data.size() : 0;
    const auto last_newline = data.rfind('\n');
    std::size_t consumed = last_newline == std::string::npos ? 0 : last_newline + 1;
    bool truncated = false;
    // A full batch without a newline has to be taken whole, or a file read would start at the same
    // place again and never get past the line. With a limit of 8, "12345678" is oversized and
    // "1234567\n" is not.
    if (last_newline == std::string::npos && data.size() == limit) {
        consumed = data.size();
        truncated = true;
    }
    const auto masks = compiled_masks(source);

    const auto gaps_text = std::to_string(next.gaps);
    for (std::size_t position = 0; position < consumed;) {
        const auto newline = data.find('\n', position);
        const bool ended = newline != std::string::npos && newline < consumed;
        const std::size_t end = ended ? newline + 1 : consumed;
        const std::string_view raw(data.data() + position, end - position);
        const auto start = position;
        position = end;
        // Skips the rest of an oversized line through its newline, over several batches if need
        // be: after the placeholder, "90123456" is dropped whole and "tail\nok\n" yields just
        // "ok\n".
        if (next.dropping_line && !reset) {
            next.dropping_line = !ended;
            continue;
        }
        // Checked on the raw bytes, since the repaired text no longer shows the damage. Repair
        // comes before masking because RE2 reads its input as UTF-8 by default.
        const bool invalid_utf8 = !models::utf8::valid(raw);
        std::string text = models::utf8::make_valid(raw);
        for (const auto& mask : masks) RE2::GlobalReplace(&text, *mask, "[MASKED]");
        if (truncated) {
            text = oversized_line;
            next.dropping_line = file;
        }
        std::string line_id;
        if (file) {
            // The gap count tells apart lines at equal offsets before and after a file is
            // shortened in place.
            line_id = joined({chunk.identity, gaps_text, std::to_string(base + start)});
        } else {
            const auto entry = entry_of(chunk, start);
            line_id = joined({chunk.identity, entry.first, std::to_string(entry.second)});
        }
        const auto id =
            models::digest::sha256_hex(joined({instance_id, generation, source.name, line_id}));
        nlohmann::json payload{
            {"region", region},
            {"time",
             models::date_time::rfc3339(hub_->clock()->now(), models::date_time::Zone::Numeric)},
            {"source", "quoravin.ec2.logs"},
            {"resources", nlohmann::json::array()},
            {"detail",
             {{"message", std::move(text)},
              {"source", source.name},
              {"instanceId", instance_id},
              {"generation", generation},
              {"truncated", truncated},
              {"invalidUtf8", invalid_utf8},
              {"gap", gap}}},
            {"group", "/oak-lane/ec2/" + instance_id},
            {"stream", generation + "/" + source.name},
        };
        hub_->append(id, "guest", std::move(payload), false);
    }

    if (file) {
        // Not chunk.offset, because a partial last line is left for the next read: "a\nbcd" ending
        // at 5 has base 0 and consumed 2, so reading resumes at 2.
        next.offset = base + consumed;
    } else {
        next.offset = 0;
        // The cursor names an entry, not a byte, so it moves only when the chunk was taken to its
        // end; otherwise the lines are read again under the same ids.
        if (consumed == data.size()) next.journal_cursor = chunk.cursor;
    }
    if (next == stored) return;
    // The live table takes the cursor only once its record is durable; a failed commit leaves
    // it as it was.
    state_.commit([&](Book&, Book::Change& change, std::int64_t) { change.put(key, next); },
                  engine::Settle::record);
}

}  // namespace quoravin::services::observability::guest

#include "clients/log_capture/log_capture.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <utility>

#include "clients/log_capture/chunks.hpp"
#include "models/date_time.hpp"
#include "models/error.hpp"

namespace quoravin::clients::log_capture {

namespace {

// The value of the first label with exactly this key.
const std::string* first_label(const ContainerSpec& spec, std::string_view key) {
    for (const auto& label : spec.labels) {
        if (label.first == key) return &label.second;
    }
    return nullptr;
}

std::int64_t millis(Instant time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

std::vector<TimedLine> timed_lines(std::string_view output) {
    std::vector<TimedLine> lines;
    Instant time{};
    std::size_t at = 0;
    while (at < output.size()) {
        auto end = output.find('\n', at);
        if (end == std::string_view::npos) end = output.size();
        const auto line = output.substr(at, end - at);
        const auto space = line.find(' ');
        const auto prefix = line.substr(0, space);
        if (auto parsed = models::date_time::parse_rfc3339(prefix)) {
            time = *parsed;
            lines.push_back({time, space == std::string_view::npos ? std::string_view()
                                                                   : line.substr(space + 1)});
        } else {
            lines.push_back({time, line});
        }
        at = end + 1;
    }
    return lines;
}

LogCaptureContainers::LogCaptureContainers(std::shared_ptr<containers::Containers> inner,
                                           std::shared_ptr<const LogSink> sink, Now now)
    : ForwardingContainers(std::move(inner)), sink_(std::move(sink)), now_(std::move(now)) {}

ContainerInfo LogCaptureContainers::run(const ContainerSpec& spec) {
    auto info = inner_->run(spec);
    const auto* group = first_label(spec, group_label);
    const auto* stream = first_label(spec, stream_label);
    const auto* region = first_label(spec, region_label);
    if (group && stream && region) {
        auto cursor = std::make_shared<Cursor>();
        cursor->group = *group;
        cursor->stream = *stream;
        cursor->region = *region;
        std::lock_guard guard(cursors_lock_);
        cursors_[info.id] = std::move(cursor);
    }
    return info;
}

ContainerInfo LogCaptureContainers::inspect(const std::string& reference) {
    auto info = inner_->inspect(reference);
    capture(reference);
    return info;
}

std::vector<ContainerInfo> LogCaptureContainers::inspect_all(
    const std::vector<std::string>& references) {
    auto infos = inner_->inspect_all(references);
    for (const auto& reference : references) capture(reference);
    return infos;
}

void LogCaptureContainers::stop(const std::string& reference) {
    try {
        inner_->stop(reference);
    } catch (...) {
        capture(reference);
        throw;
    }
    capture(reference);
}

void LogCaptureContainers::remove(const std::string& reference) {
    capture(reference);
    inner_->remove(reference);
    std::lock_guard guard(cursors_lock_);
    cursors_.erase(reference);
}

void LogCaptureContainers::capture(const std::string& reference) {
    const auto cursor = cursor_of(reference);
    if (!cursor) return;
    std::lock_guard hold(cursor->lock);
    std::string output;
    try {
        output = inner_->timed_logs(reference, cursor->time);
    } catch (const std::exception&) {
        spdlog::warn("Cannot read ECS logs container={}", reference);
        return;
    }
    // The lines not shipped whole yet: those after the cursor's time, and those of its time past
    // the count already shipped (a read may begin earlier than asked).
    std::vector<TimedLine> fresh;
    std::size_t seen_at_time = 0;
    for (const auto& line : timed_lines(output)) {
        if (cursor->time) {
            if (line.time < *cursor->time) continue;
            if (line.time == *cursor->time && seen_at_time < cursor->count) {
                ++seen_at_time;
                continue;
            }
        }
        fresh.push_back(line);
    }
    // Each line's part of the stream: a line break before it unless it is the very first line,
    // then its text. `ends` are the parts' ends in the text of all of them.
    std::string text;
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (i > 0 || cursor->time) text += '\n';
        text += fresh[i].text;
        ends.push_back(text.size());
    }
    // What an earlier capture sent of the first part; a part that no longer extends past it
    // is sent again whole.
    if (!ends.empty() && cursor->partial > ends.front()) cursor->partial = 0;
    std::size_t shipped = cursor->partial;
    const std::string_view unsent = std::string_view(text).substr(shipped);
    for (auto piece : chunks(unsent)) {
        try {
            sink_->capture(cursor->region, cursor->group, cursor->stream, millis(now_()), piece);
        } catch (const AwsError& error) {
            spdlog::warn("Cannot persist ECS logs container={} code={}", reference, error.code);
            break;
        }
        shipped += piece.size();
    }
    // The lines shipped whole move the cursor; the bytes sent past them are kept as the next
    // line's part already sent.
    std::size_t whole_end = 0;
    for (std::size_t i = 0; i < fresh.size() && ends[i] <= shipped; ++i) {
        if (cursor->time && fresh[i].time == *cursor->time) {
            ++cursor->count;
        } else {
            cursor->time = fresh[i].time;
            cursor->count = 1;
        }
        whole_end = ends[i];
    }
    cursor->partial = shipped - whole_end;
}

std::shared_ptr<LogCaptureContainers::Cursor> LogCaptureContainers::cursor_of(
    const std::string& reference) const {
    std::lock_guard guard(cursors_lock_);
    const auto found = cursors_.find(reference);
    return found == cursors_.end() ? nullptr : found->second;
}

}  // namespace quoravin::clients::log_capture

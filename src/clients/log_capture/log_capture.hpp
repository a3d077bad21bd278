// LogCaptureContainers: a Containers decorator that copies the output of the containers it
// started with the three log labels ("quoravin.logs.group", "quoravin.logs.stream",
// "quoravin.logs.region"; the first label of each key counts) into a LogSink, each time such a
// container is inspected, stopped or removed. Every other operation passes to the wrapped
// engine unchanged.
//
// A capture reads only what is new: the engine's timed output since the last line shipped, the
// lines already shipped dropped by their time and count, the time prefixes dropped, the rest cut
// by `chunks` and sent piece by piece. The pieces of one container joined give its output as a
// full read shows it: lines separated by one line break (a line that was the last when captured
// goes without the trailing blanks the engine's trimmed output cut). A failed read or send is a
// warning ("Cannot read ECS logs", "Cannot persist ECS logs"), never an error of the caller;
// after a failed send the next capture resends from the last piece that was accepted.
//
// Cursors live in memory only. The map of cursors has its own lock, held briefly; each cursor
// has a lock that a capture holds while it reads and sends, so captures of one container run
// one at a time and those of different containers in parallel. Shared by reference counting and
// safe to call from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/containers.hpp"

namespace quoravin::clients::log_capture {

using containers::ContainerInfo;
using containers::ContainerSpec;
using containers::Instant;

inline constexpr std::string_view group_label = "quoravin.logs.group";
inline constexpr std::string_view stream_label = "quoravin.logs.stream";
inline constexpr std::string_view region_label = "quoravin.logs.region";

// Where captured output goes (CloudWatch Logs): appends one event to the group and stream of
// the region, creating them when missing. Throws AwsError. Shared between threads.
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void capture(const std::string& region, const std::string& group,
                         const std::string& stream, std::int64_t timestamp_ms,
                         std::string_view message) const = 0;
};

// One line of timed output: the engine's time and the text after the prefix.
struct TimedLine {
    Instant time;
    std::string_view text;
};

// The lines of timed output, views into it. A line whose prefix is no RFC 3339 time keeps its
// whole text and takes the time of the line before it (the epoch for the first).
std::vector<TimedLine> timed_lines(std::string_view output);

class LogCaptureContainers final : public containers::ForwardingContainers {
  public:
    // The current time; events carry it in milliseconds since the epoch.
    using Now = std::function<Instant()>;

    LogCaptureContainers(std::shared_ptr<containers::Containers> inner,
                         std::shared_ptr<const LogSink> sink, Now now);

    // The wrapped run; a container with all three labels gets a cursor (replacing any of its id).
    ContainerInfo run(const ContainerSpec& spec) override;
    // The wrapped inspect, then a capture; a failure is thrown without capturing.
    ContainerInfo inspect(const std::string& reference) override;
    // The wrapped inspect_all, then a capture of each; a failure is thrown without capturing.
    std::vector<ContainerInfo> inspect_all(const std::vector<std::string>& references) override;
    // The wrapped stop, then a capture, also when the stop failed; then its result.
    void stop(const std::string& reference) override;
    // A capture, then the wrapped remove; its success forgets the cursor.
    void remove(const std::string& reference) override;

    // Ships the new output of the container whose id `run` reported; nothing for any other
    // reference (a container name finds nothing). Never throws.
    void capture(const std::string& reference);

  private:
    struct Cursor {
        std::string group, stream, region;
        // Held by a capture across its read and its sends.
        std::mutex lock;
        // The time of the last line shipped whole and how many lines of that time were; nothing
        // before the first line is shipped whole.
        std::optional<Instant> time;
        std::size_t count = 0;
        // The bytes already shipped of the next line's part (its leading line break included).
        std::size_t partial = 0;
    };

    std::shared_ptr<Cursor> cursor_of(const std::string& reference) const;

    const std::shared_ptr<const LogSink> sink_;
    const Now now_;
    mutable std::mutex cursors_lock_;
    std::map<std::string, std::shared_ptr<Cursor>> cursors_;
};

}  // namespace quoravin::clients::log_capture

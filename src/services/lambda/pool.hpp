// WarmPool: runs functions in containers, at most one per function version, started on first use
// and kept warm for the next invocation of the same revision. Invocations of one version take
// turns in arrival order (a ticket lock held for the whole invocation); versions run in
// parallel. At most `max_warm` idle containers are kept: one more sends the least recently used
// idle one away in the background, never a busy one. Built once by the assembly and shared;
// safe for any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/containers.hpp"
#include "clients/invocation_channel/invocation_channel.hpp"
#include "models/error.hpp"
#include "models/lambda/runtime_token.hpp"
#include "services/lambda/forward.hpp"

namespace quoravin::services::lambda::pool {

using clients::containers::ContainerSpec;
using clients::invocation_channel::ChannelReply;

// The label that marks the containers of one data directory, so that a later start finds those a
// killed server left behind.
inline constexpr std::string_view owner_label = "quoravin.owner";
// Probes of a fresh container before it counts as not listening, and the pause between them.
inline constexpr int ready_attempts = 100;
inline constexpr std::chrono::milliseconds ready_pause{100};
// Function containers run on the host's network; the runtime listens where this variable of
// its environment says, on a free port of the pool's host.
inline constexpr std::string_view host_network = "host";
inline constexpr std::string_view listen_variable = "QUORAVIN_RUNTIME_LISTEN";
// A token new for each container, in this variable of its environment: the runtime refuses
// every post that does not carry it (`runtime_token::header`), and answers 200 to a GET of "/"
// and the token, so that a probe tells the container's runtime from another listener that took
// the free port meanwhile (another server's container, say).
inline constexpr std::string_view token_variable = models::lambda::runtime_token::variable;
// The probe of the runtime that holds `token`, and how its answer begins.
std::string probe_request(std::string_view token);
inline constexpr std::string_view probe_answer = "HTTP/1.1 200 ";
inline constexpr std::string_view invocations_path = "/2015-03-31/functions/function/invocations";

// What to run.
struct RuntimeTarget {
    std::string function;  // unqualified ARN
    std::string version;   // "$LATEST" or a version number
    // What the container must be; a warm container of another revision is replaced.
    std::string revision;
    // The container to run; the pool puts it on the host's network and tells it its port.
    ContainerSpec spec;
    std::chrono::seconds timeout{3};
};

// What one invocation yielded: the reply, or none when it timed out, and the container's log
// of the invocation when one was asked for and could be read.
struct RuntimeExchange {
    std::optional<ChannelReply> reply;
    std::optional<std::string> log;
};

struct PoolParts {
    std::string host = "127.0.0.1";
    std::shared_ptr<clients::containers::Containers> containers;
    std::shared_ptr<const clients::probe::PortProbe> probe;
    // Where each container's runtime listens: a free port of `host`.
    std::shared_ptr<const clients::net::FreePorts> ports;
    std::shared_ptr<const clients::invocation_channel::InvocationChannel> channel;
    std::shared_ptr<const clients::timer::Timer> timer;
    std::shared_ptr<const clock::Clock> clock;
    // Runs the discards of evicted idle containers.
    std::shared_ptr<background::Background> background;
    std::size_t max_warm = 16;
    // The value of owner_label on every container started; none when empty.
    std::string owner;
};

// The part of a container log that belongs to the newest invocation: from the last
// "START RequestId:" on, or the whole text without one.
std::string_view last_invocation(std::string_view log);
// "ServiceException" (500) "The function runtime failed: {text}".
AwsError runtime_failure(std::string_view text);
// The runtime_failure that WarmPool::invoke throws when the payload had reached the container's
// runtime and the exchange was lost after (the function may have run), so that the invocation
// is not to run again.
class RuntimeLost final : public AwsError {
  public:
    explicit RuntimeLost(AwsError error) : AwsError(std::move(error)) {}
};
// The text of runtime_failure when the engine could not start the container; the engine's own
// text goes to the log only.
inline constexpr std::string_view container_not_started = "its container did not start";
// "ServiceException" (500) "The function runtime did not start listening within 10 seconds."
AwsError not_listening();

class WarmPool {
  public:
    explicit WarmPool(PoolParts parts);
    WarmPool(const WarmPool&) = delete;
    WarmPool& operator=(const WarmPool&) = delete;

    // Runs `payload` in the target's container, started or replaced as needed, and restarted
    // once when it no longer accepts connections. `headers` go with the post. Throws AwsError
    // "ServiceException" (500) when no container runs or the runtime failed, RuntimeLost when
    // the payload reached the runtime before it failed.
    RuntimeExchange invoke(const RuntimeTarget& target, std::string_view payload,
                           bool capture_log,
                           const clients::invocation_channel::Headers& headers = {});
    // Removes the function's containers (of that version only, when given), each once its
    // invocation in flight is done. A later invocation starts a new container.
    void retire(const std::string& function, const std::optional<std::string>& version);
    // The containers of this pool's owner that exist now, such as those a killed server left;
    // none when they cannot be listed (logged). Called before the first invocation, or between
    // `hold_starts` and `release_starts`, it names no container of this pool.
    std::vector<std::string> leftovers() const;
    // Between these two the pool starts no container (invocations that need one wait), so that
    // the leftovers can be listed off the server's start.
    void hold_starts();
    void release_starts();
    // Removes the containers; a failure is logged and the next one tried.
    void remove(const std::vector<std::string>& containers) const;
    // Removes the idle containers in parallel, waiting at most `deadline`; containers of later
    // invocations are removed when they end.
    void stop(std::chrono::milliseconds deadline);
    // How many idle warm containers the pool holds.
    std::size_t idle() const;

  private:
    struct Warm {
        std::string revision;
        std::string container;
        std::uint16_t port = 0;
        // The container's runtime token; never logged.
        std::string token;
    };
    // Taken in arrival order; held for a whole invocation.
    class TicketLock {
      public:
        void lock();
        void unlock();

      private:
        std::mutex mutex_;
        std::condition_variable turn_;
        std::uint64_t next_ = 0;
        std::uint64_t serving_ = 0;
    };
    struct Slot;
    using Key = std::pair<std::string, std::string>;
    using SlotHandle = std::shared_ptr<Slot>;
    struct Slot {
        TicketLock turn;
        // Guarded by the pool's mutex.
        std::optional<Warm> warm;
        bool retired = false;
        std::optional<std::list<SlotHandle>::iterator> idle_at;
    };
    using Result = clients::invocation_channel::ChannelResult;

    SlotHandle slot(const RuntimeTarget& target);
    std::optional<Warm> take(Slot& slot);
    void put_back(const SlotHandle& slot, Warm warm);
    Warm start(const RuntimeTarget& target);
    bool ready(std::uint16_t port, std::string_view token) const;
    Result post(const Warm& warm, const RuntimeTarget& target, std::string_view payload,
                const clients::invocation_channel::Headers& headers) const;
    std::optional<std::string> log_of(const Warm& warm,
                                      clients::containers::Instant since) const;
    void discard(const std::string& container) const;
    void discard_later(std::vector<std::string> containers) const;

    PoolParts parts_;
    // Guards `starts_held_` alone.
    std::mutex starts_mutex_;
    std::condition_variable starts_released_;
    bool starts_held_ = false;
    mutable std::mutex mutex_;
    std::map<Key, SlotHandle> slots_;
    // Idle slots, most recently used first.
    std::list<SlotHandle> idle_;
    bool stopped_ = false;
};

}  // namespace quoravin::services::lambda::pool

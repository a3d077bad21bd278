#include "services/lambda/pool.hpp"

#include <spdlog/spdlog.h>

#include <thread>

#include "clients/client_error.hpp"
#include "clients/net/free_ports.hpp"
#include "clients/probe/probe.hpp"
#include "clients/timer/timer.hpp"
#include "models/hex.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::lambda::pool {

std::string probe_request(std::string_view token) {
    return "GET /" + std::string(token) + " HTTP/1.0\r\n\r\n";
}

using clients::invocation_channel::ChannelFailure;
using clients::invocation_channel::Headers;

namespace {

// 32 lower-case hexadecimal digits from the kernel's random source.
std::string runtime_token() {
    unsigned char bytes[16];
    ids::random_bytes(bytes, sizeof bytes);
    return models::hex::encode(bytes);
}

// What the caller gets for a reply the channel stopped reading: the runtime's own error for a
// response past the payload bound.
ChannelReply too_large_reply() {
    ChannelReply reply;
    reply.body = R"({"errorMessage":"Response payload size exceeded maximum allowed payload size ()" +
                 std::to_string(clients::invocation_channel::max_reply_bytes) +
                 R"( bytes).","errorType":"Function.ResponseSizeTooLarge"})";
    reply.function_error = "Unhandled";
    reply.status = 200;
    return reply;
}

void remove_container(clients::containers::Containers& containers, const std::string& container) {
    try {
        containers.remove(container);
    } catch (const std::exception& error) {
        spdlog::warn("cannot remove function container {}: {}", container, error.what());
    }
}

}  // namespace

std::string_view last_invocation(std::string_view log) {
    const auto at = log.rfind("START RequestId:");
    return at == std::string_view::npos ? log : log.substr(at);
}

AwsError runtime_failure(std::string_view text) {
    return AwsError("ServiceException", "The function runtime failed: " + std::string(text), 500);
}

AwsError not_listening() {
    return AwsError("ServiceException",
                    "The function runtime did not start listening within 10 seconds.", 500);
}

void WarmPool::TicketLock::lock() {
    std::unique_lock lock(mutex_);
    const auto ticket = next_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
}

void WarmPool::TicketLock::unlock() {
    {
        std::lock_guard lock(mutex_);
        ++serving_;
    }
    turn_.notify_all();
}

WarmPool::WarmPool(PoolParts parts) : parts_(std::move(parts)) {}

WarmPool::SlotHandle WarmPool::slot(const RuntimeTarget& target) {
    std::lock_guard lock(mutex_);
    auto& found = slots_[Key(target.function, target.version)];
    if (!found) found = std::make_shared<Slot>();
    return found;
}

std::optional<WarmPool::Warm> WarmPool::take(Slot& slot) {
    std::lock_guard lock(mutex_);
    if (slot.idle_at) {
        idle_.erase(*slot.idle_at);
        slot.idle_at.reset();
    }
    return std::exchange(slot.warm, std::nullopt);
}

void WarmPool::put_back(const SlotHandle& slot, Warm warm) {
    std::vector<std::string> evicted;
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || slot->retired) {
            evicted.push_back(std::move(warm.container));
        } else {
            slot->warm = std::move(warm);
            idle_.push_front(slot);
            slot->idle_at = idle_.begin();
            while (idle_.size() > parts_.max_warm) {
                auto victim = std::move(idle_.back());
                idle_.pop_back();
                victim->idle_at.reset();
                if (victim->warm) evicted.push_back(std::move(victim->warm->container));
                victim->warm.reset();
            }
        }
    }
    if (!evicted.empty()) discard_later(std::move(evicted));
}

std::size_t WarmPool::idle() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

RuntimeExchange WarmPool::invoke(const RuntimeTarget& target, std::string_view payload,
                                 bool capture_log, const Headers& headers) {
    SlotHandle handle;
    while (true) {
        handle = slot(target);
        handle->turn.lock();
        {
            std::lock_guard lock(mutex_);
            if (!handle->retired) break;
        }
        // Retired while this invocation waited: the key has a fresh slot now.
        handle->turn.unlock();
    }
    struct Turn {
        Slot& slot;
        ~Turn() { slot.turn.unlock(); }
    } turn{*handle};

    auto warm = take(*handle);
    if (warm && warm->revision != target.revision) {
        discard(warm->container);
        warm.reset();
    }
    if (!warm) warm = start(target);

    auto since = parts_.clock->now() - std::chrono::seconds(1);
    auto result = post(*warm, target, payload, headers);
    if (const auto* failure = std::get_if<ChannelFailure>(&result);
        failure && failure->kind == ChannelFailure::Kind::Unreachable) {
        // Stopped or gone outside the pool: one fresh container gets the payload again.
        discard(warm->container);
        warm.reset();
        warm = start(target);
        since = parts_.clock->now() - std::chrono::seconds(1);
        result = post(*warm, target, payload, headers);
    }
    std::optional<std::string> log;
    if (capture_log) log = log_of(*warm, since);

    if (auto* reply = std::get_if<ChannelReply>(&result)) {
        put_back(handle, std::move(*warm));
        return RuntimeExchange{std::move(*reply), std::move(log)};
    }
    const auto failure = std::get<ChannelFailure>(std::move(result));
    discard(warm->container);
    switch (failure.kind) {
        case ChannelFailure::Kind::TimedOut:
            return RuntimeExchange{std::nullopt, std::move(log)};
        case ChannelFailure::Kind::TooLarge:
            return RuntimeExchange{too_large_reply(), std::move(log)};
        case ChannelFailure::Kind::Unreachable:
            break;
        case ChannelFailure::Kind::Failed:
            throw RuntimeLost(runtime_failure(failure.text));
    }
    throw runtime_failure(failure.text);
}

void WarmPool::hold_starts() {
    std::lock_guard lock(starts_mutex_);
    starts_held_ = true;
}

void WarmPool::release_starts() {
    {
        std::lock_guard lock(starts_mutex_);
        starts_held_ = false;
    }
    starts_released_.notify_all();
}

WarmPool::Warm WarmPool::start(const RuntimeTarget& target) {
    {
        std::unique_lock lock(starts_mutex_);
        starts_released_.wait(lock, [&] { return !starts_held_; });
    }
    // The container runs on the host's network and its runtime listens on a loopback port of
    // its own, so neither the probes and posts nor the function's calls back to this server
    // leave loopback.
    auto spec = target.spec;
    if (!parts_.owner.empty()) spec.labels.emplace_back(owner_label, parts_.owner);
    clients::containers::ContainerInfo info;
    // Held until the runtime answers (it binds with SO_REUSEADDR, so it shares the hold): a port
    // only picked could be taken meanwhile by another program's pick or outgoing connection,
    // and the runtime would never listen.
    clients::net::HeldPort held;
    try {
        held = parts_.ports->hold_free_port(parts_.host);
    } catch (const clients::ClientError& error) {
        throw runtime_failure(error.what());
    }
    const auto port = held.port;
    spec.network = std::string(host_network);
    spec.ports.clear();
    spec.env.emplace_back(std::string(listen_variable), parts_.host + ":" + std::to_string(port));
    const auto token = runtime_token();
    spec.env.emplace_back(std::string(token_variable), token);
    try {
        info = parts_.containers->run(spec);
    } catch (const clients::ClientError& error) {
        // The engine's text can name host paths (its program, the code directory): the log
        // keeps it, the caller learns only that the container did not start.
        spdlog::warn("Cannot start function container name={} error={}", spec.name, error.what());
        throw runtime_failure(container_not_started);
    }
    if (!ready(port, token)) {
        discard(info.id);
        throw not_listening();
    }
    return Warm{target.revision, info.id, port, token};
}

bool WarmPool::ready(std::uint16_t port, std::string_view token) const {
    const auto request = probe_request(token);
    for (int attempt = 0; attempt < ready_attempts; ++attempt) {
        if (parts_.probe->answers(parts_.host, port, request, probe_answer)) return true;
        parts_.timer->sleep(ready_pause);
    }
    return false;
}

WarmPool::Result WarmPool::post(const Warm& warm, const RuntimeTarget& target,
                                std::string_view payload, const Headers& headers) const {
    const auto url = "http://" + parts_.host + ":" + std::to_string(warm.port) +
                     std::string(invocations_path);
    namespace runtime_token = models::lambda::runtime_token;
    // First: the runtime reads the first header of a name.
    Headers sent{{std::string(runtime_token::header), runtime_token::header_value(warm.token)}};
    sent.insert(sent.end(), headers.begin(), headers.end());
    return parts_.channel->post(url, payload,
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    target.timeout + std::chrono::seconds(5)),
                                sent);
}

std::optional<std::string> WarmPool::log_of(const Warm& warm,
                                            clients::containers::Instant since) const {
    try {
        return std::string(last_invocation(parts_.containers->logs(warm.container, since)));
    } catch (const std::exception& error) {
        spdlog::warn("Cannot capture Lambda runtime logs container={} error={}", warm.container,
                     error.what());
        return std::nullopt;
    }
}

void WarmPool::discard(const std::string& container) const {
    remove_container(*parts_.containers, container);
}

void WarmPool::discard_later(std::vector<std::string> containers) const {
    if (!parts_.background) {
        for (const auto& container : containers) discard(container);
        return;
    }
    parts_.background->submit([adapter = parts_.containers, containers = std::move(containers)] {
        for (const auto& container : containers) remove_container(*adapter, container);
    });
}

void WarmPool::retire(const std::string& function, const std::optional<std::string>& version) {
    std::vector<SlotHandle> removed;
    {
        std::lock_guard lock(mutex_);
        for (auto it = slots_.begin(); it != slots_.end();) {
            if (it->first.first == function && (!version || it->first.second == *version)) {
                it->second->retired = true;
                removed.push_back(std::move(it->second));
                it = slots_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& slot : removed) {
        slot->turn.lock();
        auto warm = take(*slot);
        slot->turn.unlock();
        if (warm) discard(warm->container);
    }
}

std::vector<std::string> WarmPool::leftovers() const {
    if (parts_.owner.empty()) return {};
    try {
        return parts_.containers->labelled(std::string(owner_label), parts_.owner);
    } catch (const std::exception& error) {
        spdlog::warn("cannot list earlier function containers: {}", error.what());
        return {};
    }
}

void WarmPool::remove(const std::vector<std::string>& containers) const {
    for (const auto& container : containers) discard(container);
}

void WarmPool::stop(std::chrono::milliseconds deadline) {
    std::vector<std::string> containers;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (auto& slot : idle_) {
            slot->idle_at.reset();
            if (slot->warm) containers.push_back(std::move(slot->warm->container));
            slot->warm.reset();
        }
        idle_.clear();
    }
    if (containers.empty()) return;
    // Removals run side by side; those still running at the deadline are left to the next
    // start, which removes what this pool's owner left.
    struct Progress {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t left = 0;
    };
    auto progress = std::make_shared<Progress>();
    progress->left = containers.size();
    for (auto& container : containers) {
        std::thread([progress, adapter = parts_.containers, container = std::move(container)] {
            remove_container(*adapter, container);
            std::lock_guard lock(progress->mutex);
            if (--progress->left == 0) progress->done.notify_all();
        }).detach();
    }
    std::unique_lock lock(progress->mutex);
    progress->done.wait_for(lock, deadline, [&] { return progress->left == 0; });
}

}  // namespace quoravin::services::lambda::pool

#include "services/rds/runtime.hpp"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "clients/client_error.hpp"
#include "clients/net/free_ports.hpp"
#include "clients/probe/probe.hpp"
#include "services/rds/engine.hpp"

namespace quoravin::services::rds::runtime {

namespace {

// Servers listen here, on the host's network.
constexpr const char* bind_host = "127.0.0.1";

bool transitional(DbStatus status) {
    return status == DbStatus::creating || status == DbStatus::starting ||
           status == DbStatus::rebooting;
}

std::string port_taken(std::uint16_t port) {
    return "host port " + std::to_string(port) + " is in use";
}

// Runs `calls` side by side, each on a thread of its own, waiting at most until `deadline`;
// those still running then go on alone.
void side_by_side(std::vector<std::function<void()>> calls,
                  std::chrono::steady_clock::time_point deadline) {
    if (calls.empty()) return;
    struct Progress {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t left = 0;
    };
    auto progress = std::make_shared<Progress>();
    progress->left = calls.size();
    for (auto& call : calls) {
        std::thread([progress, call = std::move(call)] {
            call();
            std::lock_guard lock(progress->mutex);
            if (--progress->left == 0) progress->done.notify_all();
        }).detach();
    }
    std::unique_lock lock(progress->mutex);
    progress->done.wait_until(lock, deadline, [&] { return progress->left == 0; });
}

// Runs `removal`: a failure is logged as "cannot remove <what>: <error>" and answers false.
bool removed(const std::string& what, const std::function<void()>& removal) {
    try {
        removal();
        return true;
    } catch (const std::exception& error) {
        spdlog::warn("cannot remove {}: {}", what, error.what());
        return false;
    }
}

bool remove_container(clients::containers::Containers& containers, const std::string& name) {
    return removed(name, [&] { containers.remove(name); });
}

bool remove_volume(clients::containers::Containers& containers, const std::string& name) {
    return removed("volume " + name, [&] { containers.remove_volume(name); });
}

}  // namespace

struct DbRuntime::Gate {
    std::mutex mutex;
    std::condition_variable opened;
    std::condition_variable idle;
    bool held = false;
    bool stopped = false;
    // Nothing of an earlier run is left on the host (the start listed and removed it all).
    bool clear = false;
    // A creation has passed since the start: this run may have made containers and volumes.
    bool made = false;
    // Creations that passed and are making their container.
    std::size_t making = 0;

    // Waits while starts are held; false once serving has ended. A true pass counts as a
    // creation under way until its Making ends.
    bool pass() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return !held || stopped; });
        if (stopped) return false;
        ++making;
        made = true;
        return true;
    }

    // Ends a creation under way when its container call has returned, however it returned.
    class Making {
      public:
        explicit Making(Gate& passed) : gate_(passed) {}
        Making(const Making&) = delete;
        Making& operator=(const Making&) = delete;
        ~Making() {
            {
                std::lock_guard lock(gate_.mutex);
                --gate_.making;
            }
            gate_.idle.notify_all();
        }

      private:
        Gate& gate_;
    };
};

DbRuntime::DbRuntime(RuntimeParts parts, state::RdsState state)
    : parts_(std::move(parts)), state_(std::move(state)), gate_(std::make_shared<Gate>()) {}

void DbRuntime::fail(const Region& region, const std::string& identifier, DbStatus expected,
                     const std::string& text) const {
    spdlog::warn("rds instance {} failed: {}", identifier, text);
    state_.advance(region, identifier, expected, [&](DbInstance& instance) {
        instance.status = DbStatus::failed;
        instance.failure = text;
    });
}

void DbRuntime::guarded(const Region& region, const DbInstance& instance, DbStatus expected,
                        const std::function<void()>& work) const {
    try {
        work();
    } catch (const std::exception& error) {
        fail(region, instance.identifier, expected, error.what());
    } catch (...) {
        fail(region, instance.identifier, expected, "unknown failure");
    }
}

void DbRuntime::provision(const Region& region, const DbInstance& instance) const {
    guarded(region, instance, DbStatus::creating, [&] {
        if (!gate_->pass()) return;
        auto made = instance;
        clients::containers::ContainerInfo info;
        // A port picked here stays held until the server answers (or the wait ends).
        clients::net::HeldPort picked;
        {
            // The end of serving waits for this before it removes the installation's
            // containers and volumes, which would miss a container still being made.
            const Gate::Making making(*gate_);
            if (made.port) {
                // Held since its admission.
                if (parts_.ports->in_use(bind_host, *made.port)) {
                    fail(region, made.identifier, DbStatus::creating, port_taken(*made.port));
                    return;
                }
                made.host_port = made.port;
            } else {
                auto claimed = claim_free_port(region, made.identifier);
                if (!claimed) return;
                picked = std::move(*claimed);
                made.host_port = picked.port;
            }
            try {
                info = parts_.containers->run(engine::spec(made, *made.host_port, parts_.owner));
            } catch (const clients::ClientError& error) {
                fail(region, made.identifier, DbStatus::creating, error.what());
                return;
            }
        }
        came_up(region, made, info, DbStatus::creating);
        await_ready(region, made.identifier, DbStatus::creating);
    });
}

std::optional<clients::net::HeldPort> DbRuntime::claim_free_port(
    const Region& region, const std::string& identifier) const {
    const auto& holds = state_.ports();
    for (int pick = 0; pick < port_picks; ++pick) {
        auto held = parts_.ports->hold_free_port(bind_host);
        const auto port = held.port;
        const auto claimed =
            state_.with(region, [&](state::RegionState& state) -> std::optional<bool> {
                if (state.instances.count(identifier) == 0) return std::nullopt;
                return holds.claim(port, region, identifier);
            });
        if (!claimed) return std::nullopt;
        // Nothing listens on a stopped instance's port, so the kernel may well hand it out.
        if (!*claimed) continue;
        // Something bound it between the pick and the claim.
        if (!parts_.ports->in_use(bind_host, port)) return held;
        state_.with(region, [&](state::RegionState&) { holds.release(region, identifier); });
    }
    throw clients::ClientError("no free port on " + std::string(bind_host) +
                               " that no other instance holds");
}

void DbRuntime::came_up(const Region& region, const DbInstance& instance,
                        const clients::containers::ContainerInfo& info, DbStatus expected) const {
    // On the host's network the server's own port is the endpoint's.
    std::optional<models::rds::DbEndpoint> endpoint;
    if (instance.host_port)
        endpoint = models::rds::DbEndpoint{parts_.endpoint_host, *instance.host_port};
    const auto made =
        state_.advance(region, instance.identifier, expected, [&](DbInstance& stored) {
            stored.endpoint = endpoint;
            stored.container_id = info.id;
            stored.host_port = instance.host_port;
            stored.container_up = true;
        });
    if (made) {
        check(region, instance.identifier);
    } else {
        orphaned(region, instance);
    }
}

void DbRuntime::await_ready(const Region& region, const std::string& identifier,
                            DbStatus expected) const {
    const auto& pace = *parts_.pace;
    const auto deadline = pace.now() + readiness_limit;
    for (;;) {
        const auto present = state_.instance(region, identifier);
        if (!present || present->status != expected || !present->container_up) return;
        if (pace.now() >= deadline) return;
        if (!pace.wait_for(readiness_interval)) return;
        check(region, identifier);
    }
}

void DbRuntime::orphaned(const Region& region, const DbInstance& instance) const {
    if (state_.instance(region, instance.identifier)) return;
    // Deleted while its container was being made: nothing else will remove what it left.
    try {
        parts_.containers->remove(instance.container_name);
    } catch (const std::exception& error) {
        spdlog::warn("cannot remove orphaned {}: {}", instance.container_name, error.what());
    }
    const bool kept = state_.with(region, [&](state::RegionState& state) {
        for (const auto& [name, snapshot] : state.snapshots) {
            if (snapshot.volume_name == instance.volume_name) return true;
        }
        return false;
    });
    if (!kept) remove_volume(*parts_.containers, instance.volume_name);
}

void DbRuntime::check(const Region& region, const std::string& identifier) const {
    const auto present = state_.instance(region, identifier);
    if (!present || !present->endpoint || !present->container_up ||
        !transitional(present->status)) {
        return;
    }
    const auto readiness = engine::readiness(*present);
    if (!parts_.probe->answers(present->endpoint->address, present->endpoint->port,
                               readiness.request, readiness.expected)) {
        return;
    }
    state_.advance(region, identifier, present->status,
                   [](DbInstance& instance) { instance.status = DbStatus::available; });
}

void DbRuntime::halt(const Region& region, const DbInstance& instance) const {
    guarded(region, instance, DbStatus::stopping, [&] {
        if (!stop_container(region, instance, DbStatus::stopping)) return;
        state_.advance(region, instance.identifier, DbStatus::stopping, [](DbInstance& stored) {
            stored.status = DbStatus::stopped;
            stored.container_up = false;
        });
    });
}

bool DbRuntime::stop_container(const Region& region, const DbInstance& instance,
                               DbStatus expected) const {
    try {
        parts_.containers->stop(instance.container_name);
        return true;
    } catch (const clients::ClientError& error) {
        fail(region, instance.identifier, expected, error.what());
        return false;
    }
}

// Starts the container again on the port it was made with, unless something else took it.
void DbRuntime::start_again(const Region& region, const DbInstance& instance,
                            DbStatus expected) const {
    if (instance.host_port && parts_.ports->in_use(bind_host, *instance.host_port)) {
        fail(region, instance.identifier, expected, port_taken(*instance.host_port));
        return;
    }
    try {
        parts_.containers->start(instance.container_name);
    } catch (const clients::ClientError& error) {
        fail(region, instance.identifier, expected, error.what());
        return;
    }
    reinspect(region, instance, expected);
    await_ready(region, instance.identifier, expected);
}

void DbRuntime::resume(const Region& region, const DbInstance& instance) const {
    guarded(region, instance, DbStatus::starting,
            [&] { start_again(region, instance, DbStatus::starting); });
}

void DbRuntime::restart(const Region& region, const DbInstance& instance) const {
    guarded(region, instance, DbStatus::rebooting, [&] {
        if (stop_container(region, instance, DbStatus::rebooting))
            start_again(region, instance, DbStatus::rebooting);
    });
}

void DbRuntime::reinspect(const Region& region, const DbInstance& instance,
                          DbStatus expected) const {
    clients::containers::ContainerInfo info;
    try {
        info = parts_.containers->inspect(instance.container_name);
    } catch (const clients::ClientError& error) {
        fail(region, instance.identifier, expected, error.what());
        return;
    }
    came_up(region, instance, info, expected);
}

void DbRuntime::destroy(const Region& region, const DbInstance& instance, bool keep_volume) const {
    // A failed removal is logged; the record goes all the same.
    remove_container(*parts_.containers, instance.container_name);
    if (!keep_volume) remove_volume(*parts_.containers, instance.volume_name);
    state_.with(region, [&](state::RegionState& state) {
        state.instances.erase(instance.identifier);
        state_.ports().release(region, instance.identifier);
    });
}

void DbRuntime::reset_password(const Region& region, const DbInstance& instance,
                               const std::string& password) const {
    std::optional<std::string> failure;
    try {
        const auto command = engine::password_command(instance, password);
        parts_.containers->exec(instance.container_name, command.argv, command.input);
    } catch (const std::exception& error) {
        failure = error.what();
        spdlog::warn("rds instance {} password change failed: {}", instance.identifier, *failure);
    }
    state_.advance(region, instance.identifier, DbStatus::resetting_master_credentials,
                   [&](DbInstance& stored) {
                       stored.status = DbStatus::available;
                       if (failure) {
                           stored.failure = failure;
                       } else {
                           stored.master_password = password;
                       }
                   });
}

void DbRuntime::drop_volume(const std::string& volume_name) const {
    remove_volume(*parts_.containers, volume_name);
}

void DbRuntime::hold_starts() const {
    std::lock_guard lock(gate_->mutex);
    gate_->held = true;
}

void DbRuntime::release_starts(bool clear) const {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->held = false;
        gate_->clear = clear;
    }
    gate_->opened.notify_all();
}

Leftovers DbRuntime::leftovers() const {
    Leftovers found;
    if (parts_.owner.empty()) return found;
    const std::string key(engine::owner_label);
    try {
        found.containers = parts_.containers->labelled(key, parts_.owner);
    } catch (const std::exception& error) {
        spdlog::warn("cannot list earlier database containers: {}", error.what());
        found.complete = false;
    }
    try {
        found.volumes = parts_.containers->volumes_labelled(key, parts_.owner);
    } catch (const std::exception& error) {
        spdlog::warn("cannot list earlier database volumes: {}", error.what());
        found.complete = false;
    }
    return found;
}

bool DbRuntime::remove(const Leftovers& leftovers) const {
    bool all = true;
    for (const auto& container : leftovers.containers) {
        all = remove_container(*parts_.containers, container) && all;
    }
    for (const auto& volume : leftovers.volumes) {
        all = remove_volume(*parts_.containers, volume) && all;
    }
    return all;
}

void DbRuntime::stop(std::chrono::milliseconds deadline) const {
    auto end = std::chrono::steady_clock::now() + deadline;
    {
        std::unique_lock lock(gate_->mutex);
        gate_->stopped = true;
        gate_->opened.notify_all();
        // A container still being made would start after the removal below, and could take
        // its volume back without the labels by which the next start finds it.
        if (gate_->making > 0) {
            spdlog::info("rds: waiting for {} database creation(s) under way", gate_->making);
            if (!gate_->idle.wait_until(lock, end, [&] { return gate_->making == 0; }))
                spdlog::warn("rds: {} database creation(s) still under way at the deadline",
                             gate_->making);
            // What the creations made is removed in a deadline of its own: on a loaded host the
            // wait can take most of the first, and the volume left would wait for the next start.
            end = std::chrono::steady_clock::now() + deadline;
        }
        // The start removed what an earlier run left and nothing was made since.
        if (gate_->clear && !gate_->made) return;
    }
    const auto ours = leftovers();
    // The volumes go once their containers have: a volume in use cannot be removed.
    std::vector<std::function<void()>> containers;
    for (const auto& container : ours.containers) {
        containers.emplace_back(
            [adapter = parts_.containers, container] { remove_container(*adapter, container); });
    }
    side_by_side(std::move(containers), end);
    std::vector<std::function<void()>> volumes;
    for (const auto& volume : ours.volumes) {
        volumes.emplace_back(
            [adapter = parts_.containers, volume] { remove_volume(*adapter, volume); });
    }
    side_by_side(std::move(volumes), end);
}

}  // namespace quoravin::services::rds::runtime

// EcsContainers: a container engine of tests for ECS tasks. Every run starts at once (id
// "id-{name}"); a run that mounts a host directory at /relay plays the task relay and writes its
// "ready" there. Failures are scripted per container name or id, every call is noted in order
// ("run NAME", "stop REF", "inspect REF", "inspect_all REF REF …", "rm REF"), and states can be
// set to play a container that exited or vanished; with `strict_removal`, removing an unknown
// one fails as docker's does ("No such container"). A hook runs at each run. Safe for the
// threads of one test.
#pragma once

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clients/client_error.hpp"
#include "test_support/quiet_containers.hpp"

namespace quoravin::test_support {

class EcsContainers : public QuietContainers {
  public:
    using ContainerInfo = clients::containers::ContainerInfo;
    using ContainerSpec = clients::containers::ContainerSpec;
    using ContainerState = clients::containers::ContainerState;

    ContainerInfo run(const ContainerSpec& spec) override {
        std::function<void(const ContainerSpec&)> hook;
        {
            std::lock_guard lock(mutex);
            calls.push_back("run " + spec.name);
            runs.push_back(spec);
            hook = on_run;
        }
        if (hook) hook(spec);
        std::lock_guard lock(mutex);
        const std::string id = "id-" + spec.name;
        if (auto failure = run_errors.find(spec.name); failure != run_errors.end()) {
            if (leave_behind) states[id] = ContainerState::created();
            names[spec.name] = id;
            throw clients::ClientError(failure->second);
        }
        names[spec.name] = id;
        auto exits = exits_on_run.find(spec.name);
        states[id] = exits == exits_on_run.end() ? ContainerState::running()
                                                 : ContainerState::exited(exits->second);
        for (const auto& mount : spec.mounts)
            if (mount.target == "/relay" && relay_writes_ready)
                std::ofstream(mount.source + "/ready") << "ready\n";
        return ContainerInfo{ContainerState::running(), id, {}, std::nullopt};
    }

    ContainerInfo inspect(const std::string& reference) override {
        std::lock_guard lock(mutex);
        calls.push_back("inspect " + reference);
        return look(reference);
    }

    std::vector<ContainerInfo> inspect_all(const std::vector<std::string>& references) override {
        std::lock_guard lock(mutex);
        std::string call = "inspect_all";
        for (const auto& reference : references) call += " " + reference;
        calls.push_back(call);
        if (fail_inspect) throw clients::ClientError("docker inspect failed: daemon gone");
        std::vector<ContainerInfo> infos;
        for (const auto& reference : references) infos.push_back(look(reference));
        return infos;
    }

    void stop(const std::string& reference) override {
        std::lock_guard lock(mutex);
        calls.push_back("stop " + reference);
        if (fail_stop.count(reference)) throw clients::ClientError("docker stop failed");
        auto id = id_of(reference);
        if (auto found = states.find(id); found != states.end() &&
                                          found->second.kind == ContainerState::Kind::Running)
            found->second = ContainerState::exited(stop_exit_code);
    }

    void remove(const std::string& reference) override {
        std::lock_guard lock(mutex);
        calls.push_back("rm " + reference);
        if (fail_remove.count(reference)) throw clients::ClientError("docker rm failed: busy");
        if (states.erase(id_of(reference)) == 0 && strict_removal)
            throw clients::ClientError("docker rm failed: Error response from daemon: No such "
                                       "container: " + reference);
    }

    std::string logs(const std::string&, std::optional<clients::containers::Instant>) override {
        std::lock_guard lock(mutex);
        return log;
    }

    // Sets the state of the container of that name or id.
    void set(const std::string& reference, ContainerState state) {
        std::lock_guard lock(mutex);
        states[id_of(reference)] = state;
    }
    void vanish(const std::string& reference) {
        std::lock_guard lock(mutex);
        states.erase(id_of(reference));
    }
    std::vector<std::string> noted() {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Whether the container of that name or id exists.
    bool exists(const std::string& reference) {
        std::lock_guard lock(mutex);
        return states.count(id_of(reference)) > 0;
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<ContainerSpec> runs;
    // Name → error text of its run.
    std::map<std::string, std::string> run_errors;
    // Name → the exit code of a container that ends as soon as it is run.
    std::map<std::string, std::int64_t> exits_on_run;
    // Whether a failed run leaves a created container behind.
    bool leave_behind = true;
    std::set<std::string> fail_stop;
    std::set<std::string> fail_remove;
    bool fail_inspect = false;
    bool strict_removal = false;
    bool relay_writes_ready = true;
    std::int64_t stop_exit_code = 143;
    std::string log;
    std::function<void(const ContainerSpec&)> on_run;

  private:
    std::string id_of(const std::string& reference) const {
        auto found = names.find(reference);
        return found == names.end() ? reference : found->second;
    }
    ContainerInfo look(const std::string& reference) const {
        auto id = id_of(reference);
        auto found = states.find(id);
        if (found == states.end()) return ContainerInfo{ContainerState::absent(), reference, {}, {}};
        return ContainerInfo{found->second, id, {}, std::nullopt};
    }

    std::map<std::string, std::string> names;
    std::map<std::string, ContainerState> states;
};

}  // namespace quoravin::test_support

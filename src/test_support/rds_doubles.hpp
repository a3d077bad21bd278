// Doubles for RDS tests: a container engine that notes every call in order ("run NAME",
// "start REF", "stop REF", "inspect REF", "rm REF", "volume rm NAME", "exec REF ARGV…"), keeps
// the specs it ran and the input of each exec, and fails the calls a test scripts (by verb, with
// the text given); a probe whose answer a test sets; free ports 40001, 40002 … and a set of
// ports in use; and a recorder of "Database State Change" notices as "ARN=status". Safe for the
// threads of one test.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "clients/client_error.hpp"
#include "clients/net/free_ports.hpp"
#include "clients/probe/probe.hpp"
#include "models/region.hpp"
#include "test_support/quiet_containers.hpp"

namespace quoravin::test_support {

class RdsContainers final : public QuietContainers {
  public:
    using ContainerInfo = clients::containers::ContainerInfo;
    using ContainerSpec = clients::containers::ContainerSpec;

    ContainerInfo run(const ContainerSpec& spec) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("run " + spec.name);
            runs_.push_back(spec);
            fail_if_scripted("run");
            hook = on_run;
        }
        // Outside the lock: the hook may play a request that comes while the container starts.
        if (hook) hook();
        return {clients::containers::ContainerState::running(), "id-" + spec.name, {}, {}};
    }
    ContainerInfo inspect(const std::string& reference) override {
        note("inspect", reference);
        return {clients::containers::ContainerState::running(), "id-" + reference, {}, {}};
    }
    void start(const std::string& reference) override { note("start", reference); }
    void stop(const std::string& reference) override { note("stop", reference); }
    void remove(const std::string& reference) override { note("rm", reference); }
    void remove_volume(const std::string& name) override { note("volume rm", name); }
    std::string exec(const std::string& reference, const std::vector<std::string>& command,
                     const std::string& input) override {
        std::lock_guard lock(mutex_);
        std::string call = "exec " + reference;
        for (const auto& argument : command) call += " " + argument;
        calls_.push_back(call);
        inputs_.push_back(input);
        fail_if_scripted("exec");
        return {};
    }
    std::vector<std::string> labelled(const std::string& key, const std::string& value) override {
        note("ps", key + "=" + value);
        std::lock_guard lock(mutex_);
        return labelled_containers;
    }
    std::vector<std::string> volumes_labelled(const std::string& key,
                                              const std::string& value) override {
        note("volume ls", key + "=" + value);
        std::lock_guard lock(mutex_);
        return labelled_volumes;
    }

    // The next calls of this verb ("run", "start", "stop", "inspect", "rm", "volume rm", "exec")
    // fail with `text`.
    void fail(const std::string& verb, const std::string& text) {
        std::lock_guard lock(mutex_);
        failures_[verb] = text;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<ContainerSpec> runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    std::vector<std::string> inputs() const {
        std::lock_guard lock(mutex_);
        return inputs_;
    }

    // Set before the threads under test start.
    std::function<void()> on_run;
    std::vector<std::string> labelled_containers;
    std::vector<std::string> labelled_volumes;

  private:
    void note(const std::string& verb, const std::string& reference) {
        std::lock_guard lock(mutex_);
        calls_.push_back(verb + " " + reference);
        fail_if_scripted(verb);
    }
    void fail_if_scripted(const std::string& verb) {
        if (auto failure = failures_.find(verb); failure != failures_.end()) {
            throw clients::ClientError(failure->second);
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<ContainerSpec> runs_;
    std::vector<std::string> inputs_;
    std::map<std::string, std::string> failures_;
};

class RdsProbe final : public clients::probe::PortProbe {
  public:
    using PortProbe::answers;
    bool answers(const std::string& host, std::uint16_t port, std::string_view request,
                 std::string_view expected) const override {
        std::lock_guard lock(mutex_);
        probes_.push_back(host + ":" + std::to_string(port) + " " + std::to_string(request.size()) +
                          " bytes, expecting " + std::string(expected));
        return answering.load();
    }
    std::vector<std::string> probes() const {
        std::lock_guard lock(mutex_);
        return probes_;
    }

    std::atomic<bool> answering{false};

  private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> probes_;
};

class RdsPorts final : public clients::net::FreePorts {
  public:
    std::uint16_t free_port(const std::string&) const override {
        return static_cast<std::uint16_t>(40001 + handed_++);
    }
    bool in_use(const std::string&, std::uint16_t port) const override {
        std::lock_guard lock(mutex_);
        return taken.count(port) != 0;
    }
    void take(std::uint16_t port) {
        std::lock_guard lock(mutex_);
        taken.insert(port);
    }

  private:
    mutable std::atomic<int> handed_{0};
    mutable std::mutex mutex_;
    std::set<std::uint16_t> taken;
};

// "ARN=status" per notice, in publication order.
class NoticeRecorder {
  public:
    std::function<void(const models::region::Region&, std::vector<std::string>,
                       const nlohmann::json&)>
    sink() {
        return [this](const models::region::Region& region, std::vector<std::string> resources,
                      const nlohmann::json& detail) {
            std::lock_guard lock(mutex_);
            std::string line = region.name() + " ";
            for (const auto& arn : resources) line += arn;
            notices_.push_back(line + "=" + detail.dump());
        };
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        auto taken = std::move(notices_);
        notices_.clear();
        return taken;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> notices_;
};

}  // namespace quoravin::test_support

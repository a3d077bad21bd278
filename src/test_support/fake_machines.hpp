// FakeMachines: a scripted machine host for the EC2 instance tests, with a recording timer and
// a runner that queues background work until the test runs it. Every call is recorded; each
// failure is set per operation. Calls are serialised by one lock, so jobs on other threads may
// use it; a test reads its fields once the jobs are done.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clients/client_error.hpp"
#include "clients/machines.hpp"
#include "clients/timer/timer.hpp"
#include "services/background/background.hpp"

namespace quoravin::test_support {

class FakeMachines final : public clients::machines::Machines {
  public:
    using MachineInfo = clients::machines::MachineInfo;
    using MachineState = clients::machines::MachineState;

    MachineInfo launch(const clients::machines::MachineSpec& spec) override {
        std::unique_lock lock(mutex);
        calls.push_back("launch " + spec.name);
        launched.push_back(spec);
        if (on_launch) {
            auto hook = on_launch;
            lock.unlock();
            hook(spec);
            lock.lock();
        }
        if (launch_failure) {
            machines[spec.name] = MachineState::Stopped;  // a failed launch leaves a half-made one
            fail_if(launch_failure);
        }
        machines[spec.name] = MachineState::Running;
        if (spec.pending_key) pending_keys[spec.name] = *spec.pending_key;
        return {spec.name, launch_address, MachineState::Running, pending_of(spec.name), launch_ssh};
    }
    MachineInfo info(const std::string& name) override {
        if (on_info) on_info(name);
        std::lock_guard lock(mutex);
        calls.push_back("info " + name);
        ++info_calls;
        if (info_failure_on_call && info_calls == *info_failure_on_call) {
            throw clients::ClientError(info_failure);
        }
        const auto it = machines.find(name);
        if (it == machines.end())
            return {name, std::nullopt, MachineState::Missing, std::nullopt, std::nullopt};
        std::optional<std::string> address;
        if (address_on_call && info_calls >= *address_on_call) address = info_address;
        return {name, address, it->second, pending_of(name), std::nullopt};
    }
    void start(const std::string& name) override {
        std::unique_lock lock(mutex);
        calls.push_back("start " + name);
        if (on_start) {
            auto hook = on_start;
            lock.unlock();
            hook(name);
            lock.lock();
        }
        fail_if(start_failure);
        machines[name] = MachineState::Running;
    }
    void stop(const std::string& name) override {
        std::lock_guard lock(mutex);
        calls.push_back("stop " + name);
        fail_if(stop_failure);
        machines[name] = MachineState::Stopped;
    }
    void remove(const std::string& name) override {
        std::lock_guard lock(mutex);
        calls.push_back("delete " + name);
        fail_if(remove_failure);
        if (remove_busy > 0) {
            --remove_busy;
            // The other operation may be a delete that ends as this one is refused.
            if (busy_remove_deletes) machines.erase(name);
            throw clients::machines::MachineBusy("Error: Instance is busy running a \"delete\" operation");
        }
        if (machines.erase(name) == 0) throw clients::ClientError("Error: Instance not found");
    }
    void write_file(const std::string& name, const clients::machines::GuestFile& file) override {
        std::unique_lock lock(mutex);
        if (on_write) {
            auto hook = on_write;
            lock.unlock();
            hook(name);
            lock.lock();
        }
        calls.push_back("write " + name + " " + file.path);
        files.push_back(file);
        fail_if(write_failure);
    }
    void key_installed(const std::string& name) override {
        std::lock_guard lock(mutex);
        calls.push_back("key installed " + name);
        fail_if(key_installed_failure);
        pending_keys.erase(name);
    }
    void note(const std::string& name, const clients::machines::MachineNotes& given) override {
        std::lock_guard lock(mutex);
        fail_if(note_failure);
        if (note_busy > 0) {
            --note_busy;
            throw clients::machines::MachineBusy("Error: Instance is busy running a \"stop\" operation");
        }
        if (machines.find(name) == machines.end()) throw clients::ClientError("Error: Instance not found");
        auto& kept = notes[name];
        if (given.requested_state) kept.requested_state = given.requested_state;
        if (given.tags) kept.tags = given.tags;
    }
    std::vector<clients::machines::OwnedMachine> owned(
        const clients::machines::MachineOwner& owner) override {
        std::lock_guard lock(mutex);
        calls.push_back("owned " + owner.text());
        fail_if(owned_failure);
        return owned_machines;
    }
    std::vector<std::string> busy(const std::vector<std::string>& names) override {
        std::unique_lock lock(mutex);
        ++busy_calls;
        fail_if(busy_failure);
        std::vector<std::string> held;
        bool settled = false;
        for (const auto& name : names) {
            const auto looks = busy_looks.find(name);
            if (looks == busy_looks.end() || looks->second == 0) continue;
            held.push_back(name);
            settled = --looks->second == 0 || settled;
        }
        if (settled && on_settled) {
            auto hook = on_settled;
            lock.unlock();
            hook();
        }
        return held;
    }
    bool reachable(std::chrono::milliseconds limit) override {
        std::lock_guard lock(mutex);
        probe_limits.push_back(limit);
        fail_if(reachable_failure);
        return answers;
    }
    std::string console_log(const std::string& name, std::size_t keep) override {
        std::lock_guard lock(mutex);
        calls.push_back("console " + name);
        fail_if(console_failure);
        keeps.push_back(keep);
        return log;
    }

    std::optional<std::string> pending_of(const std::string& name) const {
        const auto found = pending_keys.find(name);
        if (found == pending_keys.end()) return std::nullopt;
        return found->second;
    }

    std::mutex mutex;
    // The pending key of each machine, from its launch until `key_installed`.
    std::map<std::string, std::string> pending_keys;
    std::vector<std::string> calls;
    std::vector<clients::machines::MachineSpec> launched;
    std::vector<clients::machines::GuestFile> files;
    std::vector<std::chrono::milliseconds> probe_limits;
    std::vector<std::size_t> keeps;
    std::map<std::string, MachineState> machines;
    // The notes each machine keeps (not among `calls`).
    std::map<std::string, clients::machines::MachineNotes> notes;
    // How many notes, and how many removes, from now on find the machine busy; whether the
    // operation a busy remove met deletes the machine.
    std::size_t note_busy = 0;
    std::size_t remove_busy = 0;
    bool busy_remove_deletes = false;
    // How many looks of `busy` from now on find each machine held by an operation; what the
    // operation did once the last of them has passed (none: nothing).
    std::map<std::string, std::size_t> busy_looks;
    std::function<void()> on_settled;
    int busy_calls = 0;  // (not among `calls`: a look that changes nothing)
    std::optional<std::string> busy_failure;
    // What owned lists, whatever the owner asked for.
    std::vector<clients::machines::OwnedMachine> owned_machines;
    // The address launch reports, and the one info reports from its nth call on.
    std::optional<std::string> launch_address = "10.0.1.4";
    // Where launch says the machine's sshd is reached; none by default.
    std::optional<std::string> launch_ssh;
    std::optional<int> address_on_call;
    std::string info_address = "10.0.1.4";
    int info_calls = 0;
    std::optional<int> info_failure_on_call;
    std::string info_failure = "info failed";
    std::optional<std::string> key_installed_failure;
    std::optional<std::string> launch_failure, start_failure, stop_failure, remove_failure,
        write_failure, reachable_failure, console_failure, owned_failure, note_failure;
    std::function<void(const clients::machines::MachineSpec&)> on_launch;
    std::function<void(const std::string&)> on_start;
    std::function<void(const std::string&)> on_info;  // before the look, outside the lock
    std::function<void(const std::string&)> on_write;
    bool answers = true;
    std::string log;

  private:
    static void fail_if(const std::optional<std::string>& failure) {
        if (failure) throw clients::ClientError(*failure);
    }
};

// Counts the sleeps it is asked for and returns at once.
class RecordingTimer final : public clients::timer::Timer {
  public:
    void sleep(std::chrono::nanoseconds duration) const override {
        std::lock_guard lock(mutex);
        sleeps.push_back(duration);
    }
    mutable std::mutex mutex;
    mutable std::vector<std::chrono::nanoseconds> sleeps;
};

// Keeps submitted work until the test runs it, on the test's own thread.
class QueuedBackground final : public services::background::Background {
  public:
    void submit(services::background::Work work) override { queued.push_back(std::move(work)); }
    // Runs the queue in order, work added meanwhile included; how many ran.
    std::size_t run_all() {
        std::size_t ran = 0;
        while (!queued.empty()) {
            auto work = std::move(queued.front());
            queued.pop_front();
            work();
            ++ran;
        }
        return ran;
    }
    std::deque<services::background::Work> queued;
};

}  // namespace quoravin::test_support

// Test doubles of the function-container seams: containers that start at once, a probe, a timer
// that does not sleep and a scripted invocation channel. Each is safe for the threads a test
// starts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/client_error.hpp"
#include "clients/containers.hpp"
#include "clients/invocation_channel/invocation_channel.hpp"
#include "clients/net/free_ports.hpp"
#include "clients/probe/probe.hpp"
#include "clients/timer/timer.hpp"
#include "test_support/quiet_containers.hpp"

namespace quoravin::test_support {

using clients::ClientError;
using clients::containers::ContainerInfo;
using clients::containers::ContainerSpec;
using clients::containers::Instant;
using clients::invocation_channel::ChannelResult;
using clients::invocation_channel::Headers;

// Containers that start at once; each run gets a new id. What it does not note does nothing.
class FakeContainers final : public QuietContainers {
  public:
    ContainerInfo run(const ContainerSpec& spec) override {
        std::lock_guard lock(mutex);
        runs.push_back(spec);
        if (fail_run) throw ClientError("Unable to find image 'nope' locally");
        const auto n = runs.size();
        ContainerInfo info;
        info.id = "c" + std::to_string(n);
        return info;
    }
    void remove(const std::string& reference) override {
        std::lock_guard lock(mutex);
        removed.push_back(reference);
        if (fail_remove) throw ClientError("docker rm failed");
    }
    std::string logs(const std::string& reference, std::optional<Instant>) override {
        std::lock_guard lock(mutex);
        log_reads.push_back(reference);
        if (fail_logs) throw ClientError("docker logs failed");
        return log;
    }
    std::vector<std::string> labelled(const std::string& key, const std::string& value) override {
        std::lock_guard lock(mutex);
        asked_label = key + "=" + value;
        return leftovers;
    }

    std::mutex mutex;
    std::vector<ContainerSpec> runs;
    std::vector<std::string> removed;
    std::vector<std::string> log_reads;
    std::vector<std::string> leftovers;
    std::string asked_label;
    std::string log = "old\nSTART RequestId: 1\nfirst\nSTART RequestId: 2\nsecond";
    bool fail_run = false;
    bool fail_remove = false;
    bool fail_logs = false;
};

// Ports 9001, 9002 … in turn, or a failure.
class FakePorts final : public clients::net::FreePorts {
  public:
    std::uint16_t free_port(const std::string& host) const override {
        EXPECT_EQ(host, "127.0.0.1");
        if (exhausted) throw ClientError("no free port on 127.0.0.1: Address already in use");
        return static_cast<std::uint16_t>(9001 + handed++);
    }
    bool in_use(const std::string&, std::uint16_t) const override { return false; }
    mutable std::atomic<int> handed{0};
    bool exhausted = false;
};

class FakeProbe final : public clients::probe::PortProbe {
  public:
    using PortProbe::answers;
    bool answers(const std::string& host, std::uint16_t, std::string_view request,
                 std::string_view expected) const override {
        ++probes;
        EXPECT_EQ(host, "127.0.0.1");
        // The container's own token: 32 hexadecimal digits.
        EXPECT_TRUE(request.starts_with("GET /") && request.ends_with(" HTTP/1.0\r\n\r\n") &&
                    request.size() == 5 + 32 + 13)
            << request;
        EXPECT_EQ(expected, "HTTP/1.1 200 ");
        return listening;
    }
    mutable std::atomic<int> probes{0};
    bool listening = true;
};

class FakeTimer final : public clients::timer::Timer {
  public:
    void sleep(std::chrono::nanoseconds duration) const override {
        ++sleeps;
        EXPECT_EQ(duration, std::chrono::milliseconds(100));
    }
    mutable std::atomic<int> sleeps{0};
};

// Answers from a script, then with "ok"; a gate can hold posts to watch them queue.
class FakeChannel final : public clients::invocation_channel::InvocationChannel {
  public:
    ChannelResult post(const std::string& url, std::string_view payload,
                       std::chrono::milliseconds limit, const Headers& headers) const override {
        std::unique_lock lock(mutex);
        urls.push_back(url);
        payloads.emplace_back(payload);
        limits.push_back(limit);
        seen_headers = headers;
        ++inside;
        max_inside = std::max(max_inside, inside);
        if (hold) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            lock.lock();
        }
        --inside;
        if (script.empty()) return clients::invocation_channel::ChannelReply{"ok", {}, 200};
        auto next = script.front();
        script.pop_front();
        return next;
    }
    mutable std::mutex mutex;
    mutable std::deque<ChannelResult> script;
    mutable std::vector<std::string> urls;
    mutable std::vector<std::string> payloads;
    mutable std::vector<std::chrono::milliseconds> limits;
    mutable Headers seen_headers;
    mutable int inside = 0;
    mutable int max_inside = 0;
    bool hold = false;
};

}  // namespace quoravin::test_support

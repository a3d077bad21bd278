/*
 * Checks the registry host's container calls, probes and pauses against in-memory fakes, with no
 * docker, socket or real waiting between probes. The Host fixture wires a recording container
 * adapter, a counting probe and a counting timer into a RegistryHost, and teaches the probe the
 * identity that host generated. Tests set the fakes' state first, then call ensure or stop, and
 * compare the recorded calls and counters. The fakes lock or use atomics for what they record,
 * because one test calls ensure from several threads.
 */
#include "services/ecr/host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "clients/client_error.hpp"
#include "test_support/quiet_containers.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ecr::host {
namespace {

using clients::containers::ContainerInfo;
using clients::containers::ContainerSpec;
using clients::containers::ContainerState;
using test_support::Refusal;
using test_support::refusal_of;

// Containers whose registry is in a given state; every call is recorded.
class RegistryContainers final : public test_support::QuietContainers {
  public:
    // The call is recorded before the failure is thrown, so a refused run still shows in calls().
    // `state` is left as it was: after a run, inspect goes on reporting what the test set.
    ContainerInfo run(const ContainerSpec& spec) override {
        record("run " + spec.name);
        if (fail) throw clients::ClientError("docker run failed: no such image");
        return {ContainerState::running(), "c1", {}, std::nullopt};
    }
    // The sleep is outside the recording lock, so overlapping callers would both get their inspect
    // recorded if the host did not hold them back.
    ContainerInfo inspect(const std::string& reference) override {
        record("inspect " + reference);
        // Slow enough that two first callers overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A container that exists has the id "c0", unlike its name, so "rm c0" shows a removal by
        // the inspected id and "rm" with the full name one made by stop.
        return {state, state.kind == ContainerState::Kind::Absent ? reference : "c0", {}, {}};
    }
    // Recorded although the host is expected to run containers anew: a start would appear as an
    // extra entry and break the exact comparisons of the calls.
    void start(const std::string& reference) override { record("start " + reference); }
    void remove(const std::string& reference) override { record("rm " + reference); }

    // Returns a copy taken under the lock, which the caller can compare or edit freely.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    ContainerState state = ContainerState::absent();
    bool fail = false;

  private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Answers from the `answer_at`-th probe of the socket on (never with 0) with the header line
// `line`, which is the registry's identity unless another listener took its socket.
class CountingProbe final : public clients::probe::PortProbe {
  public:
    using PortProbe::answers;
    // The two port-based probes fail the test when called, since the registry is reached through
    // its socket alone.
    bool answers(const std::string&, std::uint16_t, std::string_view,
                 std::string_view) const override {
        ADD_FAILURE() << "the registry is probed for its identity";
        return true;
    }
    bool head_has(const std::string&, std::uint16_t, std::string_view,
                  std::string_view) const override {
        ADD_FAILURE() << "the registry is probed on a port";
        return true;
    }
    bool socket_head_has(const std::string& path, std::string_view request,
                         std::string_view wanted) const override {
        EXPECT_EQ(path, "/data/ecr/registry/registry.sock");
        EXPECT_EQ(request, "GET /v2/ HTTP/1.0\r\n\r\n");
        // The increment yields this call's own number. With answer_at 3, probes 1 and 2 fail and
        // the third succeeds, provided the whole header line asked for equals `line`.
        const int n = ++probes;
        return answer_at != 0 && n >= answer_at && wanted == line;
    }
    // Mutable because the probe interface is const; the same holds for the timer's counter.
    mutable std::atomic<int> probes{0};
    int answer_at = 1;
    std::string line;
};

// Counts the pauses instead of waiting, so that a start that is given up after 119 pauses does not
// take half a minute. The length of each pause is checked on the way.
class CountingTimer final : public clients::timer::Timer {
  public:
    void sleep(std::chrono::nanoseconds duration) const override {
        EXPECT_EQ(duration, std::chrono::milliseconds(250));
        ++sleeps;
    }
    mutable std::atomic<int> sleeps{0};
};

// The fakes are declared before `host` because its constructor takes them. Tests keep using the
// same objects through these pointers after the host has been built.
struct Host {
    std::shared_ptr<RegistryContainers> containers = std::make_shared<RegistryContainers>();
    std::shared_ptr<CountingProbe> probe = std::make_shared<CountingProbe>();
    std::shared_ptr<CountingTimer> timer = std::make_shared<CountingTimer>();
    RegistryHost host{containers, probe, timer, {"quoravin/registry:2.8", 5123},
                      "0123456789abcdef", "/data/ecr/registry", "1000:1000"};

    Host() {
        // The registry in the container answers with the identity its environment names.
        const auto spec = host.spec();
        // The identity is private, so it is read from the last environment entry, which must
        // therefore stay last in spec(). Its value is "[", 32 digits and "]"; substr(1, 32) takes
        // the digits without the brackets.
        probe->line = "X-Quoravin-Registry: " + spec.env.back().second.substr(1, 32);
    }
};

constexpr const char* container = "quoravin-ecr-registry-0123456789abcdef";

TEST(EcrRegistryHost, SpecListensOnlyOnTheSocketOfItsBoundDirectory) {
    Host fixture;
    const auto spec = fixture.host.spec();
    // Named after the installation, on the host's network but on no port: only on the socket.
    EXPECT_EQ(spec.name, container);
    EXPECT_EQ(spec.image, "quoravin/registry:2.8");
    EXPECT_EQ(spec.network, "host");
    EXPECT_TRUE(spec.published.empty());
    EXPECT_TRUE(spec.ports.empty());
    ASSERT_EQ(spec.env.size(), 4u);
    // The first three entries are fixed and compared whole; the fourth holds a random value and is
    // checked by its shape below.
    EXPECT_EQ(std::vector(spec.env.begin(), spec.env.begin() + 3),
              (std::vector<std::pair<std::string, std::string>>{
                  {"REGISTRY_STORAGE_DELETE_ENABLED", "true"},
                  {"REGISTRY_HTTP_NET", "unix"},
                  {"REGISTRY_HTTP_ADDR", "/run/quoravin-registry/registry.sock"}}));
    ASSERT_EQ(spec.mounts.size(), 1u);
    EXPECT_EQ(spec.mounts[0].source, "/data/ecr/registry");
    EXPECT_EQ(spec.mounts[0].target, "/run/quoravin-registry");
    EXPECT_FALSE(spec.mounts[0].read_only);
    EXPECT_EQ(fixture.host.socket_path(), "/data/ecr/registry/registry.sock");
    // As the server's own user, whose socket the server may connect to.
    EXPECT_EQ(spec.user, "1000:1000");
    // Its identity: 32 hexadecimal digits new for each host object, as a one-value list.
    EXPECT_EQ(spec.env[3].first, "REGISTRY_HTTP_HEADERS_X-Quoravin-Registry");
    const auto& identity = spec.env[3].second;
    ASSERT_EQ(identity.size(), 34u);
    EXPECT_EQ(identity.front(), '[');
    EXPECT_EQ(identity.back(), ']');
    // The search starts after the opening bracket, and the first character that is no lower-case
    // hexadecimal digit is the closing bracket at 33, so positions 1 to 32 are all digits.
    EXPECT_EQ(identity.find_first_not_of("0123456789abcdef", 1), 33u);
    EXPECT_NE(Host().host.spec().env[3].second, identity);
    ASSERT_EQ(spec.volumes.size(), 1u);
    EXPECT_EQ(spec.volumes[0].name, std::string(container) + "-data");
    EXPECT_EQ(spec.volumes[0].target, "/var/lib/registry");
    // spec() appends the last two labels itself; "managed-by" is there already when
    // ContainerSpec::make returns.
    EXPECT_EQ(spec.labels, (std::vector<std::pair<std::string, std::string>>{
                               {"managed-by", "quoravin"},
                               {"quoravin.service", "ecr"},
                               {"quoravin.owner", "0123456789abcdef"}}));
}

TEST(EcrRegistryHost, AnotherListenerOnTheSocketIsNotTheRegistry) {
    Host fixture;
    // Something answers from the first probe on, but with a header other than this host's, so each
    // of the 120 default attempts is spent before ensure gives up.
    fixture.probe->line = "X-Quoravin-Registry: 00000000000000000000000000000000";
    EXPECT_EQ(refusal_of([&] { fixture.host.ensure(); }),
              (Refusal{"InternalFailure", "the ECR registry did not answer on its socket", 500}));
    EXPECT_EQ(fixture.probe->probes, 120);
}

TEST(EcrRegistryHost, EnsureRunsStartsOrLeavesTheContainerOnce) {
    const struct {
        const char* name;
        ContainerState state;
        std::vector<std::string> calls;
    } rows[] = {
        {"absent", ContainerState::absent(), {"inspect", "run"}},
        // One of an earlier start has that start's identity: it makes way.
        {"exited", ContainerState::exited(137), {"inspect", "rm c0", "run"}},
        {"created", ContainerState::created(), {"inspect", "rm c0", "run"}},
        {"running", ContainerState::running(), {"inspect", "rm c0", "run"}},
    };
    for (const auto& row : rows) {
        Host fixture;
        fixture.containers->state = row.state;
        fixture.host.ensure();
        fixture.host.ensure();  // confirmed: no host work
        auto calls = fixture.containers->calls();
        // Cuts the container's name and the space before it, so "inspect
        // quoravin-ecr-registry-..." becomes "inspect" and the rows stay short. "rm c0" does not
        // end with the name and is kept whole.
        for (auto& call : calls) {
            if (call.ends_with(container)) call.resize(call.size() - std::strlen(container) - 1);
        }
        EXPECT_EQ(calls, row.calls) << row.name;
        // One probe for two calls of ensure: the second returned on the remembered success.
        EXPECT_EQ(fixture.probe->probes, 1) << row.name;
    }
}

TEST(EcrRegistryHost, WaitsForTheRegistryAndRetriesAfterGivingUp) {
    Host answering;
    answering.probe->answer_at = 3;
    answering.host.ensure();
    EXPECT_EQ(answering.probe->probes, 3);
    // Three probes need two pauses, as the first probe is made at once.
    EXPECT_EQ(answering.timer->sleeps, 2);

    Host silent;
    silent.probe->answer_at = 0;
    EXPECT_EQ(refusal_of([&] { silent.host.ensure(); }),
              (Refusal{"InternalFailure", "the ECR registry did not answer on its socket", 500}));
    EXPECT_EQ(silent.probe->probes, 120);
    EXPECT_EQ(silent.timer->sleeps, 119);
    // Nothing is remembered of a failure: the next call inspects and probes again.
    silent.probe->answer_at = 121;
    silent.host.ensure();
    EXPECT_EQ(silent.containers->calls().size(), 4u);  // inspect, run, inspect, run
    EXPECT_EQ(silent.probe->probes, 121);
}

TEST(EcrRegistryHost, AdapterFailuresAreInternalFailures) {
    Host fixture;
    fixture.containers->fail = true;
    EXPECT_EQ(refusal_of([&] { fixture.host.ensure(); }),
              (Refusal{"InternalFailure", "docker run failed: no such image", 500}));
    // The run threw before the polling began, and the adapter's message reached the caller
    // unchanged.
    EXPECT_EQ(fixture.probe->probes, 0);
}

TEST(EcrRegistryHost, ConcurrentFirstCallersInspectOnce) {
    Host fixture;
    std::vector<std::thread> callers;
    // The 20 ms in inspect keep the first caller inside the lock while the others arrive; these
    // then find the start finished and touch no container.
    for (int i = 0; i < 4; ++i) callers.emplace_back([&] { fixture.host.ensure(); });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(fixture.containers->calls(),
              (std::vector<std::string>{std::string("inspect ") + container,
                                        std::string("run ") + container}));
}

TEST(EcrRegistryHost, StopRemovesOnlyAContainerItRanAndEndsTheEnsures) {
    Host idle;
    idle.containers->state = ContainerState::running();  // of an earlier start: left as found
    idle.host.stop();
    EXPECT_TRUE(idle.containers->calls().empty());

    Host ran;
    ran.host.ensure();
    ran.host.stop();
    ran.host.stop();  // once removed, nothing more
    // The second stop adds no call, and the removal names the container rather than the id "c1"
    // that run returned.
    EXPECT_EQ(ran.containers->calls(),
              (std::vector<std::string>{std::string("inspect ") + container,
                                        std::string("run ") + container,
                                        std::string("rm ") + container}));
    // Nothing runs it again once the server stops.
    EXPECT_EQ(refusal_of([&] { ran.host.ensure(); }),
              (Refusal{"InternalFailure", "the ECR registry is stopped", 500}));
    // The refused ensure threw before it inspected anything, so the count is still three.
    EXPECT_EQ(ran.containers->calls().size(), 3u);
}

}  // namespace
}  // namespace quoravin::services::ecr::host

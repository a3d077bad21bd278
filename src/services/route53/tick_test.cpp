#include "services/route53/tick.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support/memory_snapshot_store.hpp"
#include "test_support/temp_directory.hpp"
#include "test_support/turnstile.hpp"

namespace quoravin::services::route53::tick {
namespace {

using nlohmann::json;

// Answers by the configured address: healthy unless the address is in `failing`; `during` runs
// inside every probe (before it answers).
class ScriptedProbe final : public probe::HealthProbe {
  public:
    probe::Observation probe(const json& config) const override {
        const auto address = config.value("IPAddress", std::string());
        {
            const std::lock_guard lock(mutex);
            probed.push_back(address);
        }
        if (during) during(address);
        const std::lock_guard lock(mutex);
        if (failing.contains(address))
            return {false, "TCP connection failed for resolved addresses"};
        return {true, std::string(probe::answered)};
    }
    std::vector<std::string> taken() {
        const std::lock_guard lock(mutex);
        return std::exchange(probed, {});
    }
    void fail(const std::string& address, bool on) {
        const std::lock_guard lock(mutex);
        if (on) {
            failing.insert(address);
        } else {
            failing.erase(address);
        }
    }

    std::function<void(const std::string&)> during;
    mutable std::mutex mutex;
    mutable std::vector<std::string> probed;
    std::set<std::string> failing;
};

// Records what the export writes; refuses the keys of `refuse` with their status.
struct RecordingMetrics {
    std::vector<std::string> written;
    std::map<std::string, std::uint16_t> refuse;

    Monitoring monitoring() {
        Monitoring monitoring;
        monitoring.alarms = [](std::string_view, std::string_view) -> json {
            throw AwsError("ResourceNotFound", "no alarm", 404);
        };
        monitoring.evaluate = [](std::string_view, const json&) { return std::string("OK"); };
        monitoring.write = [this](const std::string& key, const json&, std::int64_t) {
            if (const auto found = refuse.find(key); found != refuse.end()) {
                throw AwsError("InvalidParameterValue", "refused", found->second);
            }
            written.push_back(key);
        };
        return monitoring;
    }
};

// Holds the probes that call `wait` until the clock has moved `hold` past their start, or until
// released.
class Hangs {
  public:
    explicit Hangs(std::shared_ptr<clock::ManualClock> clock) : clock_(std::move(clock)) {}

    void wait() {
        std::unique_lock lock(mutex_);
        const auto start = clock_->monotonic_now();
        const auto at = inside_.insert(start);
        moved_.wait(lock, [&] { return released_ || clock_->monotonic_now() >= start + hold; });
        inside_.erase(at);
    }
    // After the clock moved.
    void moved() {
        const std::lock_guard lock(mutex_);
        moved_.notify_all();
    }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        moved_.notify_all();
    }
    // How many probes are held, and whether all of them are still to be held.
    std::pair<std::size_t, bool> held() {
        const std::lock_guard lock(mutex_);
        const auto now = clock_->monotonic_now();
        return {inside_.size(), std::all_of(inside_.begin(), inside_.end(),
                                            [&](auto start) { return start + hold > now; })};
    }

    static constexpr std::chrono::seconds hold{6};

  private:
    std::shared_ptr<clock::ManualClock> clock_;
    std::mutex mutex_;
    std::condition_variable moved_;
    std::multiset<std::chrono::nanoseconds> inside_;
    bool released_ = false;
};

// Whether `condition` holds within `limit`, which only keeps a fault from hanging the test.
bool eventually(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class HealthTick : public ::testing::Test {
  protected:
    void SetUp() override {
        zones = std::make_shared<zones::HostedZones>(clock, ids, "123456789012/route53");
        zones->start(std::make_shared<clients::catalog::MemorySnapshotStore>(),
                     std::make_shared<clients::catalog::ChangeLog>(
                         directory.path(), "route53", "123456789012/route53", nullptr,
                         clients::catalog::ChangeLog::Options{}));
        pool = std::make_unique<ProbePool>(zones, probe, clock, true);
    }
    void TearDown() override {
        hangs.release();
        pool.reset();
        zones->stop();
    }

    // A stored check of the given id and configuration, due at once, made by `owner`.
    void add(const std::string& id, json config, const std::string& owner = {}) {
        zones->transact([&](zones::HostedZones::Transaction& txn) {
            auto record = checks::new_check(id, "ref-" + id, std::move(config), "g-" + id,
                                            zones->now_seconds());
            if (!owner.empty()) record["_owner"] = owner;
            txn.put_check(id, std::move(record));
        });
    }
    void add_tcp(const std::string& id, const std::string& address, int threshold = 1,
                 const std::string& owner = {}) {
        add(id,
            {{"Type", "TCP"},
             {"IPAddress", address},
             {"Port", 80},
             {"RequestInterval", 10},
             {"FailureThreshold", threshold},
             {"Inverted", false},
             {"Disabled", false}},
            owner);
    }
    json check(const std::string& id) { return *zones->published()->checks.find(id); }
    // The due checks probed and their observations applied.
    void probes() {
        pool->fill();
        pool->await_idle();
    }
    // A round of probes, then a whole tick.
    void tick() {
        probes();
        probe_tick(*zones, *pool, metrics.monitoring(), true);
    }
    void advance(int seconds) { clock->advance(std::chrono::seconds(seconds)); }
    // `count` seconds of whole ticks while the probes of every address but 127.0.0.1 are held
    // 6 s; `each` gets every second with the addresses probed in it. Fails when a tick waited
    // for the probes.
    void hanging_seconds(int count,
                         const std::function<void(int, const std::vector<std::string>&)>& each) {
        probe->during = [this](const std::string& address) {
            if (address != "127.0.0.1") hangs.wait();
        };
        const auto settled = [&] {
            const auto [held, waiting] = hangs.held();
            return waiting && pool->running() == held;
        };
        for (int second = 0; second < count; ++second) {
            SCOPED_TRACE(second);
            if (second > 0) {
                advance(1);
                hangs.moved();
                // The probes whose time came are applied and their slots taken again.
                ASSERT_TRUE(eventually(settled));
            }
            auto ticking = std::async(std::launch::async, [&] {
                probe_tick(*zones, *pool, metrics.monitoring(), true);
            });
            if (ticking.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                hangs.release();
                ticking.wait();
                FAIL() << "the tick waited for the probes";
            }
            ticking.get();
            ASSERT_TRUE(eventually(settled));
            each(second, probe->taken());
        }
    }

    test_support::TempDirectory directory;
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(1'714'564'800)));
    std::shared_ptr<ids::RandomIds> ids = std::make_shared<ids::RandomIds>();
    std::shared_ptr<zones::HostedZones> zones;
    std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>();
    RecordingMetrics metrics;
    std::unique_ptr<ProbePool> pool;
    Hangs hangs{clock};
};

TEST_F(HealthTick, ThresholdsTurnHealthBothWaysAndOneOtherOutcomeResets) {
    add_tcp("c1", "127.0.0.9", 2);
    // Each step: the probe's outcome, then the stored health and counts after the tick.
    const struct {
        bool fails;
        bool healthy;
        int failures;
        int successes;
    } steps[] = {{true, true, 1, 0},   {false, true, 0, 1},  {true, true, 1, 0},
                 {true, false, 2, 0},  {false, false, 0, 1}, {true, false, 1, 0},
                 {false, false, 0, 1}, {false, true, 0, 2}};
    int at = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(at++);
        probe->fail("127.0.0.9", step.fails);
        tick();
        const auto stored = check("c1");
        EXPECT_EQ(stored["_healthy"], step.healthy);
        EXPECT_EQ(stored["_failures"], step.failures);
        EXPECT_EQ(stored["_successes"], step.successes);
        EXPECT_EQ(stored["_next"], zones->now_seconds() + 10);
        advance(10);
    }
}

TEST_F(HealthTick, SlotsBoundTheProbesAtOnceAndAFreedSlotTakesTheNextDueCheck) {
    for (int i = 0; i < 20; ++i)
        add_tcp("c" + std::to_string(100 + i), "127.0.1." + std::to_string(i));
    // Checks not known to answer quickly take half of the slots.
    auto first = std::make_shared<test_support::Turnstile>();
    probe->during = [first](const std::string&) { first->pass(); };
    pool->fill();
    EXPECT_EQ(pool->running(), probe_slots / 2);
    // The slots freed take the other due checks, without waiting for a tick.
    first->open();
    pool->await_idle();
    EXPECT_EQ(probe->taken().size(), 20u);
    // Known quick now, they take every slot.
    advance(10);
    auto second = std::make_shared<test_support::Turnstile>();
    probe->during = [second](const std::string&) { second->pass(); };
    pool->fill();
    EXPECT_EQ(pool->running(), probe_slots);
    second->open();
    pool->await_idle();
    EXPECT_EQ(probe->taken().size(), 20u);
}

TEST_F(HealthTick, ChecksThatHangDelayOnlyOneAnother) {
    // The root's check every 10 s beside 199 of a port that takes every connection and never
    // answers (each probe held 6 s).
    add_tcp("a-root", "127.0.0.1");
    for (int i = 0; i < 199; ++i) {
        add_tcp("h" + std::to_string(1000 + i), "127.0.2." + std::to_string(i));
    }
    std::size_t root = 0;
    std::size_t hung = 0;
    hanging_seconds(60, [&](int, const std::vector<std::string>& taken) {
        for (const auto& address : taken) ++(address == "127.0.0.1" ? root : hung);
    });
    EXPECT_EQ(root, 6u);
    // The held checks go on in the slots left to them: 8 at once, 6 s each.
    EXPECT_EQ(hung, 8u * 10);
}

// The owners of 199 checks on ports that take every connection and never answer (each probe
// held 6 s), in turn, and how often each owner's checks are probed in a minute.
struct Shares {
    const char* name;
    std::vector<std::string> owners;
    std::size_t each;
};

void PrintTo(const Shares& shares, std::ostream* out) { *out << shares.name; }

class HealthTickShares : public HealthTick, public ::testing::WithParamInterface<Shares> {};

// Beside the hanging checks, the root's check made after them, whose id sorts after theirs:
// each owner gets its share of the slots the hanging checks hold, and the root's new check is
// probed in its first second and every 10 s after.
TEST_P(HealthTickShares, OneOwnersHangingChecksLeaveOthersTheirShare) {
    const auto& shares = GetParam();
    std::map<std::string, std::string> owner_of_address;
    for (int i = 0; i < 199; ++i) {
        const auto address = "127.0.2." + std::to_string(i);
        const auto& owner = shares.owners[i % shares.owners.size()];
        owner_of_address[address] = owner;
        add_tcp("h" + std::to_string(1000 + i), address, 1, owner);
    }
    add_tcp("z-root", "127.0.0.1", 1, "arn:aws:iam::123456789012:root");
    std::vector<int> root;
    std::map<std::string, std::size_t> probed;
    hanging_seconds(60, [&](int second, const std::vector<std::string>& taken) {
        for (const auto& address : taken) {
            if (address == "127.0.0.1") {
                root.push_back(second);
            } else {
                ++probed[owner_of_address.at(address)];
            }
        }
    });
    EXPECT_EQ(root, (std::vector<int>{0, 10, 20, 30, 40, 50}));
    for (const auto& owner : shares.owners) EXPECT_EQ(probed[owner], shares.each) << owner;
}

INSTANTIATE_TEST_SUITE_P(
    Owners, HealthTickShares,
    ::testing::Values(
        Shares{"OneOwner", {"arn:aws:iam::123456789012:user/narrow"}, 8 * 10},
        Shares{"TwoOwners",
               {"arn:aws:iam::123456789012:user/narrow", "arn:aws:iam::123456789012:user/other"},
               4 * 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HealthTick, AnUpdateDuringTheProbeDropsItsObservation) {
    add_tcp("c1", "127.0.0.9");
    probe->fail("127.0.0.9", true);
    // The update also moves the next probe away, so that the pool does not probe it again at once.
    const auto later = zones->now_seconds() + 1000;
    probe->during = [&](const std::string&) {
        zones->transact([&](zones::HostedZones::Transaction& txn) {
            auto record = *txn.state().checks.find("c1");
            record["_generation"] = "g-updated";
            record["_next"] = later;
            txn.put_check("c1", record);
        });
    };
    tick();
    const auto stored = check("c1");
    EXPECT_EQ(stored["_healthy"], true);
    EXPECT_EQ(stored["_failures"], 0);
    EXPECT_EQ(stored["_next"], later);
    EXPECT_TRUE(metrics.written.empty());
}

TEST_F(HealthTick, CalculatedCheckFollowsItsChildrenInTheSameTick) {
    add_tcp("a", "127.0.0.1");
    add_tcp("b", "127.0.0.2");
    add_tcp("c", "127.0.0.3");
    add("calc", {{"Type", "CALCULATED"},
                 {"ChildHealthChecks", json::array({"a", "b", "c"})},
                 {"HealthThreshold", 2},
                 {"Inverted", false},
                 {"Disabled", false}});
    add("outer", {{"Type", "CALCULATED"},
                  {"ChildHealthChecks", json::array({"calc"})},
                  {"HealthThreshold", 1},
                  {"Inverted", false},
                  {"Disabled", false}});
    probe->fail("127.0.0.1", true);
    tick();
    EXPECT_EQ(check("calc")["_healthy"], true);
    advance(10);
    probe->fail("127.0.0.2", true);
    tick();
    EXPECT_EQ(check("calc")["_healthy"], false);
    EXPECT_EQ(check("outer")["_healthy"], false);
    EXPECT_EQ(check("calc")["_reason"], "Derived from local child health or alarm measurements");
}

TEST_F(HealthTick, AlarmChecksFollowTheAlarmOrTheirInsufficientDataStatus) {
    const struct {
        std::string state;  // what the alarm evaluates to; empty: the alarm is gone
        std::string insufficient;
        bool healthy;
    } cases[] = {{"OK", "Unhealthy", true},
                 {"ALARM", "Healthy", false},
                 {"INSUFFICIENT_DATA", "Unhealthy", false},
                 {"", "Healthy", true},
                 {"", "LastKnownStatus", true}};
    int at = 0;
    for (const auto& each : cases) {
        const auto id = "alarm" + std::to_string(at++);
        add(id, {{"Type", "CLOUDWATCH_METRIC"},
                 {"AlarmIdentifier", {{"Name", id}, {"Region", "us-east-1"}}},
                 {"InsufficientDataHealthStatus", each.insufficient},
                 {"Inverted", false},
                 {"Disabled", false}});
    }
    auto monitoring = metrics.monitoring();
    std::atomic<int> lookups = 0;
    monitoring.alarms = [&](std::string_view, std::string_view name) -> json {
        ++lookups;
        const auto index = std::stoi(std::string(name.substr(5)));
        if (cases[index].state.empty()) throw AwsError("ResourceNotFound", "gone", 404);
        return {{"AlarmName", name}, {"StateValue", "OK"}};
    };
    monitoring.evaluate = [&](std::string_view, const json& alarm) {
        EXPECT_EQ(alarm["StateValue"], "INSUFFICIENT_DATA");
        const auto name = alarm["AlarmName"].get<std::string>();
        return cases[std::stoi(name.substr(5))].state;
    };
    probe_tick(*zones, *pool, monitoring, true);
    for (int i = 0; i < at; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(check("alarm" + std::to_string(i))["_healthy"], cases[i].healthy);
    }
    // Each alarm looked up once in the tick, however often the passes ask.
    EXPECT_EQ(lookups.load(), at);
    // One sample each, every 30 seconds.
    EXPECT_EQ(metrics.written.size(), 5u);
    advance(10);
    probe_tick(*zones, *pool, monitoring, true);
    EXPECT_EQ(metrics.written.size(), 5u);
}

TEST_F(HealthTick, AFullOutboxStillExportsAndARefusedEntryIsDropped) {
    add_tcp("c1", "127.0.0.9");
    zones->transact([&](zones::HostedZones::Transaction& txn) {
        for (std::size_t i = 0; i < checks::outbox_limit; ++i) {
            txn.put_metric_work("route53:old:" + std::to_string(100000 + i),
                                json{{"check", "old"}, {"request", json::object()}});
        }
    });
    metrics.refuse["route53:old:100001"] = 400;
    metrics.refuse["route53:old:100002"] = 503;
    // The observation fails on the full outbox; the export still runs, up to the server fault.
    EXPECT_THROW(tick(), AwsError);
    EXPECT_EQ(check("c1")["_next"], 0);
    EXPECT_EQ(metrics.written, std::vector<std::string>{"route53:old:100000"});
    const auto left = zones->published()->metric_work;
    EXPECT_EQ(left.size(), checks::outbox_limit - 2);
    EXPECT_EQ(left.find("route53:old:100001"), nullptr);
    EXPECT_NE(left.find("route53:old:100002"), nullptr);
    // Below the limit again, the next tick applies the probe and retries the entry.
    metrics.refuse.clear();
    advance(1);
    tick();
    EXPECT_EQ(check("c1")["_next"], zones->now_seconds() + 10);
    EXPECT_EQ(metrics.written.size(), 1u + exports_per_tick);
    EXPECT_NE(std::find(metrics.written.begin(), metrics.written.end(), "route53:old:100002"),
              metrics.written.end());
    EXPECT_EQ(zones->published()->metric_work.size(),
              checks::outbox_limit - 2 + 1 - exports_per_tick);
}

TEST_F(HealthTick, ExportWithoutMonitoringEndsTheTickAfterItsObservations) {
    add_tcp("c1", "127.0.0.9");
    probes();
    try {
        probe_tick(*zones, *pool, Monitoring{}, true);
        FAIL() << "the export needs monitoring";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Metric export requires monitoring");
    }
    EXPECT_EQ(zones->published()->metric_work.size(), 1u);
    EXPECT_EQ(check("c1")["_reason"], "Endpoint answered successfully");
}

}  // namespace
}  // namespace quoravin::services::route53::tick

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "models/error.hpp"
#include "services/loops/pace.hpp"
#include "services/observability/observability.hpp"
#include "services/observability/sink.hpp"
#include "test_support/captured_log.hpp"
#include "test_support/repeated_lines.hpp"
#include "test_support/temp_directory.hpp"
#include "test_support/thread_background.hpp"
#include "test_support/turnstile.hpp"

namespace quoravin::services::observability {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr std::int64_t day_ms = 86'400'000;

// Calls of every test sink, in the order they were made, as "sink:record".
class CallLog {
  public:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Answers each call with the next scripted error code (empty: success); success once the
// script is spent.
class ScriptedSink final : public Sink {
  public:
    ScriptedSink(std::string name, std::shared_ptr<CallLog> log,
                 std::deque<std::string> script = {})
        : name_(std::move(name)), log_(std::move(log)), script_(std::move(script)) {}

    void deliver(const journal::Record& record) override {
        log_->add(name_ + ":" + record.id);
        std::string code;
        {
            std::lock_guard lock(mutex_);
            if (!script_.empty()) {
                code = script_.front();
                script_.pop_front();
            }
        }
        if (!code.empty()) throw AwsError(code, "refused", 400);
    }

    nlohmann::json status() const override { return {{"name", name_}}; }

  private:
    std::string name_;
    std::shared_ptr<CallLog> log_;
    std::mutex mutex_;
    std::deque<std::string> script_;
};

// Holds every call until released.
class GateSink final : public Sink {
  public:
    void deliver(const journal::Record&) override { gate_.pass(); }
    void await_entered(int count) { gate_.await_entered(count); }
    void await_left(int count) { gate_.await_left(count); }
    void open() { gate_.open(); }
    int entered() { return gate_.entered(); }

  private:
    test_support::Turnstile gate_;
};

// Takes batches: logs each batch's ids and fails the records whose ids are scripted, with the
// code scripted for them; `thrown` fails a whole call instead.
class BatchSink final : public Sink {
  public:
    bool takes_batches() const override { return true; }
    void deliver(const journal::Record&) override { throw std::logic_error("one at a time"); }
    std::vector<Outcome> deliver_many(const std::vector<journal::StoredPtr>& records) override {
        std::vector<Outcome> outcomes;
        std::lock_guard lock(mutex_);
        auto& batch = batches_.emplace_back();
        for (const auto& record : records) {
            batch.push_back(record->id());
            auto failing = failures.find(record->id());
            if (failing == failures.end()) {
                outcomes.emplace_back();
            } else {
                outcomes.emplace_back(AwsError(failing->second, "refused", 400));
            }
        }
        if (!thrown.empty()) throw AwsError(thrown, "refused", 400);
        return outcomes;
    }
    // The batches in the order of their first records (several may be under way at once), and
    // their sizes.
    std::vector<std::vector<std::string>> batches() const {
        std::lock_guard lock(mutex_);
        auto batches = batches_;
        std::sort(batches.begin(), batches.end());
        return batches;
    }
    std::vector<std::size_t> sizes() const {
        std::vector<std::size_t> sizes;
        for (const auto& batch : batches()) sizes.push_back(batch.size());
        return sizes;
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> ids;
        for (const auto& batch : batches()) ids.insert(ids.end(), batch.begin(), batch.end());
        return ids;
    }

    std::map<std::string, std::string> failures;
    std::string thrown;

  private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> batches_;
};

struct Fixture {
    explicit Fixture(ObservabilityConfig config = {}, std::uint64_t journal_bytes = 10'000'000,
                     std::shared_ptr<journal::Journal> on_disk = nullptr)
        : clock(std::make_shared<clock::ManualClock>(clock::WallTime(1'700'000'000'000ms))),
          journal(on_disk ? std::move(on_disk)
                          : journal::Journal::memory("123456789012", journal_bytes)),
          hub(Observability::create(std::move(config), "123456789012",
                                    RegionCatalog({Region("us-east-1")}), clock,
                                    std::make_shared<ids::SequentialIds>(), journal)),
          log(std::make_shared<CallLog>()) {}

    std::int64_t now() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   clock->now().time_since_epoch())
            .count();
    }
    // A record whose only receipt is "cloudwatch".
    void guest(const std::string& id) {
        hub->append(id, "guest", {{"group", "g"}, {"stream", "s"}}, false);
    }
    journal::DeliveryReceipt receipt(const std::string& id, std::size_t index = 0) const {
        for (const auto& record : journal->reads().records()) {
            if (record->id == id) return record->receipts.at(index);
        }
        throw std::runtime_error("no record " + id);
    }
    std::shared_ptr<ScriptedSink> sink(const std::string& name, std::deque<std::string> script = {}) {
        auto made = std::make_shared<ScriptedSink>(name, log, std::move(script));
        hub->add_sink(name, made);
        return made;
    }

    std::shared_ptr<clock::ManualClock> clock;
    std::shared_ptr<journal::Journal> journal;
    std::shared_ptr<Observability> hub;
    std::shared_ptr<CallLog> log;
};

TEST(Delivery, BothSinksOfANewResourceRecordInOnePassCloudWatchFirst) {
    Fixture f;
    f.sink("cloudwatch");
    f.sink("eventbridge");
    f.hub->append("r1", "resource", {{"region", "us-east-1"}}, false);
    f.hub->append("i1", "audit", {{"readOnly", false}}, true);  // an intent: never delivered
    f.hub->deliver_due();
    EXPECT_THAT(f.log->calls(), ElementsAre("cloudwatch:r1", "eventbridge:r1"));
    for (std::size_t i = 0; i < 2; ++i) {
        auto receipt = f.receipt("r1", i);
        EXPECT_TRUE(receipt.delivered);
        EXPECT_EQ(receipt.attempts, 1u);
        EXPECT_FALSE(receipt.last_error);
    }
    // Settled receipts are not attempted again.
    f.hub->deliver_due();
    EXPECT_EQ(f.log->calls().size(), 2u);
}

TEST(Delivery, FailuresBackOffExponentiallyWithASpreadFixedPerRecord) {
    Fixture f;
    f.sink("cloudwatch", {"AccessDenied", "AccessDenied", "AccessDenied"});
    f.guest("g1");
    // The spread is the record id's CRC-32 (IEEE) modulo 1000: CRC-32("g1") = 0x3abbefa5 =
    // 985395109, so every retry of "g1" comes 109 ms after its power of two.
    const std::int64_t spread = 109;

    for (std::int64_t delay : {2000, 4000, 8000}) {
        const auto pass = f.now();
        f.hub->deliver_due();
        auto receipt = f.receipt("g1");
        EXPECT_FALSE(receipt.delivered);
        EXPECT_FALSE(receipt.dead_letter);
        EXPECT_EQ(receipt.last_error, "AccessDenied");
        EXPECT_EQ(receipt.next_attempt_ms, pass + delay + spread);
        // Not due a millisecond before its time.
        const auto calls = f.log->calls().size();
        f.clock->advance(std::chrono::milliseconds(delay + spread - 1));
        f.hub->deliver_due();
        EXPECT_EQ(f.log->calls().size(), calls);
        f.clock->advance(1ms);
    }
    EXPECT_EQ(f.receipt("g1").attempts, 3u);
    f.hub->deliver_due();
    EXPECT_TRUE(f.receipt("g1").delivered);
    EXPECT_FALSE(f.receipt("g1").last_error);
    EXPECT_EQ(f.receipt("g1").attempts, 4u);
}

TEST(Delivery, FailureCodesAsReceiptsKeepThem) {
    struct Case {
        std::string code;  // empty: no sink registered
        std::string last_error;
        bool dead_letter;
    };
    const Case cases[] = {
        {"AccessDenied", "AccessDenied", false},
        {"AutomationLoop", "AutomationLoop", true},
        {"ThrottlingException", "DeliveryFailed", false},
        {"InternalFailure", "DeliveryFailed", false},
        {"", "SinkUnavailable", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        if (!c.code.empty()) f.sink("cloudwatch", {c.code});
        f.guest("g1");
        f.hub->deliver_due();
        auto receipt = f.receipt("g1");
        EXPECT_EQ(receipt.attempts, 1u) << c.code;
        EXPECT_EQ(receipt.last_error, c.last_error) << c.code;
        EXPECT_EQ(receipt.dead_letter, c.dead_letter) << c.code;
        EXPECT_FALSE(receipt.delivered) << c.code;
    }
}

TEST(Delivery, ASinkThatTakesTooLongTimesOut) {
    Fixture f;
    // Never answers while the pass waits: the pass gives up on it after its bound.
    auto gate = std::make_shared<GateSink>();
    f.hub->add_sink("cloudwatch", gate);
    f.guest("g1");
    const auto started = std::chrono::steady_clock::now();
    f.hub->deliver_due();
    // A lower bound only: a wait never ends early, however loaded the machine.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(gate->entered(), 1);
    auto receipt = f.receipt("g1");
    EXPECT_EQ(receipt.last_error, "DeliveryTimeout");
    EXPECT_EQ(receipt.attempts, 1u);
    EXPECT_FALSE(receipt.delivered);
    // The abandoned call finishes once let go.
    gate->open();
    gate->await_left(1);
}

TEST(Delivery, OldRecordsAreDeadLetteredWithoutACallAndARedriveRestartsTheirAge) {
    ObservabilityConfig config;
    config.delivery_max_age_days = 2;
    Fixture f(config);
    f.guest("young");
    f.clock->advance(std::chrono::milliseconds(2 * day_ms));
    f.guest("old");  // keeps a record inside the age limit beside the one past it
    f.clock->advance(1ms);
    f.hub->deliver_due();  // no sink yet: "young" has passed its age, "old" fails to deliver

    auto young = f.receipt("young");
    EXPECT_TRUE(young.dead_letter);
    EXPECT_EQ(young.last_error, "DeliveryAgeExceeded");
    EXPECT_EQ(young.attempts, 0u);
    EXPECT_EQ(young.next_attempt_ms, 0);
    EXPECT_EQ(f.receipt("old").last_error, "SinkUnavailable");

    f.sink("cloudwatch");
    f.journal->redrive("young");
    EXPECT_EQ(f.receipt("young").redriven_at_ms, 0);
    f.clock->advance(10ms);
    const auto redriven = f.now();
    f.hub->deliver_due();
    young = f.receipt("young");
    EXPECT_EQ(young.redriven_at_ms, redriven);
    EXPECT_TRUE(young.delivered);
    EXPECT_EQ(young.attempts, 1u);
    EXPECT_THAT(f.log->calls(), ElementsAre("cloudwatch:young"));  // "old" is not due yet
}

TEST(Delivery, TheAgeOfARedrivenReceiptCountsFromItsRedrive) {
    ObservabilityConfig config;
    config.delivery_max_age_days = 1;
    Fixture f(config);
    f.guest("g1");
    f.clock->advance(std::chrono::milliseconds(day_ms + 1));
    f.hub->deliver_due();
    ASSERT_TRUE(f.receipt("g1").dead_letter);

    f.journal->redrive("g1");
    f.hub->deliver_due();  // stamped, then fails: no sink
    const auto redriven = *f.receipt("g1").redriven_at_ms;
    EXPECT_EQ(redriven, f.now());
    EXPECT_EQ(f.receipt("g1").last_error, "SinkUnavailable");

    f.clock->advance(std::chrono::milliseconds(day_ms + 1));
    f.hub->deliver_due();
    auto receipt = f.receipt("g1");
    EXPECT_TRUE(receipt.dead_letter);
    EXPECT_EQ(receipt.last_error, "DeliveryAgeExceeded");
    EXPECT_EQ(receipt.redriven_at_ms, redriven);
    EXPECT_EQ(receipt.attempts, 1u);
}

TEST(Delivery, APassThatFindsAnotherUnderWayDoesNothing) {
    Fixture f;
    auto gate = std::make_shared<GateSink>();
    f.hub->add_sink("cloudwatch", gate);
    f.guest("g1");
    std::thread first([&] { f.hub->deliver_due(); });
    gate->await_entered(1);
    f.hub->deliver_due();  // returns at once
    EXPECT_EQ(gate->entered(), 1);
    gate->open();
    first.join();
    EXPECT_TRUE(f.receipt("g1").delivered);
}

TEST(Delivery, StatusListsTheSinksInNameOrder) {
    Fixture f;
    f.sink("eventbridge");
    f.sink("cloudwatch");
    f.hub->append("r1", "resource", {{"region", "us-east-1"}}, false);
    auto status = f.hub->status();
    EXPECT_EQ(status["backlog"], 1);
    EXPECT_EQ(status["sinks"].dump(),
              R"({"cloudwatch":{"name":"cloudwatch"},"eventbridge":{"name":"eventbridge"}})");
    f.hub->deliver_due();
    EXPECT_EQ(f.hub->status()["backlog"], 0);
}

TEST(Delivery, ABatchingSinkGetsItsDueRecordsInSequenceOrderCutByCountAndBytes) {
    struct Case {
        std::string name;
        std::size_t records;
        std::size_t detail_bytes;
        std::vector<std::size_t> batches;
    };
    // A guest payload of 200,000 detail bytes is about 200,040 bytes of text: 20 of them fit
    // in 4 MiB, 21 do not. A small resource record comes last and joins the last batch.
    const Case cases[] = {
        {"count", 1200, 10, {512, 512, 177}},
        {"bytes", 25, 200'000, {20, 6}},
        {"one", 1, 10, {2}},
    };
    for (const auto& c : cases) {
        ObservabilityConfig config;
        config.max_event_bytes = 262144;
        Fixture f(config);
        auto batching = std::make_shared<BatchSink>();
        f.hub->add_sink("cloudwatch", batching);
        f.sink("eventbridge");
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < c.records; ++i) {
            ids.push_back(fmt::format("g{:05}", i));
            f.hub->append(
                ids.back(), "guest",
                {{"group", "g"}, {"stream", "s"}, {"detail", std::string(c.detail_bytes, 'x')}},
                false);
        }
        f.hub->append("r1", "resource", {{"region", "us-east-1"}}, false);
        ids.push_back("r1");
        f.hub->deliver_due();
        EXPECT_EQ(batching->sizes(), c.batches) << c.name;
        EXPECT_EQ(batching->ids(), ids) << c.name;
        // The other sink still gets one call per record.
        EXPECT_THAT(f.log->calls(), ElementsAre("eventbridge:r1")) << c.name;
        EXPECT_TRUE(f.receipt(ids.front()).delivered) << c.name;
        EXPECT_TRUE(f.receipt(ids.back()).delivered) << c.name;
        EXPECT_EQ(f.hub->status()["backlog"], 0) << c.name;
    }
}

// Several batches of one sink are under way at once, so that its commits overlap; never more
// than batches_in_flight.
TEST(Delivery, ABatchingSinkHasSeveralBatchesUnderWayAtOnce) {
    constexpr std::size_t batches = batches_in_flight + 1;
    class Overlapping final : public Sink {
      public:
        bool takes_batches() const override { return true; }
        void deliver(const journal::Record&) override { throw std::logic_error("one at a time"); }
        std::vector<Outcome> deliver_many(const std::vector<journal::StoredPtr>& records) override {
            std::unique_lock lock(mutex);
            ++under_way;
            most = std::max(most, under_way);
            ++calls;
            changed.notify_all();
            // Each call but the last waits (a while at most) for four to be under way.
            changed.wait_for(lock, 1500ms,
                             [&] { return under_way >= batches_in_flight || calls == batches; });
            --under_way;
            return std::vector<Outcome>(records.size());
        }
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t under_way = 0, most = 0, calls = 0;
    };
    Fixture f;
    auto overlapping = std::make_shared<Overlapping>();
    f.hub->add_sink("cloudwatch", overlapping);
    for (std::size_t i = 0; i < batches * batch_records; ++i) f.guest(fmt::format("g{:05}", i));
    f.hub->deliver_due();
    EXPECT_EQ(overlapping->calls, batches);
    EXPECT_EQ(overlapping->most, batches_in_flight);
    EXPECT_EQ(f.hub->status()["backlog"], 0);
}

TEST(Delivery, EachRecordOfABatchKeepsItsOwnOutcomeAndBackoff) {
    Fixture f;
    auto batching = std::make_shared<BatchSink>();
    batching->failures = {{"g2", "AccessDenied"}, {"g3", "ThrottlingException"}};
    f.hub->add_sink("cloudwatch", batching);
    for (const char* id : {"g1", "g2", "g3", "g4"}) f.guest(id);
    const auto pass = f.now();
    f.hub->deliver_due();
    EXPECT_EQ(batching->sizes(), std::vector<std::size_t>{4});
    EXPECT_TRUE(f.receipt("g1").delivered);
    EXPECT_TRUE(f.receipt("g4").delivered);
    EXPECT_EQ(f.receipt("g2").last_error, "AccessDenied");
    EXPECT_EQ(f.receipt("g3").last_error, "DeliveryFailed");
    for (const char* id : {"g2", "g3"}) {
        auto receipt = f.receipt(id);
        EXPECT_FALSE(receipt.delivered) << id;
        EXPECT_EQ(receipt.attempts, 1u) << id;
        EXPECT_EQ(receipt.next_attempt_ms,
                  pass + 2000 + static_cast<std::int64_t>(journal::crc32_of(id) % 1000))
            << id;
    }
    // The failed records come back together in the next batch once due.
    batching->failures.clear();
    f.clock->advance(3s);
    f.hub->deliver_due();
    EXPECT_EQ(batching->sizes(), (std::vector<std::size_t>{4, 2}));
    EXPECT_TRUE(f.receipt("g2").delivered);
    EXPECT_EQ(f.receipt("g3").attempts, 2u);
}

TEST(Delivery, AFailedOrLateBatchFailsEachOfItsRecords) {
    {
        Fixture f;
        auto batching = std::make_shared<BatchSink>();
        batching->thrown = "AccessDenied";
        f.hub->add_sink("cloudwatch", batching);
        f.guest("g1");
        f.guest("g2");
        f.hub->deliver_due();
        for (const char* id : {"g1", "g2"}) {
            EXPECT_EQ(f.receipt(id).last_error, "AccessDenied") << id;
            EXPECT_EQ(f.receipt(id).attempts, 1u) << id;
        }
    }
    // A batch out of time: the gate sink holds its (default, one record at a time) batch call.
    class SlowBatches final : public Sink {
      public:
        bool takes_batches() const override { return true; }
        void deliver(const journal::Record&) override { gate.pass(); }
        test_support::Turnstile gate;
    };
    Fixture f;
    auto slow = std::make_shared<SlowBatches>();
    f.hub->add_sink("cloudwatch", slow);
    f.guest("g1");
    f.guest("g2");
    const auto started = std::chrono::steady_clock::now();
    f.hub->deliver_due();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);  // one bound for the whole batch
    EXPECT_EQ(slow->gate.entered(), 1);
    for (const char* id : {"g1", "g2"}) {
        EXPECT_EQ(f.receipt(id).last_error, "DeliveryTimeout") << id;
        EXPECT_FALSE(f.receipt(id).delivered) << id;
    }
    slow->gate.open();
    slow->gate.await_left(2);
    // The late answer is dropped: it saves no receipt over the time-out.
    std::this_thread::sleep_for(200ms);
    for (const char* id : {"g1", "g2"}) {
        EXPECT_EQ(f.receipt(id).last_error, "DeliveryTimeout") << id;
        EXPECT_FALSE(f.receipt(id).delivered) << id;
        EXPECT_EQ(f.receipt(id).attempts, 1u) << id;
    }
}

TEST(Delivery, BatchesAreUnderWayBeforeAOneRecordSinkIsCalled) {
    Fixture f;
    auto batching = std::make_shared<BatchSink>();
    f.hub->add_sink("cloudwatch", batching);
    // Notes, for each call, whether the batching sink had every record by then (waiting a
    // while: the batch runs on a thread of its own).
    class Watching final : public Sink {
      public:
        explicit Watching(std::shared_ptr<BatchSink> batching) : batching_(std::move(batching)) {}
        void deliver(const journal::Record&) override {
            const auto until = std::chrono::steady_clock::now() + 1500ms;
            while (batching_->ids().size() < 3 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(1ms);
            }
            std::lock_guard lock(mutex);
            seen.push_back(batching_->ids().size() == 3);
        }
        std::mutex mutex;
        std::vector<bool> seen;

      private:
        std::shared_ptr<BatchSink> batching_;
    };
    auto watching = std::make_shared<Watching>(batching);
    f.hub->add_sink("eventbridge", watching);
    for (const auto* id : {"r1", "r2", "r3"}) {
        f.hub->append(id, "resource", {{"region", "us-east-1"}}, false);
    }
    f.hub->deliver_due();
    EXPECT_THAT(watching->seen, ElementsAre(true, true, true));
    for (const auto* id : {"r1", "r2", "r3"}) {
        EXPECT_TRUE(f.receipt(id, 0).delivered);
        EXPECT_TRUE(f.receipt(id, 1).delivered);
    }
}

// Takes batches and, during its first call, has `admit` add records (as requests do while a
// pass is under way).
class AdmittingSink final : public Sink {
  public:
    explicit AdmittingSink(std::function<void()> admit) : admit_(std::move(admit)) {}
    bool takes_batches() const override { return true; }
    void deliver(const journal::Record&) override { throw std::logic_error("one at a time"); }
    std::vector<Outcome> deliver_many(const std::vector<journal::StoredPtr>& records) override {
        if (!admitted_.exchange(true)) admit_();
        return std::vector<Outcome>(records.size());
    }

  private:
    std::function<void()> admit_;
    std::atomic<bool> admitted_ = false;
};

TEST(Delivery, RecordsThatCameDueDuringAPassAreDeliveredWithoutWaitingForTheTick) {
    // Records due at the first tick; "late" comes while their pass is under way.
    for (const std::size_t due : {batch_records, std::size_t{3}}) {
        Fixture f;
        auto pace = std::make_shared<loops::ManualPace>(f.clock);
        f.hub->add_sink("cloudwatch", std::make_shared<AdmittingSink>([&f] { f.guest("late"); }));
        for (std::size_t i = 0; i < due; ++i) f.guest("g" + std::to_string(i));
        test_support::ThreadBackground runner;
        Observability::start(f.hub, runner, pace);
        // Behind a full batch or a smaller one, the next pass needs no tick; then, with nothing
        // new, the loop waits for the tick.
        EXPECT_EQ(pace->await_waiting(), 1s) << due;
        EXPECT_TRUE(f.receipt("g0").delivered) << due;
        EXPECT_TRUE(f.receipt("late").delivered) << due;
        pace->stop();
    }
}

// Takes batches, and holds the one with `held` until a batch with `awaited` comes (ten seconds
// at most): whether that came while the held one was under way.
class HoldingSink final : public Sink {
  public:
    HoldingSink(std::string held, std::string awaited)
        : held_(std::move(held)), awaited_(std::move(awaited)) {}
    bool takes_batches() const override { return true; }
    void deliver(const journal::Record&) override { throw std::logic_error("one at a time"); }
    std::vector<Outcome> deliver_many(const std::vector<journal::StoredPtr>& records) override {
        std::unique_lock lock(mutex_);
        bool holds = false;
        for (const auto& record : records) {
            seen_ = seen_ || record->id() == awaited_;
            holds = holds || record->id() == held_;
        }
        changed_.notify_all();
        if (holds) overlapped_ = changed_.wait_for(lock, 10s, [&] { return seen_; });
        return std::vector<Outcome>(records.size());
    }
    bool overlapped() const {
        std::lock_guard lock(mutex_);
        return overlapped_;
    }

  private:
    const std::string held_, awaited_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool seen_ = false, overlapped_ = false;
};

// Called one record at a time; runs `called` on each call.
class CallingSink final : public Sink {
  public:
    explicit CallingSink(std::function<void()> called) : called_(std::move(called)) {}
    void deliver(const journal::Record&) override { called_(); }

  private:
    std::function<void()> called_;
};

// A pass that found more than the batches under way can hold leaves its last ones under way:
// the loop's next pass sends its own meanwhile.
TEST(Delivery, TheLoopsNextPassSendsItsBatchesWhileThoseOfALongPassAreUnderWay) {
    Fixture f;
    auto pace = std::make_shared<loops::ManualPace>(f.clock);
    // The last batch of the first pass (with "r1") is held until "late" comes.
    auto holding = std::make_shared<HoldingSink>("r1", "late");
    f.hub->add_sink("cloudwatch", holding);
    // The pass calls this sink once its batches are under way: "late" comes after the pass
    // read the journal, for the next pass to find.
    bool admitted = false;
    f.hub->add_sink("eventbridge", std::make_shared<CallingSink>([&] {
        if (!std::exchange(admitted, true)) f.guest("late");
    }));
    for (std::size_t i = 0; i < batches_in_flight * batch_records; ++i) {
        f.guest(fmt::format("g{:05}", i));
    }
    f.hub->append("r1", "resource", {{"region", "us-east-1"}}, false);
    test_support::ThreadBackground runner;
    Observability::start(f.hub, runner, pace);
    EXPECT_EQ(pace->await_waiting(), 1s);
    EXPECT_TRUE(holding->overlapped());
    for (const auto* id : {"g00000", "r1", "late"}) EXPECT_TRUE(f.receipt(id).delivered) << id;
    EXPECT_EQ(f.hub->status()["backlog"], 0);
    pace->stop();
}

// A journal on disk says that records came due once its flusher has made them durable.
TEST(Delivery, RecordsWrittenWhileTheLoopWaitsAreDeliveredOnceTheJournalFlushesThem) {
    test_support::TempDirectory dir;
    Fixture f({}, 10'000'000, journal::Journal::open(dir.path(), "123456789012", 10'000'000));
    auto pace = std::make_shared<loops::ManualPace>(f.clock);
    f.sink("cloudwatch");
    test_support::ThreadBackground runner;
    Observability::start(f.hub, runner, pace);
    EXPECT_EQ(pace->await_waiting(), 1s);  // the first tick found nothing
    f.guest("g1");
    // Time does not move: the flush alone wakes the loop.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!f.receipt("g1").delivered && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(f.receipt("g1").delivered);
    EXPECT_EQ(pace->await_waiting(), 1s);
    pace->stop();
}

TEST(Delivery, TheLoopDeliversAndCompactsEverySecondWhileTheHubLives) {
    ObservabilityConfig config;
    config.audit_retention_days = 1;
    Fixture f(config);
    auto pace = std::make_shared<loops::ManualPace>(f.clock);
    f.sink("cloudwatch");
    f.guest("g1");
    std::weak_ptr<Observability> watched = f.hub;
    {
        test_support::ThreadBackground runner;
        Observability::start(f.hub, runner, pace);
        // The first tick comes at once.
        EXPECT_EQ(pace->await_waiting(), 1s);
        EXPECT_TRUE(f.receipt("g1").delivered);

        // Past the retention the next tick's compaction drops the delivered record.
        f.clock->set(f.clock->now() + std::chrono::milliseconds(day_ms + 1));
        pace->advance(1s);
        EXPECT_EQ(pace->await_waiting(), 2s);
        EXPECT_TRUE(f.journal->reads().records().empty());

        f.hub.reset();
        EXPECT_TRUE(watched.expired());
        pace->advance(1s);  // the loop finds the hub gone and ends
    }
}

// A burst of reads puts more than the bound on disk (twice the byte limit) behind the journal
// before the loop's next compaction, which the paced loop holds: the change that follows is
// admitted before its call runs and recorded after it all the same, since the journal gives back
// the space of the evicted reads when a change needs it.
TEST(Delivery, AChangeAfterABurstOfReadsIsKeptWhileTheCompactionIsHeld) {
    ObservabilityConfig config;
    config.cloudwatch_delivery = false;  // the reads are history at once
    Fixture f(config, 1 << 20);
    auto pace = std::make_shared<loops::ManualPace>(f.clock);
    test_support::ThreadBackground runner;
    Observability::start(f.hub, runner, pace);
    EXPECT_EQ(pace->await_waiting(), 1s);  // the first tick, then none
    const auto event = [](std::string id, bool change) {
        models::observability::AuditEvent e;
        e.event_id = std::move(id);
        e.event_name = change ? "CreateUser" : "GetCallerIdentity";
        e.read_only = !change;
        e.management_event = true;
        e.request_parameters = {{"padding", std::string(1024, 'x')}};
        e.extension.outcome = "success";
        return e;
    };
    for (int i = 0; i < 3000; ++i) f.hub->append(event("r" + std::to_string(i), false), false);
    const auto refused = f.journal->status(0)["rejectedAdmissions"].get<std::uint64_t>();
    EXPECT_GT(refused, 0u);  // the burst met the bound on disk
    const auto change = event("w", true);
    EXPECT_NO_THROW(f.hub->admit_change(change));
    f.hub->append(change, false);
    const auto records = f.journal->reads().records();
    EXPECT_TRUE(
        std::any_of(records.begin(), records.end(), [](const auto& r) { return r->id == "w"; }));
    EXPECT_EQ(f.journal->status(0)["rejectedAdmissions"], refused);
    EXPECT_EQ(pace->await_waiting(), 1s);  // still the same wait: no compaction ran
    pace->stop();
}

// A journal at its byte limit refuses the receipts of every record a pass attempts, hundreds
// at once: they are logged at most once a second, the next line counting those left unlogged,
// so that the lines account for every refusal up to the last one logged.
TEST(Delivery, ReceiptsTheJournalRefusesAreLoggedAtMostOnceASecond) {
    Fixture probe;
    probe.guest("g000");
    const auto cost = probe.journal->status(0)["bytes"].get<std::uint64_t>();
    constexpr int records = 300;
    Fixture f({}, records * (cost + 8));  // the records fill it (their sequences grow longer)
    for (int i = 0; i < records; ++i) f.guest(fmt::format("g{:03}", i));
    ASSERT_EQ(f.journal->status(0)["rejectedAdmissions"], 0);
    f.sink("cloudwatch", std::deque<std::string>(1000 * records, "AccessDenied"));
    // The journal writes to the server's "quoravin" logger when one is registered (an earlier
    // test may have left one): set aside while the default logger is captured.
    const auto registered = spdlog::get("quoravin");
    spdlog::drop("quoravin");
    struct Restore {
        std::shared_ptr<spdlog::logger> logger;
        ~Restore() {
            if (logger) spdlog::register_logger(logger);
        }
    } restore{registered};
    test_support::CapturedLog log;
    const auto refused = [&] { return f.journal->status(0)["rejectedAdmissions"].get<std::uint64_t>(); };
    // Each pass retries every record (past the longest backoff) and writes its receipt while
    // the journal has room for it.
    const auto pass = [&] {
        f.hub->deliver_due();
        f.clock->set(f.clock->now() + 2h);
    };
    const auto start = std::chrono::steady_clock::now();
    for (int passes = 0; passes < 20 && refused() < records; ++passes) pass();
    const auto before = refused();
    ASSERT_GE(before, static_cast<std::uint64_t>(records));
    // Past the window, the next refusal is logged again and counts those before it.
    std::this_thread::sleep_for(1100ms);
    pass();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    test_support::RepeatedLines counted;
    ASSERT_NO_FATAL_FAILURE(test_support::count_repeated(
        log.lines(), "warning Cannot save delivery receipt code=AuditCapacityExceeded", counted));
    EXPECT_GE(counted.lines, 2u);
    EXPECT_LE(counted.lines, static_cast<std::size_t>(seconds) + 2);
    EXPECT_GT(counted.accounted, before);
    EXPECT_LE(counted.accounted, refused());
}

}  // namespace
}  // namespace quoravin::services::observability

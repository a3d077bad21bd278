#include "services/engine/logged_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "services/engine/logged_lifecycle.hpp"
#include "test_support/refusal.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/logged_storage.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::engine {
namespace {

using nlohmann::json;

// The smallest book: named text values, each record the new value of every name it wrote (null
// for a removal), each value taking `scale` bytes per character in the document.
struct Names {
    using State = std::map<std::string, std::string>;
    struct Replaced {
        std::vector<std::pair<std::string, std::optional<std::string>>> old;
        void restore(State& state) const {
            for (auto it = old.rbegin(); it != old.rend(); ++it) {
                if (it->second) {
                    state[it->first] = *it->second;
                } else {
                    state.erase(it->first);
                }
            }
        }
    };
    class Change : public PlainChange {
      public:
        explicit Change(State& state) : state_(state) {}
        void set(const std::string& name, std::optional<std::string> value) {
            const auto found = state_.find(name);
            replaced_.old.emplace_back(name, found == state_.end()
                                                 ? std::nullopt
                                                 : std::optional<std::string>(found->second));
            if (value) {
                state_[name] = *value;
            } else {
                state_.erase(name);
            }
        }
        const State& state() const { return state_; }
        // The record behind what the work read, when it names one.
        std::optional<std::uint64_t> read;
        std::optional<std::uint64_t> read_basis() const { return read; }
        bool empty() const { return replaced_.old.empty(); }
        void rollback() { take().restore(state_); }
        Replaced take() { return std::exchange(replaced_, {}); }
        const Replaced& replaced() const { return replaced_; }
        std::string record_text() const {
            json record = json::object();
            for (const auto& [name, old] : replaced_.old) {
                const auto found = state_.find(name);
                record[name] = found == state_.end() ? json(nullptr) : json(found->second);
            }
            return record.dump();
        }

      private:
        State& state_;
        Replaced replaced_;
    };
    using Notice = std::size_t;

    std::size_t scale = 1;
    std::atomic<std::size_t>* announced = nullptr;

    void refresh(const State& state, const Replaced& replaced, DocumentSizes* sizes) const {
        if (sizes == nullptr) return;
        for (const auto& [name, old] : replaced.old) {
            const auto found = state.find(name);
            sizes->set(name, found == state.end() ? 0 : found->second.size() * scale);
        }
    }
    void restore(State& state, const Replaced& replaced, DocumentSizes* sizes) const {
        replaced.restore(state);
        refresh(state, replaced, sizes);
    }
    void reset(const State& state, DocumentSizes* sizes) const {
        for (const auto& [name, value] : state) sizes->set(name, value.size() * scale);
    }
    Notice notice(const Change& change) const { return change.replaced().old.size(); }
    void announce(Notice notice) const {
        if (announced != nullptr) *announced += notice;
    }
    void released() const {}
    AwsError over_limit() const { return AwsError("OverLimit", "Names are full", 403); }
    static json document(const State& state) { return json(state); }
    static State load(const json& document) { return document.get<State>(); }
    static AwsError invalid(const std::string& what) { return AwsError::internal(what); }
    static void replay(State& state, const json& record) {
        for (const auto& [name, value] : record.items()) {
            if (value.is_null()) {
                state.erase(name);
            } else {
                state[name] = value.get<std::string>();
            }
        }
    }
};

using Engine = LoggedState<Names>;

class LoggedStates : public ::testing::Test, protected test_support::LoggedStorage {
  protected:
    std::shared_ptr<clients::catalog::ChangeLog> log;

    std::unique_ptr<Engine> open(Names names = {}) {
        log = change_log("names", "000000000000/names");
        auto engine = std::make_unique<Engine>(clock, names,
                                               Engine::Options{"Names", "000000000000/names", 2});
        engine->start(store, log);
        return engine;
    }
    // An engine over the same files whose load runs in the background after `pause`.
    std::unique_ptr<Engine> open_loading(std::chrono::milliseconds pause,
                                         std::function<void(std::exception_ptr)> finished,
                                         std::function<void()> loaded = {}) {
        log = change_log("names", "000000000000/names");
        auto engine = std::make_unique<Engine>(clock, Names{},
                                               Engine::Options{"Names", "000000000000/names", 2});
        engine->start_loading(store, log, std::move(finished), pause, std::move(loaded));
        return engine;
    }
    static void set(Engine& engine, const std::string& name, std::optional<std::string> value) {
        engine.commit([&](Names&, Names::Change& change, std::int64_t) { change.set(name, value); },
                      Settle::record);
    }
    static Names::State state(Engine& engine) {
        return engine.read([](const Names::State& state, const Names&) { return state; });
    }
};

std::string failure(const std::function<void()>& action) {
    return test_support::outcome_line(action);
}

// Whatever refuses a change — the work itself, the storage limit or a failed flush — leaves the
// live state, and what a restart reads, as the changes before it left them.
TEST_F(LoggedStates, ARefusedChangeIsTakenBackEverywhere) {
    const std::size_t bytes_per_char = clients::catalog::max_catalog_bytes / 8;
    {
        auto engine = open(Names{.scale = bytes_per_char});
        set(*engine, "a", "1");
        const Names::State kept{{"a", "1"}};
        const struct {
            std::string name;
            std::function<void(Engine&)> change;
            std::string expected;
        } cases[] = {
            {"work throws",
             [](Engine& engine) {
                 engine.commit(
                     [](Names&, Names::Change& change, std::int64_t) {
                         change.set("a", "2");
                         change.set("b", "2");
                         throw AwsError("Refused", "no", 400);
                     },
                     Settle::record);
             },
             "Refused: no"},
            // Eight more characters pass the limit: the sizes count each value's bytes.
            {"over the limit", [](Engine& engine) { set(engine, "b", "12345678"); },
             "OverLimit: Names are full"},
            {"flush fails",
             [this](Engine& engine) {
                 files->fail_next(test_support::FailingLogFiles::Fault::sync);
                 set(engine, "a", "2");
             },
             "InternalFailure: Cannot sync catalog transaction"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(failure([&] { c.change(*engine); }), c.expected);
            EXPECT_EQ(state(*engine), kept);
        }
        // The limit counts what the state holds now: a value that fits still goes in.
        set(*engine, "b", "1234");
        set(*engine, "a", std::nullopt);
    }
    auto engine = open();
    EXPECT_EQ(state(*engine), (Names::State{{"b", "1234"}}));
}

// A commit's own terms decide its refusal past the storage limit (or that it has none), and its
// hook runs once for a change that is staged, never for one that is not.
TEST_F(LoggedStates, ACommitsTermsDecideItsRefusalAndRunItsHookOnceStaged) {
    const std::size_t bytes_per_char = clients::catalog::max_catalog_bytes / 8;
    auto engine = open(Names{.scale = bytes_per_char});
    set(*engine, "a", "1");
    const Engine::Terms throttled{.refusal = AwsError("Throttled", "full", 429)};
    const Engine::Terms unlimited{.unlimited = true};
    // Two characters fit, but not with room for seven more left over.
    const Engine::Terms keeping{.kept_free = 7 * bytes_per_char};
    const struct {
        std::string name;
        const Engine::Terms& terms;
        std::optional<std::string> value;  // of "b"; none writes nothing
        bool throws;
        std::string expected;
        int hooks;
        Names::State after;
    } cases[] = {
        // Eight more characters pass the limit.
        {"own refusal", throttled, "12345678", false, "Throttled: full", 0, {{"a", "1"}}},
        {"the book's refusal", {}, "12345678", false, "OverLimit: Names are full", 0, {{"a", "1"}}},
        {"work throws", throttled, "1", true, "Refused: no", 0, {{"a", "1"}}},
        {"nothing written", throttled, std::nullopt, false, "", 0, {{"a", "1"}}},
        {"within the limit", throttled, "1", false, "", 1, {{"a", "1"}, {"b", "1"}}},
        // What the row before wrote fits alone, not with the room this one keeps.
        {"room kept free", keeping, "1", false, "OverLimit: Names are full", 0,
         {{"a", "1"}, {"b", "1"}}},
        {"never refused", unlimited, "12345678", false, "", 1, {{"a", "1"}, {"b", "12345678"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int hooks = 0;
        auto terms = c.terms;
        terms.staged = [&](Names&) { ++hooks; };
        EXPECT_EQ(failure([&] {
                      engine->commit(
                          [&](Names&, Names::Change& change, std::int64_t) {
                              if (c.value) change.set("b", c.value);
                              if (c.throws) throw AwsError("Refused", "no", 400);
                          },
                          Settle::record, terms);
                  }),
                  c.expected);
        EXPECT_EQ(hooks, c.hooks);
        EXPECT_EQ(state(*engine), c.after);
    }
    // A change staged and then lost to a failed flush ran its hook, and its caller hears of the
    // failure to take back what the hook recorded.
    int hooks = 0;
    files->fail_next(test_support::FailingLogFiles::Fault::sync);
    EXPECT_EQ(failure([&] {
                  engine->commit(
                      [](Names&, Names::Change& change, std::int64_t) { change.set("a", "2"); },
                      Settle::record,
                      Engine::Terms{.unlimited = true, .staged = [&](Names&) { ++hooks; }});
              }),
              "InternalFailure: Cannot sync catalog transaction");
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(state(*engine).at("a"), "1");
    // Without a log the change is kept in memory, and the hook runs as well.
    Engine memory(clock, Names{}, Engine::Options{"Names", "000000000000/names", 2});
    memory.commit([](Names&, Names::Change& change, std::int64_t) { change.set("m", "1"); },
                  Settle::record, Engine::Terms{.staged = [&](Names&) { ++hooks; }});
    EXPECT_EQ(hooks, 2);
}

// Under `settle_failures` a work's refusal waits for what it saw: when that was a change a failed
// flush then took back, the work runs again on the state without it; without them it answers at
// once from the change that fails later.
TEST_F(LoggedStates, ARefusalRestingOnAFailedChangeIsReachedAgainWhenItsTermsSaySo) {
    const Engine::Terms settling{.settle_failures = true};
    const struct {
        std::string name;
        const Engine::Terms& terms;
        std::string second;  // what the second creation answers
        std::string after;   // "a" once both ended
    } cases[] = {
        {"settled", settling, "", "second"},
        {"answered at once", {}, "Exists: a", ""},
    };
    auto engine = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto create = [&](const std::string& value) {
            return failure([&] {
                engine->commit(
                    [&](Names&, Names::Change& change, std::int64_t) {
                        if (change.state().contains("a")) throw AwsError("Exists", "a", 409);
                        change.set("a", value);
                    },
                    Settle::record, c.terms);
            });
        };
        files->hold();
        std::string first;
        std::thread creator([&] { first = create("first"); });
        files->await_held();
        files->fail_next(test_support::FailingLogFiles::Fault::sync);
        std::string second = "running";
        std::thread again([&] { second = create("second"); });
        if (c.second.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!c.second.empty()) again.join();
        files->release();
        creator.join();
        if (again.joinable()) again.join();
        EXPECT_EQ(first, "InternalFailure: Cannot sync catalog transaction");
        EXPECT_EQ(second, c.second);
        const auto state = LoggedStates::state(*engine);
        EXPECT_EQ(state.contains("a") ? state.at("a") : "", c.after);
        set(*engine, "a", std::nullopt);
    }
}

// A change that writes nothing replies once the record behind what it read is durable: the one
// its work names (at once when that one is durable already, or failed), or every record staged
// before it when it names none.
TEST_F(LoggedStates, AReadWaitsOnlyForTheRecordItNames) {
    auto engine = open();
    set(*engine, "a", "durable");
    const auto durable = log->last_staged();
    const auto read = [&](std::optional<std::uint64_t> basis) {
        return std::async(std::launch::async, [&engine, basis] {
            engine->commit([&](Names&, Names::Change& change, std::int64_t) { change.read = basis; },
                           Settle::record_or_reads);
        });
    };
    const auto waiting = [](std::future<void>& reply) {
        return reply.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
    };
    const auto answered = [](std::future<void>& reply) {
        return reply.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    };

    files->hold();
    std::thread writer([&] { set(*engine, "b", "held"); });
    files->await_held();
    const auto held = log->last_staged();
    ASSERT_GT(held, durable);
    auto of_durable = read(durable);
    auto of_nothing = read(0);
    auto of_held = read(held);
    auto of_everything = read(std::nullopt);
    EXPECT_TRUE(answered(of_durable));
    EXPECT_TRUE(answered(of_nothing));
    EXPECT_TRUE(waiting(of_held));
    EXPECT_TRUE(waiting(of_everything));
    files->release();
    writer.join();
    EXPECT_TRUE(answered(of_held));
    EXPECT_TRUE(answered(of_everything));

    // A failed record behind the read: the state holds none of it, and what came before is settled.
    files->hold();
    std::string failed;
    std::thread failing([&] { failed = failure([&] { set(*engine, "c", "lost"); }); });
    files->await_held();
    const auto lost = log->last_staged();
    files->fail_next(test_support::FailingLogFiles::Fault::sync);
    files->release();
    failing.join();
    EXPECT_EQ(failed, "InternalFailure: Cannot sync catalog transaction");
    auto of_lost = read(lost);
    EXPECT_TRUE(answered(of_lost));
    EXPECT_FALSE(LoggedStates::state(*engine).contains("c"));
}

// Before `start` the engine holds the state it was built with, in memory; `start` replays the log
// onto it when nothing was checkpointed yet. A commit answers its record's sequence, and without
// `last_checkpoint` only `stop` writes the document.
TEST_F(LoggedStates, AStateHeldBeforeStartIsWhatTheLogFollows) {
    const Engine::Options options{.display_name = "Names",
                                  .name_space = "000000000000/names",
                                  .document_frame = 2,
                                  .last_checkpoint = false};
    {
        Engine engine(clock, Names{}, options, Names::State{{"seed", "0"}});
        EXPECT_EQ(engine.commit([](Names&, Names::Change& change,
                                   std::int64_t) { change.set("memory", "1"); },
                                Settle::record),
                  0u);
        log = change_log("names", "000000000000/names");
        engine.start(store, log);
        EXPECT_EQ(state(engine), (Names::State{{"seed", "0"}, {"memory", "1"}}));
        const auto staged = log->last_staged();
        EXPECT_EQ(engine.commit([](Names&, Names::Change& change,
                                   std::int64_t) { change.set("logged", "1"); },
                                Settle::record),
                  staged + 1);
        EXPECT_EQ(engine.commit([](Names&, Names::Change&, std::int64_t) {}, Settle::record), 0u);
    }
    EXPECT_EQ(store->saves(), 0u);
    {
        // A restart without a document begins from the state it is built with.
        Engine engine(clock, Names{}, options, Names::State{{"seed", "0"}, {"memory", "1"}});
        log = change_log("names", "000000000000/names");
        engine.start(store, log);
        EXPECT_EQ(state(engine),
                  (Names::State{{"seed", "0"}, {"memory", "1"}, {"logged", "1"}}));
        engine.stop();
    }
    EXPECT_EQ(store->saves(), 1u);
    EXPECT_EQ(state(*open()), (Names::State{{"seed", "0"}, {"memory", "1"}, {"logged", "1"}}));
}

// Commits from many threads at once each reply only once durable, and a restart from the last
// checkpoint and the log after it holds every one of them.
TEST_F(LoggedStates, ConcurrentCommitsAreAllDurableAcrossACheckpoint) {
    std::atomic<std::size_t> announced{0};
    {
        auto engine = open(Names{.announced = &announced});
        std::vector<std::thread> writers;
        for (int writer = 0; writer < 8; ++writer) {
            writers.emplace_back([&, writer] {
                for (int i = 0; i < 50; ++i) {
                    set(*engine, std::to_string(writer) + "/" + std::to_string(i), "v");
                    if (writer == 0 && i == 25) log->checkpoint();
                }
            });
        }
        for (auto& each : writers) each.join();
        // A work that writes nothing stages nothing and announces nothing.
        const auto staged = log->last_staged();
        engine->commit([](Names&, Names::Change&, std::int64_t) {}, Settle::record_or_reads);
        EXPECT_EQ(log->last_staged(), staged);
    }
    EXPECT_EQ(announced.load(), 400u);
    EXPECT_GT(store->saves(), 0u);
    auto engine = open();
    EXPECT_EQ(state(*engine).size(), 400u);
}

// Callers that come while the state loads in the background wait for it and see all of it, never
// the empty state before it; a failed load answers its error to every caller.
TEST_F(LoggedStates, ABackgroundLoadHoldsCallersUntilItEnds) {
    {
        auto engine = open();
        set(*engine, "a", "1");
        log->checkpoint();
        set(*engine, "b", "2");  // in the log after the checkpoint
    }
    std::promise<std::exception_ptr> ended;
    auto engine = open_loading(std::chrono::milliseconds(300),
                               [&](std::exception_ptr failure) { ended.set_value(failure); });
    EXPECT_FALSE(engine->loaded());
    auto reader = std::async(std::launch::async, [&] { return state(*engine); });
    auto writer = std::async(std::launch::async, [&] {
        engine->commit(
            [](Names&, Names::Change& change, std::int64_t) {
                // The loaded value, not the empty state's.
                change.set("c", change.state().at("a") + "+");
            },
            Settle::record);
    });
    // The read sees the whole loaded state, with or without the write that raced it.
    auto seen = reader.get();
    seen.erase("c");
    EXPECT_EQ(seen, (Names::State{{"a", "1"}, {"b", "2"}}));
    writer.get();
    EXPECT_EQ(ended.get_future().get(), nullptr);
    EXPECT_TRUE(engine->loaded());
    EXPECT_EQ(state(*engine), (Names::State{{"a", "1"}, {"b", "2"}, {"c", "1+"}}));
    engine.reset();
    EXPECT_EQ(state(*open()), (Names::State{{"a", "1"}, {"b", "2"}, {"c", "1+"}}));

    store->fail_next_load(AwsError::internal("Invalid Names snapshot"));
    std::promise<std::exception_ptr> failed;
    engine = open_loading(std::chrono::milliseconds(0),
                          [&](std::exception_ptr failure) { failed.set_value(failure); });
    EXPECT_NE(failed.get_future().get(), nullptr);
    EXPECT_FALSE(engine->loaded());
    EXPECT_EQ(failure([&] { state(*engine); }), "InternalFailure: Invalid Names snapshot");
    EXPECT_EQ(failure([&] { set(*engine, "d", "1"); }), "InternalFailure: Invalid Names snapshot");
}

// An engine dropped while its load still pauses does not wait out the pause, never loads and
// never reports an end.
TEST_F(LoggedStates, DroppedBeforeItsLoadBeganItGivesUp) {
    bool reported = false;
    const auto began = std::chrono::steady_clock::now();
    open_loading(std::chrono::minutes(1), [&](std::exception_ptr) { reported = true; }).reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_FALSE(reported);
}

// Ending the load waits for the step the load runs once loaded: an owner whose step reaches
// members of its own ends the load first in its destructor, and the step never runs on members
// already gone.
TEST_F(LoggedStates, EndingTheLoadWaitsForTheStepAfterIt) {
    open().reset();
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future();
    std::atomic<bool> step_done{false};
    auto engine = open_loading(std::chrono::milliseconds(0), [](std::exception_ptr) {}, [&] {
        entered.set_value();
        released.wait();
        step_done = true;
    });
    entered.get_future().wait();
    auto ending = std::async(std::launch::async, [&] { engine->end_load(); });
    // Still inside the step: ending has not returned.
    EXPECT_EQ(ending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    ending.get();
    EXPECT_TRUE(step_done);
    engine->end_load();  // again: nothing
}

// A service on LoggedLifecycle, whose loaded step notes the state it finds.
class NamesService : public LoggedLifecycle<Names> {
  public:
    NamesService(std::shared_ptr<const clock::Clock> clock, std::string unsealed)
        : LoggedLifecycle(state_, std::move(unsealed)),
          state_(std::move(clock), Names{}, Engine::Options{"Names", "000000000000/names", 2}) {
        on_loaded([this] {
            state_.commit([this](Names&, Names::Change& change,
                                 std::int64_t) { seen.push_back(change.state()); },
                          Settle::record);
        });
    }
    ~NamesService() { state_.end_load(); }

    std::vector<Names::State> seen;
    Engine state_;
};

// A store that does not seal is refused, by either start, before anything is read, when the
// service names a refusal; the loaded step runs once, on the loaded state, before a caller sees it.
TEST_F(LoggedStates, AServiceRefusesAnUnsealedStoreAndStepsOnceLoaded) {
    {
        auto engine = open();
        set(*engine, "a", "1");
    }
    const Names::State stored{{"a", "1"}};
    const auto unsealed = std::make_shared<clients::catalog::MemorySnapshotStore>(false);
    const struct {
        std::string name;
        std::string refusal;
        bool sealed;
        bool loading;
        std::string expected;
    } cases[] = {
        {"no refusal named, unsealed store", "", false, false, "ok"},
        {"refused at start", "Names need sealing", false, false,
         "InternalFailure: Names need sealing"},
        {"refused at once by start_loading", "Names need sealing", false, true,
         "InternalFailure: Names need sealing"},
        {"sealed, start", "Names need sealing", true, false, "ok"},
        {"sealed, start_loading", "Names need sealing", true, true, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NamesService service(clock, c.refusal);
        auto on = c.sealed ? std::static_pointer_cast<clients::catalog::SnapshotStore>(store)
                           : std::static_pointer_cast<clients::catalog::SnapshotStore>(unsealed);
        std::promise<std::exception_ptr> ended;
        const auto outcome = failure([&] {
            if (c.loading) {
                service.start_loading(on, change_log("names", "000000000000/names"),
                                      [&](std::exception_ptr failure) { ended.set_value(failure); });
            } else {
                service.start(on, change_log("names", "000000000000/names"));
            }
        });
        EXPECT_EQ(outcome.empty() ? "ok" : outcome, c.expected);
        if (c.expected != "ok") {
            EXPECT_TRUE(service.seen.empty());
            continue;
        }
        if (c.loading) {
            EXPECT_EQ(ended.get_future().get(), nullptr);
        }
        // What the first caller sees is what the step saw: the step ran before it. (The
        // unsealed store is a new one.)
        const auto loaded = c.sealed ? stored : Names::State{};
        EXPECT_EQ(state(service.state_), loaded);
        EXPECT_EQ(service.seen, std::vector<Names::State>{loaded});
        EXPECT_TRUE(service.loaded());
    }
}

}  // namespace
}  // namespace quoravin::services::engine

#include "services/engine/logged_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "clients/catalog/memory_snapshot_store.hpp"
#include "test_support/failing_log_files.hpp"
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

class LoggedStates : public ::testing::Test {
  protected:
    test_support::TempDirectory directory;
    std::shared_ptr<clients::catalog::MemorySnapshotStore> store =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::seconds(1'700'000'000)});
    std::shared_ptr<test_support::FailingLogFiles> files =
        std::make_shared<test_support::FailingLogFiles>();
    std::shared_ptr<clients::catalog::ChangeLog> log;

    std::unique_ptr<Engine> open(Names names = {}) {
        log = std::make_shared<clients::catalog::ChangeLog>(
            directory.path(), "names", "000000000000/names", nullptr,
            clients::catalog::ChangeLog::Options{}, files);
        auto engine = std::make_unique<Engine>(clock, names,
                                               Engine::Options{"Names", "000000000000/names", 2});
        engine->start(store, log);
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
    try {
        action();
    } catch (const AwsError& error) {
        return error.code + ": " + error.message;
    }
    return "";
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

}  // namespace
}  // namespace quoravin::services::engine

#include "services/lifecycle/lifecycle.hpp"

#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "clients/client_error.hpp"

namespace quoravin::services::lifecycle {
namespace {

using clients::ClientError;

// A pid file in memory; `malformed` makes read fail the way a bad file does.
class MemoryPidFile final : public clients::processes::PidFile {
public:
    std::optional<ProcessIdentity> read() const override {
        if (malformed) throw ClientError("data/quoravin.pid does not hold a pid and start time: \"x\"");
        return content;
    }
    bool claim(const ProcessIdentity& identity) const override {
        if (content || malformed || claims_lost-- > 0) return false;
        content = identity;
        return true;
    }
    void remove() const override {
        if (!content && !malformed) throw ClientError("cannot remove data/quoravin.pid: No such file or directory");
        content.reset();
        malformed = false;
    }
    std::string location() const override { return "data/quoravin.pid"; }

    mutable std::optional<ProcessIdentity> content;
    mutable bool malformed = false;
    mutable int claims_lost = 0;  // claims that find a file another starter just created
};

class FakeProcesses final : public clients::processes::Processes {
public:
    std::optional<ProcessIdentity> identity(ProcessId pid) const override {
        std::lock_guard lock(mutex);
        auto found = running.find(pid);
        if (found == running.end()) return std::nullopt;
        return ProcessIdentity{pid, found->second};
    }
    void terminate(const ProcessIdentity& process) const override {
        std::lock_guard lock(mutex);
        signalled.push_back(process.pid);
        if (!ignores_sigterm) running.erase(process.pid);
    }

    mutable std::mutex mutex;
    mutable std::map<ProcessId, std::uint64_t> running;  // pid → start time of our processes
    mutable std::vector<ProcessId> signalled;
    bool ignores_sigterm = false;
};

class CountingTimer final : public clients::timer::Timer {
public:
    void sleep(std::chrono::nanoseconds) const override { ++sleeps; }
    mutable unsigned sleeps = 0;
};

struct Fixture {
    std::shared_ptr<MemoryPidFile> file = std::make_shared<MemoryPidFile>();
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    std::shared_ptr<CountingTimer> timer = std::make_shared<CountingTimer>();
    Lifecycle lifecycle{file, processes, timer};
};

TEST(LifecycleRegister, ClaimsReclaimsOrRefuses) {
    struct Case {
        std::string name;
        std::function<void(Fixture&)> arrange;
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases = {
        {"fresh directory", [](Fixture&) {}, std::nullopt},
        {"stale file of a dead server",
         [](Fixture& f) { f.file->content = ProcessIdentity{500, 7}; }, std::nullopt},
        {"pid reused by a later process",
         [](Fixture& f) {
             f.file->content = ProcessIdentity{500, 7};
             f.processes->running[500] = 8;
         },
         std::nullopt},
        {"malformed file", [](Fixture& f) { f.file->malformed = true; }, std::nullopt},
        {"live owner",
         [](Fixture& f) {
             f.file->content = ProcessIdentity{500, 7};
             f.processes->running[500] = 7;
         },
         "quoravin is already running (pid 500 in data/quoravin.pid)"},
        {"another starter wins the reclaim",
         [](Fixture& f) {
             f.file->content = ProcessIdentity{500, 7};
             f.file->claims_lost = 2;
         },
         "another quoravin claimed data/quoravin.pid while this one was starting"},
        {"own start time unreadable", [](Fixture& f) { f.processes->running.erase(731); },
         "cannot read the start time of quoravin (pid 731)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Fixture f;
        f.processes->running[731] = 905;
        test.arrange(f);
        auto before = f.file->content;
        try {
            auto identity = f.lifecycle.register_process(731);
            EXPECT_FALSE(test.failure) << "registered";
            EXPECT_EQ(identity, (ProcessIdentity{731, 905}));
            EXPECT_EQ(f.file->content, identity);
        } catch (const RegisterFailure& failure) {
            EXPECT_EQ(failure.what(), test.failure.value_or("(success)"));
            if (failure.kind() == RegisterFailure::Kind::AlreadyRunning) {
                EXPECT_EQ(f.file->content, before) << "the running server keeps its pid file";
            }
        }
    }
}

TEST(LifecycleRelease, RemovesOnlyItsOwnRecord) {
    Fixture f;
    f.file->content = ProcessIdentity{731, 905};
    f.lifecycle.release({731, 904});
    EXPECT_TRUE(f.file->content) << "another identity's record was removed";
    f.lifecycle.release({731, 905});
    EXPECT_FALSE(f.file->content);
    f.lifecycle.release({731, 905});  // no file: nothing to do
}

TEST(LifecycleStop, SignalsALiveOwnerAndWaitsForIt) {
    Fixture f;
    f.file->content = ProcessIdentity{731, 905};
    f.processes->running[731] = 905;
    EXPECT_EQ(f.lifecycle.stop(), 731u);
    EXPECT_EQ(f.processes->signalled, std::vector<ProcessId>{731});
    EXPECT_EQ(f.timer->sleeps, 1u) << "the first check comes one interval after the signal";
}

TEST(LifecycleStop, RefusesWithoutSignallingWhatIsNotALiveOwner) {
    struct Case {
        std::string name;
        std::function<void(Fixture&)> arrange;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"no pid file", [](Fixture&) {}, "quoravin is not running (no pid file at data/quoravin.pid)"},
        {"process gone", [](Fixture& f) { f.file->content = ProcessIdentity{731, 905}; },
         "quoravin is not running (pid 731 in data/quoravin.pid is not a quoravin process)"},
        {"pid reused",
         [](Fixture& f) {
             f.file->content = ProcessIdentity{731, 905};
             f.processes->running[731] = 906;
         },
         "quoravin is not running (pid 731 in data/quoravin.pid is not a quoravin process)"},
        {"malformed", [](Fixture& f) { f.file->malformed = true; },
         "data/quoravin.pid does not hold a pid and start time: \"x\""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Fixture f;
        test.arrange(f);
        auto before = f.file->content;
        try {
            f.lifecycle.stop();
            ADD_FAILURE() << "stopped";
        } catch (const StopFailure& failure) {
            EXPECT_EQ(failure.what(), test.failure);
        }
        EXPECT_TRUE(f.processes->signalled.empty());
        EXPECT_EQ(f.file->content, before) << "the pid file is left in place";
    }
}

TEST(LifecycleStop, AServerThatIgnoresSigtermIsReportedAfterEveryAttempt) {
    Fixture f;
    f.file->content = ProcessIdentity{731, 905};
    f.processes->running[731] = 905;
    f.processes->ignores_sigterm = true;
    try {
        f.lifecycle.stop();
        FAIL() << "stopped";
    } catch (const StopFailure& failure) {
        EXPECT_STREQ(failure.what(), "quoravin (pid 731) did not exit after SIGTERM");
    }
    EXPECT_EQ(f.timer->sleeps, 300u);
    EXPECT_EQ(f.processes->signalled.size(), 1u) << "no stronger or repeated signal";
    EXPECT_TRUE(f.file->content);
}

}  // namespace
}  // namespace quoravin::services::lifecycle

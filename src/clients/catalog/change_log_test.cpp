#include "clients/catalog/change_log.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/log_replay.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "test_support/captured_log.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/logged_map.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::clients::catalog {
namespace {

namespace fs = std::filesystem;
using test_support::LoggedMap;
using test_support::TempDirectory;
using Map = LoggedMap::Map;

const std::string name_space = "123456789012/map";

std::shared_ptr<const protection::SecretProtector> protector() {
    static const auto shared = [] {
        std::array<unsigned char, protection::SecretProtector::key_size> key{};
        key.fill(7);
        return protection::SecretProtector::from_key(key);
    }();
    return shared;
}

using FailingFiles = test_support::FailingLogFiles;

ChangeLog::Options quiet_options() {
    ChangeLog::Options options;
    options.checkpoint_bytes = std::uint64_t{1} << 40;  // checkpoints only when a test asks
    options.configuration_delay = std::chrono::hours(1);
    options.concurrent_flushes = 1;  // one flush at a time, unless a test overlaps them
    return options;
}

// A map service over a plain or sealed document and log in one directory.
struct Opened {
    std::shared_ptr<DiskSnapshotStore> store;
    std::shared_ptr<ChangeLog> log;
    std::shared_ptr<LoggedMap> map;
};

Opened open_map(const fs::path& directory, std::shared_ptr<LogFiles> files = LogFiles::system(),
                ChangeLog::Options options = quiet_options(), bool sealed = true) {
    Opened opened;
    const auto key = sealed ? protector() : nullptr;
    opened.store = std::make_shared<DiskSnapshotStore>(directory / "map.json", name_space, key);
    opened.log = std::make_shared<ChangeLog>(directory, "map", name_space, key, options, files);
    opened.map = std::make_shared<LoggedMap>(opened.store, opened.log);
    opened.map->open();
    return opened;
}

Map reopened(const fs::path& directory) { return open_map(directory).map->map(); }

std::vector<log::SegmentFile> segments(const fs::path& directory) {
    return log::list_segments(directory, "map");
}

void flip_byte(const fs::path& path, std::uint64_t offset) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    const char byte = static_cast<char>(file.get());
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(static_cast<char>(byte ^ 0x20));
}

TEST(ChangeLog, ReopensWithEveryAcknowledgedChange) {
    TempDirectory temp;
    Map expected;
    {
        const auto opened = open_map(temp.path());
        for (int i = 0; i < 20; ++i) {
            const std::string key = "k" + std::to_string(i % 7);
            if (i % 5 == 4) {
                opened.map->put(key, std::nullopt);
                expected.erase(key);
            } else {
                opened.map->put(key, std::to_string(i));
                expected[key] = std::to_string(i);
            }
        }
        EXPECT_EQ(opened.map->map(), expected);
    }
    EXPECT_FALSE(fs::exists(temp / "map.json"));  // no checkpoint was due
    EXPECT_EQ(reopened(temp.path()), expected);
    // Records are sealed: no value appears in the segment in plain.
    for (const auto& segment : segments(temp.path())) {
        EXPECT_EQ(test_support::read_file(segment.path).find("\"k1\""), std::string::npos);
        EXPECT_EQ(fs::status(segment.path).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST(ChangeLog, WaitersShareOneFlush) {
    TempDirectory temp;
    const auto files = std::make_shared<FailingFiles>();
    const auto opened = open_map(temp.path(), files);
    files->hold();
    std::vector<std::thread> writers;
    writers.emplace_back([&] { opened.map->put("first", "1"); });
    files->await_held();  // the first writer is inside its flush
    for (int i = 0; i < 15; ++i) {
        writers.emplace_back([&, i] { opened.map->put("k" + std::to_string(i), "v"); });
    }
    opened.map->await_staged(16);
    const std::size_t before = files->syncs();
    files->release();
    for (auto& writer : writers) writer.join();
    // The first flush, then one for the fifteen staged meanwhile.
    EXPECT_EQ(files->syncs() - before, 2u);
    EXPECT_EQ(reopened(temp.path()).size(), 16u);
}

TEST(ChangeLog, ManyWritersOfOverlappingFlushesAreEachAnsweredOnceDurable) {
    // Waiters leave on their own once their record settles; none may be missed or answered
    // early, whether flushes overlap or not.
    for (const std::size_t flushes : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(flushes);
        TempDirectory temp;
        auto options = quiet_options();
        options.concurrent_flushes = flushes;
        Map expected;
        {
            const auto opened = open_map(temp.path(), LogFiles::system(), options);
            std::vector<std::thread> writers;
            for (int thread = 0; thread < 16; ++thread) {
                writers.emplace_back([&, thread] {
                    for (int i = 0; i < 40; ++i) {
                        opened.map->put("t" + std::to_string(thread) + "/" + std::to_string(i),
                                        std::to_string(i));
                    }
                });
            }
            for (auto& writer : writers) writer.join();
            for (int thread = 0; thread < 16; ++thread) {
                for (int i = 0; i < 40; ++i) {
                    expected["t" + std::to_string(thread) + "/" + std::to_string(i)] =
                        std::to_string(i);
                }
            }
            EXPECT_EQ(opened.map->map(), expected);
        }
        EXPECT_EQ(reopened(temp.path()), expected);
    }
}

TEST(ChangeLog, AFailedFlushRestoresExactlyTheChangesNotYetDurable) {
    using Fault = FailingFiles::Fault;
    struct Case {
        Fault fault;
        bool fails_held_flush;  // the held flush is the one that fails
    };
    for (const auto& [fault, fails_held_flush] :
         {Case{Fault::short_write, false}, Case{Fault::full_disk, false},
          Case{Fault::create, false}, Case{Fault::sync, true},
          Case{Fault::sync_and_truncate, true}}) {
        SCOPED_TRACE(static_cast<int>(fault));
        TempDirectory temp;
        const auto files = std::make_shared<FailingFiles>();
        Map expected{{"a", "1"}};
        {
            const auto opened = open_map(temp.path(), files);
            opened.map->put("a", "1");
            std::vector<std::string> failures;
            std::mutex failures_mutex;
            const auto put = [&](std::string key, std::string value) {
                try {
                    opened.map->put(key, value);
                } catch (const AwsError& error) {
                    std::lock_guard lock(failures_mutex);
                    failures.push_back(error.message);
                }
            };
            files->hold();
            std::vector<std::thread> writers;
            writers.emplace_back(put, "x", "0");
            files->await_held();
            // Later records go to a new segment, which the create fault refuses.
            if (fault == Fault::create) opened.log->cut();
            writers.emplace_back(put, "a", "2");
            writers.emplace_back(put, "b", "3");
            writers.emplace_back(put, "a", "4");
            opened.map->await_staged(5);
            // A read that sees the undurable changes replies only once they are settled, and
            // never with one that failed.
            Map read;
            std::thread reader([&] { read = opened.map->map(); });
            files->fail_next(fault);
            files->release();
            for (auto& writer : writers) writer.join();
            reader.join();
            if (!fails_held_flush) expected["x"] = "0";
            EXPECT_EQ(read, expected);
            EXPECT_EQ(failures, std::vector<std::string>(fails_held_flush ? 4 : 3,
                                                         "Cannot sync catalog transaction"));
            EXPECT_EQ(opened.map->map(), expected);
            // The next change starts a new segment and is durable.
            opened.map->put("c", "5");
            expected["c"] = "5";
        }
        // Bytes of the failed records may stay in the old segment; they are not replayed.
        EXPECT_EQ(reopened(temp.path()), expected);
    }
}

// The system's file layer whose flushes, once `hold` is called, each wait until released by
// their number (0 for the first held); a flush may be set to fail.
class NumberedFlushes final : public LogFiles {
  public:
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release(int flush, bool fails = false) {
        std::lock_guard lock(mutex_);
        released_[flush] = fails;
        changed_.notify_all();
    }
    // Returns once `count` held flushes have started.
    void await_started(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ >= count; });
    }
    int create(const fs::path& path) override { return system_->create(path); }
    int open_for_sync(const fs::path& path) override { return system_->open_for_sync(path); }
    bool write(int fd, std::string_view bytes) override { return system_->write(fd, bytes); }
    bool sync(int fd) override {
        bool fails = false;
        {
            std::unique_lock lock(mutex_);
            if (holding_) {
                const int number = started_++;
                changed_.notify_all();
                changed_.wait(lock, [&] { return released_.contains(number); });
                fails = released_[number];
            }
        }
        return !fails && system_->sync(fd);
    }
    bool truncate(int fd, std::uint64_t length) override { return system_->truncate(fd, length); }
    void close(int fd) override { system_->close(fd); }
    bool remove(const fs::path& path) override { return system_->remove(path); }
    bool sync_directory(const fs::path& directory) override {
        return system_->sync_directory(directory);
    }

  private:
    const std::shared_ptr<LogFiles> system_ = LogFiles::system();
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    int started_ = 0;
    std::map<int, bool> released_;  // flush number → whether it fails
};

ChangeLog::Options overlapping_options() {
    auto options = quiet_options();
    options.concurrent_flushes = 4;
    return options;
}

TEST(ChangeLog, ALaterBatchIsFlushedBesideAnEarlierOneAndSettlesAfterIt) {
    TempDirectory temp;
    const auto files = std::make_shared<NumberedFlushes>();
    {
        const auto opened = open_map(temp.path(), files, overlapping_options());
        opened.map->put("a", "1");
        files->hold();
        auto first = std::async(std::launch::async, [&] { opened.map->put("x", "1"); });
        files->await_started(1);
        // Written and flushing while the first flush is still held.
        auto second = std::async(std::launch::async, [&] { opened.map->put("y", "2"); });
        files->await_started(2);
        files->release(1);
        EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
            << "a record was reported durable before an earlier one";
        files->release(0);
        first.get();
        second.get();
        // A third batch, flushed with the first two settled, keeps what they wrote.
        files->release(2);
        opened.map->put("z", "3");
    }
    EXPECT_EQ(reopened(temp.path()), (Map{{"a", "1"}, {"x", "1"}, {"y", "2"}, {"z", "3"}}));
}

TEST(ChangeLog, AFailedFlushAmongConcurrentOnesFailsEveryRecordNotYetDurable) {
    const struct {
        int failing;  // which of the two held flushes fails
        bool earlier_released_first;
        Map expected;
    } cases[] = {
        // The earlier batch's failure fails the later one, whose own flush succeeded.
        {0, false, {{"a", "1"}, {"c", "4"}}},
        {0, true, {{"a", "1"}, {"c", "4"}}},
        // A failure reported while an earlier flush runs may be that one's: both fail.
        {1, false, {{"a", "1"}, {"c", "4"}}},
        // Once the earlier batch settled, only the later one fails.
        {1, true, {{"a", "1"}, {"x", "2"}, {"c", "4"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.failing) + (c.earlier_released_first ? " earlier" : ""));
        TempDirectory temp;
        const auto files = std::make_shared<NumberedFlushes>();
        {
            const auto opened = open_map(temp.path(), files, overlapping_options());
            opened.map->put("a", "1");
            files->hold();
            const auto put = [&](std::string key, std::string value) {
                try {
                    opened.map->put(key, value);
                    return std::string();
                } catch (const AwsError& error) {
                    return error.message;
                }
            };
            auto earlier = std::async(std::launch::async, put, "x", "2");
            files->await_started(1);
            auto later = std::async(std::launch::async, put, "y", "3");
            files->await_started(2);
            if (c.earlier_released_first) {
                files->release(0, c.failing == 0);
                if (c.failing != 0) {
                    EXPECT_EQ(earlier.get(), "");
                }
                files->release(1, c.failing == 1);
            } else {
                files->release(1, c.failing == 1);
                if (c.failing == 1) {
                    // The later flush's failure is reported while the earlier one still runs.
                    for (int wait = 0; wait < 20'000 && opened.log->failures() == 0; ++wait)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    EXPECT_EQ(opened.log->failures(), 1u);
                }
                files->release(0, c.failing == 0);
            }
            const bool earlier_kept = c.expected.contains("x");
            if (!c.earlier_released_first || c.failing == 0) {
                EXPECT_EQ(earlier.get(), earlier_kept ? "" : "Cannot sync catalog transaction");
            }
            EXPECT_EQ(later.get(), "Cannot sync catalog transaction");
            // The next change starts a new segment and is durable.
            for (int flush = 2; flush < 8; ++flush) files->release(flush);
            opened.map->put("c", "4");
            EXPECT_EQ(opened.map->map(), c.expected);
        }
        EXPECT_EQ(reopened(temp.path()), c.expected);
    }
}

// Opens a plain map over a copy of the document and of the given segments.
Map replay_copy(const fs::path& document, const std::vector<log::SegmentFile>& from) {
    TempDirectory copy;
    fs::copy_file(document, copy / "map.json");
    for (const auto& segment : from) fs::copy_file(segment.path, copy / segment.path.filename());
    return open_map(copy.path(), LogFiles::system(), quiet_options(), /*sealed=*/false).map->map();
}

TEST(ChangeLog, ACheckpointIsTheWholeStateEncodingAndReplaysFromAnyEarlierSegment) {
    TempDirectory temp;
    const auto files = std::make_shared<FailingFiles>();
    files->keep_removed_files(true);  // every segment stays, to replay from each
    Map live;
    Map checkpointed;
    {
        const auto opened = open_map(temp.path(), files, quiet_options(), /*sealed=*/false);
        int step = 0;
        for (int round = 0; round < 4; ++round) {
            for (int i = 0; i < 6; ++i, ++step) {
                const std::string key = "k" + std::to_string(step % 5);
                opened.map->put(key, step % 4 == 3 ? std::nullopt
                                                   : std::optional(std::to_string(step)));
            }
            checkpointed = opened.map->map();
            opened.log->checkpoint();
        }
        opened.map->put("k0", "after");
        opened.map->put("k1", std::nullopt);
        live = opened.map->map();
    }
    // The checkpoint is byte for byte what a whole-state save of that state writes.
    TempDirectory reference;
    DiskSnapshotStore(reference / "map.json", name_space, nullptr).save(checkpointed);
    EXPECT_EQ(test_support::read_file(temp / "map.json"),
              test_support::read_file(reference / "map.json"));

    // Every suffix of the log that starts at or before the last checkpoint gives the same map.
    const auto all = segments(temp.path());
    ASSERT_EQ(all.size(), 5u);
    for (std::size_t first = 0; first < all.size(); ++first) {
        EXPECT_EQ(replay_copy(temp / "map.json", {all.begin() + first, all.end()}), live) << first;
    }
}

// A checkpoint removes the segments it covers, the one appends last wrote among them: an idle
// log holds none of them open (a removed file's space stays taken while it is open), and the
// next change goes to a new segment as before.
TEST(ChangeLog, AnIdleLogHoldsNoRemovedSegmentOpenAfterACheckpoint) {
    TempDirectory temp;
    const auto removed_but_open = [&] {
        std::vector<std::string> found;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const auto target = fs::read_symlink(fd.path(), error).string();
            if (!error && target.starts_with(temp.path().string()) && target.ends_with(" (deleted)")) {
                found.push_back(target);
            }
        }
        return found;
    };
    {
        const auto opened = open_map(temp.path());
        opened.map->put("a", "1");
        opened.map->put("b", "2");
        opened.log->checkpoint();
        EXPECT_EQ(removed_but_open(), std::vector<std::string>{});
        opened.map->put("c", "3");
        opened.log->checkpoint();
        EXPECT_EQ(removed_but_open(), std::vector<std::string>{});
        opened.map->put("a", std::nullopt);
    }
    EXPECT_EQ(reopened(temp.path()), (Map{{"b", "2"}, {"c", "3"}}));
}

// A log that begins after a checkpoint holds only the changes since: with the checkpoint gone
// (a partial restore), starting from the log alone would bring back only those, so the start is
// refused naming both files; with the checkpoint back, everything returns.
TEST(ChangeLog, ALogThatBeginsAfterACheckpointRefusesToStartWithoutIt) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> write;  // leaves a, b and c acknowledged
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"killed after a checkpoint",
         [](const fs::path& directory) {
             const auto opened = open_map(directory);
             opened.map->put("a", "1");
             opened.map->put("b", "2");
             opened.log->checkpoint();
             opened.map->put("c", "3");
         },
         "Catalog checkpoint missing: map.json (map.log.2 begins at change 3)"},
        {"changed after a restart that found every segment checkpointed",
         [](const fs::path& directory) {
             {
                 const auto opened = open_map(directory);
                 opened.map->put("a", "1");
                 opened.map->put("b", "2");
                 opened.log->stop();
             }
             ASSERT_TRUE(segments(directory).empty());
             open_map(directory).map->put("c", "3");
         },
         "Catalog checkpoint missing: map.json (map.log.2 begins at change 1)"},
    };
    const Map all = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TempDirectory temp;
        row.write(temp.path());
        fs::rename(temp / "map.json", temp / "map.json.aside");
        try {
            open_map(temp.path());
            ADD_FAILURE() << "started from the log alone";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, row.refusal);
        }
        EXPECT_FALSE(fs::exists(temp / "map.json"));
        fs::rename(temp / "map.json.aside", temp / "map.json");
        EXPECT_EQ(reopened(temp.path()), all);
    }
}

// Where each block of a segment starts, from the length fields.
std::vector<std::uint64_t> block_offsets(const fs::path& path) {
    const std::string bytes = test_support::read_file(path);
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t at = 0; at + log::frame_bytes <= bytes.size();) {
        offsets.push_back(at);
        std::uint64_t length = 0;
        for (int i = 0; i < 4; ++i) {
            length |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
        }
        at += log::frame_bytes + length;
    }
    return offsets;
}

TEST(ChangeLog, CutsATornTailAndRefusesADamagedMiddle) {
    TempDirectory temp;
    {
        const auto opened = open_map(temp.path());
        opened.map->put("a", "1");
        opened.map->put("b", "2");
        opened.log->cut();  // a second segment, as after a checkpoint that has not finished
        opened.map->put("c", "3");
        opened.map->put("d", "4");
    }
    const auto all = segments(temp.path());
    ASSERT_EQ(all.size(), 2u);
    const auto last_size = fs::file_size(all[1].path);
    const auto first_size = fs::file_size(all[0].path);

    // A tail torn anywhere inside the last block loses only that block.
    {
        TempDirectory copy;
        for (const auto& segment : all) fs::copy_file(segment.path, copy / segment.path.filename());
        const std::string last = test_support::read_file(all[1].path);
        for (std::uint64_t cut = last_size - 1; cut > last_size - 40; --cut) {
            fs::resize_file(copy / all[1].path.filename(), cut);
            EXPECT_EQ(reopened(copy.path()), (Map{{"a", "1"}, {"b", "2"}, {"c", "3"}})) << cut;
        }
    }
    // In an older segment, a damaged or missing block refuses the start; in the newest, a whole
    // block that fails its check does too, the last one and a header standing alone included.
    struct Damage {
        const char* name;
        std::size_t segment;
        std::function<void(const fs::path&)> apply;
    };
    const auto header_alone = [](const fs::path& p) {
        fs::resize_file(p, block_offsets(p).at(1));
        flip_byte(p, 10);
    };
    const Damage damages[] = {
        {"a flipped byte in the last block", 0,
         [&](const fs::path& p) { flip_byte(p, first_size - 2); }},
        {"a flipped byte in the header", 0, [](const fs::path& p) { flip_byte(p, 10); }},
        {"a cut tail", 0, [&](const fs::path& p) { fs::resize_file(p, first_size - 1); }},
        {"a flipped byte in the newest segment's last block", 1,
         [&](const fs::path& p) { flip_byte(p, last_size - 3); }},
        {"a flipped byte in a newest segment that holds its header alone", 1, header_alone},
    };
    for (const auto& damage : damages) {
        TempDirectory copy;
        for (const auto& segment : all) fs::copy_file(segment.path, copy / segment.path.filename());
        const auto file = all[damage.segment].path.filename();
        damage.apply(copy / file);
        try {
            reopened(copy.path());
            ADD_FAILURE() << damage.name << ": started";
        } catch (const AwsError& error) {
            EXPECT_TRUE(error.message.starts_with("Catalog log is corrupt: " + file.string() +
                                                  " at offset "))
                << damage.name << ": " << error.message;
        }
    }
}

void append_zeros(const fs::path& path, std::size_t count) {
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(count, '\0');
}

// A crash tears only the newest segment's unflushed end: an unfinished last block, or zeros
// after the last whole one. A block that fails its check while a good block follows it is
// damage, which refuses the start and leaves every file as it was.
TEST(ChangeLog, TheNewestSegmentIsCutOnlyWhereACrashCouldHaveTornIt) {
    for (const bool sealed : {true, false}) {
        SCOPED_TRACE(sealed ? "sealed" : "plain");
        TempDirectory temp;
        Map all;
        {
            const auto opened = open_map(temp.path(), LogFiles::system(), quiet_options(), sealed);
            for (int i = 0; i < 6; ++i) {
                const std::string key = "k" + std::to_string(i);
                opened.map->put(key, std::string(40, static_cast<char>('a' + i)));
                all[key] = std::string(40, static_cast<char>('a' + i));
            }
        }
        ASSERT_EQ(segments(temp.path()).size(), 1u);
        const fs::path file = "map.log.1";
        const auto blocks = block_offsets(temp / file);
        ASSERT_EQ(blocks.size(), 7u);  // the header and one block per change
        const auto size = fs::file_size(temp / file);
        Map all_but_last = all;
        all_but_last.erase("k5");

        const auto reopen = [&](const fs::path& directory) {
            return open_map(directory, LogFiles::system(), quiet_options(), sealed).map->map();
        };
        const auto copied = [&](const std::function<void(const fs::path&)>& change) {
            auto copy = std::make_unique<TempDirectory>();
            fs::copy_file(temp / file, *copy / file);
            change(*copy / file);
            return copy;
        };

        struct Torn {
            const char* name;
            std::function<void(const fs::path&)> apply;
            const Map& expected;
        };
        const Torn torn[] = {
            {"zeros after the last block", [](const fs::path& p) { append_zeros(p, 5000); }, all},
            {"a cut inside the last block's length",
             [&](const fs::path& p) { fs::resize_file(p, blocks[6] + 2); }, all_but_last},
            {"a cut inside the last block, then zeros",
             [&](const fs::path& p) {
                 fs::resize_file(p, blocks[6] + 20);
                 append_zeros(p, 4096);
             },
             all_but_last},
            {"zeros over the last block",
             [&](const fs::path& p) {
                 fs::resize_file(p, blocks[6]);
                 append_zeros(p, size - blocks[6]);
             },
             all_but_last},
        };
        for (const auto& c : torn) {
            SCOPED_TRACE(c.name);
            const auto copy = copied(c.apply);
            EXPECT_EQ(reopen(copy->path()), c.expected);
        }

        struct Damage {
            const char* name;
            std::function<void(const fs::path&)> apply;
            std::uint64_t offset;
        };
        const Damage damages[] = {
            {"a flipped byte in a middle block",
             [&](const fs::path& p) { flip_byte(p, blocks[3] + 20); }, blocks[3]},
            // The length then runs past the end, as an unfinished last block's would.
            {"a flipped byte in a middle block's length",
             [&](const fs::path& p) { flip_byte(p, blocks[3] + 1); }, blocks[3]},
            {"a flipped byte in a middle block's checksum",
             [&](const fs::path& p) { flip_byte(p, blocks[2] + 5); }, blocks[2]},
            {"a flipped byte in the first block, zeros after the last",
             [&](const fs::path& p) {
                 flip_byte(p, blocks[1] + 20);
                 append_zeros(p, 100);
             },
             blocks[1]},
            {"a flipped byte in the header", [](const fs::path& p) { flip_byte(p, 12); }, 0},
            // The last block is whole: only its check fails, which no crash does.
            {"a flipped byte in the last block",
             [&](const fs::path& p) { flip_byte(p, blocks[6] + 20); }, blocks[6]},
            {"a flipped byte in the last block's checksum",
             [&](const fs::path& p) { flip_byte(p, blocks[6] + 5); }, blocks[6]},
            // Its length then runs past the end, but its checksum holds for the bytes there.
            {"a flipped byte in the last block's length",
             [&](const fs::path& p) { flip_byte(p, blocks[6] + 1); }, blocks[6]},
            {"a flipped last byte", [&](const fs::path& p) { flip_byte(p, size - 1); }, blocks[6]},
            {"a flipped byte in the last block, zeros after it",
             [&](const fs::path& p) {
                 flip_byte(p, blocks[6] + 20);
                 append_zeros(p, 100);
             },
             blocks[6]},
        };
        for (const auto& damage : damages) {
            SCOPED_TRACE(damage.name);
            const auto copy = copied(damage.apply);
            const std::string before = test_support::read_file(*copy / file);
            const auto listing = [&] {
                std::set<std::string> names;
                for (const auto& entry : fs::directory_iterator(copy->path())) {
                    names.insert(entry.path().filename().string());
                }
                return names;
            };
            const auto names = listing();
            try {
                reopen(copy->path());
                ADD_FAILURE() << "started";
            } catch (const AwsError& error) {
                EXPECT_EQ(error.message, "Catalog log is corrupt: map.log.1 at offset " +
                                             std::to_string(damage.offset));
            }
            EXPECT_EQ(test_support::read_file(*copy / file), before);
            EXPECT_EQ(listing(), names);  // nothing cut, no checkpoint, no new segment
        }

        // Whichever byte of the last block is damaged, and however.
        for (std::uint64_t at = blocks[6]; at < size; ++at) {
            for (const unsigned char mask : {0x01, 0x80, 0xFF}) {
                const auto copy = copied([&](const fs::path& p) {
                    std::fstream out(p, std::ios::in | std::ios::out | std::ios::binary);
                    out.seekg(static_cast<std::streamoff>(at));
                    const auto byte = static_cast<unsigned char>(out.get());
                    out.seekp(static_cast<std::streamoff>(at));
                    out.put(static_cast<char>(byte ^ mask));
                });
                try {
                    reopen(copy->path());
                    ADD_FAILURE() << "started with byte " << at << " ^ " << int{mask};
                } catch (const AwsError& error) {
                    EXPECT_EQ(error.message, "Catalog log is corrupt: map.log.1 at offset " +
                                                 std::to_string(blocks[6]))
                        << at << " ^ " << int{mask};
                }
            }
        }
    }
}

// A memory store that tells a waiting test about each save.
class SignallingStore final : public SnapshotStore {
public:
    bool encrypted() const override { return true; }
    std::optional<nlohmann::json> load() override { return inner.load(); }
    void save(const nlohmann::json& state) override {
        inner.save(state);
        std::lock_guard lock(mutex_);
        ++saves_;
        saved_.notify_all();
    }
    void await_saves(std::size_t count) {
        std::unique_lock lock(mutex_);
        saved_.wait(lock, [&] { return saves_ >= count; });
    }
    MemorySnapshotStore inner;

private:
    std::mutex mutex_;
    std::condition_variable saved_;
    std::size_t saves_ = 0;
};

TEST(ChangeLog, AFailedCheckpointIsLoggedRetriedAndLosesNothing) {
    TempDirectory temp;
    test_support::CapturedLog captured;
    ChangeLog::Options options = quiet_options();
    options.configuration_delay = std::chrono::milliseconds(0);
    options.retry_first = std::chrono::milliseconds(1);
    const auto store = std::make_shared<SignallingStore>();
    store->inner.fail_next_save(AwsError::internal("Cannot sync catalog transaction"));
    const auto log =
        std::make_shared<ChangeLog>(temp.path(), "map", name_space, protector(), options);
    const auto map = std::make_shared<LoggedMap>(store, log);
    map->open();
    // A configuration change asks for a checkpoint; the first fails, the retry succeeds.
    map->put("queue", "settings", ChangeLog::Change::configuration);
    map->put("m1", "body");
    store->await_saves(1);
    // The graceful stop writes what came after the last checkpoint and removes the segments.
    log->stop();
    EXPECT_EQ(nlohmann::json::parse(*store->inner.document()),
              (nlohmann::json{{"m1", "body"}, {"queue", "settings"}}));
    EXPECT_TRUE(segments(temp.path()).empty());
    const auto lines = captured.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "error Map checkpoint failed: Cannot sync catalog transaction"),
              lines.end());
}

TEST(ChangeLog, CheckpointsWhileChangesRunLoseNothing) {
    TempDirectory temp;
    ChangeLog::Options options = quiet_options();
    options.checkpoint_bytes = 2048;  // a checkpoint every few dozen changes
    Map expected;
    {
        const auto opened = open_map(temp.path(), LogFiles::system(), options);
        std::vector<std::thread> writers;
        for (int t = 0; t < 8; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < 60; ++i) {
                    opened.map->put("t" + std::to_string(t) + "-" + std::to_string(i % 9),
                                    std::to_string(i));
                }
            });
        }
        for (auto& writer : writers) writer.join();
        expected = opened.map->map();
    }
    EXPECT_TRUE(fs::exists(temp / "map.json"));
    EXPECT_EQ(reopened(temp.path()), expected);
}

TEST(ChangeLog, ACheckpointNeverWritesACopyHoldingAChangeThatFailed) {
    TempDirectory temp;
    const auto files = std::make_shared<FailingFiles>();
    const auto log = std::make_shared<ChangeLog>(temp.path(), "map", name_space, protector(),
                                                 quiet_options(), files);
    log->replay(false, [](std::string_view) {});
    std::mutex hooked_mutex;
    std::condition_variable hooked_changed;
    int hooked = 0;
    std::vector<int> written;  // the hook's call number of each copy written
    log->start(
        [&]() -> ChangeLog::Writer {
            log->cut();
            std::lock_guard lock(hooked_mutex);
            const int copy = ++hooked;
            hooked_changed.notify_all();
            return [&, copy] {
                written.push_back(copy);
                return std::uint64_t{0};
            };
        },
        "Map", 0);
    files->hold();
    const std::uint64_t sequence = log->stage("x");
    std::thread writer([&] { EXPECT_THROW(log->wait(sequence), AwsError); });
    files->await_held();
    std::thread checkpointer([&] {
        try {
            log->checkpoint();
            ADD_FAILURE() << "a copy holding a failed change was written";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, "Cannot sync catalog transaction");
        }
    });
    {
        // The copy is taken while the change is still in flight; then its flush fails.
        std::unique_lock lock(hooked_mutex);
        hooked_changed.wait(lock, [&] { return hooked == 1; });
    }
    files->fail_next(FailingFiles::Fault::sync);
    files->release();
    writer.join();
    checkpointer.join();
    // Once the failure is known before the cut, the service restored it first: the copy is good.
    log->checkpoint();
    EXPECT_EQ(written, std::vector<int>{2});
    log->halt();
}

TEST(ChangeLog, TheSealedDocumentSizeIsKnownBeforeSealing) {
    // A service refuses a change whose checkpoint would pass the catalog limit; it needs the
    // sealed size without sealing.
    for (std::size_t length = 0; length < 40; ++length) {
        const nlohmann::json state = {{"v", std::string(length, 'x')}};
        for (const std::string& ns : {name_space, std::string("123456789012/a\"b")}) {
            EXPECT_EQ(sealed_envelope_bytes(state.dump().size(), ns),
                      seal_envelope(state, ns, protector().get()).size())
                << length << ns;
        }
    }
}

}  // namespace
}  // namespace quoravin::clients::catalog

// FailingLogFiles: the system file layer of a change log, with failures and a gate before a
// flush on demand, for tests of the log and of the services over it. Safe to share between
// threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "clients/catalog/log_files.hpp"

namespace quoravin::test_support {

// Passes each call on to the system layer unless a test has armed a fault or closed the gate. One
// fault is armed at a time, and the first operation it matches uses it up, after which calls
// succeed again.
class FailingLogFiles final : public clients::catalog::LogFiles {
  public:
    // `short_write` leaves half the bytes in the file and `full_disk` none; `sync_and_truncate`
    // fails a sync and then the next truncate.
    enum class Fault { none, create, short_write, full_disk, sync, sync_and_truncate };

    void fail_next(Fault fault) {
        std::lock_guard lock(mutex_);
        // Replaces a fault not yet used; `Fault::none` disarms it.
        fault_ = fault;
    }
    // Holds every flush until `release`; `await_held` waits for one to arrive.
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void await_held() {
        std::unique_lock lock(mutex_);
        // Returns at once if a flush is already waiting. Call `hold` first, or a flush may pass
        // through unseen.
        changed_.wait(lock, [&] { return held_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // While set, `remove` reports success but leaves the file in place.
    void keep_removed_files(bool keep) { keep_ = keep; }
    // Counts flushes that got past the gate, failed ones included; directory syncs are not
    // counted.
    std::size_t syncs() const { return syncs_; }

    int create(const std::filesystem::path& path) override {
        if (take(Fault::create)) return -1;
        return system_->create(path);
    }
    int open_for_sync(const std::filesystem::path& path) override {
        return system_->open_for_sync(path);
    }
    bool write(int fd, std::string_view bytes) override {
        if (take(Fault::full_disk)) return false;
        // Of 7 bytes the first 3 are written, then the write reports failure.
        if (take(Fault::short_write)) {
            (void)system_->write(fd, bytes.substr(0, bytes.size() / 2));
            return false;
        }
        return system_->write(fd, bytes);
    }
    bool sync(int fd) override {
        {
            // This scope must end before `take`, which locks the same mutex and would otherwise
            // deadlock.
            std::unique_lock lock(mutex_);
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !holding_; });
            --held_;
        }
        ++syncs_;
        if (take(Fault::sync)) return false;
        if (take(Fault::sync_and_truncate)) {
            truncate_fails_ = true;
            return false;
        }
        return system_->sync(fd);
    }
    bool truncate(int fd, std::uint64_t length) override {
        // The exchange clears the flag as it reads it, so exactly one truncate fails.
        if (truncate_fails_.exchange(false)) return false;
        return system_->truncate(fd, length);
    }
    void close(int fd) override { system_->close(fd); }
    bool remove(const std::filesystem::path& path) override {
        return keep_ || system_->remove(path);
    }
    bool sync_directory(const std::filesystem::path& directory) override {
        return system_->sync_directory(directory);
    }

  private:
    bool take(Fault fault) {
        std::lock_guard lock(mutex_);
        // A fault meant for another operation stays armed: `create` survives any number of writes.
        if (fault_ != fault) return false;
        fault_ = Fault::none;
        return true;
    }

    const std::shared_ptr<clients::catalog::LogFiles> system_ =
        clients::catalog::LogFiles::system();
    std::mutex mutex_;
    std::condition_variable changed_;
    Fault fault_ = Fault::none;
    bool holding_ = false;
    int held_ = 0;
    std::atomic<bool> keep_{false};
    std::atomic<bool> truncate_fails_{false};
    std::atomic<std::size_t> syncs_{0};
};

}  // namespace quoravin::test_support

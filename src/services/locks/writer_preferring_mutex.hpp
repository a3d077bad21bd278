// WriterPreferringMutex: a shared mutex under which a waiting writer holds back new readers, so a
// steady stream of readers cannot starve a write (glibc's std::shared_mutex prefers readers).
// Meets the standard SharedMutex requirements, so std::unique_lock and std::shared_lock work on
// it. Safe to share between threads; not recursive.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quoravin::services::locks {

class WriterPreferringMutex {
  public:
    WriterPreferringMutex() = default;
    WriterPreferringMutex(const WriterPreferringMutex&) = delete;
    WriterPreferringMutex& operator=(const WriterPreferringMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // Waits while a writer holds the lock or waits for it.
    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

  private:
    std::mutex mutex_;
    std::condition_variable readers_gate_;
    std::condition_variable writers_gate_;
    std::uint32_t readers_ = 0;
    std::uint32_t writers_waiting_ = 0;
    bool writing_ = false;
};

}  // namespace quoravin::services::locks

// WriterPreferringMutex: a shared mutex under which a waiting writer holds back new readers, so a
// steady stream of readers cannot starve a write (glibc's std::shared_mutex prefers readers).
// Readers that meet no writer take and leave it with one atomic operation each and never touch
// a shared mutex, so reads on many threads scale. Meets the standard SharedMutex requirements,
// so std::unique_lock and std::shared_lock work on it. Safe to share between threads; not
// recursive.
#pragma once

#include <atomic>
#include <cstdint>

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
    // Bit 31: a writer holds the lock; bits 16 to 30: writers waiting; bits 0 to 15: readers.
    static constexpr std::uint32_t writing = 1U << 31;
    static constexpr std::uint32_t one_waiting = 1U << 16;
    static constexpr std::uint32_t waiting_mask = 0x7fffU << 16;
    static constexpr std::uint32_t readers_mask = 0xffffU;

    std::atomic<std::uint32_t> state_{0};
};

}  // namespace quoravin::services::locks

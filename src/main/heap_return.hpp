// HeapReturn: gives the pages that the allocator holds free back to the system while the server
// runs. Under a sustained load the threads that build and drop audit records, delivery batches
// and stored events leave their arenas' freed blocks resident, and the allocator returns them
// late (glibc only from the top of each heap, jemalloc once they have aged, and only while the
// arena is in use): after twenty seconds of audited calls about a third of the resident memory
// is free blocks. Once a second a thread looks:
// - under jemalloc, at the bytes its arenas hold free; at `growth` or more, those that have aged
//   go back. The pages a busy server frees and soon takes again stay, and none is given back
//   only to be faulted in again a moment later (each return costs every processor running one
//   of the server's threads a flush of its address cache).
// - elsewhere, at the resident size; when it has grown `growth` or more past what it was after
//   the last return, the free pages of every arena go back (return_free_pages).
// Either costs a walk of the arenas, so an idle or steady server pays one read a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "services/lifecycle/shutdown.hpp"

namespace quoravin {

// Gives the free pages of every arena back to the system: jemalloc's purge when it is the
// process's allocator (the server links it), else glibc's malloc_trim. Nothing under
// AddressSanitizer or ThreadSanitizer, whose allocator is neither.
void return_free_pages();
// Whether glibc's allocator serves the process (not jemalloc, nor a sanitizer's).
bool glibc_allocator();

class HeapReturn {
  public:
    // The resident bytes of the process, and the return of its free pages; replaced by tests.
    struct Heap {
        std::function<std::uint64_t()> resident;
        std::function<void()> give_back;
        // The bytes the allocator holds free, where it tells them (jemalloc): then they, not
        // the resident size, decide a return. Null elsewhere.
        std::function<std::uint64_t()> free;
    };
    static Heap process_heap();

    static constexpr std::uint64_t default_growth = std::uint64_t{16} << 20;

    // Starts the thread; it looks every `period` until the destructor stops it.
    explicit HeapReturn(Heap heap = process_heap(), std::uint64_t growth = default_growth,
                        std::chrono::milliseconds period = std::chrono::seconds(1));
    ~HeapReturn();
    HeapReturn(const HeapReturn&) = delete;
    HeapReturn& operator=(const HeapReturn&) = delete;

    // One look: gives the free pages back when the heap holds `growth` or more free (where it
    // tells), else when the resident size grew `growth` past the floor; the floor follows the
    // resident size down and is set anew after each return. True when it gave them back. The
    // thread's step, for tests.
    static bool look(const Heap& heap, std::uint64_t growth, std::uint64_t& floor);

  private:
    services::lifecycle::ShutdownSignal stopping_;
    std::thread thread_;
};

}  // namespace quoravin

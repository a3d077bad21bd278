// HeapReturn: gives the pages that the allocator holds free back to the system while the server
// runs. Under a sustained load the threads that build and drop audit records, delivery batches
// and stored events leave their arenas' freed blocks resident, and glibc returns them only from
// the top of each heap: after twenty seconds of audited calls about a third of the resident
// memory is free blocks. Once a second a thread looks at the resident size; when it has grown
// `growth` or more past what it was after the last return, the free pages of every arena go back
// (malloc_trim), which costs a walk of the arenas, so an idle or steady server pays one read a
// second. Not under AddressSanitizer, whose allocator is not glibc's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "services/lifecycle/shutdown.hpp"

namespace quoravin {

class HeapReturn {
  public:
    // The resident bytes of the process, and the return of its free pages; replaced by tests.
    struct Heap {
        std::function<std::uint64_t()> resident;
        std::function<void()> give_back;
    };
    static Heap process_heap();

    static constexpr std::uint64_t default_growth = std::uint64_t{16} << 20;

    // Starts the thread; it looks every `period` until the destructor stops it.
    explicit HeapReturn(Heap heap = process_heap(), std::uint64_t growth = default_growth,
                        std::chrono::milliseconds period = std::chrono::seconds(1));
    ~HeapReturn();
    HeapReturn(const HeapReturn&) = delete;
    HeapReturn& operator=(const HeapReturn&) = delete;

    // One look: gives the free pages back when the resident size grew `growth` past the floor;
    // the floor follows the resident size down and is set anew after each return. True when it
    // gave them back. The thread's step, for tests.
    static bool look(const Heap& heap, std::uint64_t growth, std::uint64_t& floor);

  private:
    services::lifecycle::ShutdownSignal stopping_;
    std::thread thread_;
};

}  // namespace quoravin

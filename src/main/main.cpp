#include <string>
#include <vector>

#include "main/dispatcher.hpp"

// jemalloc's settings, read when it is the program's allocator (see CMakeLists.txt): the pages a
// burst of work leaves free go back to the system once unused for five seconds (the heap return,
// main/heap_return.hpp, sees to it when the server has gone quiet), so that the resident size
// falls back after load; and blocks of 2 MiB and more come from an arena of their own that gives
// their pages back as soon as they are freed, so that a request body grown by doubling holds no
// more than its last two sizes and 2 MiB at once, and a large body's passing copies are not kept
// beside it (at 4 MiB, a refused 3.9 MiB body left the peak 7 MiB above the server's, against a
// bound of the body and 4 MiB). Below that, the blocks that a busy server's delivery builds and
// drops for each batch (a few hundred KiB to a MiB or two) are taken again from the freed pages
// rather than given back and faulted in again: each return costs every processor that runs one
// of the server's threads a flush of its address cache.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "dirty_decay_ms:5000,muzzy_decay_ms:0,oversize_threshold:2097152";
}

int main(int argc, char** argv) {
    return quoravin::dispatch(std::vector<std::string>(argv + 1, argv + argc));
}

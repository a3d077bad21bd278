#include <string>
#include <vector>

#include "main/dispatcher.hpp"

// jemalloc's settings, read when it is the program's allocator (see CMakeLists.txt): the pages a
// burst of work leaves free go back to the system a second after, not ten, so that the resident
// size falls back after load as it does under glibc's allocator with the heap return; and blocks
// of 256 KiB and more come from an arena of their own that gives their pages back as soon as they
// are freed (glibc's large blocks under the serving loop's rule do the same), so that a request
// body grown by doubling holds no more than its last two sizes at once.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "dirty_decay_ms:1000,muzzy_decay_ms:0,oversize_threshold:262144";
}

int main(int argc, char** argv) {
    return quoravin::dispatch(std::vector<std::string>(argv + 1, argv + argc));
}

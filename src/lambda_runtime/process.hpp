// The bootstrap's process and the relay of its output. `spawn` starts a program in a process
// group of its own; `OutputRelay` copies what it writes, line by line, to our standard output,
// interleaved with the lines we print ourselves. Both are safe to use from several threads.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quoravin::lambda_runtime {

struct Launch {
    std::string program;             // a path, already looked up
    std::vector<std::string> argv;   // argv[0] included
    std::vector<std::string> env;    // NAME=VALUE
    std::string directory;           // working directory, when it exists
    int output = -1;                 // becomes descriptors 1 and 2
};

// Looks `name` up in PATH unless it holds a slash; returns it unchanged when nothing is found.
std::string find_program(const std::string& name);

// Starts the program with descriptors 0 (/dev/null), 1 and 2 only, default signal handling and
// an empty signal mask, as the leader of a new process group. Returns its pid, or -1.
pid_t spawn(const Launch& launch);

// The peak resident size of a process in KiB (0 when it cannot be read).
long peak_memory_kib(pid_t pid);

class OutputRelay {
public:
    OutputRelay();
    OutputRelay(const OutputRelay&) = delete;
    OutputRelay& operator=(const OutputRelay&) = delete;

    // The descriptor a child writes to.
    int input() const { return write_end_; }
    // Copies everything written so far, then prints `line` and a newline.
    void print(std::string_view line);
    // Copies everything written so far (an unfinished last line too).
    void drain();

private:
    void relay();
    void copy_available(bool finish);

    int read_end_ = -1;
    int write_end_ = -1;
    std::mutex mutex_;
    std::string partial_;
    std::thread reader_;
};

}  // namespace quoravin::lambda_runtime

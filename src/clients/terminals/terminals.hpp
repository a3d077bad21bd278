// Terminals: the host seam through which the EC2 console reaches an interactive login shell
// inside a machine. `open` hands back the two directions of one terminal apart, so that one
// task may read the screen while another types and resizes. Implementations are shared by
// reference counting and may open any number of terminals at once; each half is used by one
// thread at a time. Every operation throws ClientError on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clients/client_error.hpp"

namespace quoravin::clients::terminals {

// The most bytes one `TerminalOutput::read` yields.
inline constexpr std::size_t read_chunk = 8192;

// Keystrokes and window size.
class TerminalInput {
  public:
    virtual ~TerminalInput() = default;
    // Writes every byte; an empty buffer writes nothing and succeeds.
    virtual void write(std::string_view bytes) = 0;
    // Columns are the width, rows the height.
    virtual void resize(std::uint16_t cols, std::uint16_t rows) = 0;
};

// Screen bytes. Destroying the output half ends the program in the terminal.
class TerminalOutput {
  public:
    virtual ~TerminalOutput() = default;
    // One chunk of at most `read_chunk` bytes, exactly as the program wrote them; none once the
    // program has ended. Blocks until output is ready.
    virtual std::optional<std::string> read() = 0;
    // A descriptor that polls readable (POLLIN, or POLLHUP at the end) when `read` would not
    // block, so that the terminal can be waited for together with other descriptors.
    virtual int descriptor() const = 0;
};

// One terminal, owned by its caller; the halves may move to different threads.
struct TerminalSession {
    std::unique_ptr<TerminalInput> input;
    std::unique_ptr<TerminalOutput> output;
};

class Terminals {
  public:
    virtual ~Terminals() = default;
    // A login shell in the machine `machine` on a terminal of `cols` by `rows`. Does not check
    // that the machine exists or runs: what the host says about it is the terminal's output.
    virtual TerminalSession open(const std::string& machine, std::uint16_t cols,
                                 std::uint16_t rows) = 0;
};

}  // namespace quoravin::clients::terminals

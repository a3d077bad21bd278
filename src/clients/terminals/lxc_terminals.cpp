/*
 * Builds a host pseudo-terminal, runs the lxc client on its secondary side and moves screen bytes,
 * keystrokes and window sizes through its primary side. LxcTerminals::open makes the pair, sizes
 * it, spawns the child and only then hands out the two halves. PtyOutput owns the child as well as
 * a descriptor, so its destructor ends the command, while PtyInput can outlive it. System call
 * failures in open, read, write and resize reach the caller as ClientError with the errno text.
 */
#include "clients/terminals/lxc_terminals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "clients/lxc/lxc_cli.hpp"
#include "clients/shell.hpp"

namespace quoravin::clients::terminals {
namespace {

std::string os_error(int code) { return std::generic_category().message(code); }

// Sets the window size: columns are the width, rows the height, no pixel sizes. Returns errno.
int set_window(int fd, std::uint16_t cols, std::uint16_t rows) {
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    return ::ioctl(fd, TIOCSWINSZ, &size) == 0 ? 0 : errno;
}

}  // namespace

ClientError pty_error(std::string_view operation, int error) {
    return ClientError("terminal " + std::string(operation) + " failed: " + os_error(error));
}

std::vector<std::string> exec_arguments(const std::string& machine) {
    return {"exec", machine, "-t", "--env", "TERM=xterm-256color", "--", "bash", "-l"};
}

void PtyInput::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(primary_.get(), bytes.data(), bytes.size());
        // An interrupted write took no bytes, so the same ones are tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) throw ClientError("terminal write failed: " + os_error(errno));
        if (written == 0) throw ClientError("terminal write failed: failed to write whole buffer");
        // A short write is normal: if 3 of 5 bytes went, the next round starts at the fourth.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void PtyInput::resize(std::uint16_t cols, std::uint16_t rows) {
    if (int error = set_window(primary_.get(), cols, rows); error != 0)
        throw pty_error("resize", error);
}

PtyOutput::~PtyOutput() {
    if (!child_) return;
    if (child_->signal(SIGHUP)) {
        try {
            // The wait returns early when the child ends within the grace time. Its error is
            // swallowed because a destructor must not throw and the reset below still has to run.
            child_->wait_for(hang_up_grace);
        } catch (const std::system_error&) {
        }
    }
    // A child still running is killed here, and reaped either way.
    child_.reset();
}

std::optional<std::string> PtyOutput::read() {
    std::string buffer(read_chunk, '\0');
    ssize_t got;
    do {
        got = ::read(primary_.get(), buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    // Once every descriptor of the secondary side is closed the primary reads EIO: the end.
    if (got < 0 && errno == EIO) return std::nullopt;
    if (got < 0) throw ClientError("terminal read failed: " + os_error(errno));
    if (got == 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
}

TerminalSession LxcTerminals::open(const std::string& machine, std::uint16_t cols,
                                   std::uint16_t rows) {
    // O_NOCTTY keeps this process from taking the terminal as its own controlling terminal.
    // O_CLOEXEC keeps the descriptor out of programs started by other threads, which would
    // otherwise hold the terminal open.
    UniqueFd primary(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!primary) throw pty_error("open", errno);
    if (::grantpt(primary.get()) != 0 || ::unlockpt(primary.get()) != 0)
        throw pty_error("open", errno);
    char name[128];
    // The error number is the return value here, not errno, and the name goes to a local buffer,
    // so concurrent opens share nothing.
    if (int error = ::ptsname_r(primary.get(), name, sizeof name); error != 0)
        throw pty_error("open", error);
    // Held across the start so that the secondary side is never without an open descriptor
    // before the child has its own.
    UniqueFd secondary(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!secondary) throw pty_error("open", errno);
    // The duplicate refers to the same terminal but closes by itself, so either half may go first.
    UniqueFd writer(::fcntl(primary.get(), F_DUPFD_CLOEXEC, 0));
    if (!writer) throw pty_error("open", errno);
    // Sized before the spawn, so the shell finds the right dimensions from its first look.
    if (int error = set_window(primary.get(), cols, rows); error != 0)
        throw pty_error("size", error);

    const Shell shell(lxc_binary_, std::string(lxc::environment_prefix));
    child_process::Command command;
    command.program = lxc_binary_;
    command.arguments = exec_arguments(machine);
    command.environment = shell.child_environment();
    command.terminal = std::string(name);
    std::unique_ptr<child_process::ChildProcess> child;
    try {
        child = child_process::ChildProcess::spawn(command);
    } catch (const std::system_error& error) {
        // Leaving by this throw closes the primary, its duplicate and the secondary through their
        // UniqueFd owners.
        throw Shell::cannot_start(lxc_binary_, os_error(error.code().value()));
    }
    // This process must drop its own secondary descriptor, or the primary would never report EIO
    // after the child ends.
    secondary.reset();
    return TerminalSession{std::make_unique<PtyInput>(std::move(writer)),
                           std::make_unique<PtyOutput>(std::move(primary), std::move(child))};
}

}  // namespace quoravin::clients::terminals

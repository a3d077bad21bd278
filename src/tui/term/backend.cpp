/*
 * Puts a real terminal into the console's modes, writes frame differences to it and reads keys and
 * resizes from it, with an in-memory backend beside it for tests. A window-size signal travels
 * through a pipe: the handler writes a byte, `read` polls the other end and reports the resize,
 * and the next `Terminal::draw` asks for the new size. The handler finds the pipe through one
 * process-wide descriptor, so a single terminal can be in these modes at a time.
 */
#include "tui/term/backend.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include "clients/write_all.hpp"

namespace quoravin::tui::term {

namespace {

// The write end of the wake pipe of the terminal in the console's modes; -1 when none.
std::atomic<int> resize_pipe{-1};

extern "C" void on_resize(int) {
    // The signal can land between a failing call and the check of its errno, so the handler must
    // leave errno as it found it.
    const int saved = errno;
    const int fd = resize_pipe.load();
    if (fd >= 0) {
        const char byte = 'w';
        // The result can be ignored: the write end does not block, and if the pipe is full, unread
        // bytes already announce a resize.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// Reads errno, so it must be called directly after the failing call.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TestBackend::TestBackend(std::uint16_t width, std::uint16_t height)
    : size_{width, height}, buffer_(Rect{0, 0, width, height}) {}

void TestBackend::draw(const Buffer& /*previous*/, const Buffer& next) { buffer_ = next; }

// The stored frame keeps its old size until the next `draw`.
void TestBackend::resize(std::uint16_t width, std::uint16_t height) { size_ = {width, height}; }

std::vector<std::string> TestBackend::lines() const {
    std::vector<std::string> rows = buffer_.lines();
    for (std::string& row : rows) {
        // For a row of blanks the search returns npos, and npos + 1 wraps to 0, so the whole row
        // is erased.
        row.erase(row.find_last_not_of(' ') + 1);
    }
    return rows;
}

TtyBackend::TtyBackend(int input, int output) : input_(input), output_(output) {}

TtyBackend::~TtyBackend() { restore(); }

void TtyBackend::enter() {
    termios saved{};
    if (::tcgetattr(input_, &saved) != 0) {
        fail("tcgetattr");
    }
    termios raw = saved;
    ::cfmakeraw(&raw);
    if (::tcsetattr(input_, TCSAFLUSH, &raw) != 0) {
        fail("tcsetattr");
    }
    // Saved together with `raw_` only after the switch succeeded; `restore` copies these bytes
    // back when the flag is set.
    saved_termios_.assign(reinterpret_cast<const char*>(&saved), sizeof saved);
    raw_ = true;
    std::string sequence{enter_alternate_screen};
    sequence += hide_cursor;
    // Set before the write, so that a sequence written only in part is undone as well.
    screen_ = true;
    if (!clients::write_all(output_, sequence)) {
        // `restore` makes system calls that can overwrite errno, so the cause is kept first.
        const int error = errno;
        restore();
        throw std::system_error(error, std::generic_category(), "write");
    }
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        restore();
        throw std::system_error(error, std::generic_category(), "pipe2");
    }
    // Published before the handler is installed, so the first signal already finds the pipe.
    resize_pipe.store(wake_[1]);
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, nullptr);
}

// Each part is undone only if its flag or descriptor says it was set up, and is then marked as
// undone. This lets `enter` call it halfway through and makes a second call, such as the
// destructor's, harmless.
void TtyBackend::restore() {
    if (wake_[1] >= 0) {
        // Withdrawn before the close, so a later signal does not write to a closed or reused
        // descriptor number.
        resize_pipe.store(-1);
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGWINCH, &action, nullptr);
        ::close(wake_[0]);
        ::close(wake_[1]);
        wake_[0] = wake_[1] = -1;
    }
    if (raw_) {
        termios saved{};
        std::memcpy(&saved, saved_termios_.data(), sizeof saved);
        ::tcsetattr(input_, TCSAFLUSH, &saved);
        raw_ = false;
    }
    if (screen_) {
        screen_ = false;
        if (clients::write_all(output_, leave_alternate_screen)) {
            static_cast<void>(clients::write_all(output_, show_cursor));
        }
    }
}

Size TtyBackend::size() const {
    winsize size{};
    if (::ioctl(output_, TIOCGWINSZ, &size) != 0) {
        fail("TIOCGWINSZ");
    }
    return {size.ws_col, size.ws_row};
}

void TtyBackend::draw(const Buffer& previous, const Buffer& next) {
    // After a resize the terminal's contents are unknown: clear it and draw every cell.
    std::string bytes = previous.area() == next.area() ? std::string{} : "\x1b[H\x1b[2J";
    bytes += render_diff(previous, next);
    if (!bytes.empty() && !clients::write_all(output_, bytes)) {
        fail("write");
    }
    ::tcdrain(output_);
}

TtyBackend::Input TtyBackend::read(std::chrono::milliseconds timeout) {
    Input input;
    const auto now = KeyDecoder::Clock::now();
    // A waiting ESC shortens the wait: with a timeout of 250 ms and 30 ms left, poll gets 30. A
    // deadline already past gives 0, not a negative value, which poll would take as no limit.
    if (const auto deadline = decoder_.deadline()) {
        // Rounded up, so that the wait does not end just before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
        timeout = std::max(std::chrono::milliseconds{0}, std::min(timeout, left));
    }
    pollfd fds[2] = {{input_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    if (ready < 0) {
        // SA_RESTART does not restart poll, so a resize signal can end up here. The byte stays in
        // the pipe and the next call reports the resize.
        if (errno == EINTR) {
            return input;
        }
        fail("poll");
    }
    if (wake_[0] >= 0 && (fds[1].revents & POLLIN) != 0) {
        char drain[64];
        // Ends when the empty non-blocking pipe returns an error; several signals thus collapse
        // into one `resized`.
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
        input.resized = true;
    }
    // A hangup can arrive without POLLIN, so it also leads to the read, where 0 bytes mark the end
    // of input.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char bytes[4096];
        const ssize_t got = ::read(input_, bytes, sizeof bytes);
        if (got < 0 && errno != EINTR && errno != EAGAIN) {
            fail("read");
        }
        if (got == 0) {
            input.closed = true;
        } else if (got > 0) {
            input.keys =
                decoder_.feed({bytes, static_cast<std::size_t>(got)}, KeyDecoder::Clock::now());
        }
    }
    // Runs after `feed`, so bytes that have just arrived reach the decoder before a waiting ESC
    // can expire.
    auto expired = decoder_.expire(KeyDecoder::Clock::now());
    input.keys.insert(input.keys.end(), expired.begin(), expired.end());
    return input;
}

Terminal::Terminal(Backend& backend) : backend_(backend) {}

void Terminal::draw(const std::function<void(Buffer&)>& paint) {
    const Size size = backend_.size();
    const Rect area{0, 0, size.width, size.height};
    Buffer next(area);
    paint(next);
    backend_.draw(previous_, next);
    // Replaced only after the backend has drawn; if `paint` or the backend throws, the last
    // completed frame remains the one to compare with.
    previous_ = std::move(next);
}

}  // namespace quoravin::tui::term

/*
 * Runs `TtyBackend` against a real pseudo-terminal: the backend gets the terminal end, and the
 * test plays the user and the screen at the controller end. One test covers a whole session,
 * comparing the terminal's settings before `enter`, during it and after the backend is destroyed,
 * with keys and a resize in between. The other checks the bytes of two successive frames.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "tui/term/backend.hpp"

namespace quoravin::tui::term {
namespace {

// A pseudo-terminal whose far end the test reads and writes.
struct TestPty {
    // The size is set at creation because the first test expects 100 by 30 from the backend. A
    // failure is only recorded, since a fatal gtest assertion cannot be used in a constructor.
    TestPty() {
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 30;
        if (::openpty(&controller, &terminal, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty failed";
        }
    }
    ~TestPty() {
        ::close(controller);
        ::close(terminal);
    }
    // What the console wrote, waiting until `expected` bytes came or a 5-second deadline passed.
    std::string take(std::size_t expected) const {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (bytes.size() < expected && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{controller, POLLIN, 0};
            // Polling in steps of 100 ms lets the loop notice the deadline, so missing output ends
            // in a failed comparison and not in a blocked read.
            if (::poll(&fd, 1, 100) == 1) {
                char chunk[256];
                const ssize_t got = ::read(controller, chunk, sizeof chunk);
                if (got > 0) bytes.append(chunk, static_cast<std::size_t>(got));
            }
        }
        return bytes;
    }
    int controller = -1;
    int terminal = -1;
};

TEST(TermTtyBackend, EntersAndLeavesWithTheExactBytesAndReadsKeysAndResizes) {
    TestPty pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.terminal, &before), 0);
    // Canonical mode must be on at the start, or finding it on at the end would prove nothing.
    ASSERT_NE(before.c_lflag & ICANON, 0U);
    {
        // The inner scope matters: its end destroys the backend, and the checks after it look at
        // what the destructor did.
        TtyBackend backend(pty.terminal, pty.terminal);
        backend.enter();
        EXPECT_EQ(pty.take(14), "\x1b[?1049h\x1b[?25l");
        termios raw{};
        ASSERT_EQ(::tcgetattr(pty.terminal, &raw), 0);
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0U);
        EXPECT_EQ(backend.size(), (Size{100, 30}));

        ASSERT_EQ(::write(pty.controller, "q\x1b[A", 4), 4);
        std::vector<Key> keys;
        // The bytes may arrive over several reads, so keys are gathered until both are there, with
        // at most 50 turns.
        for (int turn = 0; turn < 50 && keys.size() < 2; ++turn) {
            auto input = backend.read(std::chrono::milliseconds(100));
            keys.insert(keys.end(), input.keys.begin(), input.keys.end());
        }
        EXPECT_EQ(keys, (std::vector<Key>{Key::character(U'q'), Key::of(KeyCode::Up)}));

        // A lone ESC comes out as Esc once its 25 ms have passed.
        ASSERT_EQ(::write(pty.controller, "\x1b", 1), 1);
        keys.clear();
        for (int turn = 0; turn < 50 && keys.empty(); ++turn) {
            keys = backend.read(std::chrono::milliseconds(100)).keys;
        }
        EXPECT_EQ(keys, std::vector<Key>{Key::of(KeyCode::Esc)});

        winsize bigger{};
        bigger.ws_col = 120;
        bigger.ws_row = 40;
        // Setting the size is followed by a SIGWINCH raised by hand, because `openpty` does not
        // make this terminal the controlling one of the process.
        ASSERT_EQ(::ioctl(pty.controller, TIOCSWINSZ, &bigger), 0);
        ::raise(SIGWINCH);
        EXPECT_TRUE(backend.read(std::chrono::milliseconds(2000)).resized);
        EXPECT_EQ(backend.size(), (Size{120, 40}));
    }
    // Destroyed: raw mode undone, then the leave sequences.
    EXPECT_EQ(pty.take(14), "\x1b[?1049l\x1b[?25h");
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.terminal, &after), 0);
    EXPECT_NE(after.c_lflag & ICANON, 0U);
}

TEST(TermTtyBackend, DrawsOneFrameDifference) {
    TestPty pty;
    TtyBackend backend(pty.terminal, pty.terminal);
    Terminal terminal(backend);
    // A screen of 4 by 1 keeps the expected frame short. It is set before the first draw, and
    // `enter` is not called, so the output holds frame bytes alone.
    winsize small{};
    small.ws_col = 4;
    small.ws_row = 1;
    ASSERT_EQ(::ioctl(pty.controller, TIOCSWINSZ, &small), 0);
    terminal.draw([](Buffer& buffer) { buffer.set_string(0, 0, "ab", {}); });
    // The first frame clears the screen and writes every cell.
    EXPECT_EQ(pty.take(25), "\x1b[H\x1b[2J\x1b[1;1H\x1b[0;39;49mab  ");
    terminal.draw([](Buffer& buffer) { buffer.set_string(0, 0, "ax", {}); });
    // `a` is unchanged, so the cursor goes straight to column 2 and only `x` is written.
    EXPECT_EQ(pty.take(18), "\x1b[1;2H\x1b[0;39;49mx");
}

}  // namespace
}  // namespace quoravin::tui::term

// Where frames go: the `Backend` interface, the real terminal over termios (`TtyBackend`), the
// `TestBackend` that keeps the last frame in a buffer, and `Terminal`, which draws whole frames
// and hands each backend the previous and the next one. One owner each; not shared between
// threads (the SIGWINCH handler only writes to the wake pipe).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/term/buffer.hpp"
#include "tui/term/key.hpp"

namespace quoravin::tui::term {

// The bytes written to enter and leave the console's terminal modes.
inline constexpr std::string_view enter_alternate_screen = "\x1b[?1049h";
inline constexpr std::string_view hide_cursor = "\x1b[?25l";
inline constexpr std::string_view leave_alternate_screen = "\x1b[?1049l";
inline constexpr std::string_view show_cursor = "\x1b[?25h";

struct Size {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool operator==(const Size&) const = default;
};

class Backend {
  public:
    virtual ~Backend() = default;
    // The terminal's size; throws std::system_error when it cannot be read.
    virtual Size size() const = 0;
    // Shows `next`, the terminal showing `previous` (same size, or blank after a resize).
    virtual void draw(const Buffer& previous, const Buffer& next) = 0;
};

// A terminal of a fixed (settable) size that keeps the last frame drawn.
class TestBackend final : public Backend {
  public:
    TestBackend(std::uint16_t width, std::uint16_t height);
    Size size() const override { return size_; }
    void draw(const Buffer& previous, const Buffer& next) override;
    void resize(std::uint16_t width, std::uint16_t height);
    const Buffer& buffer() const { return buffer_; }
    // The rows of the last frame, trailing blanks removed.
    std::vector<std::string> lines() const;

  private:
    Size size_;
    Buffer buffer_;
};

// Standard input and output in the console's modes. `enter` sets raw mode (termios), writes the
// enter sequences and installs the SIGWINCH handler; `restore` undoes it (also on destruction),
// ignoring failures. `draw` writes one frame's difference in one write and one flush.
class TtyBackend final : public Backend {
  public:
    TtyBackend(int input = 0, int output = 1);
    ~TtyBackend() override;
    TtyBackend(const TtyBackend&) = delete;
    TtyBackend& operator=(const TtyBackend&) = delete;

    // Throws std::system_error of the first failing step, the terminal restored.
    void enter();
    void restore();

    Size size() const override;
    void draw(const Buffer& previous, const Buffer& next) override;

    struct Input {
        std::vector<Key> keys;
        bool resized = false;
        // Standard input reached its end.
        bool closed = false;
    };
    // Waits at most `timeout` (less while a lone ESC waits) for input or a resize; throws
    // std::system_error on a read failure.
    Input read(std::chrono::milliseconds timeout);
    // For a caller's own poll: the descriptor that becomes readable on a resize (-1 before
    // `enter`), and when a lone ESC waiting in the decoder turns into Esc.
    int resize_fd() const { return wake_[0]; }
    std::optional<KeyDecoder::Clock::time_point> key_deadline() const {
        return decoder_.deadline();
    }

  private:
    int input_;
    int output_;
    bool raw_ = false;
    bool screen_ = false;
    std::string saved_termios_;
    int wake_[2] = {-1, -1};
    KeyDecoder decoder_;
};

// Draws whole frames: the callback paints a blank buffer of the backend's size, and the backend
// gets the previous frame and this one.
class Terminal {
  public:
    explicit Terminal(Backend& backend);
    void draw(const std::function<void(Buffer&)>& paint);

  private:
    Backend& backend_;
    Buffer previous_;
};

}  // namespace quoravin::tui::term

// Key presses and the decoder that turns the bytes a terminal sends in raw mode into them. A
// `KeyDecoder` is a plain value owned by the reader of one terminal; not shared between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::tui::term {

enum class KeyCode : std::uint8_t {
    Char,
    Enter,
    Esc,
    Tab,
    BackTab,
    Backspace,
    Up,
    Down,
    Left,
    Right,
    PageUp,
    PageDown,
};

// One key press. A character key holds its code point in `ch`; Control+c is {Char, 'c', true}.
struct Key {
    KeyCode code = KeyCode::Char;
    char32_t ch = 0;
    bool ctrl = false;

    bool operator==(const Key&) const = default;
    static Key character(char32_t ch) { return Key{KeyCode::Char, ch, false}; }
    static Key of(KeyCode code) { return Key{code, 0, false}; }
};

// "Enter", "Esc", "Ctrl+c", "'q'" ...: for test messages and the screen driver.
std::string key_text(const Key& key);

// 0x03 Control+c; 0x09 Tab; 0x0d and 0x0a Enter; 0x7f and 0x08 Backspace; ESC [ A-D and ESC O A-D
// the arrows; ESC [ 5 ~ and ESC [ 6 ~ PageUp and PageDown; ESC [ Z Shift+Tab; UTF-8 becomes
// characters. Other control bytes, unknown escape sequences and malformed UTF-8 give no key. An
// ESC that nothing follows within `escape_delay` is Esc.
class KeyDecoder {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds escape_delay{25};

    // The keys the bytes complete; an unfinished sequence is kept for the next call. `now` is
    // when the bytes arrived.
    std::vector<Key> feed(std::string_view bytes, Clock::time_point now);
    // When a held ESC becomes Esc unless more bytes come; none when nothing is held.
    std::optional<Clock::time_point> deadline() const;
    // At or after the deadline: the held ESC as Esc (the rest of an unfinished sequence is
    // dropped). Before it, or with nothing held: no key.
    std::vector<Key> expire(Clock::time_point now);

  private:
    void decode(std::vector<Key>& keys, bool final);

    std::string pending_;
    std::optional<Clock::time_point> escape_since_;
};

}  // namespace quoravin::tui::term

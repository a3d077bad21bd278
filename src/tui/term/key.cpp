/*
 * Turns the bytes a terminal sends into key presses, and key presses into short text. `feed`
 * appends to `pending_` and runs `decode`, which consumes finished input from the front and leaves
 * an unfinished tail there for the next call. If that tail begins with ESC, `escape_since_` holds
 * the start of the wait; the caller asks `deadline` when it ends and then calls `expire`, which
 * decodes once more with `final` set. No clock is read here: time comes in through `now`.
 */
#include "tui/term/key.hpp"

#include "models/utf8.hpp"
#include "tui/term/width.hpp"

namespace quoravin::tui::term {

namespace {

constexpr char escape = '\x1b';

// The length of a complete UTF-8 sequence starting with `lead` (1 for anything else).
std::size_t utf8_length(unsigned char lead) {
    // The high bits of the lead byte give the length: 0xe4 & 0xf0 is 0xe0, so 3 bytes. A stray
    // continuation byte such as 0xad, or 0xff, matches no pattern and gets 1, which `decode`
    // treats as malformed because it handles ASCII before asking.
    if ((lead & 0xe0) == 0xc0) {
        return 2;
    }
    if ((lead & 0xf0) == 0xe0) {
        return 3;
    }
    if ((lead & 0xf8) == 0xf0) {
        return 4;
    }
    return 1;
}

// Shared by the ESC [ and ESC O forms. An empty result makes the caller swallow the sequence
// without a key.
std::optional<Key> final_key(char final) {
    switch (final) {
        case 'A':
            return Key::of(KeyCode::Up);
        case 'B':
            return Key::of(KeyCode::Down);
        case 'C':
            return Key::of(KeyCode::Right);
        case 'D':
            return Key::of(KeyCode::Left);
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string key_text(const Key& key) {
    // Indexed by the numeric value of `KeyCode`, so the names must stay in the order of the
    // enumerators, and a new code needs its name at the same position.
    static constexpr const char* names[] = {"Char",    "Enter",     "Esc",    "Tab",
                                            "BackTab", "Backspace", "Up",     "Down",
                                            "Left",    "Right",     "PageUp", "PageDown"};
    if (key.code != KeyCode::Char) {
        return names[static_cast<std::size_t>(key.code)];
    }
    std::string text = key.ctrl ? "Ctrl+" : "'";
    models::utf8::append(text, key.ch);
    if (!key.ctrl) {
        text += '\'';
    }
    return text;
}

std::vector<Key> KeyDecoder::feed(std::string_view bytes, Clock::time_point now) {
    if (!bytes.empty() && pending_.empty()) {
        escape_since_.reset();
    }
    pending_.append(bytes);
    std::vector<Key> keys;
    decode(keys, false);
    if (!pending_.empty() && pending_.front() == escape) {
        // The first time is kept while the pending text still begins with ESC, so later bytes of a
        // sequence do not extend the wait: ESC at 0 ms and `[` at 10 ms still expire at 25 ms.
        if (!escape_since_) {
            escape_since_ = now;
        }
    } else {
        escape_since_.reset();
    }
    return keys;
}

std::optional<KeyDecoder::Clock::time_point> KeyDecoder::deadline() const {
    if (!escape_since_) {
        return std::nullopt;
    }
    return *escape_since_ + escape_delay;
}

std::vector<Key> KeyDecoder::expire(Clock::time_point now) {
    std::vector<Key> keys;
    if (escape_since_ && now >= *escape_since_ + escape_delay) {
        decode(keys, true);
        escape_since_.reset();
    }
    return keys;
}

// Decodes what `pending_` holds; an unfinished sequence stays unless `final`, when a held ESC
// becomes Esc and the rest of its sequence is dropped.
void KeyDecoder::decode(std::vector<Key>& keys, bool final) {
    std::size_t at = 0;
    const std::string_view text = pending_;
    // An escape sequence cut short by the end of the text waits for more, unless `final`.
    const auto cut_short = [&] {
        // Without `final`, `at` stays on the ESC, so the erase at the end keeps the whole sequence
        // and the next call rereads it from its start.
        if (final) {
            keys.push_back(Key::of(KeyCode::Esc));
            at = text.size();
        }
    };
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == static_cast<unsigned char>(escape)) {
            if (at + 1 >= text.size()) {
                cut_short();
                break;
            }
            const char introducer = text[at + 1];
            if (introducer == 'O') {
                if (at + 2 >= text.size()) {
                    cut_short();
                    break;
                }
                if (auto key = final_key(text[at + 2])) {
                    keys.push_back(*key);
                }
                at += 3;
                continue;
            }
            if (introducer != '[') {
                // ESC before anything else is Esc; the next byte is read on its own.
                keys.push_back(Key::of(KeyCode::Esc));
                ++at;
                continue;
            }
            // A control sequence: parameter and intermediate bytes up to the final byte 0x40..0x7e.
            std::size_t end = at + 2;
            // For ESC [ 5 ~ the scan passes `5` (0x35) and stops at `~` (0x7e), leaving "5" as the
            // parameters.
            while (end < text.size() && (static_cast<unsigned char>(text[end]) < 0x40 ||
                                         static_cast<unsigned char>(text[end]) > 0x7e)) {
                ++end;
            }
            if (end >= text.size()) {
                cut_short();
                break;
            }
            const std::string_view parameters = text.substr(at + 2, end - at - 2);
            const char last = text[end];
            if (parameters.empty() && last == 'Z') {
                keys.push_back(Key::of(KeyCode::BackTab));
            } else if (parameters.empty()) {
                // Arrows count only without parameters; ESC [ 1 ; 5 A is consumed whole and gives
                // no key.
                if (auto key = final_key(last)) {
                    keys.push_back(*key);
                }
            } else if (last == '~' && parameters == "5") {
                keys.push_back(Key::of(KeyCode::PageUp));
            } else if (last == '~' && parameters == "6") {
                keys.push_back(Key::of(KeyCode::PageDown));
            }
            at = end + 1;
            continue;
        }
        if (byte < 0x80) {
            switch (byte) {
                case 0x03:
                    keys.push_back(Key{KeyCode::Char, U'c', true});
                    break;
                case 0x09:
                    keys.push_back(Key::of(KeyCode::Tab));
                    break;
                case 0x0d:
                case 0x0a:
                    keys.push_back(Key::of(KeyCode::Enter));
                    break;
                case 0x7f:
                case 0x08:
                    keys.push_back(Key::of(KeyCode::Backspace));
                    break;
                default:
                    if (byte >= 0x20) {
                        keys.push_back(Key::character(byte));
                    }
                    break;
            }
            ++at;
            continue;
        }
        const std::size_t length = utf8_length(byte);
        if (length == 1) {
            ++at;
            continue;
        }
        // The character is cut off by the end of the text. It waits only if the bytes so far are
        // continuation bytes; otherwise just the lead byte is dropped and the rest is read afresh,
        // so 0xe4 followed by `q` still gives `q`.
        if (at + length > text.size()) {
            bool prefix = true;
            for (std::size_t i = at + 1; i < text.size(); ++i) {
                prefix = prefix && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80;
            }
            if (prefix && !final) {
                break;
            }
            ++at;
            continue;
        }
        std::size_t offset = at;
        const char32_t ch = next_code_point(text, offset);
        // U+FFFD stands for malformed input here, unless the text itself spells that character as
        // EF BF BD; then it is a real key.
        if (ch != U'\uFFFD' || text.substr(at, 3) == "\xef\xbf\xbd") {
            keys.push_back(Key::character(ch));
        }
        at = offset;
    }
    // `text` is a view of `pending_`, so the buffer may change only after the loop is done with
    // it.
    pending_.erase(0, at);
}

}  // namespace quoravin::tui::term

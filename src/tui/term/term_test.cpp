/*
 * Checks key decoding, display widths, layout, widgets and frame differences against exact
 * expected values. The decoder tests pass their own time points, so no test sleeps or depends on
 * the real clock. The widget tests paint one frame through `Terminal` onto a `TestBackend` and
 * compare its rows as text, while the renderer test compares the escape bytes that `render_diff`
 * returns for two buffers.
 */
#include <gtest/gtest.h>

#include "tui/term/backend.hpp"
#include "tui/term/buffer.hpp"
#include "tui/term/key.hpp"
#include "tui/term/widgets.hpp"
#include "tui/term/width.hpp"

namespace quoravin::tui::term {
namespace {

using Clock = KeyDecoder::Clock;
// An arbitrary fixed origin; only the distances from it matter to the decoder.
const Clock::time_point start{};

// Feeds everything at one instant, then expires exactly at the deadline. That second step is what
// brings out a trailing lone ESC; for input that leaves no ESC held it adds nothing.
std::vector<Key> decode_all(std::string_view bytes) {
    KeyDecoder decoder;
    auto keys = decoder.feed(bytes, start);
    auto rest = decoder.expire(start + KeyDecoder::escape_delay);
    keys.insert(keys.end(), rest.begin(), rest.end());
    return keys;
}

TEST(TermKeyDecoder, MapsTheTerminalsBytesToKeys) {
    const Key ctrl_c{KeyCode::Char, U'c', true};
    const struct {
        std::string bytes;
        std::vector<Key> keys;
    } cases[] = {
        {"\x03", {ctrl_c}},
        {"\t", {Key::of(KeyCode::Tab)}},
        {"\r\n", {Key::of(KeyCode::Enter), Key::of(KeyCode::Enter)}},
        {"\x7f\x08", {Key::of(KeyCode::Backspace), Key::of(KeyCode::Backspace)}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D",
         {Key::of(KeyCode::Up), Key::of(KeyCode::Down), Key::of(KeyCode::Right),
          Key::of(KeyCode::Left)}},
        {"\x1bOA\x1bOD", {Key::of(KeyCode::Up), Key::of(KeyCode::Left)}},
        {"\x1b[5~\x1b[6~", {Key::of(KeyCode::PageUp), Key::of(KeyCode::PageDown)}},
        {"\x1b[Z", {Key::of(KeyCode::BackTab)}},
        {"q\xc3\xa9\xe4\xb8\xad",
         {Key::character(U'q'), Key::character(U'é'), Key::character(U'中')}},
        // Other control letters, unknown sequences and broken UTF-8 give nothing.
        {"\x01\x1a\x1b[3~\x1b[200~\xff", {}},
        {"\x1b", {Key::of(KeyCode::Esc)}},
        {"\x1b"
         "x",
         {Key::of(KeyCode::Esc), Key::character(U'x')}},
    };
    // The printed bytes tell which row failed, since all the cases share one assertion.
    for (const auto& c : cases) {
        EXPECT_EQ(decode_all(c.bytes), c.keys) << testing::PrintToString(c.bytes);
    }
}

// Follows one decoder through a split arrow, a split character and a lone ESC, so state left
// behind by one step would show up in the next.
TEST(TermKeyDecoder, LoneEscapeWaitsTwentyFiveMillisecondsForTheRestOfASequence) {
    KeyDecoder decoder;
    EXPECT_TRUE(decoder.feed("\x1b", start).empty());
    ASSERT_EQ(decoder.deadline(), start + std::chrono::milliseconds(25));
    // One millisecond early, `expire` must give nothing and also leave the ESC held, or the arrow
    // below could not be completed.
    EXPECT_TRUE(decoder.expire(start + std::chrono::milliseconds(24)).empty());
    // The rest arrives in time: one arrow, no Esc.
    EXPECT_EQ(decoder.feed("[A", start + std::chrono::milliseconds(10)),
              std::vector<Key>{Key::of(KeyCode::Up)});
    EXPECT_FALSE(decoder.deadline());
    // A split UTF-8 character waits for its last byte without a deadline.
    EXPECT_TRUE(decoder.feed("\xe4\xb8", start).empty());
    // 0xad completes E4 B8 AD, which is one character and therefore one key.
    EXPECT_EQ(decoder.feed("\xad", start), std::vector<Key>{Key::character(U'中')});
    EXPECT_TRUE(decoder.feed("\x1b", start).empty());
    // The deadline itself already counts as expired: exactly 25 ms is enough.
    EXPECT_EQ(decoder.expire(start + std::chrono::milliseconds(25)),
              std::vector<Key>{Key::of(KeyCode::Esc)});
    EXPECT_FALSE(decoder.deadline());
}

TEST(TermWidth, CountsWideCombiningAndControlCharacters) {
    EXPECT_EQ(display_width("abc"), 3U);
    // Each of these characters takes two columns, so the width differs from both the character
    // count and the byte count.
    EXPECT_EQ(display_width("中文"), 4U);
    EXPECT_EQ(display_width("e\xcc\x81"), 1U);  // e + combining acute
    // ESC, tab and U+0085 are control characters and take no column; a tab is not expanded.
    EXPECT_EQ(display_width("\x1b\t\xc2\x85"), 0U);
    EXPECT_EQ(display_width("\xe2\x80\x8b"), 0U);  // zero-width space
}

TEST(TermLayout, SplitsByLengthMinimumAndPercentage) {
    const Rect area{0, 0, 80, 24};
    // The parts ask for 4 + 10 + 3 + 2 = 19 of 24 rows; the 5 spare rows go to the minimum part,
    // which becomes 15.
    EXPECT_EQ(Layout::split(area, Direction::Vertical,
                            {Constraint::length(4), Constraint::min(10), Constraint::length(3),
                             Constraint::length(2)}),
              (std::vector<Rect>{{0, 0, 80, 4}, {0, 4, 80, 15}, {0, 19, 80, 3}, {0, 22, 80, 2}}));
    EXPECT_EQ(
        Layout::split(area, Direction::Horizontal, {Constraint::length(20), Constraint::min(30)}),
        (std::vector<Rect>{{0, 0, 20, 24}, {20, 0, 60, 24}}));
    // One column of spacing leaves 100 of the 101 for the percentages. The second part starts at 2
    // + 55 + 1 = 58.
    EXPECT_EQ(Layout::split(Rect{2, 0, 101, 1}, Direction::Horizontal,
                            {Constraint::percentage(55), Constraint::percentage(45)}, 1),
              (std::vector<Rect>{{2, 0, 55, 1}, {58, 0, 45, 1}}));
    // Too small: the last parts shrink first.
    EXPECT_EQ(Layout::split(Rect{0, 0, 10, 5}, Direction::Vertical,
                            {Constraint::length(3), Constraint::min(2), Constraint::length(2)}),
              (std::vector<Rect>{{0, 0, 10, 3}, {0, 3, 10, 2}, {0, 5, 10, 0}}));
}

// Paints a single frame on a fresh backend of the given size and returns its rows. The terminal
// keeps using the backend, so the backend is declared first and destroyed last.
std::vector<std::string> render(std::uint16_t width, std::uint16_t height,
                                const std::function<void(Buffer&)>& paint) {
    TestBackend backend(width, height);
    Terminal terminal(backend);
    terminal.draw(paint);
    return backend.lines();
}

TEST(TermWidgets, BlockParagraphListAndTable) {
    EXPECT_EQ(
        render(12, 4,
               [](Buffer& buffer) {
                   // The border leaves 10 columns and 2 rows. The text wraps to "hello",
                   // "wonderful", "world" and "  indented", and the scroll of 1 skips the first of
                   // these.
                   Paragraph{text_lines("hello wonderful world\n  indented"), Block{"Title"}, true,
                             1}
                       .render(buffer.area(), buffer);
               }),
        (std::vector<std::string>{"┌Title─────┐", "│wonderful │", "│world     │", "└──────────┘"}));
    EXPECT_EQ(render(6, 2,
                     [](Buffer& buffer) {
                         // Without wrapping, each line is cut at 6 columns: six letters, or three
                         // characters of two columns.
                         const Paragraph plain{text_lines("abcdefgh\n中文中文"), std::nullopt};
                         plain.render(buffer.area(), buffer);
                     }),
              (std::vector<std::string>{"abcdef", "中文中"}));
    // The list scrolls just far enough to show the selected item.
    EXPECT_EQ(render(8, 2,
                     [](Buffer& buffer) {
                         List list{{Line("one"), Line("two"), Line("three")},
                                   std::nullopt,
                                   Style{Color::Cyan},
                                   "› "};
                         // Item 2 in a window of 2 rows makes the list start at item 1. The
                         // unselected row is indented by the marker's width too, so the texts line
                         // up.
                         list.render(buffer.area(), buffer, 2);
                     }),
              (std::vector<std::string>{"  two", "› three"}));
    EXPECT_EQ(render(12, 3,
                     [](Buffer& buffer) {
                         Table table;
                         table.header = {Line("A"), Line("B")};
                         table.rows = {{Line("x1"), Line("y1")}, {Line("x2"), Line("y2")}};
                         table.widths = {Constraint::percentage(50), Constraint::percentage(50)};
                         // With no selection no room is set aside for a marker, so the first
                         // column starts at the left edge.
                         table.render(buffer.area(), buffer, std::nullopt);
                     }),
              (std::vector<std::string>{"A     B", "x1    y1", "x2    y2"}));
}

TEST(TermRenderer, WritesOnlyChangedCellsAndEverythingAfterAResize) {
    Buffer previous(Rect{0, 0, 4, 2});
    Buffer next = previous;
    EXPECT_EQ(render_diff(previous, next), "");
    next.set_string(1, 1, "ab", Style{Color::Cyan, Color::Reset, true});
    // Buffer positions count from 0 and the cursor sequence from 1, so cell (1, 1) is addressed as
    // 2;2. This styled run ends with a reset, unlike the default-style runs below.
    EXPECT_EQ(render_diff(previous, next), "\x1b[2;2H\x1b[0;36;49;1mab\x1b[0m");
    // A wide character replaced by narrow ones: both columns are written.
    previous.set_string(0, 0, "中", {});
    Buffer plain(Rect{0, 0, 4, 2});
    plain.set_string(0, 0, "x", {});
    // The wide character covered columns 0 and 1. Writing only `x` would leave column 1 out of
    // date, so a blank follows it.
    EXPECT_EQ(render_diff(previous, plain), "\x1b[1;1H\x1b[0;39;49mx ");
    // The empty buffer differs in size from the new one, so even blank cells are written.
    EXPECT_EQ(render_diff(Buffer{}, Buffer(Rect{0, 0, 2, 1})), "\x1b[1;1H\x1b[0;39;49m  ");
}

}  // namespace
}  // namespace quoravin::tui::term

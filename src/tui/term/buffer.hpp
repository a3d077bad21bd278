// A grid of terminal cells, each one character (with its combining marks) and a style, that the
// widgets draw into and the renderer compares frame by frame. A plain value; not shared between
// threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::tui::term {

// The terminal's named colours; Reset is the terminal's default.
enum class Color : std::uint8_t { Reset, Cyan, White, DarkGray };

struct Style {
    Color fg = Color::Reset;
    Color bg = Color::Reset;
    bool bold = false;

    bool operator==(const Style&) const = default;
    // `other`'s colours where they are not Reset, bold when either is.
    Style patch(const Style& other) const;
};

struct Rect {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    bool operator==(const Rect&) const = default;
    std::uint32_t area() const { return std::uint32_t{width} * height; }
    std::uint16_t right() const { return static_cast<std::uint16_t>(x + width); }
    std::uint16_t bottom() const { return static_cast<std::uint16_t>(y + height); }
};

struct Cell {
    // The character with its combining marks; " " when blank; empty for the second column of a
    // wide character.
    std::string symbol = " ";
    Style style;

    bool operator==(const Cell&) const = default;
};

class Buffer {
  public:
    explicit Buffer(Rect area = {});

    const Rect& area() const { return area_; }
    const Cell& at(std::uint16_t x, std::uint16_t y) const;
    Cell& at(std::uint16_t x, std::uint16_t y);

    // Writes the text from (x, y) on one row, at most `max_width` columns and never past the
    // area's right edge; a wide character that does not fit whole is left out. Zero-width
    // characters join the previous cell. Returns the column after the last one written.
    std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, Style style,
                             std::uint16_t max_width = UINT16_MAX);
    // Patches the style of every cell of `rect` (clipped to the area).
    void set_style(Rect rect, Style style);
    // Blank cells with the default style over `rect`.
    void clear(Rect rect);
    // Every cell blank, the area kept.
    void reset();
    void resize(Rect area);

    // Each row's symbols joined, trailing blanks kept (every row `width` columns).
    std::vector<std::string> lines() const;

  private:
    std::size_t index(std::uint16_t x, std::uint16_t y) const;
    // Calls `visit(cell)` for every cell of `rect` inside the buffer, row by row.
    template <class Visit>
    void each_cell(Rect rect, Visit visit);

    Rect area_;
    std::vector<Cell> cells_;
};

// The bytes that turn a terminal showing `previous` into one showing `next` (same size): cursor
// moves, style changes and symbols of the changed cells only, ending with the default style.
// Empty when nothing changed.
std::string render_diff(const Buffer& previous, const Buffer& next);

}  // namespace quoravin::tui::term

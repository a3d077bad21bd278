/*
 * Stores a screen as a grid of styled cells and turns the difference between two grids into
 * terminal bytes. Widgets write through `set_string`, `set_style` and `clear`, which take
 * coordinates of the screen rather than of the buffer, and `index` maps these to the row-by-row
 * cell vector. A wide character occupies its first cell and leaves an empty symbol in the next;
 * `lines` and `render_diff` both rely on that convention.
 */
#include "tui/term/buffer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "tui/term/width.hpp"

namespace quoravin::tui::term {

Style Style::patch(const Style& other) const {
    Style result = *this;
    // Reset means "not specified" here, so a patch can neither return a colour to the default nor
    // switch bold off.
    if (other.fg != Color::Reset) {
        result.fg = other.fg;
    }
    if (other.bg != Color::Reset) {
        result.bg = other.bg;
    }
    result.bold = bold || other.bold;
    return result;
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

// With an area at (2, 1) of width 10, the cell (4, 3) is at 2 * 10 + 2 = 22.
std::size_t Buffer::index(std::uint16_t x, std::uint16_t y) const {
    return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width +
           static_cast<std::uint16_t>(x - area_.x);
}

const Cell& Buffer::at(std::uint16_t x, std::uint16_t y) const { return cells_.at(index(x, y)); }

Cell& Buffer::at(std::uint16_t x, std::uint16_t y) { return cells_.at(index(x, y)); }

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 Style style, std::uint16_t max_width) {
    if (y < area_.y || y >= area_.bottom() || x < area_.x) {
        return x;
    }
    // Added in 32 bits because the default `max_width` is 65535: in 16 bits, x = 10 would wrap
    // round to a limit of 9.
    const std::uint32_t limit =
        std::min<std::uint32_t>(area_.right(), std::uint32_t{x} + max_width);
    std::uint32_t column = x;
    // Null until a character has been placed, so a combining mark at the start of the text is
    // dropped instead of joining a cell that was there before.
    Cell* last = nullptr;
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t start = offset;
        const char32_t ch = next_code_point(text, offset);
        const unsigned width = char_width(ch);
        if (width == 0) {
            // Combining and zero-width characters join the previous cell; control characters
            // (which the console escapes before drawing) are left out.
            if (last != nullptr && ch >= 0xa0) {
                last->symbol.append(text.substr(start, offset - start));
            }
            continue;
        }
        // With a right edge of 80 and column 79, a character of width 2 would need 81, so writing
        // stops and 79 is returned. Nothing after it is written either, even if it were narrow
        // enough.
        if (column + width > limit) {
            break;
        }
        Cell& cell = at(static_cast<std::uint16_t>(column), y);
        cell.symbol.assign(text.substr(start, offset - start));
        cell.style = style;
        last = &cell;
        for (unsigned i = 1; i < width; ++i) {
            Cell& covered = at(static_cast<std::uint16_t>(column + i), y);
            // An empty symbol, unlike a blank, tells `render_diff` to print nothing here, since
            // the wide character already fills this column.
            covered.symbol.clear();
            covered.style = style;
        }
        column += width;
    }
    return static_cast<std::uint16_t>(column);
}

template <class Visit>
void Buffer::each_cell(Rect rect, Visit visit) {
    // A rectangle outside the area gives left >= right or top >= bottom, so the loops do not run.
    const std::uint16_t left = std::max(rect.x, area_.x);
    const std::uint16_t top = std::max(rect.y, area_.y);
    const std::uint16_t right = std::min(rect.right(), area_.right());
    const std::uint16_t bottom = std::min(rect.bottom(), area_.bottom());
    for (std::uint16_t y = top; y < bottom; ++y) {
        for (std::uint16_t x = left; x < right; ++x) visit(at(x, y));
    }
}

void Buffer::set_style(Rect rect, Style style) {
    each_cell(rect, [&](Cell& cell) { cell.style = cell.style.patch(style); });
}

void Buffer::clear(Rect rect) {
    each_cell(rect, [](Cell& cell) { cell = Cell{}; });
}

void Buffer::reset() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

void Buffer::resize(Rect area) {
    area_ = area;
    // Old contents are discarded, not moved to their new positions.
    cells_.assign(area.area(), Cell{});
}

std::vector<std::string> Buffer::lines() const {
    std::vector<std::string> rows;
    rows.reserve(area_.height);
    for (std::uint16_t y = 0; y < area_.height; ++y) {
        std::string row;
        for (std::uint16_t x = 0; x < area_.width; ++x) {
            // Covered cells add nothing, so a row holding wide characters has fewer characters
            // than columns.
            row += cells_[std::size_t{y} * area_.width + x].symbol;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// The SGR codes of each colour, foreground then background; Reset takes the defaults (39, 49).
struct ColorCodes {
    Color color;
    int foreground;
    int background;
};
constexpr ColorCodes color_codes[] = {
    {Color::Cyan, 36, 46},
    {Color::White, 37, 47},
    {Color::DarkGray, 90, 100},
};

// Null for Reset, the one colour the table leaves out; the callers then use the default codes.
const ColorCodes* codes_of(Color color) {
    for (const auto& codes : color_codes) {
        if (codes.color == color) return &codes;
    }
    return nullptr;
}

int foreground_code(Color color) {
    const auto* codes = codes_of(color);
    return codes != nullptr ? codes->foreground : 39;
}

int background_code(Color color) {
    const auto* codes = codes_of(color);
    return codes != nullptr ? codes->background : 49;
}

void append_style(std::string& out, const Style& style) {
    // The leading 0 clears earlier attributes, so each sequence stands alone and bold needs no
    // code to turn it off. Bold cyan on the default background gives 0;36;49;1.
    fmt::format_to(std::back_inserter(out), "\x1b[0;{};{}{}m", foreground_code(style.fg),
                   background_code(style.bg), style.bold ? ";1" : "");
}

}  // namespace

std::string render_diff(const Buffer& previous, const Buffer& next) {
    std::string out;
    const Rect area = next.area();
    const bool same_size = previous.area() == area;
    std::optional<Style> current;
    // An impossible position, so the first cell drawn is preceded by a cursor move.
    int cursor_x = -1;
    int cursor_y = -1;
    for (std::uint16_t y = 0; y < area.height; ++y) {
        // Columns covered by a wide character of the previous frame must be redrawn when it goes.
        unsigned covered = 0;
        for (std::uint16_t x = 0; x < area.width; ++x) {
            const std::uint16_t cx = static_cast<std::uint16_t>(area.x + x);
            const std::uint16_t cy = static_cast<std::uint16_t>(area.y + y);
            const Cell& cell = next.at(cx, cy);
            // `same_size` is tested first because `previous.at` could throw for a cell outside a
            // smaller previous frame.
            const bool changed = !same_size || !(previous.at(cx, cy) == cell) || covered > 0;
            if (covered > 0) {
                --covered;
            }
            if (!changed || cell.symbol.empty()) {
                continue;
            }
            const unsigned width = std::max(1U, static_cast<unsigned>(display_width(cell.symbol)));
            if (same_size && width == 1) {
                const std::string& old = previous.at(cx, cy).symbol;
                if (display_width(old) > 1) {
                    // When "a" replaces a character of width 2 at column 3, this becomes 1 and
                    // column 4 is redrawn even if its cell compares equal.
                    covered = static_cast<unsigned>(display_width(old)) - 1;
                }
            }
            // Neighbouring changes need no move, since printing advances the cursor; a skipped
            // cell leaves a gap and forces one. Terminal positions count from 1 with the row
            // first, so x = 4, y = 2 is sent as 3;5.
            if (cursor_y != cy || cursor_x != cx) {
                fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", cy + 1, cx + 1);
            }
            if (!current || !(*current == cell.style)) {
                append_style(out, cell.style);
                current = cell.style;
            }
            out += cell.symbol;
            // Advances by the displayed width, so after a wide character at column 3 the cursor is
            // expected at 5.
            cursor_x = cx + static_cast<int>(width);
            cursor_y = cy;
        }
    }
    // The next call starts without knowing the terminal's style, and other output should not
    // inherit this one.
    if (current && !(*current == Style{})) {
        out += "\x1b[0m";
    }
    return out;
}

}  // namespace quoravin::tui::term

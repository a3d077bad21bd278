/*
 * Lays out and draws text widgets into a `Buffer`. Styled lines are first cut into glyphs with
 * known widths, so wrapping, clipping and drawing count columns and not bytes. `Layout::split`
 * divides an area into parts and also places the columns of a table. Widgets with a block draw it
 * first and then work in its inner area; lists and tables share the code that scrolls to the
 * selected row and marks it.
 */
#include "tui/term/widgets.hpp"

#include <algorithm>

#include "tui/term/width.hpp"

namespace quoravin::tui::term {

namespace {

// One character of a styled line, with its width.
struct Glyph {
    // A view into the text of the line's span, so a glyph must not outlive the `Line` it came
    // from.
    std::string_view text;
    Style style;
    unsigned width = 0;
    bool space = false;
};

std::vector<Glyph> glyphs(const Line& line) {
    std::vector<Glyph> result;
    for (const Span& span : line.spans) {
        const std::string_view text = span.text;
        for (std::size_t offset = 0; offset < text.size();) {
            const std::size_t start = offset;
            const char32_t ch = next_code_point(text, offset);
            const unsigned width = char_width(ch);
            // `e` followed by CC 81 becomes one glyph of three bytes and width 1, so wrapping
            // cannot part them. The 0xa0 bound keeps control characters out of this branch; they
            // are dropped below, as is a mark with no glyph before it.
            if (width == 0 && !result.empty() && ch >= 0xa0) {
                // A combining mark stays with its character.
                const Glyph& previous = result.back();
                result.back().text = std::string_view(
                    previous.text.data(),
                    static_cast<std::size_t>(text.data() + offset - previous.text.data()));
                continue;
            }
            if (width == 0) {
                continue;
            }
            result.push_back({text.substr(start, offset - start), span.style, width, ch == U' '});
        }
    }
    return result;
}

using Row = std::vector<Glyph>;

// The rows of a line wrapped at `width` columns on word boundaries: a word that does not fit the
// rest of a row starts the next one, a word longer than a row is broken, and the spaces at a
// break are dropped. Leading spaces of the line stay.
std::vector<Row> wrap(const Line& line, std::uint16_t width) {
    const std::vector<Glyph> all = glyphs(line);
    // Starting with one row makes an empty line take up a row of its own.
    std::vector<Row> rows(1);
    unsigned used = 0;
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = at;
        const bool space = all[at].space;
        unsigned run = 0;
        // Takes the longest run of glyphs that are all spaces or all not, so each turn of the
        // outer loop handles one gap or one word.
        while (end < all.size() && all[end].space == space) {
            run += all[end].width;
            ++end;
        }
        if (space) {
            // Spaces are kept only while they fit. At width 10, "wonderful" and one space fill the
            // row; further spaces are dropped and the next word starts at column 0 of a new row.
            for (std::size_t i = at; i < end && used + all[i].width <= width; ++i) {
                rows.back().push_back(all[i]);
                used += all[i].width;
            }
            if (used >= width && end < all.size()) {
                rows.emplace_back();
                used = 0;
            }
        } else {
            // A word moves down whole only if a full row can hold it. A longer one starts where it
            // is and is broken: at width 4, "ab cdefgh" becomes "ab c", "defg", "h". The check on
            // `used` avoids an empty row before a word that already starts one.
            if (used + run > width && run <= width && used > 0) {
                rows.emplace_back();
                used = 0;
            }
            for (std::size_t i = at; i < end; ++i) {
                if (used + all[i].width > width) {
                    rows.emplace_back();
                    used = 0;
                    // A two-column character can never fit a row of one column, so it is skipped.
                    if (all[i].width > width) {
                        continue;
                    }
                }
                rows.back().push_back(all[i]);
                used += all[i].width;
            }
        }
        at = end;
    }
    return rows;
}

void draw_row(Buffer& buffer, std::uint16_t x, std::uint16_t y, std::uint16_t width,
              const Row& row) {
    std::uint16_t column = x;
    const std::uint16_t limit = static_cast<std::uint16_t>(x + width);
    for (const Glyph& glyph : row) {
        // A wide glyph that would cross the edge ends the row, leaving the last column untouched:
        // in 5 columns, two wide characters are drawn and one column remains.
        if (column + glyph.width > limit) {
            break;
        }
        column = buffer.set_string(column, y, glyph.text, glyph.style,
                                   static_cast<std::uint16_t>(limit - column));
    }
}

// Draws one unwrapped line, cut at the edge; returns the column after it.
void draw_line(Buffer& buffer, std::uint16_t x, std::uint16_t y, std::uint16_t width,
               const Line& line) {
    draw_row(buffer, x, y, width, glyphs(line));
}

}  // namespace

Line::Line(std::string text, Style style) { spans.push_back({std::move(text), style}); }

std::size_t Line::width() const {
    std::size_t total = 0;
    for (const Span& span : spans) {
        total += display_width(span.text);
    }
    return total;
}

// Splits at each newline and keeps empty pieces: "a\n" gives "a" and an empty line, and empty text
// gives one empty line.
std::vector<Line> text_lines(std::string_view text, Style style) {
    std::vector<Line> result;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        // After the last newline `end` is npos, and `substr` cuts the oversized count to what is
        // left.
        result.emplace_back(std::string(text.substr(start, end - start)), style);
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return result;
}

// Works in three passes: each part gets the size it asks for, spare space or a shortage is
// settled, and the sizes become rectangles placed one after another. The result has one rectangle
// per constraint, in the same order, even when some are empty.
std::vector<Rect> Layout::split(Rect area, Direction direction,
                                const std::vector<Constraint>& constraints, std::uint16_t spacing) {
    const bool vertical = direction == Direction::Vertical;
    // Signed 64-bit arithmetic lets sums exceed the 16-bit range and differences go below zero
    // before they are clamped.
    const std::int64_t size = vertical ? area.height : area.width;
    const std::int64_t gaps =
        constraints.empty() ? 0 : std::int64_t{spacing} * (std::int64_t(constraints.size()) - 1);
    const std::int64_t total = std::max<std::int64_t>(0, size - gaps);
    std::vector<std::int64_t> sizes;
    std::int64_t used = 0;
    for (const Constraint& constraint : constraints) {
        std::int64_t part = constraint.value;
        if (constraint.kind == Constraint::Kind::Percentage) {
            // Percentages are taken from the space left after the gaps and rounded down: 50
            // percent of 11 is 5.
            part = total * constraint.value / 100;
        }
        sizes.push_back(part);
        used += part;
    }
    // Only the first minimum part grows, and it takes all the spare space. Without one, the space
    // at the end stays unused.
    if (used < total) {
        for (std::size_t i = 0; i < constraints.size(); ++i) {
            if (constraints[i].kind == Constraint::Kind::Min) {
                sizes[i] += total - used;
                break;
            }
        }
    }
    // A shortage is taken from the last part backwards: 3, 2, 2 in a space of 5 is over by 2, so
    // the last part shrinks to 0 and the others keep their size.
    for (std::size_t i = sizes.size(); i-- > 0 && used > total;) {
        const std::int64_t cut = std::min(sizes[i], used - total);
        sizes[i] -= cut;
        used -= cut;
    }
    std::vector<Rect> parts;
    std::int64_t position = vertical ? area.y : area.x;
    const std::int64_t end = position + size;
    for (const std::int64_t part : sizes) {
        // Gaps alone can run past the area. With width 2, spacing 2 and three parts, the third
        // would start at 4; it is held at the end, 2, with length 0.
        const std::int64_t start = std::min(position, end);
        const std::int64_t length = std::max<std::int64_t>(0, std::min(part, end - start));
        Rect rect = area;
        if (vertical) {
            rect.y = static_cast<std::uint16_t>(start);
            rect.height = static_cast<std::uint16_t>(length);
        } else {
            rect.x = static_cast<std::uint16_t>(start);
            rect.width = static_cast<std::uint16_t>(length);
        }
        parts.push_back(rect);
        position = start + length + spacing;
    }
    return parts;
}

Rect Block::inner(Rect area) const {
    // Besides meaning that there is no room inside the border, this keeps the subtractions of 2
    // below from wrapping around.
    if (area.width < 2 || area.height < 2) {
        return Rect{area.x, area.y, 0, 0};
    }
    return Rect{static_cast<std::uint16_t>(area.x + 1), static_cast<std::uint16_t>(area.y + 1),
                static_cast<std::uint16_t>(area.width - 2),
                static_cast<std::uint16_t>(area.height - 2)};
}

void Block::render(Rect area, Buffer& buffer) const {
    if (area.width == 0 || area.height == 0) {
        return;
    }
    // `right` and `bottom` are the last cells inside the area. The check for an empty area must
    // come first, or they would lie before its start.
    const std::uint16_t right = static_cast<std::uint16_t>(area.right() - 1);
    const std::uint16_t bottom = static_cast<std::uint16_t>(area.bottom() - 1);
    for (std::uint16_t x = area.x; x <= right; ++x) {
        buffer.set_string(x, area.y, "─", {});
        buffer.set_string(x, bottom, "─", {});
    }
    for (std::uint16_t y = area.y; y <= bottom; ++y) {
        buffer.set_string(area.x, y, "│", {});
        buffer.set_string(right, y, "│", {});
    }
    // The corners overwrite the ends of the edges drawn above, so they have to come after them.
    buffer.set_string(area.x, area.y, "┌", {});
    buffer.set_string(right, area.y, "┐", {});
    buffer.set_string(area.x, bottom, "└", {});
    buffer.set_string(right, bottom, "┘", {});
    // The title lies on the top edge between the corners and is cut to the width less 2.
    if (area.width > 2) {
        buffer.set_string(static_cast<std::uint16_t>(area.x + 1), area.y, title, {},
                          static_cast<std::uint16_t>(area.width - 2));
    }
}

void Paragraph::render(Rect area, Buffer& buffer) const {
    if (block) {
        block->render(area, buffer);
        area = block->inner(area);
    }
    if (area.width == 0 || area.height == 0) {
        return;
    }
    std::size_t row = 0;
    // `row` counts screen rows over all lines, so with wrapping `scroll` skips wrapped rows and
    // not whole lines. Rows from `first` up to but not including `last` are drawn.
    const std::size_t first = scroll;
    const std::size_t last = first + area.height;
    for (const Line& line : lines) {
        if (row >= last) {
            break;
        }
        if (!wrap) {
            if (row >= first) {
                draw_line(buffer, area.x, static_cast<std::uint16_t>(area.y + row - first),
                          area.width, line);
            }
            ++row;
            continue;
        }
        // The qualification is needed because the member `wrap` hides the function of that name.
        for (const Row& wrapped : term::wrap(line, area.width)) {
            if (row >= first && row < last) {
                draw_row(buffer, area.x, static_cast<std::uint16_t>(area.y + row - first),
                         area.width, wrapped);
            }
            ++row;
        }
    }
}

namespace {

// The first item shown so that `selected` is in a window of `height` rows starting at the top.
std::size_t window_start(std::optional<std::size_t> selected, std::size_t height) {
    // Scrolls only when the selection lies below the first window: item 5 in 3 rows gives a start
    // of 3, so items 3 to 5 show and the selected one is last.
    if (!selected || height == 0 || *selected < height) {
        return 0;
    }
    return *selected + 1 - height;
}

// What a list or a table draws its rows in: the area inside its block, the selection when it
// names one of the items, and the width of the highlight marker (none without a selection).
struct Rows {
    Rect area;
    std::optional<std::size_t> selected;
    std::uint16_t marker = 0;
};

// Draws the block, if any, and gives the rows' area; none when no cell is left to draw in.
std::optional<Rows> rows_area(const std::optional<Block>& block, Rect area, Buffer& buffer,
                              std::optional<std::size_t> selected, std::size_t count,
                              std::string_view highlight_symbol) {
    if (block) {
        block->render(area, buffer);
        area = block->inner(area);
    }
    if (area.width == 0 || area.height == 0) {
        return std::nullopt;
    }
    // A selection past the last item counts as none; otherwise the window could start beyond the
    // items and show nothing.
    if (selected && *selected >= count) {
        selected.reset();
    }
    // Limited to the width of the area, so callers can subtract the marker from that width without
    // wrapping below zero.
    const std::uint16_t marker = selected ? static_cast<std::uint16_t>(std::min<std::size_t>(
                                                display_width(highlight_symbol), area.width))
                                          : 0;
    return Rows{area, selected, marker};
}

// Draws as many of the `count` items as fit in the `height` rows from `top`, scrolled just far
// enough to show the selected one, which is marked and its row's style patched; `draw(i, y)`
// draws the content of item `i` at row `y`.
template <class Draw>
void draw_rows(Buffer& buffer, const Rows& rows, std::uint16_t top, std::size_t height,
               std::size_t count, std::string_view highlight_symbol, Style highlight_style,
               Draw&& draw) {
    const std::size_t start = window_start(rows.selected, height);
    for (std::size_t i = start; i < count && i - start < height; ++i) {
        const auto y = static_cast<std::uint16_t>(top + (i - start));
        const bool marked = rows.selected && i == *rows.selected;
        if (marked) {
            buffer.set_string(rows.area.x, y, highlight_symbol, {}, rows.marker);
        }
        draw(i, y);
        // The style goes on last and over the full width, so it also covers the marker and the
        // content just drawn.
        if (marked) {
            buffer.set_style(Rect{rows.area.x, y, rows.area.width, 1}, highlight_style);
        }
    }
}

}  // namespace

void List::render(Rect area, Buffer& buffer, std::optional<std::size_t> selected) const {
    const auto rows = rows_area(block, area, buffer, selected, items.size(), highlight_symbol);
    if (!rows) {
        return;
    }
    const Rect inner = rows->area;
    draw_rows(buffer, *rows, inner.y, inner.height, items.size(), highlight_symbol, highlight_style,
              [&](std::size_t i, std::uint16_t y) {
                  // Every item is shifted by the marker's width, marked or not, which keeps the
                  // text from jumping as the selection moves.
                  draw_line(buffer, static_cast<std::uint16_t>(inner.x + rows->marker), y,
                            static_cast<std::uint16_t>(inner.width - rows->marker), items[i]);
              });
}

void Table::render(Rect area, Buffer& buffer, std::optional<std::size_t> selected) const {
    const auto shown = rows_area(block, area, buffer, selected, rows.size(), highlight_symbol);
    if (!shown) {
        return;
    }
    area = shown->area;
    const std::uint16_t marker = shown->marker;
    // Only `x` and `width` of the resulting columns are used; the row comes from the caller of
    // `draw_cells`. The marker's width is taken off first, so header and rows share the same
    // columns.
    const Rect columns_area{static_cast<std::uint16_t>(area.x + marker), area.y,
                            static_cast<std::uint16_t>(area.width - marker), 1};
    const std::vector<Rect> columns =
        Layout::split(columns_area, Direction::Horizontal, widths, column_spacing);
    auto draw_cells = [&](const std::vector<Line>& cells, std::uint16_t y) {
        // Cells without a matching column are not drawn, and a short row leaves its remaining
        // columns untouched.
        for (std::size_t c = 0; c < cells.size() && c < columns.size(); ++c) {
            draw_line(buffer, columns[c].x, y, columns[c].width, cells[c]);
        }
    };
    std::uint16_t y = area.y;
    // The header takes the first row and stays put while the rows below it scroll.
    if (!header.empty()) {
        draw_cells(header, y);
        ++y;
    }
    // With a header in an area one row high this is 0, and `draw_rows` then draws nothing.
    const std::size_t height = static_cast<std::size_t>(area.bottom() - y);
    draw_rows(buffer, *shown, y, height, rows.size(), highlight_symbol, highlight_style,
              [&](std::size_t i, std::uint16_t row_y) { draw_cells(rows[i], row_y); });
}

void Clear::render(Rect area, Buffer& buffer) { buffer.clear(area); }

}  // namespace quoravin::tui::term

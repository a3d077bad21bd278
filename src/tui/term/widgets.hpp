// The widgets the console draws with: constraint layout, bordered blocks, paragraphs, lists and
// tables with a highlight marker, and Clear. Plain values that render into a `Buffer`; they keep
// nothing between frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/term/buffer.hpp"

namespace quoravin::tui::term {

struct Span {
    std::string text;
    Style style;
};

// One line of styled spans.
struct Line {
    std::vector<Span> spans;

    Line() = default;
    Line(std::string text, Style style = {});  // NOLINT(google-explicit-constructor)
    Line(std::vector<Span> spans) : spans(std::move(spans)) {}  // NOLINT
    std::size_t width() const;
};

// Lines of a text split at "\n", each in `style`.
std::vector<Line> text_lines(std::string_view text, Style style = {});

struct Constraint {
    enum class Kind : std::uint8_t { Length, Min, Percentage };
    Kind kind = Kind::Length;
    std::uint16_t value = 0;

    static Constraint length(std::uint16_t n) { return {Kind::Length, n}; }
    static Constraint min(std::uint16_t n) { return {Kind::Min, n}; }
    static Constraint percentage(std::uint16_t n) { return {Kind::Percentage, n}; }
};

enum class Direction : std::uint8_t { Vertical, Horizontal };

struct Layout {
    // Divides `area` by the constraints, start-aligned, no margin: lengths and percentages (of
    // the whole size, rounded down) take their size, "at least" constraints share what is left
    // (the first takes it all), and when the area is too small the last parts shrink first.
    // `spacing` cells stand between neighbours.
    static std::vector<Rect> split(Rect area, Direction direction,
                                   const std::vector<Constraint>& constraints,
                                   std::uint16_t spacing = 0);
};

// A single-line border on all four sides with a title at the top left.
struct Block {
    std::string title;

    Rect inner(Rect area) const;
    void render(Rect area, Buffer& buffer) const;
};

struct Paragraph {
    std::vector<Line> lines;
    std::optional<Block> block;
    // Wrapped at word boundaries, leading spaces kept; else cut at the edge.
    bool wrap = false;
    // Rows skipped at the top.
    std::uint16_t scroll = 0;

    void render(Rect area, Buffer& buffer) const;
};

struct List {
    std::vector<Line> items;
    std::optional<Block> block;
    Style highlight_style;
    std::string highlight_symbol;

    // Scrolls just far enough to show `selected`, marks it and patches its style.
    void render(Rect area, Buffer& buffer, std::optional<std::size_t> selected) const;
};

struct Table {
    std::vector<Line> header;
    std::vector<std::vector<Line>> rows;
    std::vector<Constraint> widths;
    std::uint16_t column_spacing = 1;
    std::optional<Block> block;
    Style highlight_style;
    std::string highlight_symbol;

    void render(Rect area, Buffer& buffer, std::optional<std::size_t> selected) const;
};

// Blanks an area (for a dialog over other content).
struct Clear {
    static void render(Rect area, Buffer& buffer);
};

}  // namespace quoravin::tui::term

// Paints the console's whole screen from its state: the size check, header, services pane, main
// pane with the body of the current screen, status box and key hints. Reads the state, never
// changes it, never waits and never fails; safe on any thread that owns the state for the frame.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/state/app.hpp"
#include "tui/term/buffer.hpp"
#include "tui/term/widgets.hpp"

namespace quoravin::tui::view {

// The whole frame of `buffer` from `app`; `now` gives the age of the last listing.
void draw(term::Buffer& buffer, const state::App& app, state::Instant now);

// The body of the current screen in the main pane's inner area `area`.
void draw_body(term::Buffer& buffer, term::Rect area, const state::App& app, state::Instant now);

// A bordered block titled `title`.
term::Block block(std::string title);
// The text's lines (CR before LF dropped, no empty last line) each through console::safe,
// joined with "\n".
std::string lines(std::string_view text);
// The end of the text that fits `width` columns, "…" first when cut.
std::string tail(std::string_view text, std::size_t width);
// The items (through console::safe) as a list with `selected` highlighted cyan behind "› ".
void render_menu(term::Buffer& buffer, term::Rect area, const std::vector<std::string>& items,
                 std::size_t selected);
// Two-space indented JSON, members in name order; empty when it cannot be written.
std::string pretty_json(const nlohmann::json& value);

}  // namespace quoravin::tui::view

/*
 * Paints one frame into a Buffer from an App that it only reads. draw checks the size, cuts the
 * screen into header, body, status and hint areas, and hands the inside of the main border to
 * draw_body, which picks a painter by the type held in app.screen. The painters build text and
 * leave wrapping, cutting and highlighting to the widgets. Resource, form and account text goes
 * through safe on the way, piece by piece or line by line through lines, so control characters
 * show as visible escapes.
 */
#include "tui/view/draw.hpp"

#include <algorithm>
#include <chrono>

#include "console/console.hpp"
#include "tui/term/width.hpp"

namespace quoravin::tui::view {

namespace {

using console::safe;
using state::App;
using term::Buffer;
using term::Color;
using term::Constraint;
using term::Direction;
using term::Layout;
using term::Line;
using term::Paragraph;
using term::Rect;
using term::Span;
using term::Style;

constexpr std::string_view highlight_marker = "› ";
constexpr std::string_view resize_text = "Resize terminal to at least 80 × 24. Press q to quit.";
constexpr Style cyan{Color::Cyan, Color::Reset, false};

void paragraph(Buffer& buffer, Rect area, std::string_view text, bool wrap,
               std::uint16_t scroll = 0) {
    Paragraph{term::text_lines(text), std::nullopt, wrap, scroll}.render(area, buffer);
}

// Both results fill one column, so a label keeps its place when the focus moves to or from it.
std::string marker(bool focused) { return focused ? "›" : " "; }

// A running request hides the list state: a retry after a failed listing shows Working while it is
// in flight. draw_list picks its empty text in the same order.
std::string_view header_state(const App& app) {
    if (app.inflight) {
        return "Working";
    }
    if (app.list_state == state::ListState::Failed) {
        return "Offline / failed";
    }
    if (app.list_state == state::ListState::Stale) {
        return "Stale";
    }
    return "Online";
}

void draw_header(Buffer& buffer, Rect area, const App& app) {
    std::vector<Line> header;
    header.push_back(Line(std::vector<Span>{
        {" quoravin ", Style{Color::Cyan, Color::Reset, true}},
        {" " + safe(app.endpoint) + "    " +
             (app.owned ? "TUI-owned server; exits with session" : "Attached server"),
         {}}}));
    header.emplace_back(" Account: " + safe(app.account) + "    Region: " + safe(app.region()) +
                        "    " + std::string(header_state(app)));
    header.emplace_back(" Caller: " + safe(app.caller));
    Paragraph{std::move(header), std::nullopt}.render(area, buffer);
}

void draw_services(Buffer& buffer, Rect area, const App& app) {
    term::List list;
    // The order must follow the numeric values of Service, because the current service's value is
    // passed below as the index of the highlighted item.
    for (const auto service : {services::Service::S3, services::Service::Sqs,
                               services::Service::Ec2, services::Service::Logs}) {
        list.items.emplace_back(std::string(services::service_name(service)));
    }
    list.block = block(app.services_focus ? "Services • focused" : "Services");
    list.highlight_style = cyan;
    list.highlight_symbol = highlight_marker;
    list.render(area, buffer, static_cast<std::size_t>(app.location.service));
}

// Gives, for example, "CloudWatch Logs / group-1 / Events". The parent's name is escaped here
// because block takes its title as it comes.
std::string main_title(const App& app) {
    std::string title(services::service_name(app.location.service));
    if (app.location.parent) {
        title += " / " + safe(app.location.parent->name);
    }
    if (app.location.events) {
        title += " / Events";
    }
    return title;
}

void draw_list(Buffer& buffer, Rect area, const App& app, state::Instant now) {
    const auto parts =
        Layout::split(area, Direction::Vertical,
                      {Constraint::length(1), Constraint::min(2), Constraint::length(2)});
    paragraph(buffer, parts[0],
              std::string("Filter") + (app.typing ? " (typing)" : "") + ": " +
                  safe(app.name_filter) + (app.typing ? "▏" : ""),
              false);
    const std::vector<const services::Resource*> shown = app.visible_rows();
    if (shown.empty()) {
        // This text is left for the last case: rows are loaded but the filter hides them all. A
        // stale listing without rows gets the "No resources" text, as only Failed has its own.
        std::string_view text = "No filter matches";
        if (app.inflight) {
            text = "Loading…";
        } else if (app.list_state == state::ListState::Failed) {
            text = "Request failed; see status";
        } else if (app.rows.empty()) {
            text = "No resources. Use n to create where supported.";
        }
        paragraph(buffer, parts[1], text, false);
    } else {
        std::optional<std::size_t> selected;
        // The selection is an id, not a position, so it is looked up among the filtered rows. When
        // the filter hides that row, `selected` stays empty and nothing is highlighted.
        if (app.selected) {
            for (std::size_t i = 0; i < shown.size(); ++i) {
                if (shown[i]->id == *app.selected) {
                    selected = i;
                    break;
                }
            }
        }
        // Only the rows of the window that keeps the selected row in view are built and drawn.
        const std::size_t height = parts[1].height > 0 ? parts[1].height - 1U : 0U;
        // Moves the window down only as far as the selected row needs. In an 80 × 24 frame the
        // table has 10 rows, 9 of them below its header: index 12 gives 12 + 1 - 9 = 4, so rows 4
        // to 12 are built, while index 8 still gives 0.
        const std::size_t start =
            selected && height > 0 && *selected >= height ? *selected + 1 - height : 0;
        term::Table table;
        table.header = {Line("Name / identifier"), Line("State / summary")};
        table.widths = {Constraint::percentage(55), Constraint::percentage(45)};
        table.column_spacing = 1;
        table.highlight_style = Style{Color::Reset, Color::DarkGray, false};
        table.highlight_symbol = highlight_marker;
        for (std::size_t i = start; i < shown.size() && i - start < height; ++i) {
            table.rows.push_back({Line(safe(shown[i]->name)), Line(safe(shown[i]->summary))});
        }
        // The table sees only the window, so the index is made relative to it: 12 becomes 8.
        table.render(parts[1], buffer,
                     selected ? std::optional<std::size_t>(*selected - start) : std::nullopt);
    }
    std::string info;
    if (app.refreshed) {
        // duration_cast drops the fraction, so 3.5 s shows as 3, and max keeps a `now` before the
        // listing from giving a negative age.
        const auto age = std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::seconds>(now - *app.refreshed).count());
        info = "Refreshed " + std::to_string(age) + "s ago";
    }
    if (app.next) {
        info += " • more available (m)";
    }
    paragraph(buffer, parts[2], info + "\n" + safe(app.notice), false);
}

std::string form_target(const forms::Form& form) {
    return form.resource ? form.resource->name : std::string{};
}

// The row is looked up again for each frame, so a filter that hides it turns this screen into the
// "no longer selected" text. Passing the details through lines keeps the line breaks of the
// indented JSON.
void draw_inspect(Buffer& buffer, Rect area, const App& app) {
    const services::Resource* row = app.selected_row();
    const std::string text =
        row == nullptr ? lines("Resource is no longer selected")
                       : lines(row->name + "\n" + row->summary + "\n" + pretty_json(row->details) +
                               "\n\nEnter: browse children where supported\na: actions");
    paragraph(buffer, area, text, true, app.scroll);
}

// Lays the form out as a heading row, two rows per field, a row with both buttons, and the note.
// The focus number runs on past the fields: with n fields, n is Cancel and n + 1 is Review
// changes.
void draw_editor(Buffer& buffer, Rect area, const state::EditorScreen& editor) {
    const forms::Form& form = editor.form;
    // Two columns of indent, two brackets and one column left free. Below 5 columns the value gets
    // none, as the unsigned subtraction would wrap round.
    const std::size_t width = area.width >= 5 ? area.width - 5U : 0U;
    std::vector<Line> text;
    text.emplace_back(std::string(forms::action_label(form.action)) + "    " + safe(form.region));
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        const forms::Field& field = form.fields[i];
        const bool focused = editor.focus == i;
        text.emplace_back(marker(focused) + " " + safe(field.label) +
                          (field.is_choice() ? " [←/→]" : ""));
        text.emplace_back("  [" + tail(safe(field.value), width) + "]",
                          Style{focused ? Color::Cyan : Color::White, Color::Reset, false});
    }
    const std::size_t n = form.fields.size();
    text.emplace_back(marker(editor.focus == n) + " Cancel        " +
                      marker(editor.focus == n + 1) + " Review changes");
    text.emplace_back(safe(form.note));
    const std::int64_t room = std::max<std::int64_t>(0, std::int64_t{area.height} - 2);
    // Field i has its label in row 2i + 1 and its value in row 2i + 2. With 10 rows and field 6
    // focused, 12 + 1 - 8 = 5 puts the value, row 14, in the last visible row. A negative result
    // means everything down to the focus fits and becomes 0; the upper bound keeps the 16-bit cast
    // exact.
    const std::int64_t scroll =
        std::clamp<std::int64_t>(2 * static_cast<std::int64_t>(editor.focus) + 1 - room, 0, 65535);
    Paragraph{std::move(text), std::nullopt, false, static_cast<std::uint16_t>(scroll)}.render(
        area, buffer);
}

void draw_review(Buffer& buffer, Rect area, const App& app, const state::ReviewScreen& review) {
    const forms::Form& form = review.form;
    const auto parts =
        Layout::split(area, Direction::Vertical, {Constraint::min(2), Constraint::length(2)});
    // Values are joined raw and escaped by lines below, so a line break inside a field starts a
    // new row here, while the editor shows it as an escape.
    std::string text = "Review " + std::string(forms::action_label(form.action)) + "\nAccount " +
                       app.account + " • " + app.endpoint + " • " + form.region +
                       "\nTarget: " + (form.resource ? form.resource->name : "new resource") +
                       "\n" + form.note + "\n\n";
    for (const forms::Field& field : form.fields) {
        // Leaves out what an edit does not touch; other actions list unchanged fields too.
        if (form.action == forms::Action::Edit && !field.changed()) {
            continue;
        }
        text +=
            field.label + "\n  Current: " + field.baseline + "\n  Proposed: " + field.value + "\n";
    }
    paragraph(buffer, parts[0], lines(text), true, app.scroll);
    paragraph(buffer, parts[1],
              marker(review.back_focused) + " Back      " + marker(!review.back_focused) +
                  " Apply changes",
              false);
}

// The upper part scrolls while the lower five rows stay put, which keeps the typed text and both
// buttons visible however long the target or the note is.
void draw_confirm(Buffer& buffer, Rect area, const App& app, const state::ConfirmScreen& confirm) {
    const forms::Form& form = confirm.form;
    const std::string label(forms::action_label(form.action));
    const auto parts =
        Layout::split(area, Direction::Vertical, {Constraint::min(3), Constraint::length(5)});
    paragraph(buffer, parts[0],
              label + ": " + safe(form_target(form)) + "\n\n" + safe(form.note) +
                  "\n\nAccount: " + safe(app.account) + "  Region: " + safe(form.region) +
                  "\nPgUp/PgDn scroll the full target and effect.",
              true, app.scroll);
    const std::size_t width = area.width >= 2 ? area.width - 2U : 0U;
    paragraph(buffer, parts[1],
              "Type the exact target:\n[" + tail(safe(confirm.typed), width) +
                  "]\nTab changes button • Enter selects\n" + marker(confirm.cancel_focused) +
                  " Cancel    " + marker(!confirm.cancel_focused) + " Confirm " + label,
              false);
}

// The HelpLines test compares this text row by row, so both change together.
constexpr std::string_view help_text =
    "Tab: switch service/list pane\n"
    "Arrows or j/k: navigate or scroll\n"
    "Enter: details; Enter again: browse children\n"
    "/: local name filter (Enter/Esc finishes)\n"
    "r: refresh   m: load more   g: choose region\n"
    "n: create   e: edit   d: delete/terminate\n"
    "a: supported service actions\n"
    "p: pause/resume event polling\n"
    "?: help   Esc: back/cancel   q: quit\n"
    "\n"
    "Forms: Tab/Shift+Tab focus fields and buttons.\n"
    "Arrow keys cycle selectors; text shortcuts insert text.\n"
    "Create/edit/send always require review.\n"
    "Delete requires the exact target; Cancel is focused.\n"
    "SQS browsing never receives messages.\n"
    "Logs event filters use the gateway filter syntax.\n"
    "Attached servers survive quit; owned servers stop.\n"
    "If killed with SIGKILL, run reset to recover the terminal.";

// Decides only whether the edit hint is shown; it enables no key by itself.
bool editable(services::ResourceKind kind) {
    using services::ResourceKind;
    return kind == ResourceKind::Bucket || kind == ResourceKind::Object ||
           kind == ResourceKind::Queue || kind == ResourceKind::Instance ||
           kind == ResourceKind::LogGroup;
}

std::string key_hints(const App& app) {
    if (std::holds_alternative<state::EditorScreen>(app.screen)) {
        return "Tab / Shift+Tab Field or button   ←/→ Selector   Enter Select   Esc Cancel";
    }
    if (std::holds_alternative<state::ReviewScreen>(app.screen)) {
        return "Tab Choose button   Enter Select   ↑/↓ Scroll   Esc Back";
    }
    if (std::holds_alternative<state::ConfirmScreen>(app.screen)) {
        return "Type exact target   Tab Choose button   Enter Select   PgUp/PgDn Scroll   Esc Back";
    }
    std::string hints =
        "Enter Details / Children   r Refresh   / Filter   g Region   Tab Pane   ? Help   q Quit";
    if (!app.location.events) {
        hints += "   n Create";
    }
    const services::Resource* row = app.selected_row();
    // Both hints need an actionable row, and the kind then narrows e alone: a log stream offers
    // Delete without Edit.
    if (row != nullptr && row->actionable()) {
        if (editable(row->kind)) {
            hints += "   e Edit";
        }
        hints += "   d Delete";
    }
    if (!app.actions().empty()) {
        hints += "   a Actions";
    }
    if (app.location.events) {
        hints += "   p Polling";
    }
    return hints;
}

}  // namespace

void draw_body(Buffer& buffer, Rect area, const App& app, state::Instant now) {
    // One branch is compiled for each type in the variant, and the final else takes whatever is
    // not named above it. A new screen type without its own branch would be painted as the discard
    // dialog.
    std::visit(
        [&](const auto& screen) {
            using S = std::decay_t<decltype(screen)>;
            if constexpr (std::is_same_v<S, state::ListScreen>) {
                draw_list(buffer, area, app, now);
            } else if constexpr (std::is_same_v<S, state::InspectScreen>) {
                draw_inspect(buffer, area, app);
            } else if constexpr (std::is_same_v<S, state::EditorScreen>) {
                draw_editor(buffer, area, screen);
            } else if constexpr (std::is_same_v<S, state::ReviewScreen>) {
                draw_review(buffer, area, app, screen);
            } else if constexpr (std::is_same_v<S, state::ConfirmScreen>) {
                draw_confirm(buffer, area, app, screen);
            } else if constexpr (std::is_same_v<S, state::HelpScreen>) {
                paragraph(buffer, area, help_text, true, app.scroll);
            } else if constexpr (std::is_same_v<S, state::MenuScreen>) {
                std::vector<std::string> labels;
                for (const state::MenuAction action : screen.actions) {
                    labels.emplace_back(state::menu_label(action));
                }
                render_menu(buffer, area, labels, screen.selected);
            } else if constexpr (std::is_same_v<S, state::RegionPickerScreen>) {
                render_menu(buffer, area, app.regions, screen.selected);
            } else if constexpr (std::is_same_v<S, state::ViewerScreen>) {
                paragraph(buffer, area, lines(screen.text), true, app.scroll);
            } else if constexpr (std::is_same_v<S, state::PromptScreen>) {
                paragraph(buffer, area,
                          "Server filter / object prefix (blank clears)\n[" + safe(screen.text) +
                              "]\nEnter applies • Esc cancels",
                          true);
            } else {
                term::Clear::render(area, buffer);
                Paragraph{term::text_lines("Discard this form's changes?\n\n[s] Stay (default)    "
                                           "[d] Discard\nEsc: stay"),
                          block("Unsaved changes"), false, 0}
                    .render(area, buffer);
            }
        },
        app.screen);
}

void draw(Buffer& buffer, const App& app, state::Instant now) {
    const Rect area = buffer.area();
    // The layout below counts on this minimum. The fixed parts take 4 + 3 + 2 rows, which leaves
    // at least 15 for the body, and the services pane takes 20 columns, which leaves at least 60
    // for the main pane.
    if (area.width < 80 || area.height < 24) {
        paragraph(buffer, area, resize_text, false);
        return;
    }
    const auto root = Layout::split(
        area, Direction::Vertical,
        {Constraint::length(4), Constraint::min(10), Constraint::length(3), Constraint::length(2)});
    draw_header(buffer, root[0], app);
    const auto body = Layout::split(root[1], Direction::Horizontal,
                                    {Constraint::length(20), Constraint::min(30)});
    draw_services(buffer, body[0], app);
    const term::Block main = block(main_title(app));
    main.render(body[1], buffer);
    draw_body(buffer, main.inner(body[1]), app, now);
    std::string status = safe(app.status);
    if (!app.outcome.empty()) {
        status += " • " + safe(app.outcome);
    }
    // The border uses two of the three rows, so one row of status is visible and text wrapped
    // beyond it is not.
    Paragraph{term::text_lines(status), block("Status"), true, 0}.render(root[2], buffer);
    paragraph(buffer, root[3], key_hints(app), true);
}

term::Block block(std::string title) { return term::Block{std::move(title)}; }

// Splits before escaping, since safe would turn the line breaks themselves into escapes. The
// length cap of safe then counts per line, not for the whole text.
std::string lines(std::string_view text) {
    std::string result;
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool broken = end != std::string_view::npos;
        if (!broken) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (broken && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // A flag and not result.empty(), because a leading blank line leaves the result empty:
        // "\na" has to keep its break.
        if (!first) {
            result += '\n';
        }
        result += safe(line);
        first = false;
        start = end + 1;
    }
    return result;
}

std::string tail(std::string_view text, std::size_t width) {
    if (term::display_width(text) <= width) {
        return std::string(text);
    }
    if (width == 0) {
        return {};
    }
    // Collects where each character starts, so that the walk from the end cannot cut one in the
    // middle.
    std::vector<std::size_t> starts;
    for (std::size_t offset = 0; offset < text.size();) {
        starts.push_back(offset);
        term::next_code_point(text, offset);
    }
    // Starts at 1 for the "…". For "abcdef" in 4 columns, f, e and d bring it to 4 and c would
    // make 5, giving "…def". A two-column character that does not fit ends the walk, so the result
    // can be one column short.
    std::size_t used = 1;
    std::size_t begin = text.size();
    for (std::size_t i = starts.size(); i-- > 0;) {
        std::size_t offset = starts[i];
        const unsigned columns = term::char_width(term::next_code_point(text, offset));
        if (used + columns > width) {
            break;
        }
        used += columns;
        begin = starts[i];
    }
    return "…" + std::string(text.substr(begin));
}

void render_menu(Buffer& buffer, Rect area, const std::vector<std::string>& items,
                 std::size_t selected) {
    term::List list;
    for (const std::string& item : items) {
        list.items.emplace_back(safe(item));
    }
    list.highlight_style = cyan;
    list.highlight_symbol = highlight_marker;
    list.render(area, buffer, selected);
}

std::string pretty_json(const nlohmann::json& value) {
    try {
        // dump throws on a string that is not valid UTF-8; the catch keeps one such value from
        // ending the frame.
        return value.dump(2);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

}  // namespace quoravin::tui::view

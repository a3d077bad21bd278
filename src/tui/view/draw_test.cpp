/*
 * Checks the painted screen as rows of text. screen_row and screen_app build an app that has
 * finished a listing, and each test then sets its public fields directly instead of sending keys.
 * frame draws the whole screen on a test backend, and body cuts the main pane out of those rows.
 * inner_area calls draw_body alone, for areas that a full frame would not give. The last test
 * calls the text helpers without any app.
 */
#include "tui/view/draw.hpp"

#include <gtest/gtest.h>

#include "tui/term/backend.hpp"
#include "tui/term/width.hpp"

namespace quoravin::tui::view {
namespace {

using forms::Action;
using forms::Field;
using forms::Form;
using services::Resource;
using services::ResourceKind;
using services::Service;
using state::App;

// One fixed instant for the listing and, by default, for the drawing, so ages on the screen do not
// depend on the real clock.
const state::Instant listed_at{};

// The summary is set after create, so the tests choose that column's text freely: a row can say
// eu-west-1 there while its region stays us-east-1.
Resource screen_row(std::string id, std::string summary, ResourceKind kind = ResourceKind::Bucket,
                    nlohmann::json details = nlohmann::json::object()) {
    auto row = Resource::create(std::move(id), kind, "us-east-1", std::move(details));
    row.summary = std::move(summary);
    return row;
}

// An app after a finished listing of `rows` at `listed_at`.
App screen_app(std::vector<Resource> rows, Service service = Service::S3) {
    // The header rows expected below follow from these arguments: us-east-1 is the current region
    // and the server counts as attached.
    App app("http://127.0.0.1:4566", "000000000000", "arn:aws:iam::000000000000:user/console",
            {"us-east-1", "eu-west-1"}, 0, false);
    app.location.service = service;
    services::Page page;
    for (auto& row : rows) {
        page.push(std::move(row), state::row_window);
    }
    // Goes through begin and complete instead of filling fields by hand, so the app ends with
    // nothing in flight, a refresh time and the Online state. The serial and generation come from
    // the ticket, so the response belongs to the load just begun. No row is selected afterwards;
    // tests that need one set `selected`.
    const auto ticket = app.begin(state::Load{false});
    app.complete(ticket->serial, ticket->generation,
                 state::Response{state::Listed{false, std::move(page)}}, listed_at);
    return app;
}

// Rows come back without trailing blanks, which is why an empty row is compared with "".
std::vector<std::string> frame(const App& app, std::uint16_t width, std::uint16_t height,
                               state::Instant now = listed_at) {
    term::TestBackend backend(width, height);
    term::Terminal terminal(backend);
    terminal.draw([&](term::Buffer& buffer) { draw(buffer, app, now); });
    return backend.lines();
}

// The rows of the main pane's inner area (right of the services pane, inside the border).
std::vector<std::string> body(const std::vector<std::string>& lines) {
    std::vector<std::string> inner;
    // Row 5 is the first one below the four header rows and the pane's top border. In a 24-row
    // frame the loop ends with row 16, well above the pane's bottom border in row 18, the status
    // box and the hints.
    for (std::size_t y = 5; y + 7 < lines.size(); ++y) {
        // 20 columns of the services pane and the main pane's left border.
        std::string_view line = lines[y];
        std::size_t column = 0;
        std::size_t at = 0;
        // Counts characters and not bytes, because "│" and "›" take three bytes each. This works
        // as columns too, since the services pane holds only characters one column wide.
        while (at < line.size() && column < 21) {
            std::size_t offset = at;
            term::next_code_point(line, offset);
            at = offset;
            ++column;
        }
        std::string rest(line.substr(at));
        // Searching from the right removes the pane's own border only; the sides of a dialog drawn
        // inside the pane stay in the text.
        const auto border = rest.rfind("│");
        if (border != std::string::npos) {
            rest.erase(border);
        }
        // For a row of blanks find_last_not_of gives npos, and npos + 1 is 0, so the whole row is
        // erased.
        rest.erase(rest.find_last_not_of(' ') + 1);
        inner.push_back(rest);
    }
    // With the blank rows at the end gone, back() is the last row that has text, which the review
    // test uses to find the buttons.
    while (!inner.empty() && inner.back().empty()) {
        inner.pop_back();
    }
    return inner;
}

// Pins the whole smallest frame, cell by cell. The 3500 ms age shows as 3 s because fractions are
// dropped. The hints break before "q Quit": the first row is already 78 columns wide, and three
// spaces and the q would need 82.
TEST(TuiScreen, ListScreenAtEightyByTwentyFour) {
    auto app = screen_app({screen_row("alpha", "us-east-1 • 2024-01-01"),
                           screen_row("beta", "eu-west-1 • 2024-02-02")});
    app.selected = "beta";
    app.next = "token";
    EXPECT_EQ(
        frame(app, 80, 24, listed_at + std::chrono::milliseconds(3500)),
        (std::vector<std::string>{
            " quoravin  http://127.0.0.1:4566    Attached server",
            " Account: 000000000000    Region: us-east-1    Online",
            " Caller: arn:aws:iam::000000000000:user/console",
            "",
            "┌Services──────────┐┌S3────────────────────────────────────────────────────────┐",
            "│› S3              ││Filter:                                                   │",
            "│  SQS             ││  Name / identifier              State / summary          │",
            "│  EC2             ││  alpha                          us-east-1 • 2024-01-01   │",
            "│  CloudWatch Logs ││› beta                           eu-west-1 • 2024-02-02   │",
            "│                  ││                                                          │",
            "│                  ││                                                          │",
            "│                  ││                                                          │",
            "│                  ││                                                          │",
            "│                  ││                                                          │",
            "│                  ││                                                          │",
            "│                  ││                                                          │",
            "│                  ││Refreshed 3s ago • more available (m)                     │",
            "│                  ││                                                          │",
            "└──────────────────┘└──────────────────────────────────────────────────────────┘",
            "┌Status────────────────────────────────────────────────────────────────────────┐",
            "│Online                                                                        │",
            "└──────────────────────────────────────────────────────────────────────────────┘",
            "Enter Details / Children   r Refresh   / Filter   g Region   Tab Pane   ? Help",
            "q Quit   n Create   e Edit   d Delete   a Actions",
        }));
}

// Each case falls short in one dimension only, 79 columns or 23 rows, so it shows that either is
// enough to replace the whole frame.
TEST(TuiScreen, BelowEightyByTwentyFourOnlyTheResizeText) {
    const auto app = screen_app({screen_row("alpha", "")});
    for (const auto& [width, height] : {std::pair{79, 40}, std::pair{120, 23}}) {
        auto lines =
            frame(app, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
        EXPECT_EQ(lines.front(), "Resize terminal to at least 80 × 24. Press q to quit.");
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], "") << width << "x" << height << " row " << i;
        }
    }
}

// Each case changes a finished, empty listing and checks the header and the pane together. The
// first sets a failure and a running request at once to prove that the request wins in both
// places. The stale case shows that the list gives its ordinary empty text while the header
// reports the state.
TEST(TuiScreen, HeaderStateAndEmptyListTexts) {
    const struct {
        std::string name;
        std::function<void(App&)> set;
        std::string state;
        std::string list;
    } cases[] = {
        {"in flight over a failure",
         [](App& app) {
             app.list_state = state::ListState::Failed;
             app.inflight = state::Ticket{9, app.generation};
         },
         "Working", "Loading…"},
        {"never listed", [](App& app) { app.list_state = state::ListState::Failed; },
         "Offline / failed", "Request failed; see status"},
        {"failed after a listing", [](App& app) { app.list_state = state::ListState::Stale; },
         "Stale", "No resources. Use n to create where supported."},
    };
    for (const auto& c : cases) {
        auto app = screen_app({});
        c.set(app);
        const auto lines = frame(app, 80, 24);
        EXPECT_EQ(lines[1], " Account: 000000000000    Region: us-east-1    " + c.state) << c.name;
        // Row 0 is the filter line, so the text standing in for the table is in row 1.
        EXPECT_EQ(body(lines).at(1), c.list) << c.name;
    }
    // One row is loaded and "alpha" has no x, so the filter is what empties the list.
    auto app = screen_app({screen_row("alpha", "")});
    app.name_filter = "x";
    EXPECT_EQ(body(frame(app, 80, 24)).at(1), "No filter matches");
}

// The cases separate the two conditions behind the hints. A row hidden by the filter is no
// selected row, and a terminated instance is of an editable kind but not actionable, so both lose
// e and d. The log stream is actionable but not editable and keeps only d.
TEST(TuiScreen, HintsFollowTheSelectedRowAndTheEventsView) {
    const struct {
        std::string name;
        Resource row;
        std::string filter;
        bool edit;
        bool remove;
    } cases[] = {
        {"bucket", screen_row("b1", ""), "", true, true},
        {"hidden by the filter", screen_row("b1", ""), "ZZ", false, false},
        {"terminated instance",
         screen_row("i-0123abcd", "", ResourceKind::Instance, {{"state", "terminated"}}), "", false,
         false},
        {"log stream", screen_row("s1", "", ResourceKind::LogStream), "", false, true},
        {"prefix", screen_row("logs/", "", ResourceKind::Prefix), "", false, false},
    };
    for (const auto& c : cases) {
        auto app = screen_app({c.row});
        app.selected = c.row.id;
        app.name_filter = c.filter;
        const auto lines = frame(app, 120, 30);
        // The last two of the 30 rows. They are joined with a space because wrapping may put a
        // break between any two hints.
        const std::string hints = lines[28] + " " + lines[29];
        EXPECT_EQ(hints.find("e Edit") != std::string::npos, c.edit) << c.name << ": " << hints;
        EXPECT_EQ(hints.find("d Delete") != std::string::npos, c.remove) << c.name << ": " << hints;
    }
    // Nothing is selected here, so e and d are absent for that reason; the events view itself
    // takes away "n Create" and adds "p Polling".
    auto app = screen_app({screen_row("s1", "", ResourceKind::LogStream)}, Service::Logs);
    app.location.parent = screen_row("group-1", "", ResourceKind::LogGroup);
    app.location.events = true;
    const auto lines = frame(app, 120, 30);
    EXPECT_NE(lines[4].find("CloudWatch Logs / group-1 / Events"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[28],
              "Enter Details / Children   r Refresh   / Filter   g Region   Tab Pane   ? Help   "
              "q Quit   a Actions   p Polling");
}

// Each field starts with its baseline equal to its value, so it counts as unchanged until a test
// assigns a new value. The resource is always the same instance; the create case below removes it.
Form screen_form(Action action, int fields) {
    Form form = Form::create(Service::Ec2, action, "us-east-1",
                             screen_row("i-0123abcd", "", ResourceKind::Instance));
    for (int i = 0; i < fields; ++i) {
        form.fields.push_back(Field::text("f" + std::to_string(i), "Field " + std::to_string(i),
                                          "value " + std::to_string(i), false));
    }
    form.note = "The note.";
    return form;
}

// The body alone in an inner area of the given size.
std::vector<std::string> inner_area(const App& app, std::uint16_t width, std::uint16_t height) {
    // Skips the 80 × 24 check in draw, so the area can be as small as a scrolling case needs.
    term::Buffer buffer(term::Rect{0, 0, width, height});
    draw_body(buffer, buffer.area(), app, listed_at);
    auto lines = buffer.lines();
    for (auto& line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
    }
    return lines;
}

TEST(TuiScreen, EditorScrollsToKeepTheFocusInView) {
    auto app = screen_app({});
    app.screen = state::EditorScreen{screen_form(Action::Edit, 8), 6};
    // Scrolled by 2 x 6 + 1 - (10 - 2) = 5 rows: the first line is field 2's label, the last
    // the focused field's value.
    auto inner = inner_area(app, 60, 10);
    EXPECT_EQ(inner[0], "  Field 2");
    EXPECT_EQ(inner[8], "› Field 6");
    EXPECT_EQ(inner[9], "  [value 6]");
    EXPECT_EQ(app.scroll, 0U);
    // With field 3 focused the offset is 2 × 3 + 1 - 8 = -1, which is clamped to 0, so the heading
    // is back in the first row.
    app.screen = state::EditorScreen{screen_form(Action::Edit, 8), 3};
    EXPECT_EQ(inner_area(app, 60, 10)[0], "Edit    us-east-1");
    // Buttons and choice markers; a long value is cut to fit.
    Form form = screen_form(Action::Edit, 3);
    form.fields[1] = Field::choice("c", "Choice", "b", {"a", "b"});
    form.fields[2].value = std::string(100, 'x') + "END";
    // With three fields, focus 4 is the Review button and 3, further down, is Cancel. Thirteen
    // rows hold the whole form: heading, three pairs, buttons and note.
    app.screen = state::EditorScreen{form, 4};
    inner = inner_area(app, 58, 13);
    EXPECT_EQ(inner[1], "  Field 0");
    EXPECT_EQ(inner[3], "  Choice [←/→]");
    EXPECT_EQ(inner[5], "  Field 2");
    // 58 - 5 = 53 columns: "…" and the last 52 characters.
    EXPECT_EQ(inner[6], "  […" + std::string(49, 'x') + "END]");
    EXPECT_EQ(inner[7], "  Cancel        › Review changes");
    EXPECT_EQ(inner[8], "The note.");
    app.screen = state::EditorScreen{form, 3};
    EXPECT_EQ(inner_area(app, 58, 13)[7], "› Cancel          Review changes");
}

// Only field 1 gets a new value, so fields 0 and 2 must not appear. The line break in it shows as
// a second row, "line", at the left edge, because the review escapes its text line by line.
TEST(TuiScreen, ReviewListsOnlyChangedFieldsOfAnEdit) {
    auto app = screen_app({});
    Form form = screen_form(Action::Edit, 3);
    form.fields[1].value = "new\nline";
    app.screen = state::ReviewScreen{form, false};
    const auto inner = body(frame(app, 80, 24));
    // Eleven rows for the scrolling text and then the row with the buttons.
    ASSERT_EQ(inner.size(), 12U);
    EXPECT_EQ(std::vector<std::string>(inner.begin(), inner.begin() + 10),
              (std::vector<std::string>{
                  "Review Edit",
                  "Account 000000000000 • http://127.0.0.1:4566 • us-east-1",
                  "Target: i-0123abcd",
                  "The note.",
                  "",
                  "Field 1",
                  "  Current: value 1",
                  "  Proposed: new",
                  "line",
                  "",
              }));
    EXPECT_EQ(inner.back(), "  Back      › Apply changes");
    // A Create lists every field; a form without a resource targets a new one.
    Form create = screen_form(Action::Create, 2);
    create.resource.reset();
    app.screen = state::ReviewScreen{create, true};
    const auto created = body(frame(app, 80, 30));
    EXPECT_EQ(created[2], "Target: new resource");
    // The first five rows are the heading, account, target, note and a blank one; the fields
    // follow without gaps, each with equal current and proposed values.
    EXPECT_EQ(std::vector<std::string>(created.begin() + 5, created.begin() + 11),
              (std::vector<std::string>{"Field 0", "  Current: value 0", "  Proposed: value 0",
                                        "Field 1", "  Current: value 1", "  Proposed: value 1"}));
    EXPECT_EQ(created.back(), "› Back        Apply changes");
}

// The typed text is only part of the target, and the screen shows it as it stands, with no mark of
// a mismatch. The action's label has to appear both in front of the target and on the button.
TEST(TuiScreen, ConfirmNamesTheActionOnItsButton) {
    auto app = screen_app({});
    app.screen = state::ConfirmScreen{screen_form(Action::TerminateInstance, 0), "i-01", true};
    const auto inner = body(frame(app, 80, 24));
    EXPECT_EQ(inner.front(), "Terminate instance: i-0123abcd");
    EXPECT_EQ(std::vector<std::string>(inner.end() - 4, inner.end()),
              (std::vector<std::string>{"Type the exact target:", "[i-01]",
                                        "Tab changes button • Enter selects",
                                        "› Cancel      Confirm Terminate instance"}));
}

// The 42 rows leave 31 inside the pane, enough for the 18 lines of help without scrolling; 24 rows
// would leave 13.
TEST(TuiScreen, HelpLines) {
    auto app = screen_app({});
    app.screen = state::HelpScreen{};
    EXPECT_EQ(body(frame(app, 120, 42)),
              (std::vector<std::string>{
                  "Tab: switch service/list pane",
                  "Arrows or j/k: navigate or scroll",
                  "Enter: details; Enter again: browse children",
                  "/: local name filter (Enter/Esc finishes)",
                  "r: refresh   m: load more   g: choose region",
                  "n: create   e: edit   d: delete/terminate",
                  "a: supported service actions",
                  "p: pause/resume event polling",
                  "?: help   Esc: back/cancel   q: quit",
                  "",
                  "Forms: Tab/Shift+Tab focus fields and buttons.",
                  "Arrow keys cycle selectors; text shortcuts insert text.",
                  "Create/edit/send always require review.",
                  "Delete requires the exact target; Cancel is focused.",
                  "SQS browsing never receives messages.",
                  "Logs event filters use the gateway filter syntax.",
                  "Attached servers survive quit; owned servers stop.",
                  "If killed with SIGKILL, run reset to recover the terminal.",
              }));
}

// One app is moved from screen to screen by assigning app.screen. The details are given with b
// before a, while the expected JSON has a first, as members are written in name order.
TEST(TuiScreen, InspectMenuViewerPromptAndDiscard) {
    auto app =
        screen_app({screen_row("b1", "us-east-1", ResourceKind::Bucket, {{"b", 1}, {"a", "x"}})});
    app.selected = "b1";
    app.screen = state::InspectScreen{};
    EXPECT_EQ(
        body(frame(app, 80, 24)),
        (std::vector<std::string>{"b1", "us-east-1", "{", "  \"a\": \"x\",", "  \"b\": 1", "}", "",
                                  "Enter: browse children where supported", "a: actions"}));
    // The selection still names b1, but the filter hides it, and the inspect screen follows the
    // visible rows.
    app.name_filter = "zz";
    EXPECT_EQ(body(frame(app, 80, 24)), std::vector<std::string>{"Resource is no longer selected"});
    app.screen =
        state::MenuScreen{{state::MenuView::BrowseChildren, Action::UploadObject}, 1};
    EXPECT_EQ(body(frame(app, 80, 24)),
              (std::vector<std::string>{"  Browse children", "› Upload object"}));
    // Covers three rules of lines at once: the CR before a break goes, the last break adds no row,
    // and the escape character becomes visible text.
    app.screen = state::ViewerScreen{"boot\r\nline \x1b[2J\n"};
    EXPECT_EQ(body(frame(app, 80, 24)), (std::vector<std::string>{"boot", "line \\u{1b}[2J"}));
    app.screen = state::PromptScreen{"logs/"};
    EXPECT_EQ(body(frame(app, 80, 24)),
              (std::vector<std::string>{"Server filter / object prefix (blank clears)", "[logs/]",
                                        "Enter applies • Esc cancels"}));
    app.screen =
        state::DiscardScreen{1, std::make_shared<const state::Screen>(state::ListScreen{})};
    // The dialog has a border of its own inside the pane, so its rows still begin with "│" after
    // body has cut the outer one. Comparing only the starts leaves the width of the box open.
    const auto inner = body(frame(app, 80, 24));
    EXPECT_EQ(inner[0].substr(0, std::string("┌Unsaved changes").size()), "┌Unsaved changes");
    EXPECT_TRUE(inner[1].starts_with("│Discard this form's changes?  ")) << inner[1];
    EXPECT_TRUE(inner[3].starts_with("│[s] Stay (default)    [d] Discard  ")) << inner[3];
    EXPECT_TRUE(inner[4].starts_with("│Esc: stay  ")) << inner[4];
}

TEST(TuiScreen, UntrustedTextIsEscapedAndCapped) {
    auto app = screen_app({screen_row("\x1b[31mred", "")});
    // With no row selected the table keeps no column for the marker, so the name starts at the
    // left edge.
    EXPECT_EQ(body(frame(app, 80, 24)).at(2), "\\u{1b}[31mred");
    // The status box joins the outcome only when there is one; the focused services pane says so.
    app.status = "Ready";
    app.outcome = "";
    app.services_focus = true;
    // Row 20 is the inside of the status box in a 24-row frame, and row 4 holds the titles of both
    // panes.
    auto lines = frame(app, 80, 24);
    EXPECT_EQ(lines[20].find(" • "), std::string::npos) << lines[20];
    EXPECT_TRUE(lines[4].starts_with("┌Services • focused┐┌S3")) << lines[4];
    app.outcome = "Deleted b1\n";
    lines = frame(app, 80, 24);
    EXPECT_TRUE(lines[20].starts_with("│Ready • Deleted b1\\u{a}  ")) << lines[20];
    // A line break in a field value is escaped in the editor (it shows on two lines in review).
    Form form = screen_form(Action::Edit, 1);
    form.fields[0].value = "new\nline";
    app.screen = state::EditorScreen{form, 0};
    // Row 0 is the heading and row 1 the label, so the value is in row 2.
    EXPECT_EQ(body(frame(app, 80, 24)).at(2), "  [new\\u{a}line]");
    // A long line is capped by the sanitiser, line by line.
    const std::string capped = view::lines(std::string(9000, 'x') + "\nnext");
    EXPECT_EQ(capped, std::string(8192, 'x') + "… [truncated]\nnext");
}

TEST(TuiView, TailLinesAndPrettyJson) {
    EXPECT_EQ(tail("abcdef", 4), "…def");
    // A text that fits exactly keeps its first character and gets no "…", and with no columns at
    // all even the "…" is left out.
    EXPECT_EQ(tail("abcdef", 6), "abcdef");
    EXPECT_EQ(tail("abcdef", 0), "");
    // The wide character at the cut is dropped whole: "…" + "b" would be 2, "…" + "中b" 4.
    EXPECT_EQ(tail("a中b", 3), "…b");
    EXPECT_EQ(lines("one\r\ntwo\n"), "one\ntwo");
    // A tab is escaped while the line break next to it still splits, as lines looks for breaks
    // before it escapes.
    EXPECT_EQ(lines("a\tb\nc"), "a\\u{9}b\nc");
    EXPECT_EQ(lines(""), "");
    EXPECT_EQ(pretty_json(
                  nlohmann::json{{"z", nlohmann::json::object()}, {"a", nlohmann::json::array()}}),
              "{\n  \"a\": [],\n  \"z\": {}\n}");
    // The byte ff never occurs in UTF-8, so dump throws and the result is empty.
    EXPECT_EQ(pretty_json(nlohmann::json("\xff")), "");
}

}  // namespace
}  // namespace quoravin::tui::view

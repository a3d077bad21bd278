/*
 * Tests how App::complete changes the App for listings, details, forms, documents and errors. Most
 * tests go through `run`, which gets a ticket from App::begin and completes it at once with a
 * prepared result, so no service is contacted. `list` builds on it for listings, and `numbered`
 * makes pages with predictable ids. Time is passed in as a value, which lets the refresh periods
 * be checked exactly.
 */
#include <gtest/gtest.h>

#include "tui/state/app.hpp"

namespace quoravin::tui::state {
namespace {

using forms::Field;
using services::ResourceKind;

// A fixed time different from a default Instant, so expected times can be written as offsets from
// it.
const Instant start = Instant{} + std::chrono::hours(1);

// The tests rely on the name being equal to the id for these objects: a target is matched by name,
// while the selection holds an id.
Resource item(std::string id, ResourceKind kind = ResourceKind::Object,
              nlohmann::json details = nlohmann::json::object()) {
    return Resource::create(std::move(id), kind, "us-east-1", std::move(details));
}

App console_app() {
    return App("http://127.0.0.1:4566", "000000000000", "arn", {"us-east-1"}, 0, false);
}

Page numbered(std::size_t from, std::size_t count, std::optional<std::string> next = {}) {
    Page page;
    char id[32];
    for (std::size_t i = from; i < from + count; ++i) {
        // Padding to six digits makes the order by name equal to the numeric order, so k000999
        // sorts before k001000. Without it, k10 would come before k9.
        std::snprintf(id, sizeof id, "k%06zu", i);
        // The cap of 5000 is above the counts used here, so limits seen in the tests come from the
        // merge in App::complete.
        page.push(item(id), 5000);
    }
    page.next = std::move(next);
    return page;
}

// Runs `command` through begin and completes it with `result`.
std::optional<Command> run(App& app, const Command& command, Result result, Instant now = start) {
    // The ticket is checked twice: EXPECT_TRUE reports a refused command, and the return keeps the
    // helper from reading an empty optional.
    auto ticket = app.begin(command);
    EXPECT_TRUE(ticket);
    if (!ticket) return std::nullopt;
    return app.complete(ticket->serial, ticket->generation, std::move(result), now);
}

// `more` goes into both the command and the result, so the two agree on whether the page extends
// the listing.
std::optional<Command> list(App& app, bool more, Page page, Instant now = start) {
    return run(app, Load{more}, Response{Listed{more, std::move(page)}}, now);
}

TEST(TuiComplete, StaleTicketsChangeNothing) {
    auto app = console_app();
    auto ticket = app.begin(Load{false});
    ASSERT_TRUE(ticket);
    // In each pair one half is wrong and the other right, which shows that both serial and
    // generation are compared.
    const std::pair<std::uint64_t, std::uint64_t> stale[] = {
        {ticket->serial + 1, ticket->generation}, {ticket->serial, ticket->generation + 1}};
    for (auto [serial, generation] : stale) {
        EXPECT_EQ(app.complete(serial, generation, Response{Listed{false, numbered(0, 3)}}, start),
                  std::nullopt);
        EXPECT_TRUE(app.rows.empty());
        // The request stays in flight after a stale result, so its real answer can still be
        // accepted.
        EXPECT_EQ(app.inflight, ticket);
    }
    // A reset (region switch) makes the running request stale.
    app.reset();
    // This is the original ticket with its correct numbers; it is refused because of the reset
    // alone.
    EXPECT_EQ(app.complete(ticket->serial, ticket->generation,
                           Response{Listed{false, numbered(0, 3)}}, start),
              std::nullopt);
    EXPECT_TRUE(app.rows.empty());
    EXPECT_EQ(app.status, "Loading\u2026");
}

// Each case loads `shown` rows as a first page and then `received` rows as a further page, and
// checks what the merge keeps.
TEST(TuiComplete, ListingWindows) {
    struct Case {
        std::string name;
        std::size_t shown;
        bool events;
        std::size_t received;
        std::size_t rows;
        std::string notice;
        std::string first;
    };
    const std::string advanced =
        "Window advanced; earlier rows omitted. Refresh returns to the first window.";
    const std::string event_notice =
        "Event window: latest 2000 events; narrow the server filter for another window";
    // Received ids continue the numbering of the shown ones, so `first` tells how many old rows
    // were dropped. For events, 1990 + 30 = 2020 rows are cut to 2000, which leaves k000020 in
    // front; an advanced window starts at k001000.
    const Case cases[] = {
        {"999 shown + 1 appends", 999, false, 1, 1000, "", "k000000"},
        {"1000 shown: the window advances", 1000, false, 5, 5, advanced, "k001000"},
        {"999 shown + 2 hits the cap", 999, false, 2, 1000,
         std::string(services::window_limit_notice), "k000000"},
        {"events 1990 + 30 keep the latest 2000", 1990, true, 30, 2000, event_notice, "k000020"},
        {"events 1000 + 10", 1000, true, 10, 1010, "", "k000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = console_app();
        if (c.events) {
            app.location.service = Service::Logs;
            app.location.events = true;
        }
        // The two pages carry different tokens, t1 and t2, so that the guard against repeated
        // tokens stays quiet.
        list(app, false, numbered(0, c.shown, "t1"));
        ASSERT_EQ(app.rows.size(), c.shown);
        list(app, true, numbered(c.shown, c.received, "t2"));
        EXPECT_EQ(app.rows.size(), c.rows);
        EXPECT_EQ(app.notice, c.notice);
        EXPECT_EQ(app.rows.front().id, c.first);
        EXPECT_EQ(app.next, "t2");
        EXPECT_EQ(app.list_state, ListState::Ready);
        EXPECT_EQ(app.status, "Online");
    }
}

TEST(TuiComplete, ListingSortsKeepsSelectionAndTakesTheTarget) {
    auto app = console_app();
    Page page;
    // The names are out of order and "a" comes twice; one sorted row per name is expected.
    for (auto name : {"b", "a", "c", "a"}) page.push(item(name), 10);
    list(app, false, std::move(page));
    std::vector<std::string> names;
    for (const auto& row : app.rows) names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    // "b" is still listed in the next page and would stay selected, so ending on "c" shows that
    // the target wins.
    app.selected = "b";
    app.target = "c";
    Page again;
    for (auto name : {"b", "c"}) again.push(item(name), 10);
    list(app, false, std::move(again));
    EXPECT_EQ(app.selected, "c");
    EXPECT_EQ(app.target, std::nullopt);
    // An empty first page removes the selection, since there is no row left for it.
    list(app, false, Page{});
    EXPECT_EQ(app.selected, std::nullopt);
    EXPECT_EQ(app.list_state, ListState::Empty);
}

TEST(TuiComplete, PagingGuardFailureKeepsRowsAndStopsMore) {
    auto app = console_app();
    list(app, false, numbered(0, 2, "same"));
    // The second page repeats the token of the first. Its rows are merged before the guard runs,
    // so 2 + 2 = 4 rows stay although paging stops.
    list(app, true, numbered(2, 2, "same"));
    EXPECT_EQ(app.rows.size(), 4u);
    EXPECT_EQ(app.notice, "ConsoleError: Repeated/cyclic pagination token ");
    EXPECT_EQ(app.next, std::nullopt);
    // Event polls do not count as pages.
    auto events = console_app();
    events.location.service = Service::Logs;
    events.location.events = true;
    list(events, false, numbered(0, 1, "c"));
    // The token stays "c" through 150 polls. The page count remains 1, from the first listing,
    // because polls skip the pager.
    for (int i = 0; i < 150; ++i) list(events, true, numbered(1 + i, 1, "c"));
    EXPECT_EQ(events.next, "c");
    EXPECT_EQ(events.notice, "");
    EXPECT_EQ(events.pager.pages, 1u);
}

TEST(TuiComplete, Ec2FastRefresh) {
    auto app = console_app();
    app.location.service = Service::Ec2;
    Page page;
    page.push(item("i-0123abcd", ResourceKind::Instance, {{"state", "pending"}}), 10);
    list(app, false, std::move(page), start);
    EXPECT_EQ(app.fast_until, start + std::chrono::seconds(60));
    // Already set: a later listing keeps it; an Apply renews it.
    Page later;
    later.push(item("i-0123abcd", ResourceKind::Instance, {{"state", "pending"}}), 10);
    // At 5 seconds the instance is still pending, but the end stays at 60 seconds after the start.
    list(app, false, std::move(later), start + std::chrono::seconds(5));
    EXPECT_EQ(app.fast_until, start + std::chrono::seconds(60));
    auto form = Form::create(Service::Ec2, Action::StartInstance, "us-east-1",
                             item("i-0123abcd", ResourceKind::Instance));
    form.generation = app.generation;
    auto later_time = start + std::chrono::seconds(30);
    auto command = run(app, Apply{form}, Response{Applied{"Started i-0123abcd"}}, later_time);
    // The Apply ends 30 seconds in and sets the period anew, so it now runs until 90 seconds after
    // the start.
    EXPECT_EQ(app.fast_until, later_time + std::chrono::seconds(60));
    EXPECT_EQ(command && std::holds_alternative<Load>(*command), true);
    EXPECT_EQ(app.outcome, "Started i-0123abcd");
    EXPECT_EQ(app.applying, std::nullopt);
    EXPECT_FALSE(app.committing);
}

TEST(TuiComplete, ApplyErrorsReopenOrReturn) {
    struct Case {
        std::string name;
        bool uncertain;
        // Index of the expected alternative in the Screen variant: 0 is the list and 2 the editor.
        std::size_t screen;
    };
    const Case cases[] = {{"certain reopens the Editor", false, 2},
                          {"uncertain returns to the List", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = console_app();
        // This listing sets the refresh time, which is why the later error gives Stale and not
        // Failed.
        list(app, false, numbered(0, 1));
        auto form = Form::create(Service::S3, Action::Edit, "us-east-1", item("k000000"));
        form.fields.push_back(Field::text("f", "F", "v", false));
        form.generation = app.generation;
        // The state just before an Apply: the review is open and the focus is off its Back button.
        app.screen = ReviewScreen{form, false};
        ApiError error("Timeout", "no answer", "", c.uncertain);
        auto command = run(app, Apply{form}, error);
        EXPECT_EQ(command && std::holds_alternative<Load>(*command), true);
        EXPECT_EQ(app.screen.index(), c.screen);
        if (c.screen == 2) {
            EXPECT_EQ(std::get<EditorScreen>(app.screen).focus, 0u);
        }
        EXPECT_EQ(app.status, error.display());
        EXPECT_EQ(app.target, std::nullopt);
        EXPECT_EQ(app.list_state, ListState::Stale);
    }
}

TEST(TuiComplete, OtherResults) {
    auto app = console_app();
    // Nothing has been listed yet, so the error gives Failed.
    auto failed = run(app, Load{false}, ApiError("ConnectionError", "refused"));
    EXPECT_EQ(failed, std::nullopt);
    EXPECT_EQ(app.list_state, ListState::Failed);
    EXPECT_EQ(app.outcome, "ConnectionError: refused ");

    list(app, false, numbered(0, 2));
    app.selected = "k000001";
    auto detailed = item("k000001");
    // The changed summary marks the new version, so finding it in the rows proves that the row was
    // replaced.
    detailed.summary = "42 bytes";
    run(app, Details{app.rows[1]}, Response{Detailed{detailed}});
    EXPECT_EQ(app.screen.index(), 1u);
    EXPECT_EQ(app.rows[1].summary, "42 bytes");
    // `folded` was not set by the test; the handler derives it from the name again when it
    // replaces the row.
    EXPECT_EQ(app.rows[1].folded, "k000001");

    auto form = Form::create(Service::S3, Action::Edit, "us-east-1", item("k000001"));
    run(app, Prepare{app.rows[1], Action::Edit}, Response{Prepared{form}});
    ASSERT_EQ(app.screen.index(), 2u);
    EXPECT_EQ(std::get<EditorScreen>(app.screen).form.generation, app.generation);
    EXPECT_EQ(app.status, "Tab through fields and buttons; Enter reviews");
    // The type of the result picks the handler, so a Prepare request can also end in a Revised
    // form.
    run(app, Prepare{app.rows[1], Action::Edit}, Response{Revised{form}});
    ASSERT_EQ(app.screen.index(), 3u);
    EXPECT_TRUE(std::get<ReviewScreen>(app.screen).back_focused);
    EXPECT_EQ(app.status,
              "Resource changed since this form opened. Review the new baseline before applying.");
    // A value other than zero, so the check below shows that opening a document scrolls back to
    // the top.
    app.scroll = 9;
    run(app, ConsoleOutput{app.rows[0]}, Response{Document{"boot log"}});
    ASSERT_EQ(app.screen.index(), 8u);
    EXPECT_EQ(std::get<ViewerScreen>(app.screen).text, "boot log");
    EXPECT_EQ(app.scroll, 0u);
}

}  // namespace
}  // namespace quoravin::tui::state

/*
 * Drives the state with key presses and hand-delivered results, then checks the returned command,
 * the screen and the status. `listing` and `editing` reach their starting points through the real
 * `begin` and `complete` pair, so the tickets are genuine although no request runs. Commands
 * returned by keys are compared as text and take effect only where a test passes them to `begin`.
 * Screens are checked by their index in the variant: 0 list, 2 editor, 3 review, 4 confirmation,
 * 10 discard.
 */
#include "tui/state/app.hpp"

#include <gtest/gtest.h>

#include "tui/term/key.hpp"

namespace quoravin::tui::state {
namespace {

using forms::Field;
using services::ResourceKind;
using term::Key;
using term::KeyCode;

// One fixed instant for every completion, so nothing here depends on when the tests run.
const Instant t0{};

Resource make_row(std::string id, ResourceKind kind = ResourceKind::Bucket,
                  nlohmann::json details = nlohmann::json::object()) {
    auto row = Resource::create(std::move(id), kind, "us-east-1", std::move(details));
    // The name filter searches `folded`, not the name, so the filter tests need it filled.
    row.folded = services::fold_case(row.name);
    return row;
}

// Region 0 is the one that `make_row` and `edit_form` use; an Apply would otherwise be refused for
// its region. The second entry gives the region tests somewhere to go.
App fresh_app() {
    return App("http://127.0.0.1:4566", "000000000000", "arn", {"us-east-1", "eu-west-1"}, 0, true);
}

// An app showing `rows` after a completed listing, with the first one selected.
App listing(std::vector<Resource> rows, Service service = Service::S3) {
    auto app = fresh_app();
    app.location.service = service;
    Page page;
    for (auto& row : rows) page.push(std::move(row), 1000);
    // The ticket can be used unchecked: a fresh app has nothing in flight, and a Load is not
    // subject to the form check.
    auto ticket = app.begin(Load{false});
    app.complete(ticket->serial, ticket->generation, Response{Listed{false, std::move(page)}}, t0);
    if (!app.rows.empty()) app.selected = app.rows.front().id;
    return app;
}

// Fields are named f0, f1 and so on, each holding "v". With the default two, the focus positions
// are 0 and 1 for the fields, 2 for Cancel and 3 for Review changes.
Form edit_form(Action action = Action::Edit, int fields = 2) {
    auto form = Form::create(Service::S3, action, "us-east-1", make_row("b1"));
    for (int i = 0; i < fields; ++i)
        form.fields.push_back(Field::text("f" + std::to_string(i), "F", "v", false));
    return form;
}

// An app in the Editor with `form`, as a finished Prepare leaves it.
App editing(Form form) {
    auto app = listing({make_row("b1")});
    // Goes straight to `begin`, so `App::prepare` and its checks on the row are not involved.
    auto ticket = app.begin(Prepare{app.rows[0], form.action});
    app.complete(ticket->serial, ticket->generation, Response{Prepared{std::move(form)}}, t0);
    return app;
}

std::vector<Key> keys(std::string_view text) {
    std::vector<Key> out;
    // One key per byte, which suits ASCII text only. The cast keeps a negative char from turning
    // into a huge code point.
    for (char c : text) out.push_back(Key::character(static_cast<unsigned char>(c)));
    return out;
}

// Returns what the last key gave; a command from an earlier key is lost, so a script should end on
// the key under test.
std::optional<Command> press(App& app, const std::vector<Key>& sequence) {
    std::optional<Command> last;
    for (const auto& key : sequence) last = app.key(key);
    return last;
}

std::string command_text(const std::optional<Command>& command) {
    return command ? debug_text(*command) : "none";
}

const Key enter = Key::of(KeyCode::Enter);
const Key esc = Key::of(KeyCode::Esc);
const Key tab = Key::of(KeyCode::Tab);
const Key back_tab = Key::of(KeyCode::BackTab);
const Key down = Key::of(KeyCode::Down);
const Key ctrl_c{KeyCode::Char, 'c', true};

TEST(TuiKeys, ScriptedSequences) {
    struct Case {
        std::string name;
        App app;
        std::vector<Key> keys;
        std::string command;
        std::function<void(const App&)> check;
    };
    auto running = make_row("i-0123abcd", ResourceKind::Instance, {{"state", "running"}});
    auto screen_is = [](std::size_t index) {
        return [index](const App& app) { EXPECT_EQ(app.screen.index(), index); };
    };
    auto focus_is = [](std::size_t focus) {
        return [focus](const App& app) {
            // Stops here on the wrong screen, where std::get would throw and hide which check
            // failed.
            ASSERT_EQ(app.screen.index(), 2u);
            EXPECT_EQ(std::get<EditorScreen>(app.screen).focus, focus);
        };
    };
    // The form's resource is b1, so "b1" is the text that the confirmation cases below must type
    // exactly.
    auto changed = edit_form(Action::Delete);
    changed.fields[0].value = "w";
    std::vector<Case> cases;
    cases.push_back({"n in the bucket list", listing({make_row("b1")}), keys("n"),
                     "Prepare(none, Create)", screen_is(0)});
    cases.push_back({"d on an instance", listing({running}, Service::Ec2), keys("d"),
                     "Prepare(i-0123abcd, Terminate instance)", nullptr});
    // Focus runs 0, 1, 2, 3 and back to 0, so the fourth Tab is the one that wraps.
    cases.push_back({"Tab wraps from Review changes",
                     editing(edit_form()),
                     {tab, tab, tab, tab},
                     "none",
                     focus_is(0)});
    cases.push_back(
        {"Shift+Tab from the first field", editing(edit_form()), {back_tab}, "none", focus_is(3)});
    // The first two Enters move the focus from 0 to 1 to 2, which is Cancel; the third presses it
    // and returns to the list.
    cases.push_back({"Enter walks fields then Cancel leaves",
                     editing(edit_form()),
                     {enter, enter, enter},
                     "none",
                     screen_is(0)});
    // Shift+Tab wraps from the first field to Review changes, so Enter asks for the review without
    // editing anything.
    cases.push_back({"unchanged Edit reviews to No changes",
                     editing(edit_form()),
                     {back_tab, enter},
                     "none",
                     [](const App& app) {
                         EXPECT_EQ(app.screen.index(), 0u);
                         EXPECT_EQ(app.status, "No changes");
                     }});
    {
        // Shift+Tab and Enter open the review, where Back has the focus; Right and Enter go on to
        // the confirmation. Tab then leaves Cancel, so the last Enter submits "b2" against target
        // b1 and the screen stays.
        std::vector<Key> sequence = {back_tab, enter, Key::of(KeyCode::Right), enter};
        for (auto key : keys("b2")) sequence.push_back(key);
        sequence.push_back(tab);
        sequence.push_back(enter);
        cases.push_back(
            {"wrong confirmation text", editing(changed), sequence, "none", [](const App& app) {
                 ASSERT_EQ(app.screen.index(), 4u);
                 EXPECT_EQ(app.status, "Confirmation must exactly match the target");
             }});
    }
    {
        // The fifth Enter arrives with nothing typed and Cancel focused, so it goes back one step
        // to the review, not to the list.
        std::vector<Key> sequence = {back_tab, enter, Key::of(KeyCode::Right), enter, enter};
        cases.push_back({"confirmation Enter lands on Cancel first", editing(changed), sequence,
                         "none", screen_is(3)});
        sequence = {back_tab, enter, Key::of(KeyCode::Right), enter};
        for (auto key : keys("b1")) sequence.push_back(key);
        sequence.push_back(tab);
        sequence.push_back(enter);
        // Still the confirmation screen: the key only returns the Apply, and nothing here passes
        // it to `begin`.
        cases.push_back({"exact confirmation applies", editing(changed), sequence,
                         "Apply(Delete b1)", screen_is(4)});
    }
    // The first field has the focus and holds "v", so the letter is appended, whereas on the list
    // the same key quits.
    cases.push_back(
        {"q in a field is text", editing(edit_form()), keys("q"), "none", [](const App& app) {
             EXPECT_EQ(std::get<EditorScreen>(app.screen).form.fields[0].value, "vq");
         }});
    cases.push_back(
        {"Control+c quits from a form", editing(edit_form()), {ctrl_c}, "Quit", nullptr});
    cases.push_back({"q quits the list", listing({make_row("b1")}), keys("q"), "Quit", nullptr});
    // A prefix is entered at once and the place left behind goes onto the history. Enter on a
    // bucket, in the next case, asks for its details instead.
    cases.push_back({"Enter on a prefix opens it",
                     listing({make_row("dir/", ResourceKind::Prefix)}),
                     {enter},
                     "Load(more=false)",
                     [](const App& app) {
                         EXPECT_EQ(app.location.prefix, "dir/");
                         EXPECT_EQ(app.history.size(), 1u);
                     }});
    cases.push_back({"Enter on a bucket asks for details",
                     listing({make_row("b1")}),
                     {enter},
                     "Details(b1)",
                     nullptr});
    // Tab moves the focus to the services pane, so Down changes the service, not the row. The rows
    // are gone at once, before the returned Load is admitted.
    cases.push_back({"Down on the services pane switches service",
                     listing({make_row("b1")}),
                     {tab, down},
                     "Load(more=false)",
                     [](const App& app) {
                         EXPECT_EQ(app.location.service, Service::Sqs);
                         EXPECT_TRUE(app.rows.empty());
                     }});
    cases.push_back({"p outside event mode", listing({make_row("b1")}), keys("p"), "none",
                     [](const App& app) { EXPECT_FALSE(app.paused); }});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(command_text(press(c.app, c.keys)), c.command);
        if (c.check) c.check(c.app);
    }
}

TEST(TuiKeys, ImpossibleStatesGiveNothingAndChangeNothing) {
    auto terminated = make_row("i-0123abcd", ResourceKind::Instance, {{"state", "terminated"}});
    struct Case {
        std::string name;
        App app;
        Key key;
    };
    auto no_selection = listing({make_row("b1")});
    no_selection.selected.reset();
    auto invisible = listing({make_row("alpha"), make_row("beta")});
    // Set directly, which skips the reconciling of the selection: the id stays "beta" while the
    // filter shows only "alpha".
    invisible.selected = "beta";
    invisible.name_filter = "alp";
    auto busy = listing({make_row("b1")});
    // The ticket is never completed, so this app stays busy for both of its cases.
    busy.begin(Load{false});
    std::vector<Case> cases = {
        {"Enter without selection", no_selection, enter},
        {"d without selection", no_selection, Key::character('d')},
        {"e on an invisible row", invisible, Key::character('e')},
        {"a on an invisible row outside a bucket", invisible, Key::character('a')},
        {"d while busy", busy, Key::character('d')},
        {"n while busy", busy, Key::character('n')},
        {"e on a terminated instance", listing({terminated}, Service::Ec2), Key::character('e')},
        {"m without a next page", listing({make_row("b1")}), Key::character('m')},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy from before the key press. The hidden "beta" must still be selected afterwards,
        // since an ignored key may not tidy up the state either.
        auto before = c.app;
        EXPECT_EQ(command_text(c.app.key(c.key)), "none");
        EXPECT_EQ(c.app.screen.index(), before.screen.index());
        EXPECT_EQ(c.app.selected, before.selected);
        EXPECT_EQ(c.app.generation, before.generation);
        EXPECT_EQ(c.app.status, before.status);
    }
}

TEST(TuiKeys, CommittingBlocksEveryKeyButQuit) {
    auto app = editing(edit_form(Action::Create));
    auto& form = std::get<EditorScreen>(app.screen).form;
    // `edit_form` always attaches bucket b1, which a Create form does not have.
    form.resource.reset();
    auto ticket = app.begin(Apply{form});
    ASSERT_TRUE(ticket);
    EXPECT_TRUE(app.committing);
    EXPECT_EQ(app.status, "Applying reviewed change\u2026");
    // None of these may refresh, leave the form, move the focus or open the region picker while
    // the change is being applied.
    for (auto key : {Key::character('r'), esc, down, tab, Key::character('g')})
        EXPECT_EQ(command_text(app.key(key)), "none");
    // Called directly to test the method's own guard, apart from the handling of keys.
    EXPECT_EQ(app.switch_service(Service::Sqs), std::nullopt);
    EXPECT_EQ(app.location.service, Service::S3);
    EXPECT_EQ(command_text(app.key(Key::character('q'))), "Quit");
}

TEST(TuiKeys, RegionSwitchFromADirtyFormGoesThroughDiscard) {
    auto form = edit_form();
    auto app = editing(form);
    press(app, {back_tab, Key::character('x')});  // a button has focus: "x" is nothing
    // Makes the form dirty by hand, because the "x" above changed no field. Without it the region
    // switch would go through with no question.
    std::get<EditorScreen>(app.screen).form.fields[0].value = "changed";
    // The picker starts on the current region, index 0, so one Down reaches index 1, the value
    // expected as pending below.
    press(app, {Key::character('g'), down});
    EXPECT_EQ(command_text(app.key(enter)), "none");
    ASSERT_EQ(app.screen.index(), 10u);
    EXPECT_EQ(std::get<DiscardScreen>(app.screen).pending_region, 1u);
    // Stay returns to the form; asking again and discarding switches and reloads.
    app.key(Key::character('s'));
    // Stay must bring back the editor with its edit intact, not a newly prepared form.
    ASSERT_EQ(app.screen.index(), 2u);
    EXPECT_EQ(std::get<EditorScreen>(app.screen).form.fields[0].value, "changed");
    press(app, {Key::character('g'), down, enter});
    EXPECT_EQ(command_text(app.key(Key::character('d'))), "Load(more=false)");
    // The region changes only now, on Discard; up to here the app was still in us-east-1.
    EXPECT_EQ(app.region(), "eu-west-1");
    EXPECT_EQ(app.screen.index(), 0u);
}

TEST(TuiKeys, ChoiceFieldsCycle) {
    auto form = edit_form(Action::Edit, 0);
    // "zzz" is not among the choices and counts as the first one: Left wraps from 0 to 2, "c", and
    // Right or Space goes to 1, "b". Backspace and letters leave it unchanged.
    form.fields.push_back(Field::choice("c", "C", "zzz", {"a", "b", "c"}));
    struct Case {
        Key key;
        std::string value;
    };
    const Case cases[] = {{Key::of(KeyCode::Left), "c"},
                          {Key::of(KeyCode::Right), "b"},
                          {Key::character(' '), "b"},
                          {Key::of(KeyCode::Backspace), "zzz"},
                          {Key::character('x'), "zzz"}};
    for (const auto& c : cases) {
        auto app = editing(form);
        app.key(c.key);
        EXPECT_EQ(std::get<EditorScreen>(app.screen).form.fields[0].value, c.value);
    }
}

TEST(TuiKeys, NameFilterSelectionAndEventPause) {
    auto app = listing({make_row("alpha"), make_row("beta")});
    press(app, {Key::character('/')});
    // Typed in capitals to show that matching ignores case while the filter text is kept as typed.
    press(app, keys("ALP"));
    press(app, {enter, down});
    EXPECT_EQ(app.name_filter, "ALP");
    EXPECT_EQ(app.selected, "alpha");
    // Three Backspaces empty the filter, then "x" matches neither "alpha" nor "beta", so the
    // selection is dropped.
    press(app, {Key::character('/'), Key::of(KeyCode::Backspace), Key::of(KeyCode::Backspace),
                Key::of(KeyCode::Backspace)});
    press(app, keys("x"));
    EXPECT_EQ(app.selected, std::nullopt);

    auto events = listing({make_row("g", ResourceKind::LogGroup)}, Service::Logs);
    events.location.events = true;
    // Left in flight so that the pause has a request to abandon.
    events.begin(Load{true});
    auto generation = events.generation;
    // Pausing drops the ticket and raises the generation by one, so a late result of the abandoned
    // request no longer matches. Resuming, below, leaves the generation alone.
    events.key(Key::character('p'));
    EXPECT_EQ(events.status, "Polling paused");
    EXPECT_EQ(events.inflight, std::nullopt);
    EXPECT_EQ(events.generation, generation + 1);
    events.key(Key::character('p'));
    EXPECT_EQ(events.status, "Polling resumed");
    EXPECT_EQ(events.generation, generation + 1);

    // Background polls leave the status to the user's last action, save a failure and its end.
    auto poll = [&](Result result) {
        auto ticket = events.begin(Load{true, true});
        ASSERT_TRUE(ticket);
        // Checked between `begin` and `complete`, the moment when an ordinary Load would show its
        // loading text.
        EXPECT_EQ(events.status.starts_with("Loading"), false);
        events.complete(ticket->serial, ticket->generation, std::move(result), t0);
    };
    poll(Response{Listed{true, Page{}}});
    EXPECT_EQ(events.status, "Polling resumed");
    // A failed poll does write the status, and the list becomes stale rather than failed.
    poll(ApiError{"Timeout", "the server did not answer"});
    EXPECT_EQ(events.status, "Timeout: the server did not answer ");
    EXPECT_EQ(events.list_state, ListState::Stale);
    // The first success after a failure has to replace the error text, unlike the quiet success
    // above.
    poll(Response{Listed{true, Page{}}});
    EXPECT_EQ(events.status, "Online");
    // For contrast, a Load without the poll flag writes the status both when it starts and when it
    // ends.
    auto refresh = events.begin(Load{false});
    EXPECT_EQ(events.status, "Loading\u2026");
    events.complete(refresh->serial, refresh->generation, Response{Listed{false, Page{}}}, t0);
    EXPECT_EQ(events.status, "Online");
}

TEST(TuiApp, ActionsMenus) {
    auto instance = [](std::string state) {
        return listing({make_row("i-0123abcd", ResourceKind::Instance, {{"state", state}})},
                       Service::Ec2);
    };
    auto labels = [](const App& app) {
        std::vector<std::string> out;
        for (auto action : app.actions()) out.emplace_back(menu_label(action));
        return out;
    };
    using Labels = std::vector<std::string>;
    EXPECT_EQ(labels(instance("running")),
              (Labels{"Console output", "Instance events", "Stop instance", "Reboot instance",
                      "Terminate instance"}));
    EXPECT_EQ(labels(instance("stopped")), (Labels{"Console output", "Instance events",
                                                   "Start instance", "Terminate instance"}));
    EXPECT_EQ(labels(instance("terminated")), Labels{});
    // Setting a parent puts the app inside bucket b1. A selected prefix row has no actions of its
    // own and also hides the choice of a prefix, which returns once nothing is selected.
    auto bucket = listing({make_row("dir/", ResourceKind::Prefix)});
    bucket.location.parent = make_row("b1");
    EXPECT_EQ(labels(bucket), Labels{});
    bucket.selected.reset();
    EXPECT_EQ(labels(bucket), Labels{"Choose object prefix"});
}

TEST(TuiApp, BeginAdmitsOneRequestAndRefusesAStaleForm) {
    auto app = listing({make_row("b1")});
    auto ticket = app.begin(Details{app.rows[0]});
    ASSERT_TRUE(ticket);
    EXPECT_EQ(app.status, "Loading\u2026");
    // Refused because the details request is in flight, but remembered in `reload`.
    EXPECT_EQ(app.begin(Load{false}), std::nullopt);
    EXPECT_TRUE(app.reload);
    // The pending Load runs once, from the completion of the details request.
    auto command =
        app.complete(ticket->serial, ticket->generation, Response{Detailed{app.rows[0]}}, t0);
    EXPECT_EQ(command_text(command), "Load(more=false)");
    EXPECT_FALSE(app.reload);
    auto load = app.begin(*command);
    ASSERT_TRUE(load);
    // The second completion gives no command, which shows that the remembered Load was used up and
    // does not repeat.
    EXPECT_EQ(command_text(app.complete(load->serial, load->generation,
                                        Response{Listed{false, Page{}}}, t0)),
              "none");

    auto form = edit_form();
    // Nothing is in flight at this point, so only the form check can refuse. One ahead is as bad
    // as one behind: the generations must be equal.
    form.generation = app.generation + 1;
    EXPECT_EQ(app.begin(Apply{form}), std::nullopt);
    EXPECT_EQ(app.outcome, "Form context changed; open a new form");
    // Made valid again so that the next refusal can come from the region alone.
    form.generation = app.generation;
    form.region = "eu-west-1";
    EXPECT_EQ(app.begin(Apply{form}), std::nullopt);
}

}  // namespace
}  // namespace quoravin::tui::state

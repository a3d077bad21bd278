/*
 * Turns moves and action choices into commands and admits those commands one at a time. A move
 * that changes what is listed (service, region, child level) rewrites `location`, calls `reset`
 * and returns a fresh Load, which `begin` then turns into a ticket stamped with the current
 * generation. Because `reset` raises the generation and drops the ticket, results and forms from
 * before the move no longer match. The selection is kept as a row id and looked up through the
 * name filter, so a hidden row counts as not selected. While `committing` is set, the moves return
 * nothing.
 */
#include "tui/state/app.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quoravin::tui::state {

using services::ResourceKind;

std::string_view menu_label(MenuAction action) {
    // In the order of the MenuView enumerators, whose values index this table; reorder or extend
    // both together.
    static constexpr std::array<std::string_view, 6> views = {
        "Browse children", "View events",   "Console output",
        "Instance events", "Filter events", "Choose object prefix"};
    if (const auto* form_action = std::get_if<Action>(&action))
        return forms::action_label(*form_action);
    const auto index = static_cast<std::size_t>(std::get<MenuView>(action));
    // An enumerator without an entry here gives empty text instead of a read past the table.
    return index < views.size() ? views[index] : "";
}

std::string debug_text(const Command& command) {
    // One overload for each alternative of Command: std::visit does not compile if a new
    // alternative has none.
    struct Text {
        // `poll` is not shown, so a background poll reads the same as a request for more rows.
        std::string operator()(const Load& load) const {
            return load.more ? "Load(more=true)" : "Load(more=false)";
        }
        std::string operator()(const Details& details) const {
            return "Details(" + details.resource.id + ")";
        }
        std::string operator()(const Prepare& prepare) const {
            return "Prepare(" + (prepare.resource ? prepare.resource->id : std::string("none")) +
                   ", " + std::string(forms::action_label(prepare.action)) + ")";
        }
        std::string operator()(const Apply& apply) const {
            std::string text = "Apply(" + std::string(forms::action_label(apply.form.action));
            if (apply.form.resource) text += " " + apply.form.resource->id;
            return text + ")";
        }
        std::string operator()(const ConsoleOutput& output) const {
            return "ConsoleOutput(" + output.resource.id + ")";
        }
        std::string operator()(const InstanceEvents& events) const {
            return "InstanceEvents(" + events.resource.id + ")";
        }
        std::string operator()(const Quit&) const { return "Quit"; }
    };
    return std::visit(Text{}, command);
}

App::App(std::string endpoint_text, std::string account_text, std::string caller_text,
         std::vector<std::string> region_names, std::size_t index, bool owns)
    : endpoint(std::move(endpoint_text)),
      account(std::move(account_text)),
      caller(std::move(caller_text)),
      regions(std::move(region_names)),
      region_index(index),
      owned(owns) {}

// Returns a reference, so an index past the list needs the static empty string, which outlives the
// call.
const std::string& App::region() const {
    static const std::string none;
    return region_index < regions.size() ? regions[region_index] : none;
}

std::string App::folded_filter() const { return services::fold_case(name_filter); }

bool App::visible(const Resource& row) const {
    if (name_filter.empty()) return true;
    return row.folded.find(folded_filter()) != std::string::npos;
}

std::vector<const Resource*> App::visible_rows() const {
    std::vector<const Resource*> shown;
    // Folded once for the whole loop; calling `visible` for each row would fold the filter again
    // each time.
    auto filter = folded_filter();
    for (const auto& row : rows)
        if (filter.empty() || row.folded.find(filter) != std::string::npos) shown.push_back(&row);
    return shown;
}

// Null in three cases: nothing is selected, the id is no longer among the rows, or the filter
// hides the row.
const Resource* App::selected_row() const {
    if (!selected) return nullptr;
    for (const auto& row : rows)
        if (row.id == *selected) return visible(row) ? &row : nullptr;
    return nullptr;
}

// Moves within the visible rows and stops at both ends. With three rows shown, the second selected
// and a step of 5, clamp(1 + 5, 0, 2) gives the last row.
void App::select(long step) {
    auto shown = visible_rows();
    if (shown.empty()) {
        selected.reset();
        return;
    }
    // Stays 0 when the selection is absent or hidden, so the step then counts from the first
    // visible row.
    long current = 0;
    if (selected) {
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (shown[i]->id == *selected) current = static_cast<long>(i);
    }
    long last = static_cast<long>(shown.size()) - 1;
    selected = shown[static_cast<std::size_t>(std::clamp(current + step, 0L, last))]->id;
}

// Drops a selection that `selected_row` can no longer find and closes the Inspect screen with it;
// other screens stay open.
void App::reconcile_selection() {
    if (!selected || selected_row()) return;
    selected.reset();
    if (std::holds_alternative<InspectScreen>(screen)) screen = ListScreen{};
}

void App::reset() {
    // Outdates every ticket and form made so far: `begin` refuses an Apply whose form carries
    // another generation.
    ++generation;
    // Without this, the Load that the callers return would find the old request in flight and be
    // put off by `begin`.
    inflight.reset();
    rows.clear();
    selected.reset();
    next.reset();
    cursor.reset();
    name_filter.clear();
    outcome.clear();
    notice.clear();
    typing = false;
    refreshed.reset();
    fast_until.reset();
    pager = Pager{};
    screen = ListScreen{};
    scroll = 0;
    reload = false;
}

std::optional<Command> App::switch_service(Service service) {
    // A switch now would, through `reset`, drop the ticket of the change being applied.
    if (committing) return std::nullopt;
    location = Location{};
    location.service = service;
    history.clear();
    reset();
    return Load{false};
}

namespace {

// The form of an Editor or Review screen, or none.
const Form* screen_form(const Screen& screen) {
    if (const auto* editor = std::get_if<EditorScreen>(&screen)) return &editor->form;
    if (const auto* review = std::get_if<ReviewScreen>(&screen)) return &review->form;
    return nullptr;
}

bool editable_kind(ResourceKind kind) {
    return kind == ResourceKind::Bucket || kind == ResourceKind::Object ||
           kind == ResourceKind::Queue || kind == ResourceKind::Instance ||
           kind == ResourceKind::LogGroup;
}

// The menu for one row, in display order. A row without a region offers nothing.
std::vector<MenuAction> row_actions(const Resource& row) {
    if (row.region.empty()) return {};
    switch (row.kind) {
        case ResourceKind::Bucket:
            return {MenuView::BrowseChildren, Action::UploadObject};
        case ResourceKind::Object:
            return {Action::DownloadObject, MenuView::ChooseObjectPrefix};
        case ResourceKind::Queue:
            return {Action::SendMessage};
        case ResourceKind::Instance: {
            auto state = row.text("state");
            if (state == "terminated") return {};
            std::vector<MenuAction> actions = {MenuView::ConsoleOutputView,
                                               MenuView::InstanceEventsView};
            if (state == "running") {
                actions.push_back(Action::StopInstance);
                actions.push_back(Action::RebootInstance);
            } else if (state == "stopped") {
                actions.push_back(Action::StartInstance);
            }
            // Reached in every state but terminated; a "stopping" instance, for example, gets the
            // two views and Terminate, but neither Stop nor Start.
            actions.push_back(Action::TerminateInstance);
            return actions;
        }
        case ResourceKind::LogGroup:
            return {MenuView::BrowseChildren, MenuView::ViewEvents, Action::CreateStream};
        case ResourceKind::LogStream:
            return {MenuView::BrowseChildren};
        case ResourceKind::Prefix:
        case ResourceKind::LogEvent:
            return {};
    }
    return {};
}

}  // namespace

std::optional<Command> App::switch_region(std::size_t index) {
    if (committing || index >= regions.size()) return std::nullopt;
    // With unsaved edits the switch only asks: region, location and rows stay as they are, and the
    // wanted index waits in the DiscardScreen.
    if (const auto* form = screen_form(screen); form && form->dirty()) {
        // The old screen must be moved out before `screen` is overwritten. `form` points into it
        // and must not be used from here on.
        auto previous = std::make_shared<const Screen>(std::move(screen));
        screen = DiscardScreen{index, std::move(previous)};
        return std::nullopt;
    }
    // Only the service survives the switch; parent, prefix and history describe places in the old
    // region.
    region_index = index;
    auto service = location.service;
    location = Location{};
    location.service = service;
    history.clear();
    reset();
    return Load{false};
}

std::optional<Command> App::enter_children() {
    if (committing) return std::nullopt;
    const auto* row = selected_row();
    if (!row || row->region.empty()) return std::nullopt;
    // Starts from a copy so that what a case leaves alone carries over: opening prefix "dir/"
    // inside bucket b1 keeps b1 as the parent.
    Location entered = location;
    switch (row->kind) {
        case ResourceKind::Bucket:
            entered.parent = *row;
            entered.prefix.clear();
            break;
        case ResourceKind::Prefix:
            entered.prefix = row->name;
            break;
        case ResourceKind::LogGroup:
            entered.parent = *row;
            entered.events = false;
            break;
        case ResourceKind::LogStream:
            entered.parent = *row;
            entered.events = true;
            break;
        default:
            return std::nullopt;
    }
    // `row` points into `rows`, which `reset` clears, so its data has to be copied into `entered`
    // before this point.
    history.push_back(std::exchange(location, std::move(entered)));
    reset();
    return Load{false};
}

std::vector<MenuAction> App::actions() const {
    if (location.events) return {MenuView::FilterEvents};
    const auto* row = selected_row();
    // Outside a bucket a menu needs a visible selected row. Inside one, having no such row still
    // leaves the choice of a prefix.
    if (location.service != Service::S3 || !location.parent) {
        if (!selected || !row) return {};
        return row_actions(*row);
    }
    if (row) return row_actions(*row);
    return {MenuView::ChooseObjectPrefix};
}

// Makes the command only; nothing is in flight until `begin` admits it. Create needs no row, while
// the other actions need a visible, actionable one.
std::optional<Command> App::prepare(Action action) {
    if (inflight) return std::nullopt;
    if (action == Action::Create) {
        if (location.events) return std::nullopt;
        return Prepare{std::nullopt, Action::Create};
    }
    const auto* row = selected_row();
    if (!row || !row->actionable()) return std::nullopt;
    if (action == Action::Edit && !editable_kind(row->kind)) return std::nullopt;
    // Instances have no plain delete, so the form and its label speak of termination.
    if (action == Action::Delete && row->kind == ResourceKind::Instance)
        action = Action::TerminateInstance;
    return Prepare{*row, action};
}

// Admits a command or returns none. The form check comes first, so an outdated Apply reports its
// reason even while another request is in flight.
std::optional<Ticket> App::begin(const Command& command) {
    const auto* apply = std::get_if<Apply>(&command);
    if (apply && (apply->form.region != region() || apply->form.generation != generation)) {
        outcome = "Form context changed; open a new form";
        return std::nullopt;
    }
    if (inflight) {
        // Only the fact that a Load was wanted is kept, not its flags, and several collapse into
        // one. Other commands are dropped.
        if (std::holds_alternative<Load>(command)) reload = true;
        return std::nullopt;
    }
    ++serial;
    Ticket ticket{serial, generation};
    inflight = ticket;
    committing = apply != nullptr;
    const auto* load = std::get_if<Load>(&command);
    polling = load && load->poll;
    // Returns before the status and the list state are touched, so a poll does not show as
    // loading.
    if (polling) return ticket;
    if (apply) {
        applying = apply->form;
        const auto& form = apply->form;
        // For the two creating actions the target is the name typed in the form: Create may have
        // no resource, and CreateStream is offered on a log group, whose name is not the new
        // stream's.
        if (form.action == Action::Create || form.action == Action::CreateStream)
            target = std::string(form.value("name"));
        else if (form.resource)
            target = form.resource->name;
        else
            target.reset();
        status = "Applying reviewed change\u2026";
    } else {
        status = "Loading\u2026";
    }
    // Only a Load changes the list's state; fetching details or applying a form leaves the shown
    // rows' state alone.
    if (load) list_state = ListState::Loading;
    return ticket;
}

}  // namespace quoravin::tui::state

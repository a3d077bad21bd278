/*
 * Applies the result of a finished request to the App and returns the command to run next, if
 * there is one. App::complete drops a result whose ticket no longer matches the request in flight,
 * clears the request flags and hands the response or error to Completion, which gets the flags as
 * they were before. An ended Apply returns its own reload; after other results a pending reload
 * replaces the handler's command.
 */
#include <algorithm>
#include <utility>

#include "tui/state/app.hpp"

namespace quoravin::tui::state {

namespace {

constexpr std::string_view advanced_notice =
    "Window advanced; earlier rows omitted. Refresh returns to the first window.";
constexpr std::string_view event_notice =
    "Event window: latest 2000 events; narrow the server filter for another window";

// An EC2 instance leaves these states by itself, so a listing that shows one starts the fast
// refresh period.
bool transitional(std::string_view state) {
    return state == "pending" || state == "stopping" || state == "shutting-down";
}

// Applies one accepted result; `apply` tells whether the request was an Apply. The common end
// (a pending reload) is the caller's unless `finished` is set.
struct Completion {
    App& app;
    std::uint64_t generation;
    bool apply;
    bool poll;
    Instant now;
    bool finished = false;

    // Merges the received rows through a Page, whose push enforces the cap. With 999 rows shown
    // and 2 received the window stops at 1000; with 1000 shown the old rows are dropped and the
    // received ones start a new window.
    std::optional<Command> operator()(Listed& listed) {
        bool events = app.location.events;
        bool advanced = false;
        Page merged;
        if (listed.more) {
            if (!events && app.rows.size() >= row_window)
                advanced = true;
            else
                merged.assign(std::move(app.rows));
        } else {
            // A listing from the start begins a new page count, so tokens of the previous run do
            // not count as repeats.
            app.pager = Pager{};
        }
        app.rows.clear();
        // Events get room for one more window so that new rows are accepted before the oldest are
        // cut: 1990 shown plus 30 received make 2020, and the erase below removes the first 20.
        std::size_t cap = events ? event_window + row_window : row_window;
        for (auto& row : listed.page.take_rows()) merged.push(std::move(row), cap);
        auto rows = merged.take_rows();
        if (events && rows.size() > event_window) {
            rows.erase(rows.begin(), rows.end() - static_cast<long>(event_window));
            merged.notice = event_notice;
        }
        app.rows = std::move(rows);
        app.cursor = std::move(listed.page.cursor);
        if (!events) {
            // Events keep their order, because the cut above relies on the newest rows being last.
            std::stable_sort(app.rows.begin(), app.rows.end(),
                             [](const Resource& a, const Resource& b) { return a.name < b.name; });
        }
        if (advanced)
            app.notice = advanced_notice;
        else if (!merged.notice.empty())
            app.notice = std::move(merged.notice);
        else
            app.notice = std::move(listed.page.notice);
        app.next = listed.page.next;
        // Event polls are not paging: a watched stream would otherwise hit the page limit.
        try {
            // A repeated token makes advance throw. The rows stored above stay, and clearing
            // `next` stops further paging.
            if (!(events && listed.more)) app.pager.advance(app.next);
        } catch (const ApiError& error) {
            app.notice = error.display();
            app.next.reset();
        }
        // Read before list_state is overwritten. A poll leaves the status text alone unless it
        // ends a stale or failed state.
        const bool recovered =
            app.list_state == ListState::Stale || app.list_state == ListState::Failed;
        app.list_state = app.rows.empty() ? ListState::Empty : ListState::Ready;
        app.refreshed = now;
        if (!poll || recovered) app.status = "Online";
        app.reconcile_selection();
        if (app.target) {
            // The target is used up even when no row matches. It is looked up after
            // reconcile_selection so that a match wins over the kept selection.
            auto wanted = *std::exchange(app.target, std::nullopt);
            for (const auto& row : app.rows) {
                if (row.name == wanted) {
                    app.selected = row.id;
                    break;
                }
            }
        }
        // A period already running is left as it is, so repeated polls of a pending instance do
        // not extend it.
        if (app.location.service == Service::Ec2 && !app.fast_until &&
            std::any_of(app.rows.begin(), app.rows.end(),
                        [](const Resource& row) { return transitional(row.text("state")); }))
            app.fast_until = now + fast_refresh;
        return std::nullopt;
    }

    std::optional<Command> operator()(Detailed& detailed) {
        // Compared before the resource is moved away; the user may have selected another row while
        // the request ran.
        bool was_selected = app.selected && *app.selected == detailed.resource.id;
        for (auto& row : app.rows) {
            if (row.id == detailed.resource.id) {
                detailed.resource.folded = services::fold_case(detailed.resource.name);
                row = std::move(detailed.resource);
                break;
            }
        }
        if (was_selected) app.screen = InspectScreen{};
        app.scroll = 0;
        app.status = "Online";
        return std::nullopt;
    }

    std::optional<Command> operator()(Prepared& prepared) {
        prepared.form.generation = generation;
        app.screen = EditorScreen{std::move(prepared.form), 0};
        app.status = "Tab through fields and buttons; Enter reviews";
        return std::nullopt;
    }

    std::optional<Command> operator()(Revised& revised) {
        revised.form.generation = generation;
        // Back has the focus, so a quick Enter does not apply a form whose baseline has just
        // changed.
        app.screen = ReviewScreen{std::move(revised.form), true};
        app.status =
            "Resource changed since this form opened. Review the new baseline before applying.";
        return std::nullopt;
    }

    std::optional<Command> operator()(Applied& applied) {
        if (app.location.service == Service::Ec2) app.fast_until = now + fast_refresh;
        app.applying.reset();
        app.outcome = applied.text;
        app.status = std::move(applied.text);
        app.screen = ListScreen{};
        app.reload = false;
        finished = true;
        return Load{false};
    }

    std::optional<Command> operator()(Document& document) {
        app.screen = ViewerScreen{std::move(document.text)};
        app.scroll = 0;
        app.status = "Online";
        return std::nullopt;
    }

    std::optional<Command> failed(const ApiError& error) {
        app.outcome = error.display();
        app.status = app.outcome;
        // Rows of an earlier listing remain on show, so they are stale; without one there is
        // nothing to fall back on.
        app.list_state = app.refreshed ? ListState::Stale : ListState::Failed;
        if (!apply) return std::nullopt;
        app.target.reset();
        auto kept = std::exchange(app.applying, std::nullopt);
        // After an uncertain error the change may have taken effect, so the form is not offered
        // again; a certain failure reopens it with its input.
        if (error.uncertain || !kept)
            app.screen = ListScreen{};
        else
            app.screen = EditorScreen{std::move(*kept), 0};
        app.reload = false;
        finished = true;
        return Load{false};
    }
};

}  // namespace

std::optional<Command> App::complete(std::uint64_t request_serial, std::uint64_t request_generation,
                                     Result result, Instant now) {
    if (!inflight || inflight->serial != request_serial ||
        inflight->generation != request_generation || request_generation != generation)
        return std::nullopt;
    inflight.reset();
    bool apply = std::exchange(committing, false);
    bool poll = std::exchange(polling, false);
    Completion completion{*this, request_generation, apply, poll, now};
    std::optional<Command> command;
    // `completion` is passed as an lvalue, so a `finished` set inside a handler is visible below.
    if (auto* response = std::get_if<Response>(&result))
        command = std::visit(completion, *response);
    else
        command = completion.failed(std::get<ApiError>(result));
    if (completion.finished) return command;
    if (std::exchange(reload, false)) return Load{false};
    return command;
}

}  // namespace quoravin::tui::state

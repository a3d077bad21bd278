// The console's state: where the user stands, the loaded rows, the selection, the screen, the
// status texts and the one request that may be in flight. A plain value owned by the event loop
// and changed only by its operations, none of which performs input or output. Key presses
// (`App::key`) and request results (`App::complete`) are the two ways in; both may yield a
// `Command` that the loop admits with `App::begin`. Not shared between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clients/aws_http/call.hpp"
#include "tui/forms/form.hpp"
#include "tui/resource.hpp"

namespace quoravin::tui::term {
struct Key;
}

namespace quoravin::tui::state {

using clients::aws_http::ApiError;
using forms::Action;
using forms::Form;
using services::Location;
using services::Page;
using services::Pager;
using services::Resource;
using services::Service;
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The views the actions menu offers beside the form actions.
enum class MenuView : std::uint8_t {
    BrowseChildren,
    ViewEvents,
    ConsoleOutputView,
    InstanceEventsView,
    FilterEvents,
    ChooseObjectPrefix,
};

// An entry of the actions menu: a form action or a view.
using MenuAction = std::variant<Action, MenuView>;

// The entry's label: the form action's, or "Browse children", ..., "Choose object prefix".
std::string_view menu_label(MenuAction action);

enum class ListState : std::uint8_t { Loading = 0, Ready = 1, Empty = 2, Stale = 3, Failed = 4 };

// Screens, in this order (the index of the variant).
struct ListScreen {};
struct InspectScreen {};
struct EditorScreen {
    Form form;
    // 0..n-1 the fields, n "Cancel", n+1 "Review changes".
    std::size_t focus = 0;
};
struct ReviewScreen {
    Form form;
    bool back_focused = true;
};
struct ConfirmScreen {
    Form form;
    std::string typed;
    bool cancel_focused = true;
};
struct HelpScreen {};
struct MenuScreen {
    std::vector<MenuAction> actions;
    std::size_t selected = 0;
};
struct RegionPickerScreen {
    std::size_t selected = 0;
};
struct ViewerScreen {
    std::string text;
};
struct PromptScreen {
    std::string text;
};
struct DiscardScreen;
using Screen =
    std::variant<ListScreen, InspectScreen, EditorScreen, ReviewScreen, ConfirmScreen, HelpScreen,
                 MenuScreen, RegionPickerScreen, ViewerScreen, PromptScreen, DiscardScreen>;
// "Discard this form's changes?": Stay returns to `previous`, Discard drops the form and, with a
// pending region, switches to it.
struct DiscardScreen {
    std::optional<std::size_t> pending_region;
    // Never null; shared because screens copy freely and `previous` is never changed in place.
    std::shared_ptr<const Screen> previous;
};

// What a request task is asked to do.
struct Load {
    bool more = false;
    // A background poll of a watched stream: it leaves the status line to the user's last action
    // unless it fails or ends a failure.
    bool poll = false;
};
struct Details {
    Resource resource;
};
struct Prepare {
    std::optional<Resource> resource;
    Action action = Action::Create;
};
struct Apply {
    Form form;
};
struct ConsoleOutput {
    Resource resource;
};
struct InstanceEvents {
    Resource resource;
};
struct Quit {};
using Command = std::variant<Load, Details, Prepare, Apply, ConsoleOutput, InstanceEvents, Quit>;

// A short text for logs and the screen driver: "Load(more=false)", "Prepare(none, Create)",
// "Prepare(i-0123abcd, Terminate instance)", "Apply(Delete b1)", "Quit".
std::string debug_text(const Command& command);

struct Ticket {
    std::uint64_t serial = 0;
    std::uint64_t generation = 0;
    bool operator==(const Ticket&) const = default;
};

// Successful results of request tasks.
struct Listed {
    bool more = false;
    Page page;
};
struct Detailed {
    Resource resource;
};
struct Prepared {
    Form form;
};
struct Revised {
    Form form;
};
struct Applied {
    std::string text;
};
struct Document {
    std::string text;
};
using Response = std::variant<Listed, Detailed, Prepared, Revised, Applied, Document>;
// What a request task hands back: its response or its failure.
using Result = std::variant<Response, ApiError>;

inline constexpr std::size_t row_window = 1000;
inline constexpr std::size_t event_window = 2000;
inline constexpr std::chrono::seconds fast_refresh{60};

class App {
  public:
    App(std::string endpoint, std::string account, std::string caller,
        std::vector<std::string> regions, std::size_t region_index, bool owned);

    std::optional<Ticket> inflight;
    std::string endpoint;
    std::string account;
    std::string caller;
    std::vector<std::string> regions;
    std::size_t region_index = 0;
    bool owned = false;
    Location location;
    std::vector<Location> history;
    std::vector<Resource> rows;
    std::string name_filter;
    bool typing = false;
    std::optional<std::string> selected;
    std::string status = "Connecting";
    std::string outcome;
    std::string notice;
    std::optional<std::string> next;
    std::optional<std::string> cursor;
    Pager pager;
    Screen screen = ListScreen{};
    std::optional<Screen> suspended;
    std::optional<Form> applying;
    std::optional<std::string> target;
    std::optional<Instant> refreshed;
    std::optional<Instant> fast_until;
    std::uint64_t generation = 0;
    std::uint64_t serial = 0;
    std::uint16_t scroll = 0;
    bool services_focus = false;
    bool committing = false;
    bool polling = false;
    bool reload = false;
    bool paused = false;
    ListState list_state = ListState::Empty;

    // The region name at `region_index`.
    const std::string& region() const;
    // Whether the row passes the name filter (its folded name holds the folded filter).
    bool visible(const Resource& row) const;
    // The visible rows, in order (pointers into `rows`, valid until `rows` changes).
    std::vector<const Resource*> visible_rows() const;
    // The visible row whose id is `selected`.
    const Resource* selected_row() const;

    void select(long step);
    void reconcile_selection();
    void reset();
    std::optional<Command> switch_service(Service service);
    std::optional<Command> switch_region(std::size_t index);
    std::optional<Command> enter_children();
    std::vector<MenuAction> actions() const;
    std::optional<Command> prepare(Action action);
    std::optional<Ticket> begin(const Command& command);

    // One key press (not a release or repeat) on a terminal of at least 80 x 24.
    std::optional<Command> key(const term::Key& key);
    // A finished request's result; `now` stamps `refreshed` and `fast_until`.
    std::optional<Command> complete(std::uint64_t serial, std::uint64_t generation, Result result,
                                    Instant now);

  private:
    // The folded `name_filter`, kept beside it.
    std::string folded_filter() const;
};

}  // namespace quoravin::tui::state

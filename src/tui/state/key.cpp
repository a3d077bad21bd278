/*
 * Turns a key press into a change of the App and, where work is needed, a command for the caller.
 * App::key first settles quitting, filter typing and a running commit, in that order, and then
 * picks the KeyMap handler by the index of the current screen. Many handlers get a reference into
 * app.screen, so they must take out what they need before they assign a new screen. A form moves
 * from the editor to the review, and for deletes and terminations on to a confirmation, before an
 * Apply is returned.
 */
#include "tui/term/key.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "models/utf8.hpp"
#include "tui/state/app.hpp"

namespace quoravin::tui::state {

using term::Key;
using term::KeyCode;

namespace {

// `cycled` indexes this array with the numeric value of a Service, so the order here must match
// the enum values 0 to 3.
constexpr std::array<Service, 4> service_cycle = {Service::S3, Service::Sqs, Service::Ec2,
                                                  Service::Logs};

// Removes the last character (a whole UTF-8 sequence).
void pop_character(std::string& text) {
    if (text.empty()) return;
    // Steps back over continuation bytes, which have the form 10xxxxxx. For the bytes C3 A9 it
    // moves from A9 to C3 and the erase removes both; cutting one byte would leave a broken
    // character.
    auto at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) --at;
    text.erase(at);
}

// Characters with Ctrl held do not count, so they are neither typed into fields nor taken as
// letter shortcuts.
bool is_char(const Key& key) { return key.code == KeyCode::Char && !key.ctrl; }
bool is_char(const Key& key, char32_t c) { return is_char(key) && key.ch == c; }
bool up(const Key& key) { return key.code == KeyCode::Up || is_char(key, 'k'); }
bool down(const Key& key) { return key.code == KeyCode::Down || is_char(key, 'j'); }

// Moves `selected` one up or down among `count` choices on an up or down key; false for any
// other key.
bool move_selection(const Key& key, std::size_t& selected, std::size_t count) {
    // The selection stops at both ends, yet the key still counts as handled. With a count of 0 it
    // stays where it is.
    if (up(key)) {
        if (selected > 0) --selected;
    } else if (down(key)) {
        if (selected + 1 < count) ++selected;
    } else {
        return false;
    }
    return true;
}

void scroll_by(std::uint16_t& scroll, int step) {
    // The sum is done in int and clamped, so one step up from 0 stays at 0 and does not wrap to
    // 65535.
    scroll = static_cast<std::uint16_t>(std::clamp(static_cast<int>(scroll) + step, 0, 65535));
}

Service cycled(Service service, int step) {
    auto at = static_cast<int>(service);
    // Adding 4 keeps the sum from going negative: from position 0 a step of -1 gives (0 - 1 + 4) %
    // 4 = 3, the last service.
    return service_cycle[static_cast<std::size_t>((at + step + 4) % 4)];
}

}  // namespace

// The per-screen tables; each returns the command of the key, if any.
struct KeyMap {
    App& app;
    const Key& key;

    std::optional<Command> typing() {
        if (key.code == KeyCode::Backspace) {
            pop_character(app.name_filter);
            // Runs after an edit of the filter so that the selection can follow the rows that
            // still match.
            app.reconcile_selection();
        } else if (is_char(key)) {
            // The limit counts bytes, not characters, and is tested before the append.
            if (app.name_filter.size() <= 1023) models::utf8::append(app.name_filter, key.ch);
            app.reconcile_selection();
        } else if (key.code == KeyCode::Enter || key.code == KeyCode::Esc) {
            // Enter and Esc both end typing and keep the filter text.
            app.typing = false;
        }
        return std::nullopt;
    }

    // Serves the list and the inspect screen. Enter in the list asks for the details of a row, but
    // opens a prefix directly; Enter while inspecting goes on to the children.
    std::optional<Command> list(bool inspect) {
        if (key.code == KeyCode::Enter) {
            if (app.services_focus) {
                app.services_focus = false;
                return std::nullopt;
            }
            const auto* row = app.selected_row();
            if (!row) return std::nullopt;
            if (row->kind != services::ResourceKind::Prefix && !inspect) return Details{*row};
            return app.enter_children();
        }
        if (up(key) || down(key)) {
            int step = up(key) ? -1 : 1;
            // While the services have the focus, up and down switch the service at once, without
            // an Enter.
            if (app.services_focus) return app.switch_service(cycled(app.location.service, step));
            if (inspect)
                scroll_by(app.scroll, step);
            else
                app.select(step);
            return std::nullopt;
        }
        if (key.code == KeyCode::Tab) {
            app.services_focus = !app.services_focus;
            return std::nullopt;
        }
        if (key.code == KeyCode::Esc) {
            // Esc goes back one step at a time: from inspect to the list, then from the list to
            // the previous location. With no history left it does nothing.
            if (inspect) {
                app.screen = ListScreen{};
                app.scroll = 0;
                return std::nullopt;
            }
            if (app.history.empty()) return std::nullopt;
            app.location = std::move(app.history.back());
            app.history.pop_back();
            app.reset();
            return Load{false};
        }
        if (!is_char(key)) return std::nullopt;
        switch (key.ch) {
            case '/':
                // App::key looks at this flag before the screen, so the letters that follow go to
                // the filter and not to the shortcuts.
                app.typing = true;
                app.screen = ListScreen{};
                return std::nullopt;
            case '?':
                app.screen = HelpScreen{};
                return std::nullopt;
            case 'a': {
                auto actions = app.actions();
                if (!actions.empty()) app.screen = MenuScreen{std::move(actions), 0};
                return std::nullopt;
            }
            case 'd':
                return app.prepare(Action::Delete);
            case 'e':
                return app.prepare(Action::Edit);
            case 'g':
                app.screen = RegionPickerScreen{app.region_index};
                return std::nullopt;
            case 'm':
                // `next` is empty after the last page and also after App::complete has stopped
                // paging on a repeated token.
                if (app.next) return Load{true};
                return std::nullopt;
            case 'n':
                if (app.inflight || app.location.events) return std::nullopt;
                return Prepare{std::nullopt, Action::Create};
            case 'p':
                if (!app.location.events) return std::nullopt;
                app.paused = !app.paused;
                if (app.paused) {
                    // With a new generation and no request in flight, a reply still on its way
                    // fails the check in App::complete and cannot change the paused view.
                    ++app.generation;
                    app.inflight.reset();
                }
                app.status = app.paused ? "Polling paused" : "Polling resumed";
                return std::nullopt;
            case 'q':
                return Quit{};
            case 'r':
                return Load{false};
            default:
                return std::nullopt;
        }
    }

    // Leaves the form: straight to the list when nothing changed, else through the question.
    void leave_form(EditorScreen& editor) {
        if (!editor.form.dirty()) {
            app.screen = ListScreen{};
            return;
        }
        // Keeps the whole editor screen so that the question can restore it. `editor` refers into
        // app.screen and is moved from here, so callers return right after this call.
        auto previous = std::make_shared<const Screen>(std::move(app.screen));
        app.screen = DiscardScreen{std::nullopt, std::move(previous)};
    }

    std::optional<Command> editor(EditorScreen& editor) {
        auto count = editor.form.fields.size();
        // Two buttons follow the fields: leaving the form is at `count` and reviewing it at `count
        // + 1`.
        auto positions = count + 2;
        bool on_field = editor.focus < count;
        auto* field = on_field ? &editor.form.fields[editor.focus] : nullptr;
        if (key.code == KeyCode::Esc) {
            leave_form(editor);
            return std::nullopt;
        }
        if (key.code == KeyCode::Tab || (key.code == KeyCode::Enter && on_field)) {
            editor.focus = (editor.focus + 1) % positions;
            return std::nullopt;
        }
        if (key.code == KeyCode::BackTab) {
            // Adding count + 1 is one step back in the ring. With 3 fields there are 5 positions,
            // and from 0 it gives (0 + 3 + 1) % 5 = 4, the review button.
            editor.focus = (editor.focus + count + 1) % positions;
            return std::nullopt;
        }
        if (key.code == KeyCode::Enter) {
            if (editor.focus == count) {
                leave_form(editor);
                return std::nullopt;
            }
            review(editor);
            return std::nullopt;
        }
        if (!field) {
            // On a field `g` is text, so the region picker opens from the buttons alone. The
            // editor is parked in `suspended` until the picker closes.
            if (is_char(key, 'g')) {
                app.suspended = std::move(app.screen);
                app.screen = RegionPickerScreen{app.region_index};
            }
            return std::nullopt;
        }
        if (const auto* choice = std::get_if<forms::ChoiceKind>(&field->kind)) {
            const auto& options = choice->options;
            bool left = key.code == KeyCode::Left;
            bool right = key.code == KeyCode::Right || is_char(key, ' ');
            if (options.empty() || (!left && !right)) return std::nullopt;
            auto found = std::find(options.begin(), options.end(), field->value);
            // A value that is not among the options counts as the first one, so Right then moves
            // to the second.
            std::size_t at =
                found == options.end() ? 0 : static_cast<std::size_t>(found - options.begin());
            // Adding the size first lets Left wrap around: with 3 options, from 0 it gives (0 + 3
            // - 1) % 3 = 2.
            field->value = options[(at + options.size() + (left ? -1 : 1)) % options.size()];
            return std::nullopt;
        }
        if (key.code == KeyCode::Backspace) {
            pop_character(field->value);
        } else if (is_char(key) && field->value.size() <= 65535) {
            models::utf8::append(field->value, key.ch);
        }
        return std::nullopt;
    }

    void review(EditorScreen& editor) {
        auto& form = editor.form;
        // This field is derived from the form, so it must be set before validate and dirty look at
        // the fields.
        if (form.service == Service::Sqs) form.set("RedrivePolicy", form.redrive());
        try {
            form.validate();
        } catch (const ApiError& error) {
            // The editor stays open with its input, and the status shows what to correct.
            app.status = error.display();
            return;
        }
        // An edit without changes ends here and sends no request. Other actions go on to the
        // review even if no field was touched.
        if (form.action == Action::Edit && !form.dirty()) {
            app.screen = ListScreen{};
            app.status = "No changes";
            return;
        }
        // Back has the focus, so pressing Enter twice in a row returns to the editor and applies
        // nothing.
        app.screen = ReviewScreen{std::move(form), true};
    }

    std::optional<Command> review_screen(ReviewScreen& review) {
        if (key.code == KeyCode::Enter) {
            if (review.back_focused) {
                app.screen = EditorScreen{std::move(review.form), 0};
                return std::nullopt;
            }
            auto action = review.form.action;
            // These two actions need the name of the target typed in before they are sent.
            if (action == Action::Delete || action == Action::TerminateInstance) {
                app.screen = ConfirmScreen{std::move(review.form), "", true};
                return std::nullopt;
            }
            // The form is copied, so the review stays on screen while the request runs.
            return Apply{review.form};
        }
        if (key.code == KeyCode::Left || key.code == KeyCode::Right || key.code == KeyCode::Tab ||
            key.code == KeyCode::BackTab) {
            review.back_focused = !review.back_focused;
        } else if (up(key) || down(key)) {
            scroll_by(app.scroll, up(key) ? -1 : 1);
        } else if (key.code == KeyCode::Esc) {
            app.screen = EditorScreen{std::move(review.form), 0};
        }
        return std::nullopt;
    }

    std::optional<Command> confirm(ConfirmScreen& confirm) {
        switch (key.code) {
            case KeyCode::Backspace:
                pop_character(confirm.typed);
                return std::nullopt;
            case KeyCode::Tab:
            case KeyCode::BackTab:
                confirm.cancel_focused = !confirm.cancel_focused;
                return std::nullopt;
            case KeyCode::PageUp:
            case KeyCode::PageDown:
                // Pages scroll by 8. The arrows and j/k are not used here, because letters belong
                // to the confirmation text.
                scroll_by(app.scroll, key.code == KeyCode::PageUp ? -8 : 8);
                return std::nullopt;
            case KeyCode::Esc:
                app.screen = ReviewScreen{std::move(confirm.form), true};
                return std::nullopt;
            case KeyCode::Enter:
                // Cancel has the focus when the screen opens, so Enter goes back to the review
                // until Tab moves the focus.
                if (confirm.cancel_focused) {
                    app.screen = ReviewScreen{std::move(confirm.form), true};
                    return std::nullopt;
                }
                // The typed text must equal the name exactly, including case and spaces. A form
                // without a resource cannot be confirmed.
                if (confirm.form.resource && confirm.typed == confirm.form.resource->name)
                    return Apply{confirm.form};
                app.status = "Confirmation must exactly match the target";
                return std::nullopt;
            default:
                if (is_char(key) && confirm.typed.size() < 2048)
                    models::utf8::append(confirm.typed, key.ch);
                return std::nullopt;
        }
    }

    std::optional<Command> document() {
        if (up(key) || down(key))
            scroll_by(app.scroll, up(key) ? -1 : 1);
        else if (key.code == KeyCode::Esc)
            app.screen = ListScreen{};
        else if (is_char(key, 'q'))
            return Quit{};
        return std::nullopt;
    }

    std::optional<Command> menu(MenuScreen& menu) {
        // Handles the movement keys first, so j and k move through the menu as well.
        if (move_selection(key, menu.selected, menu.actions.size())) return std::nullopt;
        if (key.code == KeyCode::Esc) {
            app.screen = InspectScreen{};
        } else if (key.code == KeyCode::Enter) {
            // `menu` lives in app.screen, so the actions and the index are taken out before the
            // new screen replaces it.
            auto actions = std::move(menu.actions);
            auto index = menu.selected;
            app.screen = InspectScreen{};
            if (index >= actions.size()) return std::nullopt;
            return menu_item(actions[index]);
        }
        return std::nullopt;
    }

    std::optional<Command> menu_item(MenuAction item) {
        // An entry is either an Action, which goes the same way as the shortcuts `d` and `e`, or a
        // view handled below.
        if (const auto* action = std::get_if<Action>(&item)) return app.prepare(*action);
        const auto* row = app.selected_row();
        switch (std::get<MenuView>(item)) {
            case MenuView::BrowseChildren:
                return app.enter_children();
            case MenuView::ViewEvents: {
                if (!row) return std::nullopt;
                auto parent = *row;
                // The current location is saved first so that Esc in the event list can return to
                // it.
                app.history.push_back(app.location);
                app.location.parent = std::move(parent);
                app.location.events = true;
                app.reset();
                return Load{false};
            }
            case MenuView::ConsoleOutputView:
                if (!row) return std::nullopt;
                return ConsoleOutput{*row};
            case MenuView::InstanceEventsView:
                if (!row) return std::nullopt;
                return InstanceEvents{*row};
            // The prompt starts with the current text. On Enter, `prompt` writes it back to the
            // prefix for S3 and to the filter for other services.
            case MenuView::FilterEvents:
                app.screen = PromptScreen{app.location.filter};
                return std::nullopt;
            case MenuView::ChooseObjectPrefix:
                app.screen = PromptScreen{app.location.prefix};
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

    std::optional<Command> region_picker(RegionPickerScreen& picker) {
        if (move_selection(key, picker.selected, app.regions.size())) return std::nullopt;
        if (key.code == KeyCode::Enter || key.code == KeyCode::Esc) {
            // Copied before the screen that holds the picker is replaced. A parked editor comes
            // back first, so switch_region runs with that screen already in place; Esc just
            // restores it.
            auto index = picker.selected;
            bool enter = key.code == KeyCode::Enter;
            app.screen = app.suspended ? std::move(*app.suspended) : Screen{ListScreen{}};
            app.suspended.reset();
            if (enter) return app.switch_region(index);
        }
        return std::nullopt;
    }

    std::optional<Command> prompt(PromptScreen& prompt) {
        if (key.code == KeyCode::Backspace) {
            pop_character(prompt.text);
        } else if (key.code == KeyCode::Enter) {
            auto text = std::move(prompt.text);
            if (app.location.service == Service::S3)
                app.location.prefix = std::move(text);
            else
                app.location.filter = std::move(text);
            // The rows on show belong to the old prefix or filter, so the state is reset before
            // loading again.
            app.reset();
            return Load{false};
        } else if (key.code == KeyCode::Esc) {
            app.screen = ListScreen{};
        } else if (is_char(key) && prompt.text.size() < 1024) {
            models::utf8::append(prompt.text, key.ch);
        }
        return std::nullopt;
    }

    std::optional<Command> discard(DiscardScreen& discard) {
        if (is_char(key, 'd')) {
            // Copied out because the next line destroys the question screen. It is empty when the
            // question came from leaving the form, and then the list is the end of it.
            auto pending = discard.pending_region;
            app.screen = ListScreen{};
            if (pending) return app.switch_region(*pending);
        } else if (is_char(key, 's') || key.code == KeyCode::Esc) {
            // A full copy is made first, because the assignment destroys the DiscardScreen that
            // holds `previous`.
            app.screen = Screen(*discard.previous);
        }
        return std::nullopt;
    }
};

std::optional<Command> App::key(const Key& key) {
    // Tested before everything else, so Ctrl+C also quits during filter typing and while a change
    // is being committed.
    if (key.ctrl && key.code == KeyCode::Char && key.ch == 'c') return Quit{};
    KeyMap map{*this, key};
    if (typing) return map.typing();
    // While a change is under way `q` is the one plain key that still works, so the screen cannot
    // be changed before the result arrives.
    if (committing) {
        if (is_char(key, 'q')) return Quit{};
        return std::nullopt;
    }
    if (key.ctrl) return std::nullopt;
    // The numbers follow the order of the alternatives in Screen. If one is added in the middle,
    // these cases must move with it, or std::get throws std::bad_variant_access.
    switch (screen.index()) {
        case 0:
            return map.list(false);
        case 1:
            return map.list(true);
        case 2:
            return map.editor(std::get<EditorScreen>(screen));
        case 3:
            return map.review_screen(std::get<ReviewScreen>(screen));
        case 4:
            return map.confirm(std::get<ConfirmScreen>(screen));
        case 5:
        case 8:
            return map.document();
        case 6:
            return map.menu(std::get<MenuScreen>(screen));
        case 7:
            return map.region_picker(std::get<RegionPickerScreen>(screen));
        case 9:
            return map.prompt(std::get<PromptScreen>(screen));
        case 10:
            return map.discard(std::get<DiscardScreen>(screen));
    }
    return std::nullopt;
}

}  // namespace quoravin::tui::state

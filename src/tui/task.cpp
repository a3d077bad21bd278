/*
 * Turns one command into a result: `perform` calls `work`, which picks the service call by the
 * command's type, and an `ApiError` thrown on the way becomes the result. Applying an edit takes a
 * longer path: the form is prepared again, compared by `unchanged`, and then either executed or
 * handed back through `revise`.
 */
#include "tui/task.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "tui/services/dispatch.hpp"

namespace quoravin::tui {

namespace {

// The pointer leads into `form.fields`, so it must not outlive the form; with duplicate keys the
// first field wins.
const forms::Field* field_of(const forms::Form& form, const std::string& key) {
    const auto found = std::find_if(form.fields.begin(), form.fields.end(),
                                    [&](const forms::Field& field) { return field.key == key; });
    return found == form.fields.end() ? nullptr : &*found;
}

state::Response apply(const TaskInput& input, const forms::Form& form, std::stop_token stop) {
    if (form.action == forms::Action::Edit) {
        // The target may have changed since the form was prepared, so an edit reads it again
        // first. If a baseline moved, the revised form goes back and `execute` is not reached.
        forms::Form fresh = services::prepare(input.client, form.region, input.location,
                                              form.resource, forms::Action::Edit, stop);
        if (!unchanged(fresh, form)) {
            return state::Revised{revise(std::move(fresh), form)};
        }
    }
    return state::Applied{services::execute(input.client, form, stop)};
}

state::Response work(const TaskInput& input, std::stop_token stop) {
    return std::visit(
        [&](const auto& command) -> state::Response {
            using Kind = std::decay_t<decltype(command)>;
            // The branches must be `if constexpr`: members such as `command.form` do not exist on
            // every command type, so a plain `if` would not compile.
            if constexpr (std::is_same_v<Kind, state::Load>) {
                // Without `more` the listing starts from the beginning, even when `input.token`
                // still holds a value.
                const std::optional<std::string> token = command.more ? input.token : std::nullopt;
                return state::Listed{command.more, services::load(input.client, input.region,
                                                                  input.location, token, stop)};
            } else if constexpr (std::is_same_v<Kind, state::Details>) {
                return state::Detailed{services::details(input.client, command.resource, stop)};
            } else if constexpr (std::is_same_v<Kind, state::Prepare>) {
                return state::Prepared{services::prepare(input.client, input.region, input.location,
                                                         command.resource, command.action, stop)};
            } else if constexpr (std::is_same_v<Kind, state::Apply>) {
                return apply(input, command.form, stop);
            } else if constexpr (std::is_same_v<Kind, state::ConsoleOutput>) {
                return state::Document{
                    services::console_output(input.client, command.resource, stop)};
            } else if constexpr (std::is_same_v<Kind, state::InstanceEvents>) {
                return state::Document{
                    services::instance_events(input.client, command.resource, stop)};
            } else {
                throw clients::aws_http::ApiError::local("Quit is not a request");
            }
        },
        input.command);
}

}  // namespace

bool unchanged(const forms::Form& fresh, const forms::Form& submitted) {
    return std::all_of(fresh.fields.begin(), fresh.fields.end(), [&](const forms::Field& field) {
        const forms::Field* other = field_of(submitted, field.key);
        // Values are not compared, so the user's own edits do not count as a change.
        return other != nullptr && other->baseline == field.baseline;
    });
}

forms::Form revise(forms::Form fresh, const forms::Form& submitted) {
    // Baselines stay those of `fresh`, so a later apply compares against the newer state.
    // Submitted fields that `fresh` lacks are dropped.
    for (forms::Field& field : fresh.fields) {
        if (const forms::Field* other = field_of(submitted, field.key)) {
            field.value = other->value;
        }
    }
    return fresh;
}

state::Result perform(const TaskInput& input, std::stop_token stop) {
    try {
        return work(input, stop);
    } catch (const clients::aws_http::ApiError& error) {
        return error;
    }
}

}  // namespace quoravin::tui

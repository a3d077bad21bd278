// What an edit returns when it runs through a runner that takes only functions returning
// nothing (a state's lock, a region's edit): the runner calls the function it is given once,
// with the state, before it returns. A function template; keeps nothing.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace quoravin::services::engine {

// Runs `edit` through `run` (called with one function of a `State&`) and answers what the edit
// returned: nothing for an edit returning nothing, else its value, moved out.
template <class State, class Run, class Edit>
auto edit_result(Run&& run, Edit&& edit) -> std::invoke_result_t<Edit&, State&> {
    using Result = std::invoke_result_t<Edit&, State&>;
    if constexpr (std::is_void_v<Result>) {
        run([&](State& state) { edit(state); });
    } else {
        std::optional<Result> result;
        run([&](State& state) { result.emplace(edit(state)); });
        return std::move(*result);
    }
}

}  // namespace quoravin::services::engine

// The request task: the work of one admitted `Command` of the console state, run on a thread of
// its own with copies of everything it uses (a copy of the signed client sharing the connection
// pool, the region name, the location and the continuation token). It reaches the services only
// through the dispatchers of tui/services/dispatch.hpp and yields a `Result`: the `Response`
// of the work or its `ApiError`. An exception of any other type escapes to the caller.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "clients/aws_http/aws_http.hpp"
#include "tui/state/app.hpp"

namespace quoravin::tui {

struct TaskInput {
    clients::aws_http::AwsHttp client;
    std::string region;
    services::Location location;
    // For a `Load` with `more`: the window's next token (in event mode: next, else the cursor).
    std::optional<std::string> token;
    state::Command command;
};

// Runs the command (never `Quit`). Blocks; `stop` abandons the network waits.
state::Result perform(const TaskInput& input, std::stop_token stop = {});

// Whether the freshly prepared Edit form still has the baselines of the submitted one: every
// field of `fresh` has a field of the same key in `submitted` with the same baseline.
bool unchanged(const forms::Form& fresh, const forms::Form& submitted);

// `fresh` with the submitted values carried into its fields of the same key.
forms::Form revise(forms::Form fresh, const forms::Form& submitted);

}  // namespace quoravin::tui

// The console's requests by service: the listing of a location, the details of one resource,
// the form of an action, the calls of a confirmed change and its execution. Each operation picks
// the adapter of the service it is given and blocks its caller (a request task on its own
// thread); a stop token abandons the network waits. Every failure is a thrown ApiError; a service
// without console support answers a local error, never an empty success.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "clients/aws_http/aws_http.hpp"
#include "clients/aws_http/call.hpp"
#include "tui/forms/form.hpp"
#include "tui/resource.hpp"

namespace quoravin::tui::services {

using clients::aws_http::ApiError;
using clients::aws_http::AwsHttp;
using clients::aws_http::Call;

// The calls that carry out a change, in the order they are sent.
using Plan = std::vector<Call>;

// The rows of `location` in `region`; `token` continues a listing (absent: the first page).
Page load(const AwsHttp& client, const std::string& region, const Location& location,
          const std::optional<std::string>& token, std::stop_token stop = {});

// A new copy of `resource` with fuller details; a copy without a request when the resource is
// not actionable or its kind has no details call.
Resource details(const AwsHttp& client, const Resource& resource, std::stop_token stop = {});

// The form of `action` on `resource` (none: the location's own Create) in `region`.
forms::Form prepare(const AwsHttp& client, const std::string& region, const Location& location,
                    const std::optional<Resource>& resource, forms::Action action,
                    std::stop_token stop = {});

// The validated form's calls (the form's `validate` first, then the service's planner).
Plan plan(const forms::Form& form);

// Carries out a reviewed form: the planned calls in order, or the file transfer of an upload
// or download. Returns the outcome text ("Applied; refreshing authoritative state", ...).
std::string execute(const AwsHttp& client, const forms::Form& form, std::stop_token stop = {});

// An instance's console output and its events, as the text the viewer shows.
std::string console_output(const AwsHttp& client, const Resource& instance,
                           std::stop_token stop = {});
std::string instance_events(const AwsHttp& client, const Resource& instance,
                            std::stop_token stop = {});

}  // namespace quoravin::tui::services

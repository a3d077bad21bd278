// The console's CloudWatch Logs adapter: the log groups of a region, the streams of an open
// group and the events of an open group or stream, the details of one group (its description
// and tags), the form of a group or stream action and the calls of a reviewed change, all over
// the JSON protocol. No state; every operation blocks its caller and throws ApiError.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "clients/aws_http/aws_http.hpp"
#include "clients/aws_http/call.hpp"
#include "tui/forms/form.hpp"
#include "tui/resource.hpp"

namespace quoravin::tui::services::logs {

using clients::aws_http::AwsHttp;
using clients::aws_http::Call;

// One page of the groups of `region`, the streams of the location's group or its events,
// continued from `token`.
Page list(const AwsHttp& client, const std::string& region, const Location& location,
          const std::optional<std::string>& token, std::stop_token stop = {});

// A copy of the log group with its current description and a "tags" object as details.
Resource details(const AwsHttp& client, const Resource& group, std::stop_token stop = {});

// The form of `action` on the resource (none: the location's own Create, a stream inside an
// open group).
forms::Form form(const AwsHttp& client, const std::string& region, const Location& location,
                 const std::optional<Resource>& resource, forms::Action action,
                 std::stop_token stop = {});

// The calls of a validated Logs form, in the order they are sent.
std::vector<Call> plan(const forms::Form& form);

}  // namespace quoravin::tui::services::logs

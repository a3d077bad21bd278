// The console's SQS adapter: the queues of a region, the details of one queue (attributes, tags
// and a message count line), the form of a queue action and the calls of a reviewed queue
// change, all over the JSON protocol. No state; every operation blocks its caller and throws
// ApiError.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "clients/aws_http/aws_http.hpp"
#include "clients/aws_http/call.hpp"
#include "tui/forms/form.hpp"
#include "tui/resource.hpp"

namespace quoravin::tui::services::sqs {

using clients::aws_http::AwsHttp;
using clients::aws_http::Call;

// The queues of `region`, continued from `token`.
Page list(const AwsHttp& client, const std::string& region, const std::optional<std::string>& token,
          std::stop_token stop = {});

// A copy of the queue with "Attributes" and "Tags" and the message count as its summary.
Resource details(const AwsHttp& client, const Resource& queue, std::stop_token stop = {});

// The form of `action` on the queue (none: defaults), with the dead-letter choices of `region`.
forms::Form form(const AwsHttp& client, const std::string& region,
                 const std::optional<Resource>& resource, forms::Action action,
                 std::stop_token stop = {});

// The calls of a validated queue form (at most three).
std::vector<Call> plan(const forms::Form& form);

}  // namespace quoravin::tui::services::sqs

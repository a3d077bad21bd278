// The console's EC2 adapter: the instances of a region, the details of one instance, its console
// output (strict base64, decoded to text) and the events the server recorded for it, the form of
// an instance action (a launch looks up its images, subnets, security groups and key pairs
// first) and the calls of a reviewed instance change. EC2 query calls through the signed client,
// read as XML; the events come from the server's own instance-events route as JSON. No state;
// every operation blocks its caller and throws ApiError.
#pragma once

#include <optional>
#include <pugixml.hpp>
#include <stop_token>
#include <string>
#include <vector>

#include "clients/aws_http/aws_http.hpp"
#include "clients/aws_http/call.hpp"
#include "tui/forms/form.hpp"
#include "tui/resource.hpp"

namespace quoravin::tui::services::ec2 {

using clients::aws_http::AwsHttp;
using clients::aws_http::Call;

// The row of one instance element of a DescribeInstances answer, in `region`: its details are
// the element as JSON with "state" (the state name) and "tags" (key to value) set.
Resource instance(pugi::xml_node element, const std::string& region);

// One page of the instances of `region`, continued from `token`; at most 1000 rows.
Page list(const AwsHttp& client, const std::string& region, const std::optional<std::string>& token,
          std::stop_token stop = {});

// The instance as the server describes it now; "Instance disappeared" when it is not listed.
Resource details(const AwsHttp& client, const Resource& instance, std::stop_token stop = {});

// The instance's console output as text (ill-formed UTF-8 replaced); "Malformed console
// output" when the answer is not strict base64.
std::string output(const AwsHttp& client, const Resource& instance, std::stop_token stop = {});

// The instance's recorded events as pretty JSON, after checking that the instance still exists.
std::string events(const AwsHttp& client, const Resource& instance, std::stop_token stop = {});

// The form of `action` on the instance (refreshed first), or the launch form with its choices
// looked up in `region`.
forms::Form form(const AwsHttp& client, const std::string& region,
                 const std::optional<Resource>& resource, forms::Action action,
                 std::stop_token stop = {});

// The calls of a validated instance form: RunInstances, the tag differences as CreateTags then
// DeleteTags, or one state change.
std::vector<Call> plan(const forms::Form& form);

}  // namespace quoravin::tui::services::ec2

// The checks and selections shared by the ELBv2 catalog operations: the resource-name rule and
// the narrowing of a Describe to the records it names. Free functions without state; safe to call
// from any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"

namespace quoravin::services::elbv2::catalog {

// 1 to 32 ASCII letters, digits or "-", neither first nor last a "-".
bool valid_name(std::string_view name);
// Throws "ValidationError" "Invalid resource name" unless valid_name.
void check_name(std::string_view name);

// An error of the resource family: `code` with "Resource not found", status 400.
AwsError not_found(std::string_view code);
// "ValidationError" with `message`, status 400.
AwsError invalid(std::string_view message);
// "ResourceInUse" (400): the target group `arn` is used by a listener, a rule or an ECS service.
AwsError group_in_use(std::string_view arn);

// The candidates (in their order) that `arns` or `names` name, each once; all of them when both
// are empty. Every requested ARN, then every name, must be that of a candidate, else throws
// `code` (a resource error). `name_of` gives a candidate's name.
template <class Record, class NameOf>
std::vector<Record> select(const std::vector<Record>& candidates,
                           const std::vector<std::string>& arns,
                           const std::vector<std::string>& names, std::string_view code,
                           NameOf name_of) {
    const std::set<std::string_view> wanted_arns(arns.begin(), arns.end());
    const std::set<std::string_view> wanted_names(names.begin(), names.end());
    std::set<std::string_view> seen_arns;
    std::set<std::string_view> seen_names;
    for (const auto& candidate : candidates) {
        seen_arns.insert(candidate.arn);
        seen_names.insert(name_of(candidate));
    }
    for (const auto& arn : arns) {
        if (!seen_arns.contains(arn)) throw not_found(code);
    }
    for (const auto& name : names) {
        if (!seen_names.contains(name)) throw not_found(code);
    }
    if (arns.empty() && names.empty()) return candidates;
    std::vector<Record> chosen;
    for (const auto& candidate : candidates) {
        if (wanted_arns.contains(candidate.arn) || wanted_names.contains(name_of(candidate))) {
            chosen.push_back(candidate);
        }
    }
    return chosen;
}

}  // namespace quoravin::services::elbv2::catalog

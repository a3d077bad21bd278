// The paging of every CloudWatch listing: a page of the full result list chosen by the request's
// decoded page (its `MaxRecords` and `NextToken`, the shared token of models/aws/paging.hpp bound
// to the request that issued it: the list name and every input member but `NextToken`).
// Stateless functions, safe from any thread; refusals are AwsError "InvalidParameterValue" (400).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/aws/paging.hpp"
#include "services/cloudwatch/requests.hpp"

namespace quoravin::services::cloudwatch {

// One page of a list of `total` items: items [offset, offset + size) — fewer at the end — and the
// token of the next page when more follow.
struct PageWindow {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::optional<std::string> next;

    std::size_t end(std::size_t total) const { return std::min(total, offset + size); }
};

// The refusals of CloudWatch's paging: "NextToken" (not a token), "NextToken does not match
// request" (issued for another list or other members) and "Invalid page bounds" (a size outside
// 1..largest, an offset past the list).
const models::aws::paging::Refusals& page_refusals();

// The window of the request's page over `total` items: the refusal of its page, or "Invalid page
// bounds" for an offset past the list.
PageWindow page_window(const PageRequest& request, std::size_t total);

// {list: the page of `items`} and "NextToken" when more follow.
nlohmann::json page(const PageRequest& request, nlohmann::json items, std::string_view list);

}  // namespace quoravin::services::cloudwatch

// The refusal of a bad value, the page cut of the two queue listings with its scoped tokens, and
// the tag rules. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "services/sqs/records.hpp"
#include "services/sqs/requests.hpp"

namespace quoravin::services::sqs {

// "InvalidParameterValue" (400) with the message as given.
AwsError invalid_value(std::string message);

// One page of `items` under `member`, with "NextToken" when more follow; the token (the shared
// paging token of models/aws/paging.hpp) is refused by any other scope.
nlohmann::json paginate(std::vector<std::string> items, const PageRequest& page,
                        std::string_view member, std::string_view scope);
// The NextToken that resumes the listing of `scope` at `offset`.
std::string page_token(std::string_view scope, std::size_t offset);

// Throws "Invalid tags or more than 50 tags" for the complete tag map that would be stored.
void validate_tags(const Texts& tags);

}  // namespace quoravin::services::sqs

// The errors the SES operations share, and the rules of names, tags, topics and paging that
// several families of operations use. Pure functions, safe from any thread. Every failure is an
// AwsError (status 400 unless said otherwise).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/aws/tags.hpp"
#include "models/error.hpp"
#include "services/ses/requests.hpp"

namespace quoravin::services::ses {

// "NotFoundException" (404) "SES resource does not exist".
AwsError not_found();
// "AlreadyExistsException" (409) "SES resource already exists".
AwsError already_exists();
// "BadRequestException" (400) with `message`.
AwsError bad_request(std::string message);

// 1 to 64 bytes of ASCII letters, digits, "_" and "-"; else "Invalid SES resource name".
void validate_name(std::string_view name);
// A topic ARN of `region` (models::sns::region_prefix); else "SNS topic must be in the same
// region".
void validate_topic(std::string_view arn, std::string_view region);

// [{"Key", "Value"}] in key order.
nlohmann::json tags_value(const std::map<std::string, std::string>& tags);
// At most 50 tags; keys are measured in bytes and an empty one is refused by the list's reader.
inline constexpr models::aws::tags::Limits tag_limits{.shortest_key = 0, .most_tags = 50};

// One page of `items` under `member`, with "NextToken" while items remain; the token is bound
// to the region, the operation and the page's IdentityType. The page size's refusal, then
// "Invalid pagination token", "Pagination token belongs to a different query".
nlohmann::json paginate(const nlohmann::json& items, const Page& page, std::string_view member,
                        std::string_view region, std::string_view operation);
// The NextToken that resumes at `offset` the listing of `operation` in `region` for the
// request's `identity_type` (null when it names none).
std::string page_token(std::string_view region, std::string_view operation,
                       const nlohmann::json& identity_type, std::size_t offset);

}  // namespace quoravin::services::ses

// The readers with which every SES operation takes its input members, the errors the operations
// share, and the rules of names, tags, topics and paging that several families of operations
// use. Pure functions, safe from any thread. Every failure is an AwsError (status 400 unless
// said otherwise).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/aws/json_members.hpp"
#include "models/aws/tags.hpp"
#include "models/error.hpp"

namespace quoravin::services::ses {

// "NotFoundException" (404) "SES resource does not exist".
AwsError not_found();
// "AlreadyExistsException" (409) "SES resource already exists".
AwsError already_exists();
// "BadRequestException" (400) with `message`.
AwsError bad_request(std::string message);

// The members of an input as they stand, null included, for the readers here and those that
// judge a member themselves (a view: the input outlives it); an input that is not an object has
// none, and a member of another type than a typed read asks for is none.
models::aws::json_members::Members members(const nlohmann::json& input);

// The member's text; absent, null, not a text or empty: "<name> must be a nonempty string".
std::string text(const nlohmann::json& input, std::string_view name);
// The member's texts in order; absent or null: none. "Expected a string list", "List members
// must be strings".
std::vector<std::string> strings(const nlohmann::json& input, std::string_view name);
// The text of the first of `names` that holds a text; none, or an empty first text: "Required
// identity/name is missing".
std::string text_any(const nlohmann::json& input, std::initializer_list<std::string_view> names);
// The first of `names` that is a JSON boolean; none: "Required boolean is missing".
bool boolean_any(const nlohmann::json& input, std::initializer_list<std::string_view> names);

// 1 to 64 bytes of ASCII letters, digits, "_" and "-"; else "Invalid SES resource name".
void validate_name(std::string_view name);
// A topic ARN of `region` (models::sns::region_prefix); else "SNS topic must be in the same
// region".
void validate_topic(std::string_view arn, std::string_view region);

// A request's tag list as key → value: "Tags must be a list", "At most 50 tags allowed",
// "Key must be a nonempty string", "Tag value must be a string", "Invalid tag".
std::map<std::string, std::string> valid_tags(const nlohmann::json& tags);
// [{"Key", "Value"}] in key order.
nlohmann::json tags_value(const std::map<std::string, std::string>& tags);
// At most 50 tags; keys are measured in bytes and an empty one is refused by the list's reader.
inline constexpr models::aws::tags::Limits tag_limits{.shortest_key = 0, .most_tags = 50};

// One page of `items` under `member`, with "NextToken" while items remain. The page size is
// the first present of "PageSize", "MaxItems", "MaxResults" (1 to 1000; 100); the token is
// bound to the region, the operation and the request's "IdentityType". "Invalid page size",
// "Page size must be 1 to 1000", "Invalid pagination token", "Pagination token belongs to a
// different query".
nlohmann::json paginate(const nlohmann::json& items, const nlohmann::json& input,
                        std::string_view member, std::string_view region,
                        std::string_view operation);
// The NextToken that resumes at `offset` the listing of `operation` in `region` for the
// request's `identity_type` (null when it names none).
std::string page_token(std::string_view region, std::string_view operation,
                       const nlohmann::json& identity_type, std::size_t offset);

}  // namespace quoravin::services::ses

// The helpers that the regional operations of S3 Control share: scoped paging of their listings,
// the name rule of regional resources, the check of their resource policies and of a
// PublicAccessBlock value, and the refusal of a failed regional lock. Pure functions; none stores
// anything or holds a lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/json/members.hpp"
#include "services/s3control/requests.hpp"

namespace quoravin::services::s3control::regional {

// One page of `items` under `list_member`, by the page's "MaxResults" (1 to 1000; absent,
// negative, fractional or not a number: 100) and "NextToken" (a token of this `scope`; one that
// is not a text is ignored: routes/s3control/requests.hpp decodes them). Items are ordered by their
// compact JSON text. The reply holds "NextToken" when more remain. Throws "InvalidRequest" (400):
// "MaxResults must be 1..1000", "Invalid pagination token" (not a token, one of the earlier format
// for this scope, or an offset past the items), "Pagination token does not match request" (issued
// for another scope, altered, or other JSON).
nlohmann::json paginate(const std::vector<nlohmann::json>& items, const PageRequest& page,
                        std::string_view scope, std::string_view list_member);

// The token that resumes at `offset` in `scope`: the shared paging token (models/aws/paging.hpp)
// of the offset, checked against the scope text.
std::string page_token(std::size_t offset, std::string_view scope);

// 3 to 63 bytes of lower-case letters, digits and "-", beginning with a letter and not ending
// with "-"; else "InvalidRequest" (400) "Invalid regional resource name".
void name(std::string_view name);

// A regional resource policy for `resource_arn`: at most 20 KiB, readable by the policy
// engine, every statement with a principal and resources of this resource or its objects.
// "InvalidRequest" (400): "Policy exceeds 20 KiB", "Malformed regional resource policy",
// "Malformed policy", "Resource policy requires Principal", "Policy resources must belong to
// the regional resource".
void policy(std::string_view text, std::string_view resource_arn);

// A PublicAccessBlock value: an object of the four boolean switches (any may be missing).
// "InvalidRequest" (400): "PublicAccessBlock must be an object", "Invalid public access block".
void validate_block(const nlohmann::json& value);

// Whether the record's member `name` is the text `value`.
using models::json::text_is;

// "InternalFailure" (500) "Regional lock failed".
AwsError lock_failed();
// The regional lock `lock`, held; `lock_failed()` when it cannot be taken.
std::unique_lock<std::mutex> hold(std::mutex& lock);

}  // namespace quoravin::services::s3control::regional

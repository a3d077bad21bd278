// Paged replies of the S3 Vectors listings and their continuation tokens. A token is the shared
// paging token (models/aws/paging.hpp) of an offset bound to the SHA-256 of the request's scope:
// [region, operation, the members without `nextToken` and `maxResults`, the catalog's revision].
// Nothing is kept between requests: every committed change makes outstanding tokens stale. Pure
// functions; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "services/s3vectors/requests.hpp"

namespace quoravin::services::s3vectors {

// What one listing pages: its reply member, its page sizes, and the scope of the request.
struct Listing {
    std::string_view list_member;  // "vectorBuckets", "indexes", "vectors"
    std::uint64_t default_size = 500;
    std::uint64_t largest_size = 500;
    // The page size is fixed at `default_size`, `maxResults` unread (QueryVectors).
    bool fixed = false;
    std::string_view region;
    std::string_view operation;
    std::uint64_t revision = 0;
};

// The reply {list member: page, "nextToken": token when items remain}. Throws the refusal of
// `page`'s maxResults (read unless the listing's size is fixed) or nextToken, the member error
// for a token that names no resumption point, and "ValidationException" "Pagination token is
// stale or belongs to another query" (400) for a token of another scope.
nlohmann::json paginate(const std::vector<nlohmann::json>& items, const PageRequest& page,
                        const Listing& listing);

// The token that resumes at `offset` in the listing of `scope_digest`.
std::string page_token(std::uint64_t offset, const std::string& scope_digest);
// The scope text of a listing whose call gave `members`: their compact JSON without nextToken and
// maxResults (PageRequest::scope).
std::string scope_text(const nlohmann::json& members);
// The scope digest of a listing whose call gave `members` (their nextToken and maxResults left
// out); of the page `page`, from its scope text, the same digest.
std::string scope_digest(const nlohmann::json& members, const Listing& listing);
std::string scope_digest(const PageRequest& page, const Listing& listing);

}  // namespace quoravin::services::s3vectors

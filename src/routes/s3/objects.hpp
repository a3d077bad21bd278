// The S3 routes of requests that name an object key: the dispatcher that picks the operation from
// the query's selector names and the method, PutObject from a buffered body, and DeleteObject.
// Operations whose handlers do not exist yet answer "NotImplemented". Stateless; the S3 service
// object does its own locking.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/request.hpp"
#include "models/s3/records.hpp"

namespace quoravin::services::s3 {
class S3;
}

namespace quoravin::routes::s3::objects {

// The object operation of `request` on `bucket` and the decoded `key`. Throws AwsError.
AwsResponse route(services::s3::S3& s3, const AwsRequest& request, std::string_view bucket,
                  const std::string& key);

// PutObject of the request's (decoded, verified) body: the stored headers and tags from the
// request, the conditional write, and the reply's ETag, encryption headers and version id.
AwsResponse put(services::s3::S3& s3, const AwsRequest& request, std::string_view bucket,
                const std::string& key);

// DeleteObject: 204 with "x-amz-version-id" and "x-amz-delete-marker" where they apply.
AwsResponse remove(services::s3::S3& s3, const AwsRequest& request, std::string_view bucket,
                   const std::string& key);

// The tags of an "x-amz-tagging" value, form-decoded ("&" between pairs, "=" within, "+" a
// blank, percent escapes); a pair without "=" has an empty value. "InvalidTag" "Invalid or
// duplicate tag" (400) when a decoded key or value is not UTF-8.
std::vector<models::s3::Tag> tagging(std::string_view header);

}  // namespace quoravin::routes::s3::objects

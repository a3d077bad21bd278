// The replies of the S3 REST protocol: XML documents in the S3 namespace, the tagging document,
// empty replies and the S3 error document. Used by the S3 endpoint, its operation routes and
// every service that answers with S3-shaped errors. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "models/request.hpp"
#include "models/s3/xml_namespace.hpp"
#include "models/xml.hpp"

namespace quoravin::routes::s3family::encode {

// The namespace of the S3 API (its 2006-03-01 version), carried by success roots.
inline constexpr std::string_view s3_namespace = quoravin::models::s3::xml_namespace;
inline constexpr std::string_view xml_content_type = "application/xml";

// 200: the XML declaration and `root` with the S3 namespace added.
AwsResponse xml(XmlNode root);

// The `Tagging` document of `tags`, in the order given.
AwsResponse tags(const std::vector<std::pair<std::string, std::string>>& tags);

// A reply of `status` without body or headers.
AwsResponse empty(std::uint16_t status);

// The `Error` document (no namespace) of `error` for `request`; `key` is left out when empty.
// A HEAD request gets no body. Carries "x-amz-request-id".
AwsResponse error(const AwsError& error, const AwsRequest& request, std::string_view key);

// The `Error` document of a refusal that the gateway made before the call reached its operation,
// with the signing refusals named as S3's clients read them: a credential scope that cannot be
// read (an "IncompleteSignature" of a credential without its five parts) or that names a region
// not served ("InvalidRegion") becomes "AuthorizationHeaderMalformed" for a header signature and
// "AuthorizationQueryParametersError" for a presigned one, both 400; the region's names the
// expected region (`request`'s) in a "Region" element, which SDKs follow. Every other error as
// `error` writes it.
AwsResponse refusal(const AwsError& error, const AwsRequest& request);

}  // namespace quoravin::routes::s3family::encode

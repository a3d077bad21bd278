// The "acl" sub-resource of buckets and objects: GetBucketAcl, PutBucketAcl, GetObjectAcl and
// PutObjectAcl, and the AccessControlPolicy document an ACL is rendered as. Stateless functions
// over the S3 service; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/request.hpp"
#include "models/xml.hpp"
#include "services/s3/access_control/acl.hpp"
#include "services/s3/access_control/public_access.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::routes::s3::acl {

// Serves the ACL of the bucket (no key) or of the object version the request names. Throws
// "NoSuchBucket" first, then the read's, the parse's and the store's errors; "NotImplemented"
// (501) for a method other than GET and PUT.
AwsResponse route(services::s3::S3Components& s3, const AwsRequest& request,
                  std::string_view bucket, const std::optional<std::string>& key);

// The ACL `request` asks for: its ACL headers, its body when it is a PUT ?acl, and whether its
// path names an object.
services::s3::acl::RequestedAcl requested(const AwsRequest& request);

// The "AccessControlPolicy" element of `acl`.
models::xml::XmlNode xml(const services::s3::acl::Acl& acl);

}  // namespace quoravin::routes::s3::acl

// The UpdateObjectEncryption route ("PUT" with the "encryption" sub-resource of an object): the
// vetted "ObjectEncryption" document handed to the S3 service object. Stateless.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "models/request.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::routes::s3::encryption {

// The KMS key ARN of an "ObjectEncryption" document: exactly one "SSE-KMS" child holding a
// "KMSKeyArn" and at most a "BucketKeyEnabled" of "false". Throws "MalformedXML" (400),
// "InvalidRequest" "Only SSE-KMS destination supported" (400) or "NotImplemented" "S3 Bucket Keys
// unsupported" (501).
std::string destination(const pugi::xml_document& document);

// Re-encrypts the version of `key` that "versionId" names. Throws AwsError.
AwsResponse route(services::s3::S3Components& s3, const AwsRequest& request,
                  std::string_view bucket, const std::string& key);

}  // namespace quoravin::routes::s3::encryption

// The facts of an S3 request that the service layer reads beside the operation's input, decoded
// once from the wire form: those its authorization reads (services/s3/request_keys.hpp names
// them), the request whose facts decide a copy's read of its source, who pays for it, what its
// CORS rules and an Object Lambda transform read, and who made it. Pure functions; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/request.hpp"
#include "services/s3/cors/cors.hpp"
#include "services/s3/object_lambda/broker.hpp"
#include "services/s3/request_keys.hpp"
#include "services/s3/website/access.hpp"

namespace quoravin::routes::s3 {

// The facts of `request`. Its keys: "aws:SourceIp" from the gateway's peer address;
// "aws:SecureTransport" = ["true"] for a request the gateway marks as received over TLS;
// "s3:prefix", "s3:delimiter", "s3:max-keys" and "s3:VersionId" from the first query parameter
// of each name; the "s3:x-amz-acl", "s3:x-amz-copy-source" and server-side encryption keys from
// their headers; and the request tags: of the body for a PUT of a "tagging" document (at most 10
// for an object, 50 for a bucket; none when it does not read), else of the "x-amz-tagging"
// header. Its Object Lock values come from the lock headers, or from the Retention or LegalHold
// document of a PUT ?retention or ?legal-hold (an unreadable one changes nothing). Never throws
// AwsError.
services::s3::request_keys::RequestFacts request_facts(const AwsRequest& request);

// The request whose facts decide the target `resource` of `action`: for a GetObject or
// GetObjectVersion of the object a copy source names, that object's own read (its path and
// versionId); otherwise the request as it is. Throws "InvalidArgument" "Invalid ACL or
// unsupported grant" for a copy source that does not decode or has another query.
AwsRequest authorization_request(const AwsRequest& request, std::string_view action,
                                 std::string_view resource);

// Who pays for `request`: its payer and copy source headers, whether it is unsigned, and its
// verified caller.
services::s3::website::Payment payment(const AwsRequest& request);

// `request` as its bucket's CORS rules read it.
services::s3::cors::CorsRequest cors_request(const AwsRequest& request);

// `request`, a GET through an Object Lambda access point, as its transform reads it.
services::s3::object_lambda::TransformCall transform_call(const AwsRequest& request);

// The caller the gateway verified for the request (its "x-quoravin-verified-arn"), if any.
std::optional<std::string> verified_caller(const AwsRequest& request);

}  // namespace quoravin::routes::s3

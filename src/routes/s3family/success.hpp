// The replies of S3-family operations: a service's output, a JSON object keyed by the member
// names of the operation's output shape, becomes the HTTP response the SDKs parse (the model's
// status, header members as headers, the rest as XML for S3 Control or JSON for the others).
// Stateless; safe to call from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/request.hpp"
#include "models/xml.hpp"
#include "routes/s3family/codec.hpp"

namespace quoravin::routes::s3family {

// The namespace of S3 Control's XML documents.
inline constexpr std::string_view kControlNamespace =
    "http://awss3control.amazonaws.com/doc/2018-08-20/";

// The response for `output` of the decoded operation. Never fails: an output that cannot be
// encoded becomes the 500 "InternalFailure" "Invalid service response" error reply.
AwsResponse success(const AwsRequest& request, const Decoded& decoded, nlohmann::json output);

// The elements that represent `value` along `reference`, named by its `locationName`, else
// `default_name`.
std::vector<XmlNode> xml_nodes(const nlohmann::json& model, const nlohmann::json& reference,
                               std::string_view default_name, const nlohmann::json& value);

// A JSON string's own text; any other value's compact JSON text.
std::string scalar(const nlohmann::json& value);

// The S3 error document for `error` (Code, Message, Resource, RequestId; no body for HEAD)
// with its status and `x-amz-request-id`.
AwsResponse error_reply(const AwsError& error, const AwsRequest& request);

}  // namespace quoravin::routes::s3family

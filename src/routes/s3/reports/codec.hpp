// The codec of the S3 report-configuration and metadata-table operations, driven by MODELS: a
// request (bucket and key, headers, query parameters, an XML or binary body) decoded into one
// JSON object keyed by the input shape's member names and checked against the model's
// constraints; an operation's output object rendered back as S3's reply. Every refusal is
// "InvalidRequest" "Invalid S3 family request" (400). Pure functions over the immutable model;
// safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/request.hpp"
#include "models/xml.hpp"

namespace quoravin::routes::s3::reports {

// True when MODELS holds the operation.
bool modelled(std::string_view operation);

// The checked input of `operation` (a modelled one): "Bucket" = `bucket`, "Key" = `key` when it
// is not empty, the body as the input's payload member (XML without a document type
// declaration, whose root carries the payload's name; a blob as standard base64), then the
// header and query-string members, converted by their types; finally `validate`d.
nlohmann::json decode(const AwsRequest& request, std::string_view operation,
                      std::string_view bucket, std::string_view key);

// Checks `value` against the shape of `reference`: enums, then length and range bounds of the
// values no enum settled, then arrays and objects member by member (required members present,
// no unknown member).
void validate(const nlohmann::json& reference, const nlohmann::json& value);

// `value` as XML elements of the reference's shape, named after the reference's locationName,
// else `name`: a flattened list gives one element per item, every other value one element.
// Structure children come in member-name order; keys that are not members are dropped.
std::vector<quoravin::models::xml::XmlNode> xml_nodes(const nlohmann::json& reference,
                                                      std::string_view name,
                                                      const nlohmann::json& value);

// The text of a leaf: a string unchanged, any other value as compact JSON ("null", "true" …).
std::string scalar(const nlohmann::json& value);

// The reply of `operation` with the output object `output`: the model's status (else 200), its
// payload or its output structure as the body (xmlns set to S3's namespace), then its header
// members in member-name order. The endpoint adds "x-amz-request-id". Never fails.
AwsResponse respond(std::string_view operation, const nlohmann::json& output);

}  // namespace quoravin::routes::s3::reports
